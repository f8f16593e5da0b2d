/*
 * Sends comments through the whole pipeline against a fake window and a fake speech server, and
 * checks what each one leaves behind. The harness returns the ring slot a comment was stored in;
 * the tests then compare the store, the window's rows, selection and texts, and the speech
 * received. Tests about long lists write the counters and the window rows directly instead of
 * sending hundreds of comments, so these have to agree with each other. The ring and its counters
 * are used under the app's access, which is let go before the next comment is sent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "tests/support/pipeline_harness.h"

namespace tolvesk {
namespace {

// Makes texts that differ, so that the check for repeated texts does not silence them. Digits are
// ASCII, so each char widens to one UTF-16 unit.
std::u16string Numbered(std::u16string_view stem, int i) {
  std::u16string out(stem);
  for (char c : std::to_string(i)) out.push_back(static_cast<char16_t>(c));
  return out;
}

struct ProcessCommentTest : ::testing::Test {
  PipelineHarness h;

  // A list that already went round: `total` comments of this connection,
  // the list full, and the window showing `selection` with `top` first.
  void FullList(int total, int selection, int top) {
    {
      // With a total of 700, the ring's 500 slots stand for comments 201 to 700 and 200 have
      // dropped out, so `total` must be at least 500. The texts in the ring stay as they were; the
      // list step is tested through the counters.
      std::lock_guard<std::mutex> lock(h.app->access);
      h.store().commentTotal = total;
      h.store().droppedRows = total - kRingSlots;
      h.store().selectedRow = selection;
    }
    h.window.setRows(kRingSlots, selection, top);
  }
  void PartList(int total, int selection, int top) {
    {
      std::lock_guard<std::mutex> lock(h.app->access);
      h.store().commentTotal = total;
      h.store().selectedRow = selection;
    }
    h.window.setRows(total, selection, top);
  }
  int Slot(int row) {
    std::lock_guard<std::mutex> lock(h.app->access);
    return RowToSlot(h.store(), row, h.app->settings.reverseOrder, h.window.RowCount());
  }
  int SelectedRow() {
    std::lock_guard<std::mutex> lock(h.app->access);
    return h.store().selectedRow;
  }
  int DroppedRows() {
    std::lock_guard<std::mutex> lock(h.app->access);
    return h.store().droppedRows;
  }
};

TEST_F(ProcessCommentTest, ACommentIsStoredCountedListedAndSpoken) {
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    h.store().ringMuted[0] = true;  // left from an earlier use of the slot
  }
  h.Comment(u"alice", u"こんばんは");
  h.Comment(u"alice", u"二回目");
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_FALSE(h.store().ringMuted[0]);
    EXPECT_EQ(h.store().ringUser[0], u"alice");
    // The count stored with a comment is the author's count at that moment, so the first row keeps
    // 1 after the second comment has reached 2.
    EXPECT_EQ(h.store().ringUserCount[0], 1);
    EXPECT_EQ(h.store().ringUserCount[1], 2);
    EXPECT_EQ(h.store().commentTotal, 2);
    EXPECT_FALSE(h.app->main.configDirty);
  }
  EXPECT_EQ(h.window.RowCount(), 2);
  EXPECT_EQ(h.window.refreshes(), 2);
  EXPECT_EQ(h.window.statuses().size(), 2u) << "every comment ends by showing the status";
  EXPECT_EQ(h.SpokenBeforeMarker(), (std::vector<std::u16string>{u"声(2)こんばんは", u"声(2)二回目"}));
}

TEST_F(ProcessCommentTest, ACommentIsOneRequestToTheWindowThatAlsoShowsItsStatusAndRefreshes) {
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    h.app->settings.repeatGuard = true;
  }
  h.Comment(u"alice", u"こんばんは");
  // Eleven equal characters count as a repeat with the guard on. The notice goes out in the same
  // request as the row, so two comments make two requests and not three.
  h.Comment(u"bob", std::u16string(11, u'草'));  // a repeat: its notice is the new status
  EXPECT_EQ(h.window.requests(), 2);
  EXPECT_EQ(h.window.refreshes(), 2);
  EXPECT_EQ(h.window.statuses(), (std::vector<std::u16string>{u"", u"連呼を検知しました。bob"}));
  EXPECT_EQ(h.window.titles().size(), 2u);
}

TEST_F(ProcessCommentTest, AStatusChangedAfterTheListStepIsShownByAClosingRequest) {
  // The window's own thread changes the status between the list step and the
  // end of the comment, as a row action would.
  bool once = true;
  // The hook takes the access itself, so it must be run where the pipeline does not hold it. It
  // acts once, leaving the second comment to show the normal case: one request, which brings the
  // total from two to three.
  h.window.setAfterSteps([&] {
    if (!once) return;
    once = false;
    std::lock_guard<std::mutex> lock(h.app->access);
    h.app->main.statusText = u"コピー中。";
  });
  h.Comment(u"alice", u"こんばんは");
  EXPECT_EQ(h.window.requests(), 2);
  EXPECT_EQ(h.window.refreshes(), 2);
  EXPECT_EQ(h.window.statuses(), (std::vector<std::u16string>{u"", u"コピー中。"}));

  h.Comment(u"alice", u"二回目");  // nothing changed after it: one request
  EXPECT_EQ(h.window.requests(), 3);
}

TEST_F(ProcessCommentTest, TheSpokenRequestIsTheHeaderThenPrefixAndCommentInUtf16) {
  h.Comment(u"u", u"abc");
  ASSERT_TRUE(h.server.WaitForRequests(1));
  // The length L counts bytes: four units of prefix, three of text and the closing zero make eight
  // UTF-16 units, 16 bytes. Each unit is sent low byte first, so `a` is 0x61 0x00.
  const std::vector<std::uint8_t> expected = {
      0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01, 0x10, 0x00, 0x00, 0x00,  // L = 16
      0xF0, 0x58, 0x28, 0x00, 0x32, 0x00, 0x29, 0x00,  // 声(2)
      0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00,  // abc and the zero unit
  };
  EXPECT_EQ(h.server.requests().at(0).raw, expected);
}

TEST_F(ProcessCommentTest, ARestrictedAuthorIsListedMutedNotSpokenAndTheEntryUpdated) {
  // A restricted comment still gets a row and a place in the author's count, but it is muted, and
  // its text and time replace those in the entry. The entry for Carol has to stay empty, since
  // names are matched with their case.
  const int p = AddRestriction(h.restrictions(), u"carol");
  h.restrictions().restrictedComment[p] = u"古い発言";
  h.restrictions().restrictedTime[p] = 5;
  AddRestriction(h.restrictions(), u"Carol");  // another user: case counts

  const int slot = h.Comment(u"carol", u"新しい発言", 1234);
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_TRUE(h.store().ringMuted[slot]);
    EXPECT_EQ(h.store().ringUser[slot], u"carol");
    EXPECT_EQ(h.store().ringUserCount[slot], 1);
    EXPECT_EQ(h.restrictions().restrictedComment[p], u"新しい発言");
    EXPECT_EQ(h.restrictions().restrictedTime[p], 1234);
    EXPECT_TRUE(h.restrictions().restrictedComment[1].empty());
    EXPECT_TRUE(h.app->main.configDirty);
  }
  EXPECT_EQ(h.window.RowCount(), 1);
  EXPECT_TRUE(h.SpokenBeforeMarker().empty());
}

struct RecordingObserver : ListedCommentObserver {
  std::vector<ListedComment> seen;
  void OnListed(const ListedComment& comment) override { seen.push_back(comment); }
};

TEST_F(ProcessCommentTest, EveryListedCommentIsToldToTheObserverWithItsNumberAndMarks) {
  RecordingObserver observer;
  h.ctx.listed = &observer;
  AddRestriction(h.restrictions(), u"muted");
  h.Comment(u"alice", u"こんばんは", 1700000000);
  h.Comment(u"muted", u"聞こえない", 1700000001);
  h.Comment(u"匿名-ab12", u"どうも", 1700000002);
  // The number is the comment's place in the connection, so the restricted one takes 2 instead of
  // being skipped.
  ASSERT_EQ(observer.seen.size(), 3u);
  EXPECT_EQ(observer.seen[0].number, 1);
  EXPECT_EQ(observer.seen[0].user, u"alice");
  EXPECT_EQ(observer.seen[0].text, u"こんばんは");
  EXPECT_EQ(observer.seen[0].time, 1700000000);
  EXPECT_FALSE(observer.seen[0].restricted);
  EXPECT_FALSE(observer.seen[0].anonymous);
  EXPECT_FALSE(observer.seen[0].owner);
  EXPECT_EQ(observer.seen[1].number, 2);
  EXPECT_TRUE(observer.seen[1].restricted);
  EXPECT_EQ(observer.seen[2].number, 3);
  EXPECT_TRUE(observer.seen[2].anonymous);
}

TEST_F(ProcessCommentTest, NamesAndCommentsArePlainTextOnOneLine) {
  struct Case {
    const char* name;
    std::u16string in;
    std::u16string out;
  };
  // A control character becomes one space, so a line break of two characters gives two, while the
  // bidirectional controls vanish without one. An escape sequence loses just its first character:
  // `[31m` stays as text. The explicit length 4 keeps the NUL from ending the string.
  const Case cases[] = {
      {"plain text stays", u"こんにちは abc", u"こんにちは abc"},
      {"escape, bell and backspace", u"a\x1b[31mb\x07\x08", u"a [31mb  "},
      {"line breaks and tab", u"one\r\ntwo\tthree", u"one  two three"},
      {"NUL and unit separator", std::u16string(u"a\0b\x1f", 4), u"a b "},
      {"DEL", u"x\x7fy", u"x y"},
      {"C1 controls", u"\u0080next\u0085line\u009f", u" next line "},
      {"embeddings and overrides removed", u"\u202a\u202b\u202cab\u202d\u202ecd", u"abcd"},
      {"isolates removed", u"\u2066a\u2067b\u2068c\u2069", u"abc"},
      {"marks that are not controls stay", u"\u200e\u00a0\u3000", u"\u200e\u00a0\u3000"},
  };
  RecordingObserver observer;
  h.ctx.listed = &observer;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string tag = Numbered(u"#", n++);  // no two texts alike: each is spoken
    const int slot = h.Comment(c.in + tag, c.in + tag);
    {
      std::lock_guard<std::mutex> lock(h.app->access);
      EXPECT_EQ(h.store().ringUser[slot], c.out + tag);
      EXPECT_EQ(h.store().ringText[slot], c.out + tag);
    }
    EXPECT_EQ(observer.seen.back().user, c.out + tag);
    EXPECT_EQ(observer.seen.back().text, c.out + tag);
    EXPECT_EQ(h.SpokenBeforeMarker().back(), u"声(2)" + c.out + tag);
  }

  // A restricted name is found and its entry saved as the list shows it.
  AddRestriction(h.restrictions(), u"a b");
  // The line break becomes a space before the name is looked up; the raw name would not match the
  // entry `a b`.
  h.Comment(u"a\nb", u"x\u202ey");
  std::lock_guard<std::mutex> lock(h.app->access);
  EXPECT_EQ(h.restrictions().restrictedComment[0], u"xy");
}

TEST_F(ProcessCommentTest, TheTitleCarriesUsersThenComments) {
  h.Comment(u"a", u"1");
  h.Comment(u"b", u"2");
  h.Comment(u"a", u"3");
  EXPECT_EQ(h.window.titles().back(), u"TolveskⅡ  CommentUsers 2  3 comments ");
}

TEST_F(ProcessCommentTest, TheFirstCommentOfAConnectionReplacesTheList) {
  // 700 comments into an earlier connection, looking at an older row.
  for (int i = 0; i < 3; ++i) h.Comment(Numbered(u"user", i), u"前の接続");
  // Sets up what a new connection has to undo: an older row selected, the view scrolled, 200 rows
  // dropped. Setting commentTotal to 0 below is what marks the new connection. The tally is
  // untouched and user0 is already in it, so the title still says 3 users.
  FullList(700, 120, 118);
  h.window.EnableLatestButton(true);
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    h.store().commentTotal = 0;  // a new connection was accepted
  }

  const int slot = h.Comment(u"user0", u"新しい接続");
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(h.window.RowCount(), 1);
  EXPECT_EQ(h.window.CurrentSelection(), 0);
  EXPECT_EQ(h.window.TopIndex(), 0);
  EXPECT_FALSE(h.window.latestEnabled());
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(DroppedRows(), 0);
  EXPECT_EQ(h.window.titles().back(), u"TolveskⅡ  CommentUsers 3  1 comments ")
      << "the comment count restarts, the user total does not";
}

TEST_F(ProcessCommentTest, TheFirstCommentOfAConnectionInReverseOrderIsTheOnlyRowSelected) {
  h.app->settings.reverseOrder = true;
  // These four rows stand there while commentTotal is 0, so the first comment replaces them
  // instead of becoming a fifth row.
  h.window.setRows(4, 3, 0);  // the start-up rows
  h.Comment(u"a", u"x");
  EXPECT_EQ(h.window.RowCount(), 1);
  EXPECT_EQ(h.window.CurrentSelection(), 0);
  EXPECT_EQ(Slot(0), 0);
}

// The list step of one comment: where the selection and the view go, in
// either order, on a growing and on a full list. Normal order has the
// newest comment as the last row, reverse order as row 0.
struct ListStepCase {
  const char* name;
  bool reverse;
  int total, selection, top;  // before; 500 comments or more make a full list
  int rows, dropped, selected, shownTop;  // after: the list, droppedRows, the selection, the top index
  int newRow;   // the row that shows the new comment, or -1
  int keptRow;  // the row that shows what the selected row showed before, or -1
};

// On a full list a new comment takes the oldest one's slot, so in normal order the older rows move
// up by one: selection 250 becomes 249 and top 240 becomes 239, but a top of 0 stays. In reverse
// order rows move down instead, 100 to 101. If the newest row was selected, the selection goes to
// the new comment.
TEST_F(ProcessCommentTest, TheListStepKeepsOrFollowsTheSelectionAndTheView) {
  const ListStepCase cases[] = {
      {"normal, growing, following the newest", false, 10, 9, 5, 11, 0, 10, 6, 10, -1},
      {"normal, growing, an older selection stays", false, 10, 3, 0, 11, 0, 3, 0, -1, 3},
      {"normal, full, the last row stays selected and in view", false, 700, 499, 495, 500, 201, 499, 495, 499, -1},
      {"normal, full, an older selection moves with its comment", false, 700, 250, 240, 500, 201, 249, 239, -1, 249},
      {"normal, full, a view at the first row stays there", false, 700, 250, 0, 500, 201, 249, 0, -1, 249},
      {"reverse, growing, following the newest at row 0, which its selection scrolls into view", true, 10, 0, 3, 11,
       0, 0, 0, 0, -1},
      {"reverse, full, following the newest", true, 700, 0, 0, 500, 201, 0, 0, 0, -1},
      {"reverse, growing, view and selection move down with their comments", true, 10, 4, 2, 11, 0, 5, 3, -1, 5},
      {"reverse, full, view and selection move down with their comments", true, 700, 100, 98, 500, 201, 101, 99, -1,
       101},
  };
  for (const ListStepCase& c : cases) {
    SCOPED_TRACE(c.name);
    PipelineHarness fresh;
    fresh.app->settings.reverseOrder = c.reverse;
    const bool full = c.total >= kRingSlots;
    {
      std::lock_guard<std::mutex> lock(fresh.app->access);
      fresh.store().commentTotal = c.total;
      fresh.store().droppedRows = full ? c.total - kRingSlots : 0;
      fresh.store().selectedRow = c.selection;
    }
    fresh.window.setRows(full ? kRingSlots : c.total, c.selection, c.top);
    auto slotOf = [&](int row) {
      std::lock_guard<std::mutex> lock(fresh.app->access);
      return RowToSlot(fresh.store(), row, c.reverse, fresh.window.RowCount());
    };
    // Taken before the comment arrives, to compare afterwards. In normal order with 200 dropped,
    // row 250 shows the comment in slot 450; afterwards 201 + 249 gives slot 450 again, so the
    // selection is still on the same comment although its row has changed.
    const int selectedSlot = slotOf(c.selection);
    const int slot = fresh.Comment(u"a", u"x");
    EXPECT_EQ(fresh.window.RowCount(), c.rows);
    EXPECT_EQ(fresh.window.CurrentSelection(), c.selected);
    EXPECT_EQ(fresh.window.TopIndex(), c.shownTop);
    {
      std::lock_guard<std::mutex> lock(fresh.app->access);
      EXPECT_EQ(fresh.store().droppedRows, c.dropped);
      EXPECT_EQ(fresh.store().selectedRow, c.selected);
    }
    if (c.newRow >= 0) {
      EXPECT_EQ(slotOf(c.newRow), slot) << "the new comment's row";
    }
    if (c.keptRow >= 0) {
      EXPECT_EQ(slotOf(c.keptRow), selectedSlot) << "the selected comment's row";
    }
  }
}

TEST_F(ProcessCommentTest, NormalOrderSelectionIsLostWhenItsCommentLeavesTheList) {
  // Row 0 is the oldest comment, and the next one overwrites it: 0 - 1 gives -1, no selection. On
  // the second comment -1 stays -1 and is not counted down further.
  FullList(700, 0, 0);
  h.Comment(u"a", u"x");
  EXPECT_EQ(SelectedRow(), -1) << "the request names row -1";
  EXPECT_EQ(h.window.CurrentSelection(), -1);
  EXPECT_EQ(h.window.TopIndex(), 0) << "a top index of -1 is clamped by the list";

  h.Comment(u"a", u"y");
  EXPECT_EQ(SelectedRow(), -1);
  EXPECT_EQ(h.window.CurrentSelection(), -1);
  EXPECT_EQ(DroppedRows(), 202);
}

TEST_F(ProcessCommentTest, NormalOrderTopIndexAtTheFirstRowStaysThere) {
  FullList(700, 250, 0);
  h.Comment(u"a", u"x");
  EXPECT_EQ(h.window.TopIndex(), 0);
  EXPECT_EQ(h.window.CurrentSelection(), 249);
}

struct ReverseOrderTest : ProcessCommentTest {
  void SetUp() override { h.app->settings.reverseOrder = true; }
};

TEST_F(ReverseOrderTest, TheOldestSelectedCommentLeavingAsksForRow500) {
  // In reverse order the oldest comment is the last row, 499, and moving down gives 500, one past
  // the end. Unlike in normal order, the lost selection does not stay lost: the second comment
  // selects row 0 and so follows the newest.
  FullList(700, 499, 495);
  h.Comment(u"a", u"x");
  EXPECT_EQ(SelectedRow(), 500) << "held until the next comment reads the selection";
  EXPECT_EQ(h.window.CurrentSelection(), -1) << "a row past the end selects nothing";
  EXPECT_EQ(h.window.TopIndex(), 495);

  h.Comment(u"a", u"y");  // no selection reads as row 0: the newest
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_EQ(h.window.CurrentSelection(), 0);
}

// Duplicates and prefixes.

class DuplicateGapTest : public ProcessCommentTest, public ::testing::WithParamInterface<int> {};

TEST_P(DuplicateGapTest, ATextRepeatedWithin19CommentsIsListedButNotSpoken) {
  // The gap is the distance between the two equal texts, so gap - 1 others lie between them. At 19
  // the second is silent, at 20 it is spoken again. A different author makes no difference, and
  // the row is not marked muted, unlike that of a restricted author.
  const int gap = GetParam();
  h.Comment(u"a", u"同じ文");
  for (int i = 1; i < gap; ++i) h.Comment(u"b", Numbered(u"間", i));
  const int slot = h.Comment(u"c", u"同じ文");
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_FALSE(h.store().ringMuted[slot]);
    EXPECT_EQ(h.store().ringUser[slot], u"c");
  }
  EXPECT_EQ(h.window.RowCount(), gap + 1);
  std::vector<std::u16string> expected{u"声(2)同じ文"};
  for (int i = 1; i < gap; ++i) expected.push_back(Numbered(u"声(2)間", i));
  if (gap >= 20) expected.push_back(u"声(2)同じ文");
  EXPECT_EQ(h.SpokenBeforeMarker(), expected);
}

INSTANTIATE_TEST_SUITE_P(Gaps, DuplicateGapTest, ::testing::Values(1, 2, 19, 20, 25));

TEST_F(ProcessCommentTest, TextsLeftInTheRingByAnEarlierConnectionCountAsDuplicates) {
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    // The search for a repeat goes back through the ring slots, wrapping from 0 to 499, and a new
    // connection does not clear them. The second text shows that speech works, so the first is
    // missing because it was a repeat.
    h.store().ringText[495] = u"前の文";
  }
  h.Comment(u"a", u"前の文");  // slot 0; slot 495 is 5 slots before it in ring order
  h.Comment(u"a", u"後の文");
  EXPECT_EQ(h.SpokenBeforeMarker(), std::vector<std::u16string>{u"声(2)後の文"});
}

struct PrefixCase {
  std::u16string user;
  std::u16string prefix;
};

class PrefixTest : public ProcessCommentTest, public ::testing::WithParamInterface<PrefixCase> {};

// The anonymous prefix goes to names that contain 匿名, whether at the start or the end. A space
// between the two characters breaks the match, and an empty name is treated as a named one.
TEST_P(PrefixTest, AnonymousNamesGetTheirOwnPrefix) {
  h.Comment(GetParam().user, u"テスト");
  EXPECT_EQ(h.SpokenBeforeMarker(), std::vector<std::u16string>{GetParam().prefix + u"テスト"});
}

INSTANTIATE_TEST_SUITE_P(Names, PrefixTest,
                         ::testing::Values(PrefixCase{u"匿名", u"声(3)"}, PrefixCase{u"匿名さん", u"声(3)"},
                                           PrefixCase{u"ゲスト匿名", u"声(3)"}, PrefixCase{u"匿 名", u"声(2)"},
                                           PrefixCase{u"名無し", u"声(2)"}, PrefixCase{u"", u"声(2)"}));

// The tally seen through the pipeline.

TEST_F(ProcessCommentTest, UserCountsKeepOnlyTheirLow16Bits) {
  // The user begins at 65534 so that two comments cross the limit of 16 bits: 65535 fits, 65536
  // leaves 0. tallySize is set as well so that the entry counts as used.
  SetTallyEntry(*h.tally, 0, u"heavy", 65534);
  h.tally->tallySize = 1;
  const int first = h.Comment(u"heavy", u"a");
  const int second = h.Comment(u"heavy", u"b");
  std::lock_guard<std::mutex> lock(h.app->access);
  EXPECT_EQ(h.store().ringUserCount[first], 65535);
  EXPECT_EQ(h.store().ringUserCount[second], 0) << "65536 is shown as 0";
}

TEST_F(ProcessCommentTest, The2001stDistinctUserKeepsTheUserTotalAt2000) {
  // One text for all: after the first, each is a duplicate and nothing is spoken.
  for (int i = 0; i < 2000; ++i) h.Comment(Numbered(u"user", i), u"同じ");
  EXPECT_EQ(h.window.titles().back(), u"TolveskⅡ  CommentUsers 2000  2000 comments ");
  // The tally is full, so this user is not added and the user total stays, while the comment
  // itself is still counted and listed.
  h.Comment(u"one more", u"同じ");
  EXPECT_EQ(h.window.titles().back(), u"TolveskⅡ  CommentUsers 2000  2001 comments ");
  EXPECT_EQ(h.tally->tallySize, kTallyCapacity);

  // The list went round the ring: 500 rows, and the rest dropped.
  EXPECT_EQ(h.window.RowCount(), 500);
  // 2001 comments less 500 rows leave 1501. The newest has index 2000 counting from 0, and 2000
  // mod 500 is slot 0.
  EXPECT_EQ(DroppedRows(), 1501);
  EXPECT_EQ(h.window.CurrentSelection(), 499);
  EXPECT_EQ(Slot(499), 2000 % kRingSlots);
}

}  // namespace
}  // namespace tolvesk
