// The controls on Qt widgets.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

QWidget* WidgetOf(ControlData* data) { return data != nullptr ? data->widget.data() : nullptr; }

}  // namespace

void Control::EnableWindow(bool enabled) {
  if (QWidget* w = WidgetOf(data_)) w->setEnabled(enabled);
}

bool Control::IsWindowEnabled() const {
  QWidget* w = WidgetOf(data_);
  return w != nullptr && w->isEnabled();
}

void Control::MoveWindow(int x, int y, int width, int height, bool repaint) {
  QWidget* w = WidgetOf(data_);
  if (w == nullptr) return;
  w->setGeometry(x, y, std::max(0, width), std::max(0, height));
  if (repaint) w->update();
}

Rect Control::GetWindowRectInParent() const {
  QWidget* w = WidgetOf(data_);
  if (w == nullptr) return {};
  const QRect g = w->geometry();
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void Control::SetWindowText(const std::u16string& text) {
  QWidget* w = WidgetOf(data_);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(ToQString(text));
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
    if (data_->list != nullptr) data_->list->viewport()->update();
  }
}

bool CheckBox::GetCheck() const {
  auto* box = qobject_cast<QCheckBox*>(WidgetOf(data_));
  return box != nullptr && box->isChecked();
}

void CheckBox::SetCheck(bool checked) {
  if (auto* box = qobject_cast<QCheckBox*>(WidgetOf(data_))) box->setChecked(checked);
}

namespace {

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
  return Rect{0, 0, v->viewport()->width(), v->viewport()->height()};
}

void ListBox::RedrawChangedRowsSoon() {
  if (ListBoxView* v = ViewOf(data_)) v->ScheduleRepaint();
}

void ListBox::OnRButtonDown(int, int) {}

ControlRecord& RecordOf(ControlData& data) { return data; }

}  // namespace tolvesk
