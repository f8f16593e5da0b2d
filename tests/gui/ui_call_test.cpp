// Calls onto the user-interface thread (UiCall) on the window system of the
// build: from a worker while the caller waits, posted without waiting,
// while a modal loop of the
// platform's own runs (a message box, the choosers), and after Close. And
// the seams through which tests answer the message box and the choosers.
#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "platform/choosers.h"
#include "platform/message_box.h"
#include "platform/ui_call.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

TEST(UiCallTest, RunsOnTheUserInterfaceThreadWhileTheCallerWaits) {
  UiCall call;
  const std::thread::id ui = std::this_thread::get_id();
  bool direct = false;
  EXPECT_TRUE(call.Run([&] { direct = std::this_thread::get_id() == ui; }));
  EXPECT_TRUE(direct);

  std::thread::id ranOn;
  auto worker = std::async(std::launch::async, [&] { return call.Run([&] { ranOn = std::this_thread::get_id(); }); });
  ASSERT_TRUE(WaitFor([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(ranOn, ui);
}

TEST(UiCallTest, AfterCloseNothingRunsAndNobodyWaits) {
  UiCall call;
  call.Close();
  int runs = 0;
  EXPECT_FALSE(call.Run([&] { ++runs; }));
  auto worker = std::async(std::launch::async, [&] { return call.Run([&] { ++runs; }); });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(worker.get());
  gui::RunEvents();
  EXPECT_EQ(runs, 0);
}

// A worker's post returns while the user-interface thread is busy (here:
// waiting for that very worker), and the calls run later, from the event
// loop, on the user-interface thread, in the order posted. A post from the
// user-interface thread itself runs later too, never inside the call.
TEST(UiCallPostTest, ReturnsAtOnceAndRunsLaterInOrderOnTheUserInterfaceThread) {
  UiCall call;
  const std::thread::id ui = std::this_thread::get_id();
  std::vector<int> order;
  bool allOnUi = true;
  auto worker = std::async(std::launch::async, [&] {
    bool posted = true;
    for (int i = 0; i < 3; ++i) {
      posted = call.Post([&, i] {
        allOnUi = allOnUi && std::this_thread::get_id() == ui;
        order.push_back(i);
      }) && posted;
    }
    return posted;
  });
  // No event is served while this thread waits here: a post that waited
  // for the user-interface thread would never return.
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(worker.get());
  EXPECT_TRUE(order.empty());

  EXPECT_TRUE(call.Post([&] { order.push_back(3); }));
  EXPECT_EQ(order.size(), 0u);
  ASSERT_TRUE(WaitFor([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(allOnUi);
}

// A burst far larger than the window system's queue of posted messages
// holds (10,000 on Windows) all arrives: the posts share their wake-ups.
TEST(UiCallPostTest, ALongBurstFromAWorkerIsNotLost) {
  UiCall call;
  constexpr int kPosts = 30000;
  int ran = 0;
  int outOfOrder = 0;
  auto worker = std::async(std::launch::async, [&] {
    int refused = 0;
    for (int i = 0; i < kPosts; ++i) {
      if (!call.Post([&, i] {
            if (i != ran) ++outOfOrder;
            ++ran;
          }))
        ++refused;
    }
    return refused;
  });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(worker.get(), 0);
  ASSERT_TRUE(WaitFor([&] { return ran == kPosts; }, 30000)) << ran;
  EXPECT_EQ(outOfOrder, 0);
}

// Close drops the posted calls not yet run, and lets go of what they hold;
// a post after Close is refused and runs never.
TEST(UiCallPostTest, CloseDropsWhatIsPostedAndRefusesMore) {
  UiCall call;
  auto held = std::make_shared<int>(1);
  int runs = 0;
  auto worker = std::async(std::launch::async, [&] { return call.Post([&, held] { runs += *held; }); });
  ASSERT_EQ(worker.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(held.use_count(), 2);
  call.Close();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(call.Post([&, held] { runs += *held; }));
  EXPECT_EQ(held.use_count(), 1);
  auto late = std::async(std::launch::async, [&] { return call.Post([&] { ++runs; }); });
  ASSERT_EQ(late.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(late.get());
  gui::RunEvents(50);
  EXPECT_EQ(runs, 0);
}

// A call that waits (Run) and posted calls share one order: a worker's
// posts made before its Run have run by the time Run returns.
TEST(UiCallPostTest, PostsBeforeAWaitingCallRunBeforeIt) {
  UiCall call;
  std::vector<char> order;
  auto worker = std::async(std::launch::async, [&] {
    call.Post([&] { order.push_back('p'); });
    call.Post([&] { order.push_back('q'); });
    return call.Run([&] { order.push_back('r'); });
  });
  ASSERT_TRUE(WaitFor([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_TRUE(worker.get());
  EXPECT_EQ(order, (std::vector<char>{'p', 'q', 'r'}));
}

// While a modal window of the platform's own is open (its own loop serves
// the events), a worker's call still runs on the user-interface thread,
// and it runs while the window is open, not after it.
class ModalLoopTest : public testing::Test {
 protected:
  // Runs `open` on the user-interface thread; once its modal window shows,
  // a worker makes a call, and the window is answered with `answer` after
  // the call has come back.
  void CallWhileOpen(const std::function<void()>& open, int answer) {
    gui::RunWhen([] { return static_cast<bool>(gui::ModalWindow()); }, [&](bool shown) {
      if (!shown) return;  // nothing to answer: the test fails on what follows
      const gui::Window modal = gui::ModalWindow();
      auto worker = std::async(std::launch::async, [&] {
        return call_.Run([&] {
          ranOnUi_ = std::this_thread::get_id() == ui_;
          windowOpenWhenRun_ = static_cast<bool>(gui::ModalWindow());
        });
      });
      returned_ = WaitFor([&] { return worker.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      ran_ = returned_ && worker.get();
      if (!returned_) call_.Close();  // never leave the worker waiting
      gui::Answer(modal, answer);
      if (returned_ == false) worker.wait();
    });
    open();
  }

  UiCall call_;
  const std::thread::id ui_ = std::this_thread::get_id();
  bool returned_ = false;
  bool ran_ = false;
  bool ranOnUi_ = false;
  bool windowOpenWhenRun_ = false;
};

TEST_F(ModalLoopTest, ACallRunsWhileAMessageBoxIsOpen) {
  SetMessageBoxSeam({});
  bool shown = false;
  CallWhileOpen([&] {
    ShowMessageBox(u"棒読み規制中。<b>だれか</b>", u"棒読み規制");
    shown = true;
  }, IDOK);
  EXPECT_TRUE(shown);  // the box returned once answered
  EXPECT_TRUE(returned_);
  EXPECT_TRUE(ran_);
  EXPECT_TRUE(ranOnUi_);
  EXPECT_TRUE(windowOpenWhenRun_);
  EXPECT_FALSE(gui::ModalWindow());
}

TEST_F(ModalLoopTest, ACallRunsWhileTheFontChooserIsOpenAndCancelLeavesTheFont) {
  LOGFONTW font;
  font.lfHeight = -16;
  font.lfWeight = 400;
  SetFaceName(font, u"IPAGothic");
  const LOGFONTW before = font;
  bool chosen = true;
  ScreenFontChooser chooser;
  CallWhileOpen([&] { chosen = chooser.Choose(font); }, IDCANCEL);
  EXPECT_TRUE(ran_);
  EXPECT_TRUE(ranOnUi_);
  EXPECT_TRUE(windowOpenWhenRun_);
  EXPECT_FALSE(chosen);
  EXPECT_EQ(font, before);
}

TEST_F(ModalLoopTest, ACallRunsWhileTheColourChooserIsOpenAndOkTakesTheColour) {
  COLORREF color = 0x00F080FF;
  bool chosen = false;
  PlainColorChooser chooser;
  CallWhileOpen([&] { chosen = chooser.Choose(color); }, IDOK);
  EXPECT_TRUE(ran_);
  EXPECT_TRUE(ranOnUi_);
  EXPECT_TRUE(windowOpenWhenRun_);
  EXPECT_TRUE(chosen);
  EXPECT_EQ(color, 0x00F080FFu);  // OK with nothing changed keeps the colour
}

// The real box shows a chat user's text and its caption as written, with
// whatever markup the text carries; its OK button ends it.
TEST(MessageBoxTest, ShowsOutsideTextAndCaptionAsWritten) {
  SetMessageBoxSeam({});
  const std::u16string texts[] = {u"<h1>FAKE WARNING</h1>", u"棒読み規制中。<b>evil</b>",
                                  u"&lt;b&gt; &amp; <br> <a href='http://x'>x</a>", u"Tom & Jerry && more"};
  for (const std::u16string& text : texts) {
    std::u16string shown, caption;
    bool seen = false;
    gui::RunWhen([] { return static_cast<bool>(gui::ModalWindow()); }, [&](bool open) {
      if (!open) return;
      seen = true;
      const gui::Window box = gui::ModalWindow();
      shown = gui::MessageBoxText(box);
      caption = gui::Title(box);
      gui::Answer(box, IDOK);
    });
    ShowMessageBox(text, u"<b>棒読み規制</b>");
    ASSERT_TRUE(seen);
    EXPECT_EQ(shown, text);
    EXPECT_EQ(caption, u"<b>棒読み規制</b>");
    EXPECT_FALSE(gui::ModalWindow());
  }
}

TEST(MessageBoxSeamTest, WithASeamNoBoxShowsAndTheSeamHearsTextAndCaption) {
  std::vector<std::pair<std::u16string, std::u16string>> heard;
  SetMessageBoxSeam([&](const std::u16string& text, const std::u16string& caption) {
    heard.emplace_back(text, caption);
    EXPECT_FALSE(gui::ModalWindow());
  });
  const int windows = gui::TopLevelWindowCount();
  ShowMessageBox(u"最終発言", u"クリップボード");
  SetMessageBoxSeam({});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].first, u"最終発言");
  EXPECT_EQ(heard[0].second, u"クリップボード");
  EXPECT_EQ(gui::TopLevelWindowCount(), windows);
}

}  // namespace
}  // namespace tolvesk
