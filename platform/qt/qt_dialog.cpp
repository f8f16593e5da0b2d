// Dialogs on Qt: the window and its controls are made from the template,
// dialog units turned into pixels from the template font's average
// character size as the platform does it.
#include <QTimer>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFontDatabase>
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
#include <QStyleOptionGroupBox>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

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
    option.rect = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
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
    case ControlKind::ComboBox: {
      auto* c = new QComboBox(parent);
      c->setEditable(false);
      // The user's choice only, as the platform's combo box reports it.
      QObject::connect(c, &QComboBox::activated, parent, [&owner, id = item.id] { owner.OnCommand(id, CBN_SELCHANGE); });
      return c;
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

// How much wider and taller a control must be for its text to show whole
// where its style lays the text out; nothing for a control without text.
QSize TextShortfall(QWidget* w) {
  QString text;
  QRect room;
  if (auto* label = qobject_cast<QLabel*>(w)) {
    text = label->text();
    room = label->contentsRect();
  } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
    QStyleOptionButton option;
    option.initFrom(check);
    option.text = text = check->text();
    room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
  } else if (auto* button = qobject_cast<QPushButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = text = button->text();
    if (button->isFlat()) option.features |= QStyleOptionButton::Flat;
    room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  } else if (auto* box = qobject_cast<QGroupBox*>(w)) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    room = QRect(label.left(), label.top(), box->width() - label.left(), label.height());
  }
  if (text.isEmpty()) return {};
  const QFontMetrics metrics(w->font());
  return QSize(std::max(0, metrics.horizontalAdvance(text) - room.width()), std::max(0, metrics.height() - room.height()));
}

}  // namespace

// The dialog's face as the machine has it. The templates name proportional
// Japanese faces of the platform; where the machine lacks the face, a
// proportional Japanese gothic stands for it (IPAPGothic is drawn to the
// same measures), so that its letters and its kana come from one face and
// the units taken from its letters suit its Japanese texts.
QFont DialogQFont(const DialogTemplate& tpl) {
  QFont font = ToQFont(TemplateFontDescription(tpl));
  const QString face = QString::fromUtf16(tpl.fontFace);
  if (IsInstalledFamily(face)) return font;
  static const char* const kProportional[] = {"IPAPGothic", "VL PGothic", "TakaoPGothic", "IPAexGothic",
                                              "Noto Sans CJK JP", "Source Han Sans JP"};
  QStringList families;
  for (const char* f : kProportional) {
    const QString family = QString::fromLatin1(f);
    if (IsInstalledFamily(family)) families << family;
  }
  for (const QString& f : font.families()) {
    if (!families.contains(f, Qt::CaseInsensitive)) families << f;
  }
  font.setFamilies(families);
  return font;
}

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
  if (event->key() >= Qt::Key_F1 && event->key() <= Qt::Key_F12 &&
      !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
      owner_.OnFunctionKey(event->key() - Qt::Key_F1 + 1)) {
    return;
  }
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

  d.font = DialogQFont(d.tpl);
  d.window->setFont(d.font);
  // The platform's dialog units: a quarter of the font's average letter
  // width, an eighth of its height.
  const QFontMetrics metrics(d.font);
  const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  d.avgCharWidth = (alphabet / 26 + 1) / 2;
  d.charHeight = metrics.height();
  double unitX = d.avgCharWidth, unitY = d.charHeight;
  auto px = [&](int du) { return static_cast<int>(std::lround(du * unitX / 4)); };
  auto py = [&](int du) { return static_cast<int>(std::lround(du * unitY / 8)); };

  std::vector<std::pair<const DialogItemTemplate*, QWidget*>> placed;
  for (const DialogItemTemplate& item : d.tpl.items) {
    ControlData& cd = d.controls[item.id];
    cd.id = item.id;
    cd.kind = item.kind;
    QWidget* w = MakeWidget(item, d.window, *this, cd);
    cd.widget = w;
    w->setEnabled((item.style & kStyleDisabled) == 0);
    if (!(item.style & kStyleTabStop) && item.kind != ControlKind::Edit) w->setFocusPolicy(Qt::ClickFocus);
    placed.emplace_back(&item, w);
  }
  auto place = [&] {
    for (const auto& [item, w] : placed) w->setGeometry(px(item->x), py(item->y), px(item->cx), py(item->cy));
    d.window->resize(px(d.tpl.cx), py(d.tpl.cy));
  };
  place();
  // A face drawn to other measures than the template's (its kana wide beside
  // its letters) can leave a text wider than its control: the units then
  // grow, the whole dialog with them, until every text shows whole.
  for (int round = 0; round < 4; ++round) {
    double growX = 1, growY = 1;
    for (const auto& [item, w] : placed) {
      const QSize shortfall = TextShortfall(w);
      if (shortfall.width() > 0 && w->width() > 0) growX = std::max(growX, double(w->width() + shortfall.width()) / w->width());
      if (shortfall.height() > 0 && w->height() > 0) {
        growY = std::max(growY, double(w->height() + shortfall.height()) / w->height());
      }
    }
    if (growX == 1 && growY == 1) break;
    unitX *= growX * 1.001;
    unitY *= growY * 1.001;
    place();
  }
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


// The text is the window's at once; the window system gets it with the next
// frame, once however often it changed (the main window's title changes with
// every comment, and handing a title over costs far more than keeping it).
void Dialog::SetWindowText(const std::u16string& text) {
  DialogData& d = *data_;
  if (d.window == nullptr) return;
  d.clock.HoldTitle(text);
  RequestFrame(*this);
}

std::u16string Dialog::GetWindowText() const {
  const DialogData& d = *data_;
  if (d.window == nullptr) return {};
  return d.clock.TitlePending() ? d.clock.Title() : FromQString(d.window->windowTitle());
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

void Dialog::SetMinimumClientSize(int width, int height) {
  DialogWindow* w = data_->window;
  if (w == nullptr) return;
  const QSize before = w->size();
  w->setMinimumSize(std::max(0, width), std::max(0, height));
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
  if (d.window == nullptr) return;
  d.clock.HoldInvalidate();
  RequestFrame(*this);
}

void RequestFrame(Dialog& dialog) {
  DialogData& d = *dialog.data();
  DialogWindow* w = d.window;
  if (w == nullptr || !d.clock.Request()) return;
  // The window is the timer's context: a window that goes away takes the
  // pending frame with it.
  QTimer::singleShot(FrameClock::kFrameMs, w, [&dialog] {
    DialogData& data = *dialog.data();
    FrameClock::Due due = data.clock.Take();
    if (due.title) data.window->setWindowTitle(ToQString(*due.title));
    if (due.invalidate) dialog.Invalidate();
    for (ControlData* list : due.lists) {
      if (list->list != nullptr) list->list->Frame();
    }
  });
}

void Dialog::SetIcon(const IconImage& icon) {
  if (data_->window == nullptr || !IsWholeImage(icon)) return;
  QImage image(icon.width, icon.height, QImage::Format_ARGB32);
  for (int y = 0; y < icon.height; ++y) {
    for (int x = 0; x < icon.width; ++x) image.setPixel(x, y, icon.argb[static_cast<std::size_t>(y * icon.width + x)]);
  }
  data_->window->setWindowIcon(QIcon(QPixmap::fromImage(image)));
}

bool Dialog::IsWindowVisible() const { return data_->window != nullptr && data_->window->isVisible(); }

ControlData* Dialog::ControlById(int id) const {
  auto it = data_->controls.find(id);
  return it != data_->controls.end() ? &it->second : nullptr;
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

DialogRecord& RecordOf(DialogData& data) { return data; }

}  // namespace tolvesk
