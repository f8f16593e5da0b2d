// What the GUI tests share: a main dialog on a free relay port with a fake
// speech server and its own configuration file, the recorded message boxes,
// a drawing context that records what the draw handler does, and the test
// driver that works the windows of either back end.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "app/main_dialog.h"
#include "platform/draw_context.h"
#include "platform/message_box.h"
#include "relay/relay_thread.h"
#include "resources/resource_ids.h"
#include "tests/gui/driver/window_driver.h"
#include "tests/support/fake_speech_server.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace tolvesk {

using gui::WaitFor;

// Runs fn on a worker while this, the user-interface thread, serves its
// events: the relay's calls onto this thread must not wait behind a test
// that blocks on a socket.
template <typename F>
auto WhileServing(F fn) -> decltype(fn()) {
  auto result = std::async(std::launch::async, std::move(fn));
  WaitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
  return result.get();
}

inline int TestProcessId() {
#ifdef _WIN32
  return _getpid();
#else
  return ::getpid();
#endif
}

struct RecordedText {
  std::u16string text;
  Rect rect;
  unsigned format = 0;
  bool strikeOut = false;  // of the font selected when it was drawn
};

struct RecordedFill {
  Rect rect;
  COLORREF color = 0;
};

// Records every call; a measure answers with `measureHeight`, or, when it is
// negative, with the height a real Qt measure gives.
class RecordingDrawContext : public DrawContext {
 public:
  int measureHeight = 48;
  COLORREF textColor = 0xFFFFFFFF;
  BackgroundMode mode = OPAQUE;
  LOGFONTW font;
  std::vector<RecordedText> measures;
  std::vector<RecordedText> texts;
  std::vector<RecordedFill> fills;

  void SetTextColor(COLORREF color) override { textColor = color; }
  void SetBkMode(BackgroundMode m) override { mode = m; }
  void SelectFont(const Font& f) override { font = f.GetLogFont(); }
  void FillSolidRect(const Rect& rect, COLORREF color) override { fills.push_back({rect, color}); }
  int DrawText(const std::u16string& text, Rect& rect, unsigned format) override {
    RecordedText r{text, rect, format, font.lfStrikeOut != 0};
    if (format & DT_CALCRECT) {
      measures.push_back(r);
      rect.bottom = rect.top + measureHeight;
      return measureHeight;
    }
    texts.push_back(r);
    return 0;
  }
};

// A main dialog with a configuration file in a directory of its own, the
// relay on a free port and speech going to a fake server.
class MainDialogFixture : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tolvesk_gui_" + std::to_string(TestProcessId()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    configPath_ = (dir_ / "tolvesk2.cfg").string();
    // Speech goes to the fake speech server, as a user who chose 棒読みちゃん
    // has it; the tests of the other outputs write their own.
    WriteSpeechIni("[speech]\noutput=bouyomi\n");
    SetMessageBoxSeam([this](const std::u16string& text, const std::u16string& caption) {
      boxes_.emplace_back(text, caption);
    });
  }

  void TearDown() override {
    dialog_.reset();
    SetMessageBoxSeam({});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // tolvesk.ini beside the test's configuration file.
  void WriteSpeechIni(const std::string& text) {
    std::ofstream out(dir_ / "tolvesk.ini", std::ios::binary | std::ios::trunc);
    out << text;
  }

  MainDialogOptions Options() {
    MainDialogOptions o;
    o.configPath = configPath_;
    o.relayPort = 0;
    o.speechPort = speechPort_ != 0 ? speechPort_ : speech_.port();
    o.endProcess = [this](int status) { endStatuses_.push_back(status); };
    // Never the real site: a test that reads a channel names its stand-in.
    o.channelSite = channelSite_;
    return o;
  }

  // Creates, initialises and shows the main dialog; waits for the relay.
  MainDialog& Open() {
    dialog_ = std::make_unique<MainDialog>(*app_, Options());
    dialog_->Create();
    // The driver counts the list's paints from its first look at the
    // window: that look comes before any event is served.
    (void)Win();
    relayPort_ = dialog_->relay()->WaitListening();
    // RelayThread's start-up ends with its selection of row 0: after that
    // it waits for the page and leaves the list to the test.
    EXPECT_TRUE(WaitFor([&] { return dialog_->commentList().GetCurSel() == 0; }, 20000));
    gui::RunEvents();
    return *dialog_;
  }

  // The main window, as the driver works it.
  gui::Window Win() const { return gui::WindowOf(*dialog_); }
  // Paints of the comment list so far.
  int ListPaints() const { return gui::ListPaints(Win(), IDC_COMMENT_LIST); }
  // Lets events run until no paint of the list came for a while; false if
  // painting never settles.
  bool PaintingSettles() const {
    for (int round = 0; round < 50; ++round) {
      const int before = ListPaints();
      gui::RunEvents(60);
      if (ListPaints() == before) return true;
    }
    return false;
  }
  // The three ways a user ends the main window, each of which saves.
  enum class EndBy { CloseBox, Enter, Esc };
  void EndMainWindow(EndBy how) {
    switch (how) {
      case EndBy::CloseBox:
        gui::PressCloseBox(Win());
        break;
      case EndBy::Enter:
        gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Enter);
        break;
      case EndBy::Esc:
        gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Escape);
        break;
    }
  }
  // A left click at (x, y) of the list's rows' area.
  void ClickList(int x, int y) { gui::LeftClickAt(Win(), IDC_COMMENT_LIST, x, y); }
  void RightPressList(int x, int y) { gui::RightClickAt(Win(), IDC_COMMENT_LIST, x, y); }

  // Presses the settings button; `inside` runs while the settings dialog is
  // open, then Esc closes it. Returns whether the dialog was seen at all.
  bool UseSettings(const std::function<void(gui::Window settings)>& inside) {
    bool seen = false;
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
      if (!shown) return;
      seen = true;
      const gui::Window window = gui::WindowTitled(u"設定");
      if (inside) inside(window);
      gui::PressKey(window, gui::kTheWindow, gui::Key::Escape);
    });
    gui::Click(Win(), IDC_SETTINGS_BUTTON);
    EXPECT_FALSE(gui::WindowTitled(u"設定"));
    return seen;
  }

  std::unique_ptr<AppState> app_ = std::make_unique<AppState>();
  FakeSpeechServer speech_;
  std::uint16_t speechPort_ = 0;  // another speech server's port, set before Open
  std::unique_ptr<MainDialog> dialog_;
  std::filesystem::path dir_;
  std::string configPath_;
  std::uint16_t relayPort_ = 0;
  std::vector<std::pair<std::u16string, std::u16string>> boxes_;
  std::vector<int> endStatuses_;
  std::string channelSite_ = "http://127.0.0.1:9";
  static inline int counter_ = 0;
};

}  // namespace tolvesk
