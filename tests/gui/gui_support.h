// What the GUI tests share: a main dialog on a free relay port with a fake
// speech server and its own configuration file, the recorded message boxes,
// a drawing context that records what the draw handler does, and waiting
// for a condition while the event loop runs.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "app/main_dialog.h"
#include "platform/draw_context.h"
#include "platform/message_box.h"
#include "platform/qt/qt_platform.h"
#include "relay/relay_thread.h"
#include "resources/resource_ids.h"
#include "tests/support/fake_speech_server.h"

namespace tolvesk {

// Runs the event loop until pred holds or the generous timeout has passed.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QTest::qWait(1);
  }
  return true;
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
           ("tolvesk_gui_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    configPath_ = (dir_ / "tolvesk2.cfg").string();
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

  MainDialogOptions Options() {
    MainDialogOptions o;
    o.configPath = configPath_;
    o.relayPort = 0;
    o.speechPort = speech_.port();
    o.endProcess = [this](int status) { endStatuses_.push_back(status); };
    return o;
  }

  // Creates, initialises and shows the main dialog; waits for the relay.
  MainDialog& Open() {
    dialog_ = std::make_unique<MainDialog>(*app_, Options());
    dialog_->Create();
    relayPort_ = dialog_->relay()->WaitListening();
    QApplication::processEvents();
    return *dialog_;
  }

  DialogWindow* Window() { return dialog_->data()->window; }
  ListBoxView* List() { return dialog_->ControlById(IDC_COMMENT_LIST)->list; }
  QWidget* Widget(int id) { return dialog_->ControlById(id)->widget; }

  std::unique_ptr<AppState> app_ = std::make_unique<AppState>();
  FakeSpeechServer speech_;
  std::unique_ptr<MainDialog> dialog_;
  std::filesystem::path dir_;
  std::string configPath_;
  std::uint16_t relayPort_ = 0;
  std::vector<std::pair<std::u16string, std::u16string>> boxes_;
  std::vector<int> endStatuses_;
  static inline int counter_ = 0;
};

}  // namespace tolvesk
