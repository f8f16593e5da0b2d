#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pipeline_harness.h"

namespace tolvesk {
namespace {

using namespace std::chrono_literals;

std::u16string Numbered(std::u16string_view stem, int i) {
  std::u16string out(stem);
  for (char c : std::to_string(i)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Runs `fn` under the access, the way the user-interface thread draws a row;
// false when the access could not be had for two seconds.
template <typename Fn>
bool UnderAccessSoon(std::mutex& access, Fn fn) {
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!access.try_lock()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard<std::mutex> lock(access, std::adopt_lock);
  fn();
  return true;
}

TEST(PipelineThreadsTest, CommentsWaitWhileTheUserInterfaceHasTheListAndArriveAfterwards) {
  PipelineHarness h;
  for (int i = 0; i < 10; ++i) h.Comment(u"early", Numbered(u"前", i));
  ASSERT_EQ(h.window.RowCount(), 10);

  // The test thread stands in for the user-interface thread: an action that
  // works on the list sets uiBusy, and comments keep coming on RelayThread.
  h.store().uiBusy.store(true);
  std::atomic<bool> done{false};
  std::thread relay([&] {
    for (int i = 0; i < 10; ++i) h.Comment(Numbered(u"late", i), Numbered(u"後", i));
    done.store(true);
  });

  // Nothing of a waiting comment is written while the action runs: the
  // slot it will take still holds what it held, so a row the action found
  // keeps showing its comment, and the access stays free meanwhile.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(done.load());
  EXPECT_EQ(h.window.RowCount(), 10) << "no row is added while the action runs";
  ASSERT_TRUE(UnderAccessSoon(h.app->access, [&] {
    EXPECT_EQ(h.store().commentTotal, 10);
    EXPECT_EQ(h.store().droppedRows, 0);
    EXPECT_TRUE(h.store().ringUser[10].empty());
    EXPECT_TRUE(h.store().ringText[10].empty());
  })) << "the access is free while the comment waits";
  EXPECT_EQ(h.window.titles().size(), 10u);

  h.store().uiBusy.store(false);
  relay.join();
  EXPECT_EQ(h.window.busyViolations(), 0);
  EXPECT_EQ(h.window.RowCount(), 20);
  EXPECT_EQ(h.window.CurrentSelection(), 19);
  EXPECT_EQ(h.window.titles().back(), u"TolveskⅡ  CommentUsers 11  20 comments ");
  const std::vector<std::u16string> spoken = h.SpokenBeforeMarker();
  ASSERT_EQ(spoken.size(), 20u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(spoken[10 + i], Numbered(u"声(2)後", i));
}

// A main window whose every operation checks, from another thread, that the
// caller does not hold the access: the real window takes it to draw rows.
class AccessCheckingWindow : public FakeMainWindow {
 public:
  explicit AccessCheckingWindow(AppState* app) : FakeMainWindow(app), access_(app->access) {}

  void ShowStatus() override { Check(), FakeMainWindow::ShowStatus(); }
  void Refresh() override { Check(), FakeMainWindow::Refresh(); }
  void SetTitle(const std::u16string& t) override { Check(), FakeMainWindow::SetTitle(t); }
  void AddRow() override { Check(), FakeMainWindow::AddRow(); }
  void ResetRows() override { Check(), FakeMainWindow::ResetRows(); }
  int RowCount() override { return Check(), FakeMainWindow::RowCount(); }
  int CurrentSelection() override { return Check(), FakeMainWindow::CurrentSelection(); }
  void SetSelection(int row) override { Check(), FakeMainWindow::SetSelection(row); }
  int TopIndex() override { return Check(), FakeMainWindow::TopIndex(); }
  void SetTopIndex(int row) override { Check(), FakeMainWindow::SetTopIndex(row); }
  void EnableLatestButton(bool on) override { Check(), FakeMainWindow::EnableLatestButton(on); }

  int checked = 0;
  int heldByCaller = 0;

 private:
  void Check() {
    ++checked;
    const bool free = std::async(std::launch::async, [this] {
                        if (!access_.try_lock()) return false;
                        access_.unlock();
                        return true;
                      }).get();
    if (!free) ++heldByCaller;
  }
  std::mutex& access_;
};

TEST(PipelineThreadsTest, NoWindowOperationIsRequestedWhileHoldingTheAccess) {
  auto app = std::make_unique<AppState>();
  auto tally = std::make_unique<UserTally>();
  AccessCheckingWindow window(app.get());
  FakeSpeechServer server;
  SpeechClient speech("127.0.0.1", server.port());
  PipelineContext ctx{*app, *tally, window, speech};
  app->settings.repeatGuard = true;

  auto comment = [&](const std::u16string& user, const std::u16string& text) {
    ProcessComment(ctx, IncomingComment{user, text, 1, CommentSource::kListener, false, 1});
  };
  comment(u"a", u"first of the connection");
  comment(u"b", u"草草草草草草草草草草草草草");  // a repeat: notice and restriction
  comment(u"b", u"restricted now");
  app->store.commentTotal = 700;  // full list, both orders, both selection paths
  app->store.droppedRows = 200;
  window.setRows(500, 499, 495);
  comment(u"c", u"normal, newest");
  window.setRows(500, 100, 90);
  comment(u"c", u"normal, older");
  app->settings.reverseOrder = true;
  window.setRows(500, 0, 0);
  comment(u"c", u"reverse, newest");
  window.setRows(500, 100, 90);
  comment(u"c", u"reverse, older");

  EXPECT_GE(window.checked, 7 * 6) << "at least six window operations per comment";
  EXPECT_EQ(window.heldByCaller, 0);
}

}  // namespace
}  // namespace tolvesk
