#include "listview/row_drawing.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "state/app_state.h"
#include "platform/draw_context.h"
#include "platform/text.h"

namespace tolvesk {

std::u16string FormatRowNumber(int number, int count) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%3d %2d", number, count);
  return AsciiToUtf16(buffer);
}

int RowNumber(int row, int rowCount, int droppedRows, bool reverseOrder) {
  return reverseOrder ? rowCount + droppedRows - row : row + droppedRows + 1;
}

namespace {

void AppendValue(std::u16string& out, std::int64_t v) {
  out.push_back(u'\x1F');
  for (int shift = 0; shift < 64; shift += 16) out.push_back(static_cast<char16_t>((v >> shift) & 0xFFFF));
}

void AppendText(std::u16string& out, const std::u16string& text) {
  AppendValue(out, static_cast<std::int64_t>(text.size()));
  out += text;
}

void AppendFont(std::u16string& out, const LOGFONTW& f) {
  for (std::int32_t v : {f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight}) AppendValue(out, v);
  for (std::uint8_t v : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
                         f.lfQuality, f.lfPitchAndFamily}) {
    AppendValue(out, v);
  }
  out.append(f.lfFaceName, f.lfFaceName + 32);
}

}  // namespace

void DrawCommentRow(RowDrawing& d, DrawItemRequest& request) {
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

  const Font& font = muted ? d.strikeFont : d.normalFont;
  dc.SetTextColor(textColor);
  dc.SetBkMode(TRANSPARENT);
  dc.SelectFont(font);

  // Every "&" in a chat text is shown as written, never as a mnemonic. A
  // run with no break in it ("wwwwwwww...", a long address) breaks at the
  // column's edge: the measure and the drawing take the same flags, so the
  // row grows to hold all of it.
  constexpr unsigned kCommentFlags = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;
  Rect measure{d.layout.columnNameEnd, r.top, d.layout.columnCommentEnd, r.bottom};
  const int t = dc.DrawText(text, measure, DT_CALCRECT | kCommentFlags);

  // An empty comment would ask for no height at all, a long one for more
  // than the list can show: keep every row drawable and within the view.
  const int visible = std::max(1, d.list.GetClientRect().Height());
  const int h = std::clamp(t - 2, 1, visible);
  d.list.SetItemHeight(request.row, h);

  // windowWidth is the stored one until the first size change: kept from
  // overflowing at either end.
  const Rect band{0, ClampToInt32(std::int64_t{r.top} + 1), ClampToInt32(std::int64_t{windowWidth} - 1),
                  ClampToInt32(std::int64_t{r.top} + t - 1)};
  COLORREF fill = background1;
  if (request.selected) fill = background2;
  else if (sameUser) fill = backgroundMix;
  const std::u16string numberText = FormatRowNumber(number, userCount);

  // Everything below depends on these and on nothing else: the list keeps a
  // row on screen while they stay the same, wherever the row moves.
  std::u16string& look = request.look;
  look.clear();
  look.reserve(text.size() + user.size() + time.size() + numberText.size() + 160);
  AppendText(look, text);
  AppendText(look, user);
  AppendText(look, time);
  AppendText(look, numberText);
  for (std::int64_t v : {std::int64_t{t}, std::int64_t{r.Width()}, std::int64_t{windowWidth},
                         std::int64_t{d.layout.columnNumberEnd}, std::int64_t{d.layout.columnNameEnd},
                         std::int64_t{d.layout.columnCommentEnd}, std::int64_t{fill}, std::int64_t{textColor}}) {
    AppendValue(look, v);
  }
  AppendFont(look, font.GetLogFont());
  if (request.describeOnly) return;

  dc.FillSolidRect(band, fill);

  Rect numberRect{0, band.top, d.layout.columnNumberEnd, band.bottom};
  dc.DrawText(numberText, numberRect, DT_LEFT | DT_NOPREFIX);
  Rect userRect{d.layout.columnNumberEnd, band.top, d.layout.columnNameEnd, band.bottom};
  dc.DrawText(user, userRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  Rect timeRect{d.layout.columnCommentEnd, band.top, ClampToInt32(std::int64_t{windowWidth} - 30), band.bottom};
  dc.DrawText(time, timeRect, DT_CENTER | DT_WORDBREAK | DT_NOPREFIX);
  Rect commentRect{d.layout.columnNameEnd, band.top, d.layout.columnCommentEnd, band.bottom};
  dc.DrawText(text, commentRect, kCommentFlags);
}

}  // namespace tolvesk
