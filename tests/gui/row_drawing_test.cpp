// The draw handler, judged by what it hands the drawing context: texts with
// their rectangles and flags, fills, fonts, and the height it asks for.
#include <algorithm>
#include <mutex>

#include "listview/row_drawing.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

class RowDrawingTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    Open();
    gui::ResizeClient(Win(), 1000, 300);
    ASSERT_TRUE(WaitFor([&] { return dialog_->layout().columnCommentEnd == 850; }));
  }

  // Makes the list hold `rows` rows.
  void SetRows(int rows) {
    dialog_->ResetRows();
    for (int i = 0; i < rows; ++i) dialog_->AddRow();
  }

  RecordingDrawContext Draw(int row, bool selected = false, int top = 10, int measured = 48) {
    RecordingDrawContext dc;
    dc.measureHeight = measured;
    DrawItemRequest request;
    request.controlId = IDC_COMMENT_LIST;
    request.row = row;
    request.rect = Rect{0, top, 1000, top + 40};
    request.selected = selected;
    request.dc = &dc;
    dialog_->OnDrawItem(request);
    return dc;
  }

  void SetSlot(int slot, std::u16string user, std::u16string text, bool muted = false, int count = 0) {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.ringUser[slot] = std::move(user);
    app_->store.ringText[slot] = std::move(text);
    app_->store.ringMuted[slot] = muted;
    app_->store.ringUserCount[slot] = static_cast<std::uint16_t>(count);
  }
};

TEST(RowNumberTest, FormatsNumberAndCountInFixedPlaces) {
  EXPECT_EQ(FormatRowNumber(1, 0), u"  1  0");
  EXPECT_EQ(FormatRowNumber(735, 7), u"735  7");
  EXPECT_EQ(FormatRowNumber(1234, 123), u"1234 123");
}

TEST_F(RowDrawingTest, NumbersCountFromTheOldestRowInBothOrders) {
  SetRows(500);
  struct Case {
    bool reverse;
    int row;
    int slot;  // the slot the row shows
    const char16_t* number;
  };
  const Case cases[] = {
      {false, 0, 234, u"735  5"},
      {false, 499, 233, u"1234  5"},
      {true, 0, 233, u"1234  5"},
      {true, 499, 234, u"735  5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    {
      std::lock_guard<std::mutex> lock(app_->access);
      app_->settings.reverseOrder = c.reverse;
      app_->store.droppedRows = 734;
      app_->store.ringUserCount[c.slot] = 5;
    }
    const RecordingDrawContext dc = Draw(c.row);
    ASSERT_EQ(dc.texts.size(), 4u);
    EXPECT_EQ(dc.texts[0].text, c.number);
  }
}

TEST_F(RowDrawingTest, ColumnsGetTheirTextsRectanglesAndFlags) {
  SetRows(1);
  SetSlot(0, u"たろう", u"Tom & Jerry && more", false, 3);
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.ringTime[0] = u"21:05";
    app_->settings.textColor = 0x123456;
  }
  const int width = app_->main.windowWidth;
  const RecordingDrawContext dc = Draw(0, false, 10, 48);

  EXPECT_EQ(dc.textColor, 0x123456u);
  EXPECT_EQ(dc.mode, TRANSPARENT);
  ASSERT_EQ(dc.measures.size(), 1u);
  EXPECT_EQ(dc.measures[0].text, u"Tom & Jerry && more");
  EXPECT_EQ(dc.measures[0].rect, (Rect{300, 10, 850, 50}));
  EXPECT_EQ(dc.measures[0].format, DT_CALCRECT | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);

  ASSERT_EQ(dc.texts.size(), 4u);
  const int top = 11, bottom = 10 + 48 - 1;
  EXPECT_EQ(dc.texts[0].rect, (Rect{0, top, 100, bottom}));
  EXPECT_EQ(dc.texts[0].format, DT_NOPREFIX);
  EXPECT_EQ(dc.texts[1].text, u"たろう");
  EXPECT_EQ(dc.texts[1].rect, (Rect{100, top, 300, bottom}));
  EXPECT_EQ(dc.texts[1].format, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  EXPECT_EQ(dc.texts[2].text, u"21:05");
  EXPECT_EQ(dc.texts[2].rect, (Rect{850, top, width - 30, bottom}));
  EXPECT_EQ(dc.texts[2].format, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  // Every "&" as written: no mnemonic processing anywhere.
  EXPECT_EQ(dc.texts[3].text, u"Tom & Jerry && more");
  EXPECT_EQ(dc.texts[3].rect, (Rect{300, top, 850, bottom}));
  // The comment is drawn by the rule it was measured by.
  EXPECT_EQ(dc.texts[3].format, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX);
}

TEST_F(RowDrawingTest, TheRowTakesTheCommentsHeightLessTwoWithinBounds) {
  SetRows(1);
  SetSlot(0, u"u", u"three lines");
  const int visible = dialog_->commentList().GetClientRect().Height();
  ASSERT_GT(visible, 50);
  // Never taller than the list shows, nor than the platform's list takes.
  const int tallest = std::min(visible, gui::ListRowHeightLimit());
  struct Case {
    int measured;
    int height;
  };
  const Case cases[] = {{48, 46}, {3, 1}, {2, 1}, {0, 1}, {tallest + 2, tallest}, {5000, tallest}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.measured);
    const RecordingDrawContext dc = Draw(0, false, 10, c.measured);
    EXPECT_EQ(dialog_->commentList().GetItemHeight(0), c.height);
    ASSERT_EQ(dc.fills.size(), 1u);
    EXPECT_EQ(dc.fills[0].rect, (Rect{0, 11, app_->main.windowWidth - 1, 10 + c.measured - 1}));
  }
}

TEST_F(RowDrawingTest, FillsMarkTheSelectedRowAndTheRowsOfItsUser) {
  SetRows(3);
  SetSlot(0, u"A", u"a1");
  SetSlot(1, u"B", u"b1");
  SetSlot(2, u"A", u"a2");
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.selectedRow = 0;
  }
  const SettingsValues& s = app_->settings;
  EXPECT_EQ(Draw(0, true).fills.at(0).color, s.background2);
  EXPECT_EQ(Draw(1).fills.at(0).color, s.background1);
  EXPECT_EQ(Draw(2).fills.at(0).color, s.backgroundMix);
  // The list's own selection wins over the same-user mark.
  EXPECT_EQ(Draw(2, true).fills.at(0).color, s.background2);
}

TEST_F(RowDrawingTest, WithoutASelectionTheSlotBeforeTheOldestRowDecidesTheMark) {
  SetRows(3);
  SetSlot(0, u"A", u"a1");
  SetSlot(1, u"B", u"b1");
  SetSlot(2, u"A", u"a2");
  SetSlot(499, u"B", u"old");
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.selectedRow = -1;
    app_->store.droppedRows = 0;
  }
  EXPECT_EQ(Draw(0).fills.at(0).color, app_->settings.background1);
  EXPECT_EQ(Draw(1).fills.at(0).color, app_->settings.backgroundMix);
}

TEST_F(RowDrawingTest, MutedRowsAreStruckOutInEveryColumn) {
  SetRows(2);
  SetSlot(0, u"A", u"spoken");
  SetSlot(1, u"B", u"muted", true);
  for (const RecordedText& t : Draw(0).texts) EXPECT_FALSE(t.strikeOut) << std::string(t.text.begin(), t.text.end());
  const RecordingDrawContext muted = Draw(1);
  ASSERT_EQ(muted.texts.size(), 4u);
  for (const RecordedText& t : muted.texts) EXPECT_TRUE(t.strikeOut);
}

TEST_F(RowDrawingTest, ANewRowIsMeasuredFromTheListFontUntilItIsDrawn) {
  const int dpi = ScreenLogPixelsY();
  struct Case {
    std::int32_t lfHeight;
  };
  for (const Case c : {Case{30}, Case{-16}, Case{-21}}) {
    SCOPED_TRACE(c.lfHeight);
    app_->settings.listFont.lfHeight = c.lfHeight;
    dialog_->AddRow();
    const int row = dialog_->RowCount() - 1;
    EXPECT_EQ(dialog_->commentList().GetItemHeight(row), MulDiv(c.lfHeight < 0 ? -c.lfHeight : c.lfHeight, dpi, 72));
  }
}

TEST_F(RowDrawingTest, RealDrawingGivesEachRowItsWrappedCommentsHeight) {
  SetRows(2);
  SetSlot(0, u"A", u"一行");
  SetSlot(1, u"B", std::u16string(200, u'長'));
  dialog_->Refresh();
  const ListBox& list = dialog_->commentList();
  ASSERT_TRUE(WaitFor([&] { return list.GetItemHeight(1) > list.GetItemHeight(0) && ListPaints() > 0; }));
  // The long comment wraps to several lines, the short one keeps to one.
  const int line = gui::LineHeight(dialog_->normalFont());
  EXPECT_LE(list.GetItemHeight(0), line);
  EXPECT_GT(list.GetItemHeight(1), 2 * line - 2);
}

// A run with no break opportunity is broken at the comment column's edge,
// the row growing to hold it, on screen as in the measure: the row of a run
// twice as long is about twice as tall, the last line of each row shows ink
// at the row's bottom, and nothing reaches past the column.
TEST_F(RowDrawingTest, ARunWithoutBreaksWrapsAtTheCommentColumnsEdge) {
  gui::ResizeClient(Win(), 1000, 700);
  ASSERT_TRUE(WaitFor([&] { return dialog_->commentList().GetClientRect().Height() > 600; }));
  const int line = gui::LineHeight(dialog_->normalFont());
  ASSERT_GT(line, 4);
  const ListLayout& layout = dialog_->layout();
  const int column = layout.columnCommentEnd - layout.columnNameEnd;
  auto run = [](const std::u16string& head, char16_t c, int n) { return head + std::u16string(n, c); };
  struct Case {
    const char* name;
    std::u16string shorter, longer;
  };
  // Each shorter run is already wider than the column at the list's font.
  const Case cases[] = {
      {"letters", run(u"", u'w', 70), run(u"", u'w', 140)},
      {"digits", run(u"", u'8', 70), run(u"", u'8', 140)},
      {"address", run(u"http://live.fc2.com/", u'7', 60), run(u"http://live.fc2.com/", u'7', 150)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRows(2);
    SetSlot(0, u"A", c.shorter);
    SetSlot(1, u"B", c.longer);
    {
      std::lock_guard<std::mutex> lock(app_->access);
      app_->store.ringTime[0] = app_->store.ringTime[1] = u"";
      app_->store.selectedRow = -1;
    }
    dialog_->commentList().SetCurSel(-1);
    dialog_->Refresh();
    const ListBox& list = dialog_->commentList();
    ASSERT_TRUE(WaitFor([&] { return list.GetItemHeight(0) > line && list.GetItemHeight(1) > list.GetItemHeight(0); }));
    ASSERT_TRUE(PaintingSettles());
    const int h0 = list.GetItemHeight(0), h1 = list.GetItemHeight(1);
    EXPECT_GE(h0, 2 * line - 2);
    // Twice the run, near twice the lines: the whole run is laid out, none
    // of it lost past the edge.
    EXPECT_GE(h1, 2 * h0 - line);
    ASSERT_LT(h0 + h1, list.GetClientRect().Height());

    const gui::Pixels shown = gui::ShownPixels(Win(), IDC_COMMENT_LIST);
    ASSERT_FALSE(shown.empty());
    struct Row {
      int top, height;
    };
    for (const Row row : {Row{0, h0}, Row{h0, h1}}) {
      SCOPED_TRACE(row.top);
      // The band's fill, where the empty time column lies.
      const std::uint32_t fill = shown.At(layout.columnCommentEnd + 10, row.top + row.height / 2);
      auto ink = [&](int x0, int x1, int y0, int y1) {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(y1, shown.height); ++y)
          for (int x = std::max(0, x0); x < std::min(x1, shown.width); ++x) n += shown.At(x, y) != fill ? 1 : 0;
        return n;
      };
      const int left = layout.columnNameEnd, right = layout.columnCommentEnd;
      const int bottom = row.top + row.height;
      // The first line reaches the column's last tenth; the last line is
      // drawn in the row's last line.
      EXPECT_GT(ink(right - column / 10, right, row.top, row.top + line), 0);
      EXPECT_GT(ink(left, right, bottom - line + 2, bottom), 0);
      // Nothing of the run beyond the column: the time column stays bare.
      EXPECT_EQ(ink(right, right + 60, row.top + 2, bottom - 1), 0);
    }
  }
}

}  // namespace
}  // namespace tolvesk
