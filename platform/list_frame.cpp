// The frame's decision for every owner-drawn list: what is on screen, which
// offset keeps the most of it, what has to be drawn again.
#include "platform/list_frame.h"

#include <string_view>
#include <unordered_map>

namespace tolvesk {

int OffsetKeepingMostPixels(const std::map<int, int>& pixelsKeptByOffset) {
  int offset = 0;
  int kept = 0;
  for (const auto& [dy, pixels] : pixelsKeptByOffset) {
    if (pixels > kept || (pixels == kept && dy == 0)) {
      offset = dy;
      kept = pixels;
    }
  }
  const auto still = pixelsKeptByOffset.find(0);
  const int keptStill = still != pixelsKeptByOffset.end() ? still->second : 0;
  return offset != 0 && kept > keptStill ? offset : 0;
}

void ScreenRecord::Forget(int top, int bottom) {
  ForgetWhere([&](const ShownBand& b) { return b.top < bottom && top < b.bottom; });
}

void ScreenRecord::Keep(ShownBand band) {
  Forget(band.top, band.bottom);
  if (band.bottom <= band.top) return;
  const auto at =
      std::lower_bound(bands_.begin(), bands_.end(), band.top, [](const ShownBand& b, int top) { return b.top < top; });
  bands_.insert(at, std::move(band));
}

void ScreenRecord::KeepRow(int top, int bottom, std::u16string look) {
  Keep(ShownBand{top, bottom, std::move(look), false});
}

void ScreenRecord::KeepEmptyArea(int top, int bottom) { Keep(ShownBand{top, bottom, {}, true}); }

void ScreenRecord::Move(int dy, int viewHeight) {
  std::vector<ShownBand> moved;
  moved.reserve(bands_.size());
  for (ShownBand& b : bands_) {
    b.top += dy;
    b.bottom += dy;
    if (b.top < viewHeight && b.bottom > 0) moved.push_back(std::move(b));
  }
  bands_.swap(moved);
}

const ShownBand* ScreenRecord::At(int top) const {
  const auto at =
      std::lower_bound(bands_.begin(), bands_.end(), top, [](const ShownBand& b, int t) { return b.top < t; });
  return at != bands_.end() && at->top == top ? &*at : nullptr;
}

bool ScreenRecord::ShowsRow(int top, int bottom, const std::u16string& look) const {
  if (look.empty()) return false;
  const ShownBand* b = At(top);
  return b != nullptr && !b->emptyArea && b->bottom == bottom && b->look == look;
}

bool ScreenRecord::ShowsEmptyArea(int top, int bottom) const {
  const ShownBand* b = At(top);
  return b != nullptr && b->emptyArea && b->bottom == bottom;
}

FramePlan PlanFrame(ScreenRecord& record, const std::vector<PlannedRow>& rows, int viewHeight, BelowTheRows below) {
  FramePlan plan;
  // Rows that only moved are moved: by the offset under which most of the
  // rows on screen show their looks again. A look on screen twice counts
  // where it shows highest.
  std::unordered_map<std::u16string_view, const ShownBand*> byLook;
  for (const ShownBand& b : record.bands()) {
    if (!b.emptyArea && !b.look.empty()) byLook.emplace(b.look, &b);
  }
  std::map<int, int> keptByOffset;  // offset -> pixels kept
  for (const PlannedRow& row : rows) {
    if (row.look.empty()) continue;
    const auto found = byLook.find(row.look);
    if (found == byLook.end()) continue;
    const ShownBand& shown = *found->second;
    const int height = row.rect.bottom - row.rect.top;
    if (shown.bottom - shown.top != height) continue;
    keptByOffset[row.rect.top - shown.top] += height;
  }
  plan.offset = OffsetKeepingMostPixels(keptByOffset);
  if (plan.offset != 0) record.Move(plan.offset, viewHeight);

  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!record.ShowsRow(rows[i].rect.top, rows[i].rect.bottom, rows[i].look)) plan.redraw.push_back(i);
  }
  const int lastBottom = rows.empty() ? 0 : rows.back().rect.bottom;
  switch (below) {
    case BelowTheRows::Recorded:
      if (lastBottom < viewHeight && !record.ShowsEmptyArea(lastBottom, viewHeight)) plan.unknownFrom = lastBottom;
      break;
    case BelowTheRows::DrawnByTheControl:
      // Rows drawn below the last row now are gone from there.
      if (record.Bottom() > lastBottom) {
        plan.unknownFrom = lastBottom;
        record.Forget(lastBottom, viewHeight);
      }
      break;
  }
  return plan;
}

bool DescribeVisibleRows(const ListGeometry& list, int viewHeight, const DescribeRow& describe,
                         std::vector<PlannedRow>& rows) {
  bool settled = false;
  for (int attempt = 0; attempt < 3 && !settled; ++attempt) {
    rows.clear();
    const int top = std::max(0, list.TopIndex());
    const int count = list.Count();
    const int selection = list.Selection();
    // A top that moved meanwhile, even one that came back, leaves rows
    // described where they no longer are.
    bool stayed = true;
    for (int row = top; row < count; ++row) {
      const Rect before = list.RowRect(row);
      if (before.top >= viewHeight) break;
      std::u16string look = describe(row, before, row == selection);
      stayed = stayed && list.TopIndex() == top;
      if (row >= list.Count()) break;  // the owner emptied the list meanwhile
      rows.push_back({list.RowRect(row), std::move(look)});
    }
    settled = stayed && list.TopIndex() == top;
  }
  return settled;
}

}  // namespace tolvesk
