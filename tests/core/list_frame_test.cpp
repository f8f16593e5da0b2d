// The frame's decision for the owner-drawn list, without a window: the
// record of what is on screen, the plan made from it and the rows as
// described now, and the description of the visible rows.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/list_frame.h"

namespace tolvesk {
namespace {

TEST(RowMovesTest, TheOffsetThatKeepsTheMostPixelsAndOnlyWhenItBeatsStayingPut) {
  const struct {
    std::map<int, int> kept;  // offset -> pixels kept under it
    int expected;
  } cases[] = {
      {{}, 0},                                // nothing on screen shows again
      {{{0, 300}}, 0},                        // every row stayed where it was
      {{{-40, 360}}, -40},                    // a full list that follows the newest
      {{{-40, 360}, {0, 40}}, -40},           // ... with one row that kept its place
      {{{-40, 200}, {0, 200}}, 0},            // moving keeps no more than staying
      {{{-40, 100}, {0, 300}, {20, 50}}, 0},  // most rows stayed
      {{{-60, 120}, {-20, 120}}, -60},        // a tie between moves: the first found
      {{{-20, 80}, {35, 90}}, 35},            // the rows moved down (the view moved up)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OffsetKeepingMostPixels(c.kept), c.expected);
  }
}

// A row of the view: its top, its bottom and its look.
struct Row {
  int top;
  int bottom;
  std::u16string look;
};

constexpr int kView = 100;  // the view's height in every case below

ScreenRecord RecordOf(const std::vector<Row>& rows, int emptyAreaFrom = -1) {
  ScreenRecord record;
  for (const Row& r : rows) record.KeepRow(r.top, r.bottom, r.look);
  if (emptyAreaFrom >= 0) record.KeepEmptyArea(emptyAreaFrom, kView);
  return record;
}

std::vector<PlannedRow> Described(const std::vector<Row>& rows) {
  std::vector<PlannedRow> out;
  for (const Row& r : rows) out.push_back({Rect{0, r.top, 640, r.bottom}, r.look});
  return out;
}

std::vector<Row> BandsOf(const ScreenRecord& record) {
  std::vector<Row> out;
  for (const ShownBand& b : record.bands()) out.push_back({b.top, b.bottom, b.emptyArea ? u"(empty)" : b.look});
  return out;
}

bool operator==(const Row& a, const Row& b) { return a.top == b.top && a.bottom == b.bottom && a.look == b.look; }

std::string Show(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows) {
    out += "[" + std::to_string(r.top) + "," + std::to_string(r.bottom) + ")";
    for (char16_t c : r.look) out += static_cast<char>(c < 0x80 ? c : '?');
    out += " ";
  }
  return out;
}

TEST(ListFramePlanTest, PlansForWhatChangedBetweenTwoFrames) {
  const struct {
    const char* what;
    std::vector<Row> onScreen;
    int emptyAreaFrom;  // where the record shows the empty area; -1 for nowhere
    std::vector<Row> now;
    BelowTheRows below;
    int offset;
    std::vector<std::size_t> redraw;
    int unknownFrom;
  } cases[] = {
      {"a new row at the bottom of a full list that follows the newest",
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c"}, {60, 80, u"d"}, {80, 100, u"e"}},
       -1,
       {{0, 20, u"b"}, {20, 40, u"c"}, {40, 60, u"d"}, {60, 80, u"e"}, {80, 100, u"f"}},
       BelowTheRows::Recorded,
       -20,
       {4},
       -1},
      {"... where the newest row was selected: the row that lost the selection is drawn too",
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c"}, {60, 80, u"d"}, {80, 100, u"E*"}},
       -1,
       {{0, 20, u"b"}, {20, 40, u"c"}, {40, 60, u"d"}, {60, 80, u"E"}, {80, 100, u"F*"}},
       BelowTheRows::DrawnByTheControl,
       -20,
       {3, 4},
       -1},
      {"a row grew: the rows below it moved down, as many pixels as stayed",
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c"}},
       60,
       {{0, 20, u"a"}, {20, 60, u"b+"}, {60, 80, u"c"}},
       BelowTheRows::Recorded,
       0,
       {1, 2},
       80},
      {"a selection that moved: only its two rows",
       {{0, 20, u"a"}, {20, 40, u"b*"}, {40, 60, u"c"}, {60, 100, u"d"}},
       -1,
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c*"}, {60, 100, u"d"}},
       BelowTheRows::Recorded,
       0,
       {1, 2},
       -1},
      {"the user scrolled up two rows: the rows on screen move down",
       {{0, 20, u"c"}, {20, 40, u"d"}, {40, 60, u"e"}, {60, 80, u"f"}, {80, 100, u"g"}},
       -1,
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c"}, {60, 80, u"d"}, {80, 100, u"e"}},
       BelowTheRows::DrawnByTheControl,
       40,
       {0, 1},
       -1},
      {"a height changed above the view: nothing in view moved or changed",
       {{0, 30, u"p"}, {30, 70, u"q"}, {70, 100, u"r"}},
       -1,
       {{0, 30, u"p"}, {30, 70, u"q"}, {70, 100, u"r"}},
       BelowTheRows::Recorded,
       0,
       {},
       -1},
      {"the full ring recycles its rows: every look moves up by the oldest row's height",
       {{0, 40, u"n1"}, {40, 60, u"n2"}, {60, 80, u"n3"}, {80, 100, u"n4"}},
       -1,
       {{0, 20, u"n2"}, {20, 40, u"n3"}, {40, 60, u"n4"}, {60, 100, u"n5"}},
       BelowTheRows::DrawnByTheControl,
       -40,
       {3},
       -1},
      {"a row moved by another height than its own shows again only if its height is the same",
       {{0, 20, u"a"}, {20, 40, u"b"}},
       40,
       {{0, 30, u"a"}, {30, 50, u"b"}},
       BelowTheRows::Recorded,
       10,
       {0},
       50},
      {"an empty look is drawn every time",
       {{0, 20, u""}, {20, 40, u"b"}},
       40,
       {{0, 20, u""}, {20, 40, u"b"}},
       BelowTheRows::Recorded,
       0,
       {0},
       -1},
      {"rows taken away below: the list control's own area needs drawing where rows were",
       {{0, 20, u"a"}, {20, 40, u"b"}, {40, 60, u"c"}},
       -1,
       {{0, 20, u"a"}},
       BelowTheRows::DrawnByTheControl,
       0,
       {},
       20},
      {"... while a control that draws below its rows needs nothing where none were",
       {{0, 20, u"a"}},
       -1,
       {{0, 20, u"a"}},
       BelowTheRows::DrawnByTheControl,
       0,
       {},
       -1},
      {"... and a list that records its empty area draws it where the record does not show it",
       {{0, 20, u"a"}},
       -1,
       {{0, 20, u"a"}},
       BelowTheRows::Recorded,
       0,
       {},
       20},
      {"an emptied list",
       {{0, 20, u"a"}, {20, 40, u"b"}},
       40,
       {},
       BelowTheRows::Recorded,
       0,
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenRecord record = RecordOf(c.onScreen, c.emptyAreaFrom);
    const FramePlan plan = PlanFrame(record, Described(c.now), kView, c.below);
    EXPECT_EQ(plan.offset, c.offset);
    EXPECT_EQ(plan.redraw, c.redraw);
    EXPECT_EQ(plan.unknownFrom, c.unknownFrom);
    // Once the rows the plan names are drawn, the record shows every row as
    // described now, each where it is.
    for (std::size_t i : plan.redraw) record.KeepRow(c.now[i].top, c.now[i].bottom, c.now[i].look);
    for (const Row& r : c.now) {
      if (!r.look.empty()) {
        EXPECT_TRUE(record.ShowsRow(r.top, r.bottom, r.look)) << Show({r}) << " in " << Show(BandsOf(record));
      }
    }
  }
}

TEST(ListFramePlanTest, ALookShownTwiceCountsWhereItShowsHighest) {
  // Two rows with the same look (the same comment twice, neither selected).
  ScreenRecord record = RecordOf({{0, 20, u"x"}, {20, 40, u"y"}, {40, 60, u"x"}, {60, 100, u"z"}});
  const FramePlan plan =
      PlanFrame(record, Described({{0, 20, u"y"}, {20, 40, u"x"}, {40, 80, u"z"}, {80, 100, u"w"}}), kView,
                BelowTheRows::Recorded);
  // "y" and "z" moved up by 20; "x" counts from its higher copy (a move
  // down by 20), yet the move up brings its lower copy to its place.
  EXPECT_EQ(plan.offset, -20);
  EXPECT_EQ(plan.redraw, (std::vector<std::size_t>{3}));
  EXPECT_TRUE(record.ShowsRow(20, 40, u"x"));
}

TEST(ListFramePlanTest, TheRecordKeepsForgetsAndMovesBands) {
  ScreenRecord record = RecordOf({{0, 20, u"a"}, {20, 50, u"b"}, {50, 80, u"c"}}, 80);
  // A row drawn over two others replaces both.
  record.KeepRow(10, 30, u"d");
  EXPECT_EQ(BandsOf(record), (std::vector<Row>{{10, 30, u"d"}, {50, 80, u"c"}, {80, 100, u"(empty)"}}));
  // Moving up by 40: what leaves the top goes, a band cut off by an edge
  // stays with its look.
  record.Move(-40, kView);
  EXPECT_EQ(BandsOf(record), (std::vector<Row>{{10, 40, u"c"}, {40, 60, u"(empty)"}}));
  EXPECT_FALSE(record.ShowsRow(10, 40, u"x"));
  EXPECT_TRUE(record.ShowsRow(10, 40, u"c"));
  EXPECT_FALSE(record.ShowsRow(10, 40, u""));
  EXPECT_FALSE(record.ShowsEmptyArea(10, 40));
  EXPECT_TRUE(record.ShowsEmptyArea(40, 60));
  EXPECT_EQ(record.Bottom(), 60);
  // Moving down past the view's bottom.
  record.Move(70, kView);
  EXPECT_EQ(BandsOf(record), (std::vector<Row>{{80, 110, u"c"}}));
  record.Forget(0, 81);
  EXPECT_TRUE(record.empty());
  // A band of no height is not kept; one forgets only what it overlaps.
  record.KeepRow(5, 5, u"n");
  record.KeepRow(0, 10, u"p");
  record.Forget(10, 20);
  EXPECT_EQ(BandsOf(record), (std::vector<Row>{{0, 10, u"p"}}));
  record.Clear();
  EXPECT_EQ(record.Bottom(), 0);
}

// A list of rows of known heights whose owner gives each row its real
// height when it describes it, as the main dialog does on first drawing.
class FakeList : public ListGeometry {
 public:
  std::vector<int> heights;
  std::vector<int> real;  // the heights the owner gives
  int top = 0;
  int selection = -1;
  bool followNewest = false;  // the top moves so that the last row stays in view
  int emptyAt = -1;           // the owner empties the list when describing this row

  int TopIndex() const override { return top; }
  int Count() const override { return static_cast<int>(heights.size()); }
  int Selection() const override { return selection; }
  Rect RowRect(int row) const override {
    int y = 0;
    for (int r = top; r < row; ++r) y += heights[r];
    for (int r = row; r < top; ++r) y -= heights[r];
    return Rect{0, y, 640, y + heights[row]};
  }

  std::u16string Describe(int row, const Rect&, bool selected) {
    described.push_back(row);
    if (row == emptyAt) {
      heights.clear();
      return u"gone";
    }
    heights[row] = real[row];
    if (followNewest) {
      int used = 0;
      int t = Count();
      while (t > 0 && used + heights[t - 1] <= kView) used += heights[--t];
      top = std::min(t, Count() - 1);
    }
    return u"row" + std::u16string(1, static_cast<char16_t>(u'0' + row)) + (selected ? u"*" : u"");
  }

  std::vector<int> described;
};

TEST(ListFramePlanTest, DescribesTheVisibleRowsWithTheHeightsTheyGetMeanwhile) {
  FakeList list;
  list.heights = {16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
  list.real = {30, 30, 30, 30, 30, 30, 30, 30, 30, 30};
  list.top = 2;
  list.selection = 3;
  std::vector<PlannedRow> rows;
  ASSERT_TRUE(DescribeVisibleRows(
      list, kView, [&](int row, const Rect& rect, bool selected) { return list.Describe(row, rect, selected); }, rows));
  // Rows 2..5 fill the view once each has its real height.
  ASSERT_EQ(rows.size(), 4u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rect.top, 30 * static_cast<int>(i));
    EXPECT_EQ(rows[i].rect.bottom, 30 * static_cast<int>(i) + 30);
  }
  EXPECT_EQ(rows[1].look, u"row3*");
  EXPECT_EQ(rows[0].look, u"row2");
  EXPECT_EQ(list.described, (std::vector<int>{2, 3, 4, 5}));
}

TEST(ListFramePlanTest, ATopThatMovesWhileDescribingIsDescribedAgainAndAMovingOneGivesUp) {
  {
    // Following the newest: the rows growing move the top once; the second
    // pass finds every height real and the top still.
    FakeList list;
    list.heights = {16, 16, 16, 16, 16, 16, 16, 16};
    list.real = {25, 25, 25, 25, 25, 25, 25, 25};
    list.top = 2;  // the last rows that fit at 16 pixels
    list.followNewest = true;
    std::vector<PlannedRow> rows;
    EXPECT_TRUE(DescribeVisibleRows(
        list, kView, [&](int row, const Rect& rect, bool selected) { return list.Describe(row, rect, selected); },
        rows));
    EXPECT_EQ(list.top, 4);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.front().look, u"row4");
    EXPECT_EQ(rows.back().rect, (Rect{0, 75, 640, 100}));
  }
  {
    // A top that moves on every pass is given up on after a few.
    FakeList list;
    list.heights = std::vector<int>(20, 10);
    list.real = std::vector<int>(20, 10);
    std::vector<PlannedRow> rows;
    int passes = 0;
    EXPECT_FALSE(DescribeVisibleRows(
        list, kView,
        [&](int row, const Rect& rect, bool selected) {
          if (list.described.empty() || row <= list.described.back()) {  // a new pass
            ++passes;
            ++list.top;
          }
          return list.Describe(row, rect, selected);
        },
        rows));
    EXPECT_EQ(passes, 3);
  }
  {
    // A top that moves and comes back within a pass leaves rows described
    // where they no longer are: the pass is made again.
    FakeList list;
    list.heights = std::vector<int>(10, 20);
    list.real = std::vector<int>(10, 20);
    list.top = 3;
    std::vector<PlannedRow> rows;
    int passes = 0;
    EXPECT_TRUE(DescribeVisibleRows(
        list, kView,
        [&](int row, const Rect& rect, bool selected) {
          if (list.described.empty() || row <= list.described.back()) ++passes;
          if (passes == 1 && row == 3) list.top = 4;
          if (passes == 1 && row == 5) list.top = 3;
          return list.Describe(row, rect, selected);
        },
        rows));
    EXPECT_EQ(passes, 2);
    ASSERT_EQ(rows.size(), 5u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].rect.top, 20 * static_cast<int>(i));
  }
  {
    // An owner that empties the list while describing ends the description.
    FakeList list;
    list.heights = {20, 20, 20};
    list.real = {20, 20, 20};
    list.emptyAt = 1;
    std::vector<PlannedRow> rows;
    EXPECT_TRUE(DescribeVisibleRows(
        list, kView, [&](int row, const Rect& rect, bool selected) { return list.Describe(row, rect, selected); },
        rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].look, u"row0");
  }
}

}  // namespace
}  // namespace tolvesk
