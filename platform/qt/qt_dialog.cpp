// Dialogs on Qt: the window and its controls are made from the template,
// dialog units turned into pixels from the template font's average
// character size as the platform does it.
#include <QTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <cstdint>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

LOGFONTW TemplateFontDescription(const DialogTemplate& tpl) {
  LOGFONTW d;
  d.lfHeight = -MulDiv(tpl.fontPoints, ScreenLogPixelsY(), 72);
  d.lfWeight = 400;
  d.lfCharSet = 128;
  SetFaceName(d, tpl.fontFace);
  return d;
}

// A flat push button as the platform draws one: the surface it stands on
// in a one-pixel frame, without the raised edge, darker while pressed.
class FlatButton : public QPushButton {
 public:
  FlatButton(const QString& text, QWidget* parent) : QPushButton(text, parent) { setFlat(true); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    if (isDown()) painter.fillRect(rect(), palette().color(QPalette::Midlight));
    painter.setPen(palette().color(QPalette::Dark));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
    if (hasFocus()) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = rect().adjusted(3, 3, -3, -3);
      painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
  }
};

QWidget* MakeWidget(const DialogItemTemplate& item, QWidget* parent, Dialog& owner, ControlData& data) {
  const QString text = QString::fromUtf16(item.text);
  switch (item.kind) {
    case ControlKind::PushButton: {
      auto* b = (item.style & kStyleFlat) ? new FlatButton(text, parent) : new QPushButton(text, parent);
      // Enter is the dialog's business: it clicks the focused button or ends
      // the dialog as OK (DialogWindow::keyPressEvent).
      b->setAutoDefault(false);
      QObject::connect(b, &QPushButton::clicked, parent, [&owner, id = item.id] { owner.OnCommand(id, BN_CLICKED); });
      return b;
    }
    case ControlKind::CheckBox: {
      auto* c = new QCheckBox(text, parent);
      QObject::connect(c, &QCheckBox::clicked, parent, [&owner, id = item.id] { owner.OnCommand(id, BN_CLICKED); });
      return c;
    }
    case ControlKind::Edit: {
      auto* e = new QLineEdit(text, parent);
      e->setReadOnly((item.style & kStyleReadOnly) != 0);
      e->setFrame(true);
      // Every change of the text, typed or set, as the platform's edit reports it.
      QObject::connect(e, &QLineEdit::textChanged, parent, [&owner, id = item.id] { owner.OnCommand(id, EN_CHANGE); });
      return e;
    }
    case ControlKind::ListBox: {
      auto* v = new ListBoxView(parent, owner, data);
      data.list = v;
      return v;
    }
    case ControlKind::GroupBox:
      return new QGroupBox(text, parent);
    case ControlKind::Static: {
      // A label shows what it is given, as the platform's static control does.
      auto* label = new QLabel(parent);
      label->setTextFormat(Qt::PlainText);
      label->setText(text);
      return label;
    }
  }
  return nullptr;
}

}  // namespace

DialogWindow::DialogWindow(QWidget* parent, Dialog& owner) : QDialog(parent), owner_(owner) {}

namespace {

// The frame around the client area as the window system has it now; zero
// before the window is shown or without a window manager.
QSize FrameExtra(const QWidget& w) { return w.frameGeometry().size() - w.geometry().size(); }

}  // namespace

void DialogWindow::ResizeOuter(int width, int height) {
  const QSize extra = FrameExtra(*this);
  pendingOuter_ = isVisible() && !extra.isNull() ? QSize() : QSize(width, height);
  frameAtResize_ = extra;
  // In 64 bits: a stored size may be anything.
  auto inner = [](int outer, int frame) {
    return static_cast<int>(std::clamp<std::int64_t>(std::int64_t{outer} - frame, 1, INT32_MAX));
  };
  resize(inner(width, extra.width()), inner(height, extra.height()));
}

void DialogWindow::ApplyPendingOuter() {
  if (!pendingOuter_.isValid() || FrameExtra(*this) == frameAtResize_) return;
  const QSize outer = pendingOuter_;
  ResizeOuter(outer.width(), outer.height());
}

void DialogWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  ApplyPendingOuter();
}

void DialogWindow::moveEvent(QMoveEvent* event) {
  QDialog::moveEvent(event);
  ApplyPendingOuter();
}

void DialogWindow::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  ApplyPendingOuter();
  owner_.OnSize(width(), height());
}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) {
    QDialog::keyPressEvent(event);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
      } else {
        owner_.OnOK();
      }
      return;
    case Qt::Key_Escape:
      owner_.OnCancel();
      return;
    default:
      event->ignore();
  }
}

void DialogWindow::accept() { owner_.OnOK(); }

void DialogWindow::reject() { owner_.OnCancel(); }

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The close command goes to the dialog, which ends itself when it will.
  event->ignore();
  owner_.OnClose();
}

Dialog::Dialog(const DialogTemplate& tpl, Dialog* parent) : data_(new DialogData(tpl)) { data_->parent = parent; }

Dialog::~Dialog() {
  if (data_->loop != nullptr) data_->loop->quit();
  delete data_->window;
}

bool Dialog::Create() {
  if (data_->created) return true;
  DialogData& d = *data_;
  QWidget* parentWindow = d.parent != nullptr ? d.parent->data()->window : nullptr;
  d.window = new DialogWindow(parentWindow, *this);
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (d.tpl.style & kDialogSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (d.tpl.style & kDialogMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (d.tpl.style & kDialogMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  if (d.tpl.style & kDialogAppWindow) flags = (flags & ~Qt::Dialog) | Qt::Window;
  d.window->setWindowFlags(flags);
  d.window->setSizeGripEnabled(false);
  d.window->setWindowTitle(QString::fromUtf16(d.tpl.caption));

  d.font = ToQFont(TemplateFontDescription(d.tpl));
  d.window->setFont(d.font);
  const QFontMetrics metrics(d.font);
  const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  d.avgCharWidth = (alphabet / 26 + 1) / 2;
  d.charHeight = metrics.height();
  auto px = [&](int du) { return MulDiv(du, d.avgCharWidth, 4); };
  auto py = [&](int du) { return MulDiv(du, d.charHeight, 8); };

  for (const DialogItemTemplate& item : d.tpl.items) {
    ControlData& cd = d.controls[item.id];
    cd.id = item.id;
    cd.kind = item.kind;
    QWidget* w = MakeWidget(item, d.window, *this, cd);
    cd.widget = w;
    w->setGeometry(px(item.x), py(item.y), px(item.cx), py(item.cy));
    w->setEnabled((item.style & kStyleDisabled) == 0);
    if (!(item.style & kStyleTabStop) && item.kind != ControlKind::Edit) w->setFocusPolicy(Qt::ClickFocus);
  }
  d.window->resize(px(d.tpl.cx), py(d.tpl.cy));
  d.created = true;
  OnInitDialog();
  // A modal dialog holds the input of the windows under it from the moment
  // it shows; the toolkit takes a window's modality only when it is shown.
  if (d.modal && d.parent != nullptr) d.window->setWindowModality(Qt::ApplicationModal);
  if (!d.ended) d.window->show();
  return true;
}

int Dialog::DoModal() {
  data_->modal = true;
  if (!Create()) return -1;
  if (!data_->ended) {
    QEventLoop loop;
    data_->loop = &loop;
    loop.exec(QEventLoop::DialogExec);
    data_->loop = nullptr;
  }
  return data_->result;
}

void Dialog::EndDialog(int result) {
  DialogData& d = *data_;
  if (d.ended) return;
  d.ended = true;
  d.result = result;
  if (d.window != nullptr) d.window->hide();
  if (d.loop != nullptr) d.loop->quit();
}

bool Dialog::IsEnded() const { return data_->ended; }
int Dialog::Result() const { return data_->result; }

// The text is the window's at once; the window system gets it with the next
// frame, once however often it changed (the main window's title changes with
// every comment, and handing a title over costs far more than keeping it).
void Dialog::SetWindowText(const std::u16string& text) {
  DialogData& d = *data_;
  if (d.window == nullptr) return;
  d.title = text;
  if (d.titlePending) return;
  d.titlePending = true;
  RequestFrame(*this);
}

std::u16string Dialog::GetWindowText() const {
  const DialogData& d = *data_;
  if (d.window == nullptr) return {};
  return d.titlePending ? d.title : FromQString(d.window->windowTitle());
}

Rect Dialog::GetWindowRect() const {
  if (data_->window == nullptr) return {};
  const QRect g = data_->window->frameGeometry();
  return Rect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

Rect Dialog::GetClientRect() const {
  if (data_->window == nullptr) return {};
  return Rect{0, 0, data_->window->width(), data_->window->height()};
}

void Dialog::MoveWindow(const Rect& outer) {
  DialogWindow* w = data_->window;
  if (w == nullptr) return;
  // The frame's position. Qt keeps a window's edges, frame included, in int:
  // a position beyond the largest widget size from the origin (far off any
  // screen) is taken at that distance, so its arithmetic cannot overflow.
  auto place = [](int v) { return std::clamp(v, -QWIDGETSIZE_MAX, QWIDGETSIZE_MAX); };
  w->move(place(outer.left), place(outer.top));
  w->ResizeOuter(outer.Width(), outer.Height());
}

Rect Dialog::AvailableScreenArea() const {
  const QScreen* screen = data_->window != nullptr ? data_->window->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return {};
  const QRect a = screen->availableGeometry();
  return Rect{a.x(), a.y(), a.x() + a.width(), a.y() + a.height()};
}

void Dialog::SetWindowSize(int width, int height) {
  DialogWindow* w = data_->window;
  if (w == nullptr) return;
  const QSize before = w->size();
  w->ResizeOuter(width, height);
  // A hidden window gets its resize event only when it is shown; the
  // layout runs now, as the platform runs it on every size change.
  if (!w->isVisible() && w->size() != before) OnSize(w->width(), w->height());
}

void Dialog::Invalidate() {
  DialogWindow* w = data_->window;
  if (w == nullptr) return;
  w->update();
  for (auto& [id, cd] : data_->controls) {
    if (cd.widget != nullptr) cd.widget->update();
    if (cd.list != nullptr) cd.list->viewport()->update();
  }
}

void Dialog::InvalidateSoon() {
  DialogData& d = *data_;
  if (d.window == nullptr || d.invalidatePending) return;
  d.invalidatePending = true;
  RequestFrame(*this);
}

void RequestFrame(Dialog& dialog) {
  DialogData& d = *dialog.data();
  DialogWindow* w = d.window;
  if (w == nullptr || d.framePending) return;
  d.framePending = true;
  // The window is the timer's context: a window that goes away takes the
  // pending frame with it.
  QTimer::singleShot(kRepaintFrameMs, w, [&dialog] {
    DialogData& data = *dialog.data();
    data.framePending = false;
    if (data.titlePending) {
      data.titlePending = false;
      data.window->setWindowTitle(ToQString(data.title));
    }
    if (data.invalidatePending) {
      data.invalidatePending = false;
      dialog.Invalidate();
    }
    std::vector<ListBoxView*> lists;
    lists.swap(data.framedLists);
    for (ListBoxView* list : lists) list->Frame();
  });
}

void Dialog::SetIcon(const IconImage& icon) {
  if (data_->window == nullptr || icon.width <= 0 || icon.height <= 0) return;
  QImage image(icon.width, icon.height, QImage::Format_ARGB32);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) image.setPixel(x, y, icon.argb[static_cast<std::size_t>(y * icon.width + x)]);
  }
  data_->window->setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

LOGFONTW Dialog::DialogFont() const { return TemplateFontDescription(data_->tpl); }

int Dialog::LogPixelsY() const { return ScreenLogPixelsY(); }

bool Dialog::IsWindowVisible() const { return data_->window != nullptr && data_->window->isVisible(); }

ControlData* Dialog::ControlById(int id) const {
  auto it = data_->controls.find(id);
  return it != data_->controls.end() ? &it->second : nullptr;
}

void DataExchange::Control(int id, tolvesk::Control& control) {
  if (!control.IsBound()) control.Bind(dialog_.ControlById(id));
}

void DataExchange::Text(int id, std::u16string& value) {
  ControlData* cd = dialog_.ControlById(id);
  if (cd == nullptr || cd->widget == nullptr) return;
  auto* edit = qobject_cast<QLineEdit*>(cd->widget.data());
  if (edit == nullptr) return;
  if (saveAndValidate_) {
    value = FromQString(edit->text());
  } else {
    // The status line is exchanged after every comment, mostly with the
    // text it already shows: setting that again would only relayout and
    // repaint the field.
    const QString text = ToQString(value);
    if (edit->text() == text) return;
    edit->setText(text);
    edit->setCursorPosition(0);
  }
}

void DataExchange::Check(int id, bool& value) {
  ControlData* cd = dialog_.ControlById(id);
  if (cd == nullptr || cd->widget == nullptr) return;
  auto* box = qobject_cast<QCheckBox*>(cd->widget.data());
  if (box == nullptr) return;
  if (saveAndValidate_) value = box->isChecked();
  else box->setChecked(value);
}

}  // namespace tolvesk
