// A dialog's frame clock, the same on every back end. Comments can arrive
// hundreds a second; the window's title, its repaint and its lists change
// on screen at most once a frame, which reads as immediate. The clock
// holds what the next frame is to do and says when a frame has to be asked
// of the back end's timer; the back end supplies only the timer.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvesk {

struct ControlData;  // a list, as the back end has it

class FrameClock {
 public:
  // The length of a frame: from the first change it holds to its end.
  static constexpr int kFrameMs = 30;

  // What the next frame will do. The title is the window's text at once
  // (Title) and reaches the window system with the frame, once however
  // often it changed.
  void HoldTitle(std::u16string text);
  void HoldInvalidate() { invalidate_ = true; }
  // A list whose drawing waits for the frame's end; each list once.
  void HoldList(ControlData& list) { lists_.push_back(&list); }
  // The title went to the window at once: nothing waits for the frame.
  void TitleShown() { titlePending_ = false; }

  // Asks for the frame: true when none was asked for yet, so that the back
  // end starts its timer now; one frame serves every change it holds.
  bool Request();
  bool Pending() const { return pending_; }

  bool TitlePending() const { return titlePending_; }
  const std::u16string& Title() const { return title_; }  // the text last held

  // The frame is due: what it is to do, taken from the clock, which then
  // waits for the next change.
  struct Due {
    std::optional<std::u16string> title;
    bool invalidate = false;
    std::vector<ControlData*> lists;  // in the order they were held
  };
  Due Take();

  // The window goes away, and its timer with it: no frame comes.
  void Stop();

 private:
  bool pending_ = false;
  bool invalidate_ = false;
  bool titlePending_ = false;
  std::u16string title_;
  std::vector<ControlData*> lists_;
};

}  // namespace tolvesk
