/*
 * Tests what a right press on a list row does: left of the user column's edge it toggles the
 * author's restriction, from the edge on it copies the comment. The fixture wires a real AppState
 * and SpeechClient to a fake window, clipboard and speech server, and HandleRightPress,
 * ToggleRestriction and CopyRowToClipboard work on them through one RowActionContext. Tests then
 * compare state, saved file, speech and message boxes. The fakes also count calls that arrive
 * while app->access is held, since those could block other threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <ostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "state/app_state.h"
#include "moderation/restriction_list.h"
#include "moderation/row_actions.h"
#include "platform/clipboard.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "settings/config_file.h"
#include "speech/speech_client.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/stuck_speech_server.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {
namespace {

// Whether another thread could take the exclusive access right now. Asked
// from a second thread so the answer is well defined even when the calling
// thread is the one holding it.
bool AccessIsFree(AppState& app) {
  // get() waits for the probe, so the captured reference stays valid and the mutex is released
  // again before the caller goes on. Access held by any thread, not just the caller, gives false.
  return std::async(std::launch::async, [&app] {
           if (!app.access.try_lock()) return false;
           app.access.unlock();
           return true;
         }).get();
}

// A clipboard in memory whose two failure switches stand for a refused open and a failed
// allocation. Its methods first probe the lock, so a test can show that the clipboard is not used
// under the exclusive access.
class FakeClipboard : public Clipboard {
 public:
  explicit FakeClipboard(AppState& app) : app_(app) {}

  bool Open() override {
    CheckFree();
    // Counted before the refusal, so opens tells attempts and not successes. Zero therefore proves
    // that the clipboard was not even tried.
    ++opens;
    if (refuseOpen) return false;
    isOpen = true;
    return true;
  }
  void Empty() override {
    CheckFree();
    if (isOpen) text.clear(), hasText = false;
  }
  bool SetUnicodeText(const std::u16string& t) override {
    CheckFree();
    // A failure leaves text as it is, but an Empty made before it has already cleared the old
    // content.
    if (!isOpen || failAllocation) return false;
    text = t;
    hasText = true;
    return true;
  }
  void Close() override {
    CheckFree();
    isOpen = false;
  }

  bool refuseOpen = false;
  bool failAllocation = false;
  bool isOpen = false;
  bool hasText = false;
  std::u16string text;
  int opens = 0;
  int lockedCalls = 0;  // calls made while the exclusive access was held

 private:
  void CheckFree() {
    if (!AccessIsFree(app_)) ++lockedCalls;
  }
  AppState& app_;
};

// The fake list, also noting list questions and message boxes that come
// while the exclusive access is held.
class CheckingMainWindow : public FakeMainWindow {
 public:
  explicit CheckingMainWindow(AppState& app) : FakeMainWindow(&app), app_(app) {}
  int CurrentSelection() override {
    Check();
    return FakeMainWindow::CurrentSelection();
  }
  int RowCount() override {
    Check();
    return FakeMainWindow::RowCount();
  }
  void MessageBox(const std::u16string& text, const std::u16string& caption) override {
    Check();
    FakeMainWindow::MessageBox(text, caption);
  }
  // Atomic because some tests run the press on a second thread while the fixture lives on the
  // first.
  std::atomic<int> lockedCalls{0};

 private:
  void Check() {
    if (!AccessIsFree(app_)) ++lockedCalls;
  }
  AppState& app_;
};

// The bytes the speech server must receive for `text`, built by hand.
std::vector<std::uint8_t> SpeechBytes(const std::u16string& text) {
  // Counts bytes, not characters: two per UTF-16 unit plus two for the closing zero unit. For
  // "marker" that is 6 * 2 + 2 = 14, and with the 15 bytes in front the request is 29 bytes long.
  const std::uint32_t len = static_cast<std::uint32_t>(text.size() * 2 + 2);
  std::vector<std::uint8_t> b = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01,
                                 std::uint8_t(len), std::uint8_t(len >> 8), std::uint8_t(len >> 16),
                                 std::uint8_t(len >> 24)};
  for (char16_t u : text) {
    // Low byte first, like the length above. A character outside the basic plane is two units and
    // so takes four bytes.
    b.push_back(std::uint8_t(u & 0xFF));
    b.push_back(std::uint8_t(u >> 8));
  }
  b.push_back(0);
  b.push_back(0);
  return b;
}

// One directory per test, named after it: CTest runs the tests in parallel
// processes, and each must own its configuration file.
std::string TestDirName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("tolvesk_row_actions_") + info->test_suite_name() + "_" + info->name();
  // Names of parameterized tests contain a slash, as in "/0", which would otherwise split the path
  // into nested directories.
  for (char& ch : name) {
    // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
}

class RowActionsTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, not in the order written here. The server
  // has to come before speech, which needs its port, and app before the window, clipboard and
  // context that refer to it.
  RowActionsTest()
      : app(std::make_unique<AppState>()),
        window(*app),
        speech("127.0.0.1", server.port()),
        clipboard(*app),
        dir(std::filesystem::temp_directory_path() / TestDirName()),
        ctx{*app, window, speech, clipboard, columnNameEnd, (dir / "tolvesk2.cfg").string()} {
    std::filesystem::create_directories(dir);
    // A run that was cut short may have left its file behind. Tests that expect no save rely on
    // starting without one.
    std::filesystem::remove(ctx.configPath);
    SetTestSpeechPrefixes(app->settings);
    SetFaceName(app->settings.listFont, u"MS UI Gothic");
    app->settings.listFont.lfHeight = 30;
  }
  ~RowActionsTest() override {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Rows 0 .. users.size()-1 in slots 0 .. n-1, with `selected` selected in
  // the list and in the system's copy.
  void SetRows(const std::vector<std::u16string>& users, const std::vector<std::u16string>& texts, int selected) {
    for (std::size_t i = 0; i < users.size(); ++i) {
      app->store.ringUser[i] = users[i];
      // Users without a text of their own get comment0, comment1 and so on. The single digit holds
      // for up to ten rows.
      app->store.ringText[i] = i < texts.size() ? texts[i] : u"comment" + std::u16string(1, char16_t(u'0' + i));
    }
    app->store.commentTotal = static_cast<int>(users.size());
    window.setRows(static_cast<int>(users.size()), selected, 0);
    // The selection is kept in two places, the window and the store. A test that changes one has
    // to change the other too.
    app->store.selectedRow = selected;
  }

  // Everything spoken so far: a marker is spoken last, and the server, which
  // takes connections in the order they were made, reads it after all of them.
  std::vector<std::u16string> SpokenUpToMarker() {
    // Requests are examined one by one until the marker turns up: after two notices it is the
    // third, and the result is cut to two. The search starts at the first request, so a second
    // call in the same test would stop at the earlier marker.
    speech.Speak(u"marker");
    std::vector<std::u16string> texts;
    // The bound keeps a lost marker from looping for ever; a wait that fails ends the search early
    // and reports the failure below.
    for (std::size_t n = 1; n < 100; ++n) {
      if (!server.WaitForRequests(n)) break;
      texts = server.texts();
      if (texts[n - 1] == u"marker") {
        texts.resize(n - 1);
        return texts;
      }
    }
    ADD_FAILURE() << "the marker never reached the speech server";
    return texts;
  }

  bool FileExists() const { return std::filesystem::exists(ctx.configPath); }

  // The restriction list as a fresh start would load it from the file.
  std::unique_ptr<AppState> LoadBack() {
    auto loaded = std::make_unique<AppState>();
    FakeMainWindow w(loaded.get());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. A failed load is reported and the state is handed back all the
    // same.
    EXPECT_EQ(LoadConfig(*loaded, w, ctx.configPath), kLoadValid);
    return loaded;
  }

  // The order of these members matters, as each is built from ones above it. They are destroyed in
  // reverse, so the context goes before the objects it was made from.
  FakeSpeechServer server;
  std::unique_ptr<AppState> app;
  CheckingMainWindow window;
  SpeechClient speech;
  FakeClipboard clipboard;
  std::int32_t columnNameEnd = 240;
  std::filesystem::path dir;
  RowActionContext ctx;
};

TEST_F(RowActionsTest, PressLeftOfTheUserColumnEdgeTogglesAndAtTheEdgeCopies) {
  SetRows({u"alice", u"bob"}, {u"hello", u"see http://a.example/x"}, 1);

  // The edge is at 240: a press at 239 still toggles, while one at 240 already copies.
  HandleRightPress(ctx, columnNameEnd - 1);
  EXPECT_EQ(FindRestriction(app->restrictions, u"bob"), 0);
  EXPECT_EQ(clipboard.opens, 0);

  HandleRightPress(ctx, columnNameEnd);
  EXPECT_EQ(app->restrictions.restrictedCount, 1);  // not toggled back
  EXPECT_TRUE(clipboard.hasText);
  EXPECT_EQ(clipboard.text, u"http://a.example/x");

  EXPECT_EQ(SpokenUpToMarker(),
            (std::vector<std::u16string>{u"声(1)棒読み規制中。bob", u"声(1)コピー中。http://a.example/x。"}));
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_FALSE(app->store.uiBusy.load());
  EXPECT_EQ(window.lockedCalls.load(), 0);
  EXPECT_EQ(clipboard.lockedCalls, 0);
}

TEST_F(RowActionsTest, ToggleOnAndOffMarksEverySlotOfTheUserReportsAndSavesEachTime) {
  // alice has rows 0 and 2 and the selection is on 2, so the stored comment has to be the one of
  // the selected row and not her first.
  SetRows({u"alice", u"bob", u"alice", u"carol"}, {u"first", u"b", u"second from alice", u"c"}, 2);
  app->store.ringUser[300] = u"alice";  // a slot no row shows
  app->store.ringUser[301] = u"Alice";  // another user: case counts
  AddRestriction(app->restrictions, u"dave");
  AddRestriction(app->restrictions, u"erin");

  // The entry takes its time from the clock, so the test brackets it between two readings instead
  // of expecting one value.
  const std::int32_t before = CurrentTime();
  std::u16string message;
  EXPECT_TRUE(ToggleRestriction(ctx, message));
  const std::int32_t after = CurrentTime();

  // A reference, not a copy: after the second toggle the same name shows the list without alice.
  const RestrictionList& list = app->restrictions;
  ASSERT_EQ(list.restrictedCount, 3);
  EXPECT_EQ(list.restrictedName[2], u"alice");
  EXPECT_EQ(list.restrictedComment[2], u"second from alice");
  EXPECT_GE(list.restrictedTime[2], before);
  EXPECT_LE(list.restrictedTime[2], after);
  for (int slot : {0, 2, 300}) EXPECT_TRUE(app->store.ringMuted[slot]) << slot;
  for (int slot : {1, 3, 301}) EXPECT_FALSE(app->store.ringMuted[slot]) << slot;
  EXPECT_EQ(message, u"棒読み規制中。alice");
  EXPECT_EQ(app->main.statusText, u"棒読み規制中。alice");
  ASSERT_FALSE(window.statuses().empty());
  EXPECT_EQ(window.statuses().back(), u"棒読み規制中。alice");

  ASSERT_TRUE(FileExists());
  {
    auto loaded = LoadBack();
    ASSERT_EQ(loaded->restrictions.restrictedCount, 3);
    EXPECT_EQ(loaded->restrictions.restrictedName[2], u"alice");
    EXPECT_EQ(loaded->restrictions.restrictedComment[2], u"second from alice");
    EXPECT_EQ(loaded->restrictions.restrictedTime[2], list.restrictedTime[2]);
  }

  // The same call releases, since alice is now in the list. dave and erin keep their places.
  EXPECT_TRUE(ToggleRestriction(ctx, message));
  ASSERT_EQ(list.restrictedCount, 2);
  EXPECT_EQ(FindRestriction(list, u"alice"), -1);
  for (int slot : {0, 2, 300}) EXPECT_FALSE(app->store.ringMuted[slot]) << slot;
  EXPECT_EQ(message, u"棒読み規制解除。alice");
  EXPECT_EQ(window.statuses().back(), u"棒読み規制解除。alice");
  {
    auto loaded = LoadBack();
    ASSERT_EQ(loaded->restrictions.restrictedCount, 2);
    EXPECT_EQ(loaded->restrictions.restrictedName[0], u"dave");
    EXPECT_EQ(loaded->restrictions.restrictedName[1], u"erin");
  }

  // Waits for both notices before the exact count is compared, because the server receives them on
  // its own time.
  ASSERT_TRUE(server.WaitForRequests(2));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].raw, SpeechBytes(u"声(1)棒読み規制中。alice"));
  EXPECT_EQ(requests[1].raw, SpeechBytes(u"声(1)棒読み規制解除。alice"));
  EXPECT_FALSE(app->main.configDirty);
  EXPECT_EQ(window.lockedCalls.load(), 0);
}

TEST_F(RowActionsTest, AToggleWhoseSaveFailsIsSavedAtCloseAfterAll) {
  SetRows({u"alice"}, {u"hi"}, 0);
  app->main.configDirty = false;
  // The parent folder does not exist, so the file cannot be created. The toggle still reports
  // success and takes effect in memory.
  ctx.configPath = (dir / "no such folder" / "tolvesk2.cfg").string();

  std::u16string message;
  EXPECT_TRUE(ToggleRestriction(ctx, message));
  EXPECT_EQ(FindRestriction(app->restrictions, u"alice"), 0);
  EXPECT_FALSE(std::filesystem::exists(ctx.configPath));
  EXPECT_TRUE(app->main.configDirty) << "the close would skip its save and lose the restriction";

  // Once the file can be written again, the next save clears it.
  ctx.configPath = (dir / "tolvesk2.cfg").string();
  // This second toggle releases alice, so the file that now gets written has no entries.
  EXPECT_TRUE(ToggleRestriction(ctx, message));
  EXPECT_FALSE(app->main.configDirty);
  EXPECT_EQ(LoadBack()->restrictions.restrictedCount, 0);
}

TEST_F(RowActionsTest, ReverseOrderActsOnTheSlotTheSelectedRowShows) {
  SetRows({u"oldest", u"middle", u"newest"}, {u"o", u"m", u"http://n.example"}, 0);
  app->settings.reverseOrder = true;  // row 0 shows the newest comment, slot 2

  std::u16string message;
  // With three comments in reverse order, row 0 stands for slot 2. Taking the row number as the
  // slot would restrict "oldest" instead.
  EXPECT_TRUE(ToggleRestriction(ctx, message));
  EXPECT_EQ(FindRestriction(app->restrictions, u"newest"), 0);
  EXPECT_TRUE(app->store.ringMuted[2]);

  EXPECT_TRUE(CopyRowToClipboard(ctx, message));
  EXPECT_EQ(clipboard.text, u"http://n.example");
}

TEST_F(RowActionsTest, ToggleOnAFullListPushesOutTheOldest) {
  for (int i = 0; i < 100; ++i) {
    const int p = AddRestriction(app->restrictions, u"user" + AsciiToUtf16(std::to_string(i)));
    app->restrictions.restrictedComment[p] = u"c";
  }
  SetRows({u"user0", u"newcomer"}, {u"x", u"hi"}, 1);
  // Marked by hand, because AddRestriction works on the list alone and knows nothing of the rows.
  app->store.ringMuted[0] = true;

  HandleRightPress(ctx, 0);
  EXPECT_EQ(app->restrictions.restrictedCount, 100);
  EXPECT_EQ(app->restrictions.restrictedName[99], u"newcomer");
  EXPECT_EQ(app->restrictions.restrictedComment[99], u"hi");
  EXPECT_EQ(app->restrictions.restrictedName[0], u"user1");
  EXPECT_EQ(FindRestriction(app->restrictions, u"user0"), -1);
  EXPECT_TRUE(app->store.ringMuted[0]);  // the pushed-out user's row stays struck out
  EXPECT_EQ(LoadBack()->restrictions.restrictedName[99], u"newcomer");
}

// The header row and a row whose user name is empty are toggled like any other.
class RowActionsNameTest : public RowActionsTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(RowActionsNameTest, NameIsRestrictedAndReleasedLikeAnyOther) {
  const std::u16string name = GetParam();
  SetRows({name, u"bob"}, {u"最終発言", u"b"}, 0);
  // A slot that no row shows, so the marks have to be set and cleared by user name and not by what
  // is visible.
  app->store.ringUser[400] = name;

  HandleRightPress(ctx, 5);
  ASSERT_EQ(FindRestriction(app->restrictions, name), 0);
  EXPECT_TRUE(app->store.ringMuted[0]);
  EXPECT_TRUE(app->store.ringMuted[400]);
  EXPECT_FALSE(app->store.ringMuted[1]);
  EXPECT_EQ(app->main.statusText, u"棒読み規制中。" + name);

  // The same press again is the release; x is still left of the edge at 240.
  HandleRightPress(ctx, 5);
  EXPECT_EQ(app->restrictions.restrictedCount, 0);
  EXPECT_FALSE(app->store.ringMuted[0]);
  EXPECT_FALSE(app->store.ringMuted[400]);
  EXPECT_EQ(app->main.statusText, u"棒読み規制解除。" + name);
  EXPECT_EQ(SpokenUpToMarker(),
            (std::vector<std::u16string>{u"声(1)棒読み規制中。" + name, u"声(1)棒読み規制解除。" + name}));
}

INSTANTIATE_TEST_SUITE_P(HeaderAndEmpty, RowActionsNameTest, ::testing::Values(u"棒読み規制", u""));

TEST_F(RowActionsTest, WithoutASelectionNeitherActionDoesAnything) {
  SetRows({u"alice", u"bob"}, {u"a", u"http://b.example"}, -1);
  // RowToSlot(-1) would give slot 499 (normal order); a user there must stay untouched.
  app->store.ringUser[499] = u"stranger";
  app->store.ringText[499] = u"http://stranger.example";
  // Nothing has been spoken yet, so speechOnline is false: an action that
  // reported success would show a box.
  ASSERT_FALSE(speech.Online());

  HandleRightPress(ctx, 0);
  HandleRightPress(ctx, columnNameEnd + 10);

  EXPECT_EQ(app->restrictions.restrictedCount, 0);
  EXPECT_FALSE(app->store.ringMuted[499]);
  EXPECT_TRUE(app->main.statusText.empty());
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_EQ(clipboard.opens, 0);
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_FALSE(FileExists());
  EXPECT_FALSE(app->store.uiBusy.load());
  // Asked last, since it speaks a marker itself and the checks above count on nothing having been
  // spoken.
  EXPECT_TRUE(SpokenUpToMarker().empty());
}

struct CopyCase {
  const char16_t* comment;
  const char16_t* copied;
};

// Converts to UTF-8 because a char stream cannot print a char16_t string as text.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << Utf16ToUtf8(c.comment); }

class RowActionsCopyTest : public RowActionsTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(RowActionsCopyTest, CopiesFromTheFirstHttpAddressToTheEndOrTheWholeText) {
  const CopyCase c = GetParam();
  // Row 0 holds another address, so a copy taken from the wrong row would show up at once.
  SetRows({u"alice", u"bob"}, {u"other http://other.example", c.comment}, 1);

  std::u16string message = u"untouched";
  ASSERT_TRUE(CopyRowToClipboard(ctx, message));
  // The message is the bare copied text, as a box would show it. The spoken notice adds the words
  // before it and the full stop after it.
  EXPECT_EQ(message, c.copied);
  EXPECT_EQ(clipboard.text, c.copied);
  EXPECT_FALSE(clipboard.isOpen);
  EXPECT_EQ(clipboard.lockedCalls, 0);

  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(server.requests()[0].raw, SpeechBytes(u"声(1)コピー中。" + std::u16string(c.copied) + u"。"));
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, RowActionsCopyTest,
    ::testing::Values(CopyCase{u"見て http://example.jp/a?b=1 以上", u"http://example.jp/a?b=1 以上"},
                      CopyCase{u"http://example.jp/", u"http://example.jp/"},
                      CopyCase{u"アドレスなし", u"アドレスなし"},
                      CopyCase{u"safe https://secure.example/", u"safe https://secure.example/"},
                      CopyCase{u"HTTP://UPPER.EXAMPLE/", u"HTTP://UPPER.EXAMPLE/"},
                      CopyCase{u"one http://a.example two http://b.example", u"http://a.example two http://b.example"},
                      CopyCase{u"httphttp://x.example", u"http://x.example"}));

TEST_F(RowActionsTest, CopyThatCannotBeMadeChangesNothingAndSaysNothing) {
  SetRows({u"alice", u"bob"}, {u"", u"http://b.example"}, 0);
  ASSERT_FALSE(speech.Online());  // a copy that reported success would show a box
  clipboard.text = u"kept";
  clipboard.hasText = true;

  // An empty comment: the clipboard is not even opened.
  std::u16string message = u"untouched";
  EXPECT_FALSE(CopyRowToClipboard(ctx, message));
  EXPECT_EQ(clipboard.opens, 0);
  EXPECT_EQ(message, u"untouched");

  // Another program holds the clipboard.
  app->store.selectedRow = 1;
  window.setRows(2, 1, 0);
  clipboard.refuseOpen = true;
  EXPECT_FALSE(CopyRowToClipboard(ctx, message));
  EXPECT_EQ(clipboard.text, u"kept");
  EXPECT_EQ(message, u"untouched");

  // The block for the text cannot be allocated.
  clipboard.refuseOpen = false;
  clipboard.failAllocation = true;
  // Goes through the whole press this time, so the checks below also cover the box and the speech
  // that a reported success would bring.
  HandleRightPress(ctx, columnNameEnd);
  EXPECT_FALSE(clipboard.isOpen);  // closed again all the same

  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_TRUE(SpokenUpToMarker().empty());
  EXPECT_FALSE(FileExists());
}

TEST_F(RowActionsTest, MessageBoxOnlyWhenTheSpeechServerIsDownAndTheListWaitsMeanwhile) {
  SetRows({u"alice", u"bob"}, {u"a", u"look http://b.example/"}, 1);

  // Running server: neither action shows a box.
  HandleRightPress(ctx, 0);
  HandleRightPress(ctx, columnNameEnd);
  EXPECT_TRUE(window.messageBoxes().empty());

  server.Stop();
  std::vector<bool> busyInBox;
  // Reads the flag while the box is up. The list has to stay busy until the box is closed, or
  // another action could start underneath it.
  window.setOnMessageBox([&] { busyInBox.push_back(app->store.uiBusy.load()); });

  // The first press of this test restricted bob, so this one releases him and the box shows the
  // release notice.
  HandleRightPress(ctx, 0);              // releases bob
  HandleRightPress(ctx, columnNameEnd);  // copies

  const auto boxes = window.messageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].first, u"棒読み規制解除。bob");
  EXPECT_EQ(boxes[0].second, u"棒読み規制");
  EXPECT_EQ(boxes[1].first, u"http://b.example/");
  EXPECT_EQ(boxes[1].second, u"クリップボード");
  EXPECT_EQ(busyInBox, (std::vector<bool>{true, true}));
  EXPECT_FALSE(app->store.uiBusy.load());
  EXPECT_EQ(window.busyViolations(), 0);
  EXPECT_EQ(window.lockedCalls.load(), 0);
}

// "操作を読み上げない": both actions still act and show their notice on the
// status line, but nothing is spoken, and with nothing to be heard no box
// stands in for it, the speech server up or down.
TEST_F(RowActionsTest, QuietActionsActAndShowButSpeakNothingAndShowNoBox) {
  SetRows({u"alice", u"bob"}, {u"a", u"look http://b.example/"}, 1);
  ctx.quiet = true;

  HandleRightPress(ctx, 0);
  EXPECT_EQ(FindRestriction(app->restrictions, u"bob"), 0);
  EXPECT_EQ(app->main.statusText, u"棒読み規制中。bob");
  HandleRightPress(ctx, columnNameEnd);
  EXPECT_EQ(clipboard.text, u"http://b.example/");
  // Has to come before the server is stopped, as the marker could not arrive afterwards.
  EXPECT_TRUE(SpokenUpToMarker().empty());

  server.Stop();
  HandleRightPress(ctx, 0);
  EXPECT_EQ(FindRestriction(app->restrictions, u"bob"), -1);
  EXPECT_EQ(app->main.statusText, u"棒読み規制解除。bob");
  HandleRightPress(ctx, columnNameEnd);
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_FALSE(app->store.uiBusy.load());
}

// The right press speaks on the user-interface thread: a speech server that
// has stopped accepting gives the box after a short while, not minutes later.
TEST_F(RowActionsTest, ASpeechServerThatStopsAcceptingGivesTheBox) {
  StuckSpeechServer stuck;
  ASSERT_TRUE(stuck.full());
  SpeechClient stuckSpeech("127.0.0.1", stuck.port());
  // Shares state, window and clipboard with the fixture's context and differs in its speech
  // client, so the box shows up in the usual window.
  RowActionContext stuckCtx{*app, window, stuckSpeech, clipboard, columnNameEnd, ctx.configPath};
  SetRows({u"alice", u"bob"}, {u"a", u"look http://b.example/"}, 1);

  // Run on another thread so that this one can keep time. The 30 seconds are a limit against
  // hanging, not the delay that is expected.
  auto press = std::async(std::launch::async, [&] { HandleRightPress(stuckCtx, columnNameEnd); });
  const bool returned = press.wait_for(std::chrono::seconds(30)) == std::future_status::ready;  // watchdog
  // Closing the server lets a stuck press come to an end. Without that, get() below would wait on
  // it and the test would hang instead of failing.
  if (!returned) stuck.Close();
  press.get();
  ASSERT_TRUE(returned) << "the press waited on a server that never accepts";
  const auto boxes = window.messageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"http://b.example/");
  EXPECT_EQ(boxes[0].second, u"クリップボード");
  EXPECT_FALSE(app->store.uiBusy.load());
}

TEST_F(RowActionsTest, PressWaitsUntilAnotherListActionHasEnded) {
  SetRows({u"alice"}, {u"a"}, 0);
  app->store.uiBusy = true;  // the latest-comment button, say, is at work

  std::atomic<bool> done{false};
  std::thread press([&] {
    HandleRightPress(ctx, 0);
    done = true;
  });
  // Long enough for a press that ignored the flag to act. A shorter pause could let such a press
  // slip through.
  std::this_thread::sleep_for(std::chrono::milliseconds(350));
  {
    std::lock_guard<std::mutex> lock(app->access);
    // EXPECT and not ASSERT while the thread runs: leaving the test here would destroy a thread
    // that was not joined, which terminates the program.
    EXPECT_EQ(app->restrictions.restrictedCount, 0);
  }
  EXPECT_FALSE(done.load());

  app->store.uiBusy = false;
  press.join();
  // After the join no other thread started here touches the list, so it is read without the lock.
  EXPECT_EQ(FindRestriction(app->restrictions, u"alice"), 0);
  EXPECT_FALSE(app->store.uiBusy.load());
}

}  // namespace
}  // namespace tolvesk
