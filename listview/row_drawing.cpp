#include "listview/row_drawing.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "state/app_state.h"
#include "platform/draw_context.h"
#include "platform/text.h"

namespace tolvesk {

int MeasureRowHeight(const LOGFONTW& listFont, int dpi) {
  const std::int32_t height = listFont.lfHeight < 0 ? -listFont.lfHeight : listFont.lfHeight;
  return MulDiv(height, dpi, 72);
}

std::u16string FormatRowNumber(int number, int count) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%3d %2d", number, count);
  return AsciiToUtf16(buffer);
}

int RowNumber(int row, int rowCount, int droppedRows, bool reverseOrder) {
  return reverseOrder ? rowCount + droppedRows - row : row + droppedRows + 1;
}

void DrawCommentRow(RowDrawing& d, const DrawItemRequest& request) {
  if (!d.list.IsBound() || request.dc == nullptr) return;
  DrawContext& dc = *request.dc;
  const Rect& r = request.rect;
  const int rowCount = d.list.GetCount();

  // Everything the row shows, read at once under the exclusive access and
  // released before any measuring, height request or drawing.
  std::u16string text, user, time;
  bool muted;
  int userCount, number, windowWidth;
  bool sameUser;
  COLORREF textColor, background1, background2, backgroundMix;
  {
    std::lock_guard<std::mutex> lock(d.app.access);
    const CommentStore& s = d.app.store;
    const bool reverse = d.app.settings.reverseOrder;
    const int slot = RowToSlot(s, request.row, reverse, rowCount);
    const int selectedSlot = RowToSlot(s, s.selectedRow, reverse, rowCount);
    text = s.ringText[slot];
    user = s.ringUser[slot];
    time = s.ringTime[slot];
    muted = s.ringMuted[slot];
    userCount = s.ringUserCount[slot];
    sameUser = s.ringUser[slot] == s.ringUser[selectedSlot];
    number = RowNumber(request.row, rowCount, s.droppedRows, reverse);
    windowWidth = d.app.main.windowWidth;
    textColor = d.app.settings.textColor;
    background1 = d.app.settings.background1;
    background2 = d.app.settings.background2;
    backgroundMix = d.app.settings.backgroundMix;
  }

  dc.SetTextColor(textColor);
  dc.SetBkMode(TRANSPARENT);
  dc.SelectFont(muted ? d.strikeFont : d.normalFont);

  // Every "&" in a chat text is shown as written, never as a mnemonic.
  Rect measure{d.layout.columnNameEnd, r.top, d.layout.columnCommentEnd, r.bottom};
  const int t = dc.DrawText(text, measure, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);

  // An empty comment would ask for no height at all, a long one for more
  // than the list can show: keep every row drawable and within the view.
  const int visible = std::max(1, d.list.GetClientRect().Height());
  const int h = std::clamp(t - 2, 1, visible);
  d.list.SetItemHeight(request.row, h);

  const Rect band{0, r.top + 1, windowWidth - 1, r.top + t - 1};
  COLORREF fill = background1;
  if (request.selected) fill = background2;
  else if (sameUser) fill = backgroundMix;
  dc.FillSolidRect(band, fill);

  Rect numberRect{0, band.top, d.layout.columnNumberEnd, band.bottom};
  dc.DrawText(FormatRowNumber(number, userCount), numberRect, DT_LEFT | DT_NOPREFIX);
  Rect userRect{d.layout.columnNumberEnd, band.top, d.layout.columnNameEnd, band.bottom};
  dc.DrawText(user, userRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  Rect timeRect{d.layout.columnCommentEnd, band.top, windowWidth - 30, band.bottom};
  dc.DrawText(time, timeRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  Rect commentRect{d.layout.columnNameEnd, band.top, d.layout.columnCommentEnd, band.bottom};
  dc.DrawText(text, commentRect, DT_WORDBREAK | DT_NOPREFIX);
}

}  // namespace tolvesk
