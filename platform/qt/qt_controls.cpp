// The controls on Qt widgets.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

// Null both for a control without data and for one whose widget pointer is empty, so callers need
// a single test before they act or return a default.
QWidget* WidgetOf(ControlData* data) { return data != nullptr ? data->widget.data() : nullptr; }

}  // namespace

void Control::EnableWindow(bool enabled) {
  if (QWidget* w = WidgetOf(data_)) w->setEnabled(enabled);
}

bool Control::IsWindowEnabled() const {
  QWidget* w = WidgetOf(data_);
  // Qt counts the parents too: an enabled control inside a disabled window reads as false.
  return w != nullptr && w->isEnabled();
}

void Control::MoveWindow(int x, int y, int width, int height, bool repaint) {
  QWidget* w = WidgetOf(data_);
  if (w == nullptr) return;
  // A layout in a very small window can compute a negative size; it becomes 0, while the position
  // is passed on as given.
  w->setGeometry(x, y, std::max(0, width), std::max(0, height));
  if (repaint) w->update();
}

Rect Control::GetWindowRectInParent() const {
  QWidget* w = WidgetOf(data_);
  if (w == nullptr) return {};
  const QRect g = w->geometry();
  // Right and bottom lie one past the last pixel, unlike QRect::right(), which is x + width - 1: x
  // 10 with width 50 gives right 60.
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void Control::SetWindowText(const std::u16string& text) {
  QWidget* w = WidgetOf(data_);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(ToQString(text));
    // setText leaves the cursor at the end, which would scroll a long text out of view; going back
    // to 0 shows its beginning.
    edit->setCursorPosition(0);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(ToQString(text));
  } else if (w != nullptr) {
    w->setWindowTitle(ToQString(text));
  }
}

std::u16string Control::GetWindowText() const {
  QWidget* w = WidgetOf(data_);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return FromQString(edit->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return FromQString(button->text());
  if (auto* combo = qobject_cast<QComboBox*>(w)) return FromQString(combo->currentText());
  return {};
}

void Control::SetFont(const Font& font, bool redraw) {
  QWidget* w = WidgetOf(data_);
  if (w == nullptr) return;
  w->setFont(QFontOf(font));
  if (redraw) w->update();
}

void Control::Invalidate() {
  if (QWidget* w = WidgetOf(data_)) {
    w->update();
    // The rows are drawn on the viewport, a child widget of its own, so updating the outer widget
    // alone would not repaint them. data_ cannot be null here, since WidgetOf found a widget
    // through it.
    if (data_->list != nullptr) data_->list->viewport()->update();
  }
}

bool CheckBox::GetCheck() const {
  // qobject_cast passes null through, so a missing widget and one that is no check box both read
  // as unchecked.
  auto* box = qobject_cast<QCheckBox*>(WidgetOf(data_));
  return box != nullptr && box->isChecked();
}

void CheckBox::SetCheck(bool checked) {
  // setChecked does not emit clicked, the signal MakeWidget connects, so setting the box from code
  // sends the dialog no BN_CLICKED.
  if (auto* box = qobject_cast<QCheckBox*>(WidgetOf(data_))) box->setChecked(checked);
}

namespace {

QComboBox* ComboOf(ControlData* data) { return qobject_cast<QComboBox*>(WidgetOf(data)); }

}  // namespace

void ComboBox::ResetContent() {
  if (QComboBox* c = ComboOf(data_)) c->clear();
}

int ComboBox::AddString(const std::u16string& text) {
  QComboBox* c = ComboOf(data_);
  if (c == nullptr) return -1;
  c->addItem(ToQString(text));
  // A new box chooses its first entry; the platform's chooses none until told.
  if (c->count() == 1) c->setCurrentIndex(-1);
  // addItem appends, so the new entry's index is the count less one: the third entry returns 2.
  return c->count() - 1;
}

int ComboBox::GetCount() const {
  QComboBox* c = ComboOf(data_);
  return c != nullptr ? c->count() : 0;
}

int ComboBox::GetCurSel() const {
  QComboBox* c = ComboOf(data_);
  return c != nullptr ? c->currentIndex() : -1;
}

void ComboBox::SetCurSel(int index) {
  QComboBox* c = ComboOf(data_);
  if (c == nullptr) return;
  // An index outside the list clears the choice: with 3 entries, both 3 and -1 select nothing. The
  // dialog gets no CBN_SELCHANGE from this, as activated fires only for the user's choice.
  c->setCurrentIndex(index >= 0 && index < c->count() ? index : -1);
}

std::u16string ComboBox::GetLBText(int index) const {
  QComboBox* c = ComboOf(data_);
  if (c == nullptr || index < 0 || index >= c->count()) return {};
  return FromQString(c->itemText(index));
}

namespace {

// MakeWidget stores the same object in widget and list, so the widget test also tells whether list
// may still be used.
ListBoxView* ViewOf(ControlData* data) {
  return data != nullptr && data->widget != nullptr ? data->list : nullptr;
}

}  // namespace

int ListBox::AddString() {
  ListBoxView* v = ViewOf(data_);
  return v != nullptr ? v->AddRow() : -1;
}

void ListBox::ResetContent() {
  if (ListBoxView* v = ViewOf(data_)) v->Reset();
}

int ListBox::GetCount() const {
  ListBoxView* v = ViewOf(data_);
  return v != nullptr ? v->Count() : 0;
}

int ListBox::GetCurSel() const {
  ListBoxView* v = ViewOf(data_);
  return v != nullptr ? v->Selection() : -1;
}

void ListBox::SetCurSel(int row) {
  if (ListBoxView* v = ViewOf(data_)) v->Select(row, false);
}

int ListBox::GetTopIndex() const {
  ListBoxView* v = ViewOf(data_);
  return v != nullptr ? v->Top() : 0;
}

void ListBox::SetTopIndex(int row) {
  if (ListBoxView* v = ViewOf(data_)) v->SetTop(row);
}

void ListBox::SetItemHeight(int row, int height) {
  if (ListBoxView* v = ViewOf(data_)) v->SetRowHeight(row, height);
}

int ListBox::GetItemHeight(int row) const {
  ListBoxView* v = ViewOf(data_);
  return v != nullptr ? v->RowHeight(row) : -1;
}

Rect ListBox::GetClientRect() const {
  ListBoxView* v = ViewOf(data_);
  if (v == nullptr) return {};
  // The viewport is the area inside the frame and scroll bars, so the width shrinks when a
  // vertical scroll bar takes up room.
  return Rect{0, 0, v->viewport()->width(), v->viewport()->height()};
}

void ListBox::RedrawChangedRowsSoon() {
  if (ListBoxView* v = ViewOf(data_)) v->ScheduleRepaint();
}

void ListBox::OnRButtonDown(int, int) {}

// The result is a reference, so it must not be kept longer than data lives.
ControlRecord& RecordOf(ControlData& data) { return data; }

}  // namespace tolvesk
