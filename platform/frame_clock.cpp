// What a dialog's frame holds and when it is asked for.
#include "platform/frame_clock.h"

#include <utility>

namespace tolvesk {

void FrameClock::HoldTitle(std::u16string text) {
  title_ = std::move(text);
  titlePending_ = true;
}

bool FrameClock::Request() {
  if (pending_) return false;
  pending_ = true;
  return true;
}

FrameClock::Due FrameClock::Take() {
  Due due;
  pending_ = false;
  if (titlePending_) {
    titlePending_ = false;
    due.title = title_;
  }
  due.invalidate = std::exchange(invalidate_, false);
  due.lists.swap(lists_);
  return due;
}

void FrameClock::Stop() {
  pending_ = false;
  lists_.clear();
}

}  // namespace tolvesk
