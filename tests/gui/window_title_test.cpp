// The main window's title: the window's text changes at once, the window
// system gets it within a frame, and a run of titles reaches it as the last.
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

using WindowTitleTest = MainDialogFixture;

std::u16string CommentsTitle(int comments) {
  std::u16string title = u"TolveskⅡ  CommentUsers 1  ";
  for (char c : std::to_string(comments)) title.push_back(static_cast<char16_t>(c));
  return title + u" comments ";
}

TEST_F(WindowTitleTest, TheTextChangesAtOnceAndTheWindowFollowsWithinAFrame) {
  Open();
  ASSERT_TRUE(PaintingSettles());
  const std::u16string before = gui::Title(Win());
  for (int i = 1; i <= 20; ++i) {
    dialog_->SetTitle(CommentsTitle(i));
    EXPECT_EQ(dialog_->GetWindowText(), CommentsTitle(i));
  }
  EXPECT_EQ(gui::Title(Win()), before) << "the window system gets the title with the frame";
  EXPECT_TRUE(WaitFor([&] { return gui::Title(Win()) == CommentsTitle(20); }));
  EXPECT_EQ(dialog_->GetWindowText(), CommentsTitle(20));
}

}  // namespace
}  // namespace tolvesk
