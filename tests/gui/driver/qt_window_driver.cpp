// The test driver's Qt side: real Qt mouse and key events sent to the
// widgets behind our controls, so each reaches the control and, when the
// control leaves it, the dialog, as the user's input does.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <limits>

#include <memory>

#include "platform/dialog.h"
#include "platform/font.h"
#include "platform/qt/qt_platform.h"
#include "tests/gui/driver/window_driver.h"

namespace tolvesk::gui {
namespace {

// Plays the user for the GUI tests: it sends Qt input to the widgets behind a dialog's controls
// and reads back their texts, states and pixels. A Window wraps a QWidget pointer, and a control
// id is resolved through the owning dialog's ControlData to the widget or list that gets the
// events. Input goes out with sendEvent, which returns only after delivery, so its direct effects
// can be checked at once. Whatever needs the event loop goes through WaitFor or RunEvents, while
// RunSoon and RunWhen leave work for a loop that runs later, such as a modal dialog's. It all
// belongs on the user-interface thread.
QWidget* WidgetOf(Window window) { return static_cast<QWidget*>(window.handle); }

ControlData* ControlOf(Window window, int id) {
  // The cast gives null for a null window and for one that is not our own dialog, such as a
  // QMessageBox. Ids can be looked up only in our dialogs, and Answer relies on the null to tell
  // the two apart.
  auto* dw = dynamic_cast<DialogWindow*>(WidgetOf(window));
  return dw != nullptr ? dw->owner().ControlById(id) : nullptr;
}

// The widget of a control, or the window itself for kTheWindow.
QWidget* Target(Window window, int id) {
  if (id == kTheWindow) return WidgetOf(window);
  ControlData* cd = ControlOf(window, id);
  return cd != nullptr ? cd->widget.data() : nullptr;
}

ListBoxView* ListOf(Window window, int id) {
  ControlData* cd = ControlOf(window, id);
  return cd != nullptr ? cd->list : nullptr;
}

void SendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
  // Qt counts the button among those held during its press, but no longer at its release.
  const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
  QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

void MouseClick(QWidget* w, Qt::MouseButton button, QPoint at) {
  if (w == nullptr) return;
  SendMouse(w, QEvent::MouseButtonPress, button, at);
  SendMouse(w, QEvent::MouseButtonRelease, button, at);
}

// A key press and release as the keyboard makes them; propagates to the
// parent when the widget leaves the key.
void SendKey(QWidget* w, int key, const QString& text = QString(), Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, mods, text);
  // The event goes to w itself, whichever widget has the focus.
  QApplication::sendEvent(w, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods, text);
  QApplication::sendEvent(w, &release);
}

int QtKey(Key key) {
  switch (key) {
    // Qt has two codes here: Key_Return for the main key and Key_Enter for the one on the keypad.
    case Key::Enter: return Qt::Key_Return;
    case Key::KeypadEnter: return Qt::Key_Enter;
    case Key::Escape: return Qt::Key_Escape;
    case Key::Up: return Qt::Key_Up;
    case Key::Down: return Qt::Key_Down;
    case Key::PageUp: return Qt::Key_PageUp;
    case Key::PageDown: return Qt::Key_PageDown;
    case Key::Home: return Qt::Key_Home;
    case Key::End: return Qt::Key_End;
    case Key::Backspace: return Qt::Key_Backspace;
    case Key::F9: return Qt::Key_F9;
  }
  return 0;
}

// Right and bottom lie one past the last pixel, so they are computed from the width and height.
// For x 10 and width 5 the right edge is 15, where QRect::right() would say 14.
Rect ToRect(const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

}  // namespace

Window WindowOf(const Dialog& dialog) {
  return Window{dialog.data() != nullptr ? static_cast<QWidget*>(dialog.data()->window) : nullptr};
}

Window WindowTitled(const std::u16string& caption) {
  const QString want = ToQString(caption);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    // Hidden windows are passed over, since a closed dialog can still exist with its old title.
    if (w->isVisible() && w->windowTitle() == want) return Window{w};
  }
  return {};
}

Window ModalWindow() { return Window{QApplication::activeModalWidget()}; }

// Hidden top-level widgets are counted too.
int TopLevelWindowCount() { return static_cast<int>(QApplication::topLevelWidgets().size()); }

std::u16string Title(Window window) { return window ? FromQString(WidgetOf(window)->windowTitle()) : u""; }

Rect ClientRect(Window window) {
  if (!window) return {};
  return Rect{0, 0, WidgetOf(window)->width(), WidgetOf(window)->height()};
}

void ResizeClient(Window window, int cx, int cy) {
  QWidget* w = WidgetOf(window);
  w->resize(cx, cy);
  // The wait's answer is dropped, so a caller that depends on the exact size has to check
  // ClientRect itself.
  WaitFor([&] { return w->width() == cx && w->height() == cy; });
  QApplication::processEvents();
}

bool IsVisible(Window window) { return window && WidgetOf(window)->isVisible(); }

bool HasIcon(Window window) { return window && !WidgetOf(window)->windowIcon().isNull(); }

void PressCloseBox(Window window) {
  // close() sends the window the same close event as its close box, and the window may still
  // refuse it.
  if (window) WidgetOf(window)->close();
}

Rect ControlRect(Window window, int id) {
  QWidget* w = Target(window, id);
  // A control's geometry is relative to its parent widget; for kTheWindow it is the window's place
  // on the screen, without the frame.
  return w != nullptr ? ToRect(w->geometry()) : Rect{};
}

std::u16string ControlText(Window window, int id) {
  QWidget* w = Target(window, id);
  // A missing control passes through all these casts, because qobject_cast of null is null, and
  // ends as an empty text.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return FromQString(b->text());
  if (auto* e = qobject_cast<QLineEdit*>(w)) return FromQString(e->text());
  if (auto* l = qobject_cast<QLabel*>(w)) return FromQString(l->text());
  if (auto* g = qobject_cast<QGroupBox*>(w)) return FromQString(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w)) return FromQString(c->currentText());
  if (w != nullptr && w->isWindow()) return FromQString(w->windowTitle());
  return u"";
}

bool IsEnabled(Window window, int id) {
  QWidget* w = Target(window, id);
  // A widget also counts as disabled while one of its parents is.
  return w != nullptr && w->isEnabled();
}

bool IsChecked(Window window, int id) {
  auto* b = qobject_cast<QAbstractButton*>(Target(window, id));
  return b != nullptr && b->isChecked();
}

bool IsReadOnly(Window window, int id) {
  auto* e = qobject_cast<QLineEdit*>(Target(window, id));
  return e != nullptr && e->isReadOnly();
}

int HiddenTextWidth(Window window, int id) {
  auto* e = qobject_cast<QLineEdit*>(Target(window, id));
  if (e == nullptr) return 0;
  // Where QLineEdit lays its text out: the style's contents rectangle, less
  // the text margins and its own two pixels on either side.
  QStyleOptionFrame panel;
  panel.initFrom(e);
  // A line edit without a frame has no border to take off, so its line width is 0.
  panel.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, e) : 0;
  const QRect contents =
      e->style()->subElementRect(QStyle::SE_LineEditContents, &panel, e).marginsRemoved(e->textMargins());
  const int room = contents.width() - 2 * 2;
  const int needed = e->fontMetrics().horizontalAdvance(e->text()) + 1;  // and the cursor after it
  // With contents 100 pixels wide the room is 96; a text of 110 needs 111 with the cursor, so 15
  // are hidden. A text that fits gives 0, never a negative width.
  return std::max(0, needed - room);
}

std::vector<std::u16string> ChildTexts(Window window, ControlKind kind) {
  std::vector<std::u16string> texts;
  if (!window) return texts;
  // findChildren searches all levels below the window, hidden widgets included. Kinds other than
  // these two give an empty list.
  if (kind == ControlKind::GroupBox) {
    for (auto* g : WidgetOf(window)->findChildren<QGroupBox*>()) texts.push_back(FromQString(g->title()));
  } else if (kind == ControlKind::Static) {
    for (auto* l : WidgetOf(window)->findChildren<QLabel*>()) texts.push_back(FromQString(l->text()));
  }
  return texts;
}

std::vector<std::u16string> ComboItems(Window window, int id) {
  std::vector<std::u16string> items;
  if (auto* c = qobject_cast<QComboBox*>(Target(window, id))) {
    for (int i = 0; i < c->count(); ++i) items.push_back(FromQString(c->itemText(i)));
  }
  return items;
}

int ComboSelection(Window window, int id) {
  auto* c = qobject_cast<QComboBox*>(Target(window, id));
  return c != nullptr ? c->currentIndex() : -1;
}

void ChooseComboItem(Window window, int id, int index) {
  auto* c = qobject_cast<QComboBox*>(Target(window, id));
  // A user cannot pick from a disabled box or an item that is not there, so neither does this.
  if (c == nullptr || !c->isEnabled() || index < 0 || index >= c->count()) return;
  // What the box does when the user picks from its list.
  c->setCurrentIndex(index);
  // setCurrentIndex does not emit activated, which Qt keeps for the user's own choice. It is sent
  // here even when the index stays the same, as when a user picks the current item again.
  emit c->activated(index);
  QApplication::processEvents();
}

void SetControlText(Window window, int id, const std::u16string& text) {
  // This replaces the whole text without key events, also in a read-only field; Type goes through
  // the keyboard path instead.
  if (auto* e = qobject_cast<QLineEdit*>(Target(window, id))) e->setText(ToQString(text));
}

void Click(Window window, int id) {
  QWidget* w = Target(window, id);
  if (w == nullptr) return;
  // The widget itself ignores the mouse while disabled, so clicking a greyed button does not press
  // it.
  MouseClick(w, Qt::LeftButton, QPoint(w->width() / 2, w->height() / 2));
}

void PressKey(Window window, int id, Key key) {
  QWidget* w = Target(window, id);
  if (w == nullptr) return;
  // A control gets the focus first, as if the user had moved to it. A key for the window itself
  // leaves the focus where it was.
  if (id != kTheWindow) w->setFocus();
  SendKey(w, QtKey(key));
}

void Type(Window window, int id, const std::u16string& text) {
  auto* e = qobject_cast<QLineEdit*>(Target(window, id));
  if (e == nullptr) return;
  e->setFocus();
  // Going to the end without marking drops any selection, so the typed text is appended and
  // replaces nothing.
  e->end(false);
  // The key code can be 0 because a line edit inserts the text the event carries.
  for (char16_t ch : text) SendKey(e, 0, QString(QChar(static_cast<ushort>(ch))));
}

std::u16string MessageBoxText(Window box) {
  auto* b = qobject_cast<QMessageBox*>(WidgetOf(box));
  return b != nullptr ? FromQString(b->text()) : u"";
}

void Answer(Window window, int buttonId) {
  QWidget* w = WidgetOf(window);
  if (w == nullptr) return;
  const bool ok = buttonId == IDOK;
  if (auto* box = qobject_cast<QMessageBox*>(w)) {
    QAbstractButton* b = box->button(ok ? QMessageBox::Ok : QMessageBox::Cancel);
    // A box without an OK button is accepted through its first button. A cancel has no such
    // fallback and leaves a box without a Cancel button open.
    if (b == nullptr && ok && !box->buttons().isEmpty()) b = box->buttons().first();
    if (b != nullptr) MouseClick(b, Qt::LeftButton, QPoint(b->width() / 2, b->height() / 2));
    return;
  }
  // In our own dialogs the button's control id is the answer id, so an ordinary click does it.
  if (ControlOf(window, buttonId) != nullptr) {
    Click(window, buttonId);
    return;
  }
  // The platform's own dialogs (the choosers) answer through their button box.
  for (auto* box : w->findChildren<QDialogButtonBox*>()) {
    if (QPushButton* b = box->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)) {
      MouseClick(b, Qt::LeftButton, QPoint(b->width() / 2, b->height() / 2));
      return;
    }
  }
  // A dialog without a Cancel button can still be left with Esc, but an OK that finds no button
  // does nothing.
  if (!ok) SendKey(w, Qt::Key_Escape);
}

void LeftClickAt(Window window, int listId, int x, int y) {
  // The position counts from the top left of the rows' area, the viewport, not from the control's
  // frame.
  if (ListBoxView* list = ListOf(window, listId)) MouseClick(list->viewport(), Qt::LeftButton, QPoint(x, y));
}

void RightClickAt(Window window, int listId, int x, int y) {
  if (ListBoxView* list = ListOf(window, listId)) MouseClick(list->viewport(), Qt::RightButton, QPoint(x, y));
}

int ListPaints(Window window, int listId) {
  ListBoxView* list = ListOf(window, listId);
  return list != nullptr ? list->paints() : 0;
}

int ListRowsDrawn(Window window, int listId) {
  ListBoxView* list = ListOf(window, listId);
  return list != nullptr ? list->rowsDrawn() : 0;
}

void TurnWheel(Window window, int listId, int x, int y, int notches) {
  ListBoxView* list = ListOf(window, listId);
  if (list == nullptr) return;
  QWidget* view = list->viewport();
  // Qt measures the wheel in eighths of a degree, 120 to a usual notch, so 3 notches make 360.
  // Positive notches turn the wheel away from the user, towards the top of the list.
  QWheelEvent wheel(QPointF(x, y), view->mapToGlobal(QPointF(x, y)), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(view, &wheel);
}

RedrawComparison CompareWithFullRedraw(Window window, int listId) {
  RedrawComparison result;
  QWidget* top = WidgetOf(window);
  ListBoxView* list = ListOf(window, listId);
  if (top == nullptr || list == nullptr || top->screen() == nullptr) return result;
  // The window's backing store against each part drawn whole apart, which
  // leaves the screen and the list's record of it as they are.
  const int listTop = list->mapTo(top, QPoint(0, 0)).y();
  for (QWidget* part : {static_cast<QWidget*>(list->viewport()), static_cast<QWidget*>(list->verticalScrollBar())}) {
    const QPoint at = part->mapTo(top, QPoint(0, 0));
    // Both images are brought to the same 32-bit format, so that pixel() compares colours and not
    // storage formats.
    const QImage screen = top->screen()
                              ->grabWindow(top->winId(), at.x(), at.y(), part->width(), part->height())
                              .toImage()
                              .convertToFormat(QImage::Format_RGB32);
    const QImage full = part->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // A failed or differently sized grab discards the counts so far and returns a fresh result. A
    // caller must therefore look at pixels as well: no differences mean nothing if none were
    // compared.
    if (screen.size() != full.size() || full.isNull()) return RedrawComparison{};
    result.pixels += full.width() * full.height();
    for (int y = 0; y < full.height(); ++y) {
      for (int x = 0; x < full.width(); ++x) {
        if (screen.pixel(x, y) == full.pixel(x, y)) continue;
        // Only the first difference sets the row, counted from the list's top. With the list at
        // 58, the part at 60 and y at 5, the row is 7. The viewport is scanned before the scroll
        // bar, so its difference wins even if the bar has one higher up.
        if (result.differing++ == 0) result.firstDifferingRow = at.y() - listTop + y;
      }
    }
  }
  return result;
}

// Counts the window's title changes, as the window system gets them.
struct TitleWatch::Impl : QObject {
  // The QPointer turns null when the widget is destroyed, so the watch may outlive its window and
  // the destructor then has nothing to remove.
  QPointer<QWidget> window;
  int changes = 0;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::WindowTitleChange) ++changes;
    // Returning false passes the event on, so watching changes nothing for the window.
    return false;
  }
};

TitleWatch::TitleWatch(Window window) : impl_(new Impl) {
  impl_->window = WidgetOf(window);
  if (impl_->window != nullptr) impl_->window->installEventFilter(impl_.get());
}

TitleWatch::~TitleWatch() {
  if (impl_->window != nullptr) impl_->window->removeEventFilter(impl_.get());
}

int TitleWatch::titlesSet() const { return impl_->changes; }

namespace {

// The area a control's pixels come from, in its window's coordinates: the
// rows' area of a list, the whole of any other control or the window's.
QRect AreaOf(Window window, int id) {
  QWidget* top = WidgetOf(window);
  QWidget* w = Target(window, id);
  if (ListBoxView* list = id != kTheWindow ? ListOf(window, id) : nullptr) w = list->viewport();
  if (top == nullptr || w == nullptr) return {};
  return QRect(w->mapTo(top, QPoint(0, 0)), w->size());
}

// What the window's backing store holds: what its paints left on screen.
Pixels ReadPixels(Window window, int id) {
  Pixels pixels;
  QWidget* top = WidgetOf(window);
  const QRect area = AreaOf(window, id);
  // An unknown control, an empty area or a window without a screen gives empty pixels, not an
  // error.
  if (top == nullptr || area.isEmpty() || top->screen() == nullptr) return pixels;
  const QImage image = top->screen()
                           ->grabWindow(top->winId(), area.x(), area.y(), area.width(), area.height())
                           .toImage()
                           .convertToFormat(QImage::Format_RGB32);
  if (image.isNull()) return pixels;
  pixels.width = image.width();
  pixels.height = image.height();
  pixels.rgb.reserve(static_cast<std::size_t>(pixels.width) * pixels.height);
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    // The mask drops the alpha byte and leaves red, green and blue as 0xRRGGBB.
    for (int x = 0; x < image.width(); ++x) pixels.rgb.push_back(line[x] & 0xFFFFFF);
  }
  return pixels;
}

}  // namespace

Pixels ShownPixels(Window window, int id) { return ReadPixels(window, id); }

Pixels RepaintedPixels(Window window, int id) {
  // repaint() draws before it returns, where update() would only queue a paint and the old pixels
  // would be read. Pixels that differ from those of ShownPixels were stale on screen.
  if (QWidget* top = WidgetOf(window)) top->repaint();
  return ReadPixels(window, id);
}

std::u16string ClipboardText() { return FromQString(QGuiApplication::clipboard()->text()); }

// This back end sets no limit of its own on a row's height, so the largest int stands for none.
int ListRowHeightLimit() { return std::numeric_limits<int>::max(); }

int LineHeight(const Font& font) { return QFontMetrics(QFontOf(font)).lineSpacing(); }

int TextWidth(const Font& font, const std::u16string& text) {
  return QFontMetrics(QFontOf(font)).horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
}

void RunEvents(int ms) {
  QApplication::processEvents();
  if (ms > 0) QTest::qWait(ms);
  // The second pass serves what the first pass or the wait has posted.
  QApplication::processEvents();
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is tested before the clock, so one that already holds returns true without
  // serving an event, even with a time-out of 0.
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The short wait lets worker threads get on, instead of spinning here while no events are
    // pending.
    QTest::qWait(1);
  }
  return true;
}

// The function runs once control is back in an event loop, which may be the nested loop of a modal
// dialog opened after this call.
void RunSoon(std::function<void()> fn) { QTimer::singleShot(0, std::move(fn)); }

namespace {

// Both functions are shared, so the polls all use the same objects with whatever state they keep.
// The started timer is copied with its starting point, so the time-out counts from RunWhen and not
// from the last poll.
void PollUntil(std::shared_ptr<std::function<bool()>> ready, std::shared_ptr<std::function<void(bool)>> fn,
               QElapsedTimer started, int timeoutMs) {
  if ((*ready)()) return (*fn)(true);
  if (started.elapsed() > timeoutMs) return (*fn)(false);
  // Each poll arms only the next one, so none is pending while fn runs, even if fn serves events
  // itself. The calls above return without arming another, so fn is called just once.
  QTimer::singleShot(5, [=] { PollUntil(ready, fn, started, timeoutMs); });
}

}  // namespace

void RunWhen(std::function<bool()> ready, std::function<void(bool)> fn, int timeoutMs) {
  QElapsedTimer started;
  started.start();
  auto r = std::make_shared<std::function<bool()>>(std::move(ready));
  auto f = std::make_shared<std::function<void(bool)>>(std::move(fn));
  // Even the first test waits for the event loop. A caller can thus set this up and then make the
  // click that opens a modal dialog, as WithSettings does, and fn runs inside that dialog's loop.
  QTimer::singleShot(0, [=] { PollUntil(r, f, started, timeoutMs); });
}

struct Timer::Impl {
  QTimer timer;
  std::function<void()> fn;
};

Timer::Timer() : impl_(new Impl) {
  // The lambda holds the Impl and not the Timer. The connection ends with the QTimer, which is a
  // member of that same Impl, so the pointer cannot outlast it.
  QObject::connect(&impl_->timer, &QTimer::timeout, [impl = impl_.get()] {
    if (impl->fn) impl->fn();
  });
}

Timer::~Timer() { Stop(); }

void Timer::Start(int ms, std::function<void()> fn, bool repeat) {
  // Starting again replaces the function and restarts the interval, so one Timer has at most one
  // function waiting.
  impl_->fn = std::move(fn);
  impl_->timer.setSingleShot(!repeat);
  impl_->timer.start(ms);
}

void Timer::Stop() { impl_->timer.stop(); }

}  // namespace tolvesk::gui
