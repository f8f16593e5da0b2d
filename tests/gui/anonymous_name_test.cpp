// An anonymous viewer of the channel is listed as "匿名-" and a tag of their
// own: at the window's first size, and a little narrower (760 pixels, where
// a longer tag was seen cut to "匿名-"), the whole name shows on one line of
// the user column, in the list's own font, whatever digits the tag has.
#include <algorithm>
#include <mutex>

#include "channel/comment_item.h"
#include "platform/text.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

class AnonymousNameTest : public MainDialogFixture {
 protected:
  void ExpectWholeName();
};

TEST_F(AnonymousNameTest, ShowsWholeInTheUserColumnAtTheFirstSize) {
  Open();
  {
    SCOPED_TRACE("first size");
    ExpectWholeName();
  }
  const int frame = dialog_->GetWindowRect().Width() - gui::ClientRect(Win()).Width();
  const int cy = gui::ClientRect(Win()).Height();
  gui::ResizeClient(Win(), 760 - frame, cy);
  ASSERT_TRUE(WaitFor([&] { return dialog_->GetWindowRect().Width() == 760; }));
  SCOPED_TRACE("760 pixels wide");
  ExpectWholeName();
}

void AnonymousNameTest::ExpectWholeName() {
  const ListLayout& layout = dialog_->layout();
  const int column = layout.columnNameEnd - layout.columnNumberEnd;
  ASSERT_GT(column, 0);
  const Font& font = dialog_->normalFont();
  // The widest tag the font can give: every character of it the widest of
  // those the tags are made of (all of them show among a few thousand).
  std::u16string characters;
  std::size_t length = 0;
  for (int i = 0; i < 4000; ++i) {
    const std::u16string tag = AnonymousName("01HZX3K9Q8ABCDEFGHJK" + std::to_string(i));
    ASSERT_EQ(tag.substr(0, 3), u"匿名-");
    length = tag.size() - 3;
    for (const char16_t c : tag.substr(3)) {
      if (characters.find(c) == std::u16string::npos) characters += c;
    }
  }
  std::u16string widest;
  int widestWidth = 0;
  for (const char16_t c : characters) {
    const std::u16string name = u"匿名-" + std::u16string(length, c);
    const int width = gui::TextWidth(font, name);
    if (width > widestWidth) {
      widestWidth = width;
      widest = name;
    }
  }
  EXPECT_LE(widestWidth, column) << Utf16ToUtf8(widest) << " in a column of " << column << " pixels";
  EXPECT_GT(widestWidth, gui::TextWidth(font, u"匿名-"));

  // On screen: the name's ink spans about its whole width, within the
  // column, on the row's one line; a name that wrapped would show only
  // "匿名-" there.
  dialog_->ResetRows();
  dialog_->AddRow();
  {
    std::lock_guard<std::mutex> lock(app_->access);
    app_->store.ringUser[0] = widest;
    app_->store.ringText[0] = u"こんにちは";
    app_->store.ringTime[0] = u"";
    app_->store.ringMuted[0] = false;
    app_->store.selectedRow = -1;
  }
  dialog_->commentList().SetCurSel(-1);
  dialog_->Refresh();
  ASSERT_TRUE(WaitFor([&] { return ListPaints() > 0; }));
  ASSERT_TRUE(PaintingSettles());
  const int height = dialog_->commentList().GetItemHeight(0);
  const gui::Pixels shown = gui::ShownPixels(Win(), IDC_COMMENT_LIST);
  ASSERT_FALSE(shown.empty());
  const std::uint32_t fill = shown.At(layout.columnCommentEnd + 10, height / 2);
  int left = shown.width, right = -1;
  // Inside the row's band: its first and last lines are the list's own.
  for (int y = 2; y < std::min(height - 2, shown.height); ++y) {
    for (int x = layout.columnNumberEnd; x < layout.columnNameEnd; ++x) {
      if (shown.At(x, y) == fill) continue;
      left = std::min(left, x);
      right = std::max(right, x);
    }
  }
  ASSERT_GE(right, left) << "no ink in the user column";
  EXPECT_GT(left, layout.columnNumberEnd);
  EXPECT_LT(right, layout.columnNameEnd - 1);
  EXPECT_GE(right - left + 1, widestWidth * 85 / 100) << "ink from " << left << " to " << right;
}

}  // namespace
}  // namespace tolvesk
