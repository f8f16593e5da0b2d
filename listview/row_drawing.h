// Measuring and drawing one row of the comment list from its slot.
#pragma once

#include <string>

#include "listview/list_layout.h"
#include "platform/controls.h"
#include "platform/font.h"

namespace tolvesk {

struct AppState;

struct RowDrawing {
  AppState& app;
  const ListLayout& layout;
  const Font& normalFont;
  const Font& strikeFont;
  ListBox& list;  // the list being drawn: its row count and row heights
};

// "%3d %2d" of the row's number and the author's comment count.
std::u16string FormatRowNumber(int number, int count);

// The row's number counted from 1 at the oldest row since the list was last
// emptied, in either order.
int RowNumber(int row, int rowCount, int droppedRows, bool reverseOrder);

// Draws the row the request names and sets its height to its comment's;
// fills the request's look. A request to describe only sets the height and
// the look.
void DrawCommentRow(RowDrawing& drawing, DrawItemRequest& request);

}  // namespace tolvesk
