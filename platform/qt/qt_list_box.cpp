// The owner-drawn list box on Qt: the view keeps only row heights, asks its
// owner to measure each new row and to draw each visible one, and scrolls
// by whole rows like the platform's list box.
#include <QTimer>
#include <QBackingStore>
#include <QPaintEngine>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QWheelEvent>

#include <algorithm>

#include "platform/qt/qt_platform.h"
#include "platform/list_frame.h"

namespace tolvesk {

ListScrollBar::ListScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

ListScrollBar::Look ListScrollBar::CurrentLook() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  auto place = [&](QStyle::SubControl part) {
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, part, this);
  };
  Look look;
  look.slider = place(QStyle::SC_ScrollBarSlider);
  look.addPage = place(QStyle::SC_ScrollBarAddPage);
  look.subPage = place(QStyle::SC_ScrollBarSubPage);
  look.addLine = place(QStyle::SC_ScrollBarAddLine);
  look.subLine = place(QStyle::SC_ScrollBarSubLine);
  look.atMinimum = option.sliderValue == option.minimum;
  look.atMaximum = option.sliderValue == option.maximum;
  return look;
}

void ListScrollBar::sliderChange(SliderChange change) {
  // A style whose bars show themselves on change (transient ones) is left
  // to do so.
  if (painted_ && *painted_ == CurrentLook() &&
      !style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
    return;
  }
  QScrollBar::sliderChange(change);
}

void ListScrollBar::paintEvent(QPaintEvent* event) {
  ++paints_;
  QScrollBar::paintEvent(event);
  // Only a paint of the whole bar tells what all of it shows.
  if (QRegion(rect()).subtracted(event->region()).isEmpty()) painted_ = CurrentLook();
  else if (painted_ && !(*painted_ == CurrentLook())) painted_.reset();
}

ListBoxView::ListBoxView(QWidget* parent, Dialog& owner, ControlData& data)
    : QAbstractScrollArea(parent), owner_(owner), data_(data) {
  setVerticalScrollBar(new ListScrollBar(this));
  setFocusPolicy(Qt::StrongFocus);
  // Every paint fills all it is asked for, so nothing needs erasing first
  // and the window system may move drawn rows instead of asking for them
  // again.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setAutoFillBackground(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalScrollBar()->setSingleStep(1);
  UpdateScrollBar();
}

int ListBoxView::VisibleHeight() const { return viewport()->height(); }

int ListBoxView::MaxTop() const {
  // The lowest top that still fills the view: the last rows that fit.
  const int count = Count();
  if (count == 0) return 0;
  int used = 0;
  int top = count;
  while (top > 0 && used + heights_[top - 1] <= VisibleHeight()) {
    used += heights_[top - 1];
    --top;
  }
  return std::min(top, count - 1);
}

void ListBoxView::ClampTop() { top_ = std::clamp(top_, 0, MaxTop()); }

// The list repaints (and its scroll bar follows) at most once a frame,
// however many comments change it; its answers (selection, top index,
// heights) change at once all the same.

void ListBoxView::ScheduleRepaint() {
  // Heights the owner gives while describing the rows belong to this frame.
  if (inFrame_ || repaintPending_) return;
  repaintPending_ = true;
  owner_.data()->clock.HoldList(data_);
  RequestFrame(owner_);
}

namespace {

// The view's rows as the frame asks for them.
class ViewGeometry : public ListGeometry {
 public:
  explicit ViewGeometry(const ListBoxView& view) : view_(view) {}
  int TopIndex() const override { return view_.Top(); }
  int Count() const override { return view_.Count(); }
  int Selection() const override { return view_.Selection(); }
  Rect RowRect(int row) const override {
    int y = 0;
    for (int r = view_.Top(); r < row; ++r) y += view_.RowHeight(r);
    for (int r = row; r < view_.Top(); ++r) y -= view_.RowHeight(r);
    return Rect{0, y, view_.viewport()->width(), y + view_.RowHeight(row)};
  }

 private:
  const ListBoxView& view_;
};

}  // namespace

void ListBoxView::Frame() {
  repaintPending_ = false;
  std::vector<PlannedRow> rows;
  const int width = viewport()->width();
  const int visible = VisibleHeight();
  // Heights the owner gives while describing the rows belong to this frame.
  inFrame_ = true;
  QtDrawContext measuring(nullptr, &layouts_);
  const bool settled = DescribeVisibleRows(ViewGeometry(*this), visible, OwnerDescribesRows(owner_, data_.id, measuring), rows);
  inFrame_ = false;
  UpdateScrollBar();
  if (!settled) {
    // The top kept moving: the plan may not be where the rows are drawn, so
    // everything is drawn again.
    record_.Clear();
    viewport()->update();
    return;
  }
  const FramePlan plan = PlanFrame(record_, rows, visible, BelowTheRows::Recorded);
  if (plan.offset != 0) viewport()->scroll(0, plan.offset);
  for (std::size_t i : plan.redraw) {
    const Rect& r = rows[i].rect;
    viewport()->update(QRect(0, r.top, width, r.Height()));
  }
  if (plan.unknownFrom >= 0) viewport()->update(QRect(0, plan.unknownFrom, width, visible - plan.unknownFrom));
}

void ListBoxView::UpdateScrollBar() {
  const int maxTop = MaxTop();
  top_ = std::clamp(top_, 0, maxTop);
  syncingBar_ = true;
  QScrollBar* bar = verticalScrollBar();
  bar->setRange(0, maxTop);
  bar->setPageStep(std::max(1, LastFullyVisible() - top_ + 1));
  bar->setValue(top_);
  bar->setEnabled(maxTop > 0);
  syncingBar_ = false;
}

int ListBoxView::LastFullyVisible() const {
  int y = 0;
  int last = top_ - 1;
  for (int row = top_; row < Count(); ++row) {
    y += heights_[row];
    if (y > VisibleHeight()) break;
    last = row;
  }
  return last;
}

int ListBoxView::AddRow() {
  MeasureItemRequest request;
  request.controlId = data_.id;
  request.row = Count();
  owner_.OnMeasureItem(request);
  heights_.push_back(request.itemHeight & 0xFFFF);
  ClampTop();
  ScheduleRepaint();
  return Count() - 1;
}

void ListBoxView::Reset() {
  heights_.clear();
  selection_ = -1;
  top_ = 0;
  ClampTop();
  ScheduleRepaint();
}

void ListBoxView::ScrollIntoView(int row) {
  if (row < top_) {
    top_ = row;
  } else {
    int used = 0;
    for (int r = top_; r <= row; ++r) used += heights_[r];
    // Move the top down until the row ends inside the view, or is on top.
    int top = top_;
    while (top < row && used > VisibleHeight()) used -= heights_[top++];
    top_ = top;
  }
  ClampTop();
}

void ListBoxView::Select(int row, bool byUser, bool notifyUnchanged) {
  const int before = selection_;
  if (row < 0 || row >= Count()) {
    selection_ = -1;
  } else {
    selection_ = row;
    ScrollIntoView(row);
  }
  ScheduleRepaint();
  if (byUser && (selection_ != before || notifyUnchanged)) owner_.OnCommand(data_.id, LBN_SELCHANGE);
}

void ListBoxView::SetTop(int row) {
  top_ = row;
  ClampTop();
  ScheduleRepaint();
}

void ListBoxView::SetRowHeight(int row, int height) {
  if (row < 0 || row >= Count()) return;
  const int value = height & 0xFFFF;
  // The owner sets the height while it draws the row; redrawing on an
  // unchanged height would never let the drawing end.
  if (heights_[row] == value) return;
  // A row gets its real height when it is first drawn. A selection wholly
  // in view stays wholly in view when its row, or a row above it, changes
  // height meanwhile, as far as the list's height allows.
  const bool keepSelection = row <= selection_ && SelectionWhollyInView();
  heights_[row] = value;
  if (keepSelection) ScrollIntoView(selection_);
  else ClampTop();
  // A height given from outside a frame redraws the rows, as the platform's
  // list does, even where the owner then gives them back their old looks.
  if (!inFrame_) record_.Clear();
  ScheduleRepaint();
}

bool ListBoxView::SelectionWhollyInView() const {
  if (selection_ < top_ || selection_ >= Count()) return false;
  if (selection_ == top_) return true;  // a row taller than the list shows its top
  int used = 0;
  for (int r = top_; r <= selection_; ++r) {
    used += heights_[r];
    if (used > VisibleHeight()) return false;
  }
  return true;
}

int ListBoxView::RowHeight(int row) const { return row >= 0 && row < Count() ? heights_[row] : -1; }

int ListBoxView::RowAt(int y) const {
  if (y < 0) return -1;
  int top = 0;
  for (int row = top_; row < Count(); ++row) {
    if (y < top + heights_[row]) return row;
    top += heights_[row];
  }
  return -1;
}

void ListBoxView::paintEvent(QPaintEvent* event) {
  ++paints_;
  const QRegion& region = event->region();
  QPainter painter(viewport());
  const QColor base = palette().color(QPalette::Base);
  QtDrawContext dc(&painter, &layouts_);
  const int width = viewport()->width();
  const int visible = VisibleHeight();
  // Only the rows the region touches are drawn; a row drawn whole (as far
  // as it is in view) is known on screen by its look from then on. What a
  // painter draws elsewhere (a grab of the widget) leaves the screen as it is.
  QBackingStore* store = viewport()->backingStore();
  const bool onScreen = store != nullptr && painter.paintEngine() != nullptr &&
                        painter.paintEngine()->paintDevice() == store->paintDevice();
  const QRect view = viewport()->rect();
  auto whollyInside = [&](const QRect& r) { return QRegion(r.intersected(view)).subtracted(region).isEmpty(); };
  int y = 0;
  for (int row = top_; row < Count() && y < visible; ++row) {
    const QRect rowRect(0, y, width, heights_[row]);
    if (region.intersects(rowRect)) {
      painter.fillRect(rowRect, base);
      DrawItemRequest request;
      request.controlId = data_.id;
      request.row = row;
      request.rect = Rect{0, y, width, y + heights_[row]};
      request.selected = row == selection_;
      request.dc = &dc;
      painter.save();
      painter.setClipRect(rowRect, Qt::IntersectClip);
      owner_.OnDrawItem(request);
      painter.restore();
      ++rowsDrawn_;
      // The owner may have given the row a new height; the rows below follow
      // it at the next frame.
      const int bottom = y + rowRect.height();
      if (!onScreen) {
      } else if (row >= Count() || heights_[row] != rowRect.height()) {
        record_.Forget(y, bottom);
      } else if (whollyInside(rowRect)) {
        record_.KeepRow(y, bottom, std::move(request.look));
      } else if (!record_.ShowsRow(y, bottom, request.look)) {
        record_.Forget(y, bottom);  // partly drawn over a row that showed something else
      }
    }
    if (row < Count()) y += heights_[row];
  }
  if (y < visible) {
    const QRect rest(0, y, width, visible - y);
    if (region.intersects(rest)) {
      painter.fillRect(rest, base);
      if (!onScreen) {
      } else if (whollyInside(rest)) {
        record_.KeepEmptyArea(y, visible);
      } else if (!record_.ShowsEmptyArea(y, visible)) {
        record_.Forget(y, visible);
      }
    }
  }
}

void ListBoxView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // A new size repaints the whole view: nothing drawn before counts.
  record_.Clear();
  UpdateScrollBar();
}

void ListBoxView::UserSelect(int row, bool notifyUnchanged) {
  if (row < 0 || row >= Count()) return;
  Select(row, true, notifyUnchanged);
}

void ListBoxView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    // A click reports the selection even on the row already selected, as
    // the platform's list does; the owner takes the selection afresh.
    UserSelect(RowAt(p.y()), true);
  } else if (event->button() == Qt::RightButton) {
    if (data_.boundList != nullptr) data_.boundList->OnRButtonDown(p.x(), p.y());
  }
}

void ListBoxView::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with the left button held moves the selection along, as the
  // platform's list does.
  if (!(event->buttons() & Qt::LeftButton)) return;
  const int y = std::clamp(static_cast<int>(event->position().y()), 0, std::max(0, VisibleHeight() - 1));
  UserSelect(RowAt(y), false);
}

void ListBoxView::keyPressEvent(QKeyEvent* event) {
  const int count = Count();
  if (count == 0) {
    event->ignore();
    return;
  }
  const int current = selection_;
  const int page = std::max(1, LastFullyVisible() - top_);
  int target;
  switch (event->key()) {
    case Qt::Key_Up: target = current < 0 ? 0 : current - 1; break;
    case Qt::Key_Down: target = current < 0 ? 0 : current + 1; break;
    case Qt::Key_PageUp: target = current < 0 ? 0 : current - page; break;
    case Qt::Key_PageDown: target = current < 0 ? 0 : current + page; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    default: event->ignore(); return;
  }
  UserSelect(std::clamp(target, 0, count - 1), false);
}

void ListBoxView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) SetTop(top_ - 3 * steps);
}

void ListBoxView::scrollContentsBy(int, int) {
  if (syncingBar_) return;
  // The user moves the scroll bar: the view follows at once, moving the
  // rows already drawn.
  top_ = verticalScrollBar()->value();
  Frame();
}

}  // namespace tolvesk
