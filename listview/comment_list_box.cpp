/*
 * Calls onRightPress, when set, before the base list handles the press.
 */
#include "listview/comment_list_box.h"

namespace tolvesk {

void CommentListBox::OnRButtonDown(int x, int y) {
  if (onRightPress) onRightPress(x);
  ListBox::OnRButtonDown(x, y);
}

}  // namespace tolvesk
