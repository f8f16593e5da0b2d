// How an owner-drawn list decides a frame, the same on every back end: what
// it knows to be on screen, how the rows are described as the owner would
// draw them now, and from the two, which pixels to move and which rows to
// draw again. A back end only moves and marks pixels as the plan says.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace tolvesk {

// Of the offsets under which rows on screen would show their looks again
// (each with the pixels it would keep), the one to move the list's pixels
// by: the one that keeps the most, staying put on a tie; 0 when moving would
// keep no more than staying put.
int OffsetKeepingMostPixels(const std::map<int, int>& pixelsKeptByOffset);

// A stretch of the list's view, full width, whose pixels are known.
struct ShownBand {
  int top = 0;
  int bottom = 0;
  // Everything the row's pixels depend on apart from its position, as the
  // owner described it when drawing it. A row with an empty look is drawn
  // again every time it is asked for.
  std::u16string look;
  bool emptyArea = false;  // the list's own area below its last row
};

// What the list shows, band by band, from the top of the view down. The
// bands never overlap; a place that no band covers is not known.
class ScreenRecord {
 public:
  // A row drawn whole from top to bottom (as far as it is in view), or the
  // empty area drawn there; whatever the record had there no longer shows.
  void KeepRow(int top, int bottom, std::u16string look);
  void KeepEmptyArea(int top, int bottom);
  // Drawn over, or no longer trusted: what overlaps [top, bottom) is gone.
  void Forget(int top, int bottom);
  // Forgets the bands for which pred holds.
  template <class Pred>
  void ForgetWhere(Pred pred) {
    bands_.erase(std::remove_if(bands_.begin(), bands_.end(), pred), bands_.end());
  }
  // The view's pixels moved by dy: so do the bands. What left the view of
  // this height is forgotten; a band cut off by an edge keeps its look, as
  // the part still in view shows it.
  void Move(int dy, int viewHeight);
  void Clear() { bands_.clear(); }

  // Whether the row with this look shows exactly from top to bottom.
  bool ShowsRow(int top, int bottom, const std::u16string& look) const;
  bool ShowsEmptyArea(int top, int bottom) const;
  // The band that starts at top, or null.
  const ShownBand* At(int top) const;
  // The lowest bottom of any band; 0 for none.
  int Bottom() const { return bands_.empty() ? 0 : bands_.back().bottom; }
  bool empty() const { return bands_.empty(); }
  const std::vector<ShownBand>& bands() const { return bands_; }

 private:
  void Keep(ShownBand band);
  std::vector<ShownBand> bands_;  // by top
};

// A visible row as the owner would draw it now.
struct PlannedRow {
  Rect rect;  // in the view's coordinates
  std::u16string look;
};

// Who knows the pixels below the last row.
enum class BelowTheRows {
  // The record does: the list draws the empty area itself and keeps it
  // among the bands; where the record does not show it, it is drawn again.
  Recorded,
  // The list control draws its own background there whenever it is marked;
  // only rows the record still has there are stale.
  DrawnByTheControl,
};

struct FramePlan {
  int offset = 0;                // move the view's pixels by this first
  std::vector<std::size_t> redraw;  // the described rows to draw again, by their index
  // Where the pixels below the rows are to be drawn again, down to the
  // view's bottom; -1 when they show what they should.
  int unknownFrom = -1;
};

// The frame's plan from what is on screen and the rows as described now.
// The record follows the plan: it is moved by the plan's offset, and, where
// the control draws below the rows, what it had below them is forgotten.
// Rows to draw again are known from then on only once they are drawn.
FramePlan PlanFrame(ScreenRecord& record, const std::vector<PlannedRow>& rows, int viewHeight, BelowTheRows below);

// The four things a frame asks of a list's geometry, as it is at the moment
// of asking: a description can change a row's height and so move the rows
// below it, or the top row.
class ListGeometry {
 public:
  virtual ~ListGeometry() = default;
  virtual int TopIndex() const = 0;
  virtual int Count() const = 0;
  virtual int Selection() const = 0;        // -1 for none
  virtual Rect RowRect(int row) const = 0;  // in the view's coordinates
};

// Gives a visible row's look, as the owner would draw it at rect, selected
// or not; the owner may give the row a new height meanwhile.
using DescribeRow = std::function<std::u16string(int row, const Rect& rect, bool selected)>;

// Describes the visible rows of a view of this height, top down, into rows.
// Heights that change can move the top row; the rows are then described
// again from there, a few times at most. False when the top kept moving:
// the description may not be where the rows are drawn.
bool DescribeVisibleRows(const ListGeometry& list, int viewHeight, const DescribeRow& describe,
                         std::vector<PlannedRow>& rows);

}  // namespace tolvesk
