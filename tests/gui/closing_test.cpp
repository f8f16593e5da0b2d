// Every way the main window ends saves when configDirty is set; the relay's
// window operations turn inert at the end; closing while comments stream in
// neither hangs nor crashes.
#include <atomic>
#include <future>
#include <thread>

#include "platform/socket.h"
#include "settings/config_file.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

// Checks how the main window ends and what each ending leaves behind in the saved file, the dialog
// and the callers on other threads. The tests open the window through the fixture, end it by the
// close box, a key, OnClose or a fatal error, then compare IsEnded, the file at configPath_ and
// the recorded boxes and end statuses. The threaded tests call relayWindow or send over a socket
// from a worker, and whether the test's own thread serves events meanwhile decides what each one
// proves.
class ClosingTest : public MainDialogFixture {
 protected:
  void SetDirty(bool dirty) {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->main.configDirty = dirty;
  }

  bool FileExists() { return std::filesystem::exists(configPath_); }

  // The window size the saved file holds.
  std::pair<int, int> SavedSize() {
    // The size is read into a fresh state with a fake window, so it can come only from the file
    // and not from the dialog under test.
    AppState loaded;
    FakeMainWindow fake;
    EXPECT_EQ(LoadConfig(loaded, fake, configPath_), kLoadValid);
    return {loaded.main.windowWidth, loaded.main.windowHeight};
  }

  std::string Chat(const std::string& user, const std::string& comment) {
    // The message ends with a NUL byte, appended as a one-character string because a literal would
    // stop at it. Both texts go into the JSON unescaped, so callers must pass none with quotes or
    // backslashes.
    return R"({"ng_flg":"0","username":")" + user + R"(","comment":")" + comment +
           R"(","time":"1300000000123"})" + std::string(1, '\0');
  }
};

TEST_F(ClosingTest, EveryWayOfEndingSavesWhenDirty) {
  for (EndBy how : {EndBy::CloseBox, EndBy::Enter, EndBy::Esc}) {
    SCOPED_TRACE(static_cast<int>(how));
    // The last round's dialog and file go first, so the file found below was written by this
    // ending.
    dialog_.reset();
    std::filesystem::remove(configPath_);
    Open();
    gui::ResizeClient(Win(), 700, 240);
    ASSERT_TRUE(WaitFor([&] { return gui::ClientRect(Win()).Width() == 700; }));
    ASSERT_TRUE(app_->main.configDirty);
    ASSERT_FALSE(FileExists());

    EndMainWindow(how);
    EXPECT_TRUE(dialog_->IsEnded());
    EXPECT_FALSE(gui::IsVisible(Win()));
    ASSERT_TRUE(FileExists());
    const Rect outer = dialog_->GetWindowRect();
    // The file holds the outer size, frame included, so it is compared with the window rectangle
    // and not with the 700 by 240 client area.
    EXPECT_EQ(SavedSize(), std::make_pair(outer.Width(), outer.Height()));
    EXPECT_FALSE(app_->main.configDirty);
  }
}

TEST_F(ClosingTest, EndingWithNothingChangedWritesNoFile) {
  Open();
  // Opening leaves the flag set, as the fatal error test asserts, so it is cleared here to stand
  // for a session without changes.
  SetDirty(false);
  gui::PressCloseBox(Win());
  EXPECT_TRUE(dialog_->IsEnded());
  EXPECT_FALSE(FileExists());
}

TEST_F(ClosingTest, EnterOnAFocusedButtonPressesItInsteadOfEnding) {
  Open();
  dialog_->AddRow();
  // The opened window already has one row, so the added one has index 1 and a selection of 0
  // leaves the button a move to make.
  dialog_->SetSelection(0);
  dialog_->EnableLatestButton(true);
  gui::PressKey(Win(), IDC_LATEST_BUTTON, gui::Key::Enter);
  EXPECT_FALSE(dialog_->IsEnded());
  EXPECT_EQ(dialog_->CurrentSelection(), 1);  // the button ran: the newest row
  EXPECT_FALSE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));
}

TEST_F(ClosingTest, EnterTakesTheStatusLineBackBeforeEnding) {
  Open();
  gui::SetControlText(Win(), IDC_STATUS_EDIT, u"手で書いた");
  gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::KeypadEnter);
  EXPECT_TRUE(dialog_->IsEnded());
  EXPECT_EQ(dialog_->Result(), IDOK);
  EXPECT_EQ(app_->main.statusText, u"手で書いた");
}

TEST_F(ClosingTest, EnterInTheStatusLineEndsTheWindowToo) {
  Open();
  gui::PressKey(Win(), IDC_STATUS_EDIT, gui::Key::Enter);
  EXPECT_TRUE(dialog_->IsEnded());
  EXPECT_EQ(dialog_->Result(), IDOK);
  EXPECT_TRUE(FileExists());
}

TEST_F(ClosingTest, AfterTheEndTheRelaysOperationsAreInert) {
  Open();
  const std::u16string title = dialog_->GetWindowText();
  const int rows = dialog_->RowCount();
  gui::PressCloseBox(Win());
  ASSERT_TRUE(dialog_->IsEnded());

  MainWindowOps& ops = dialog_->relayWindow();
  // This thread serves no events while it waits for the worker, so each call must return by itself
  // with its neutral answer.
  auto answers = std::async(std::launch::async, [&] {
    ops.AddRow();
    ops.SetTitle(u"after the end");
    ops.EnableLatestButton(true);
    ops.SetSelection(0);
    ops.FatalError(u"fatal");
    return std::make_tuple(ops.RowCount(), ops.CurrentSelection(), ops.TopIndex(), ops.WindowRect());
  });
  ASSERT_EQ(answers.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto [count, selection, top, rect] = answers.get();
  EXPECT_EQ(count, 0);
  EXPECT_EQ(selection, -1);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(rect, Rect{});
  // Had one of the calls queued work for the window, it would run here, before the rows and title
  // are compared.
  gui::RunEvents();
  EXPECT_EQ(dialog_->RowCount(), rows);
  EXPECT_EQ(dialog_->GetWindowText(), title);
  EXPECT_FALSE(dialog_->latestButton().IsWindowEnabled());
  EXPECT_TRUE(endStatuses_.empty());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ClosingTest, ACallWaitingWhenTheWindowEndsIsReleased) {
  Open();
  std::atomic<bool> started{false};
  auto answer = std::async(std::launch::async, [&] {
    started = true;
    return dialog_->relayWindow().RowCount();
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it queue its call
  // The user-interface thread ends the window without serving the queue.
  dialog_->OnClose();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The released caller gets 0, not the real count, which is still 1 below.
  EXPECT_EQ(answer.get(), 0);
  gui::RunEvents();  // the queued call finds the door closed
  EXPECT_EQ(dialog_->RowCount(), 1);
}

TEST_F(ClosingTest, AFatalRelayErrorShowsItsMessageAndEndsWithoutASave) {
  Open();
  ASSERT_TRUE(app_->main.configDirty);
  auto done = std::async(std::launch::async, [&] { dialog_->relayWindow().FatalError(u"ポートが使えません"); });
  // The worker stays in FatalError until the message has been dealt with on this thread, so the
  // wait has to serve events.
  ASSERT_TRUE(WaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, u"ポートが使えません");
  EXPECT_EQ(endStatuses_, std::vector<int>{1});
  EXPECT_FALSE(FileExists());
}

TEST_F(ClosingTest, ClosingWhileCommentsStreamInNeitherHangsNorLosesTheSave) {
  Open();
  Socket page = Socket::CreateTcp();
  ASSERT_TRUE(page.Connect("127.0.0.1", relayPort_));
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sender([&] {
    while (!stop) {
      const std::string message = Chat("streamer", "comment " + std::to_string(sent.load()));
      if (page.Send(message.data(), message.size()) < 0) break;
      ++sent;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Ten listed rows show that comments are flowing before the window is closed.
  ASSERT_TRUE(WaitFor([&] { return dialog_->RowCount() >= 10; }, 20000));
  gui::PressCloseBox(Win());
  EXPECT_TRUE(dialog_->IsEnded());
  EXPECT_TRUE(FileExists());

  // The relay goes on receiving, but the ended window is no longer touched.
  const int rows = dialog_->RowCount();
  const int sentAtEnd = sent.load();
  // More than twenty further messages after the end give a late row its chance to appear.
  ASSERT_TRUE(WaitFor([&] { return sent.load() > sentAtEnd + 20; }, 20000));
  gui::RunEvents(50);
  EXPECT_EQ(dialog_->RowCount(), rows);

  stop = true;
  sender.join();
  page.Close();
  dialog_.reset();  // stops the relay thread; must not hang
}

}  // namespace
}  // namespace tolvesk
