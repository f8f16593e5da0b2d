// Driving the real modal windows of the program from a test: a box, a
// chooser or the settings dialog runs its own event loop, so the test acts
// on it from a timer while that loop runs. Input meant to look like the
// user's goes through the window system (QTest on the QWindow), where the
// toolkit applies modality, rather than straight to a widget.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

#include "platform/qt/qt_platform.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {

// The modal window now open, when it is of type T.
template <typename T>
T* OpenModal() {
  return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Runs `open`, which returns only when a modal window of type T has closed;
// `inside` runs with that window once it is open. `inside` must close it
// (or leave it to `open`). False when no such window was seen.
template <typename T>
bool WhileModal(const std::function<void()>& open, const std::function<void(T*)>& inside) {
  bool seen = false;
  QTimer::singleShot(0, [&] {
    if (!WaitFor([] { return OpenModal<T>() != nullptr && OpenModal<T>()->isVisible(); })) return;
    seen = true;
    inside(OpenModal<T>());
  });
  open();
  return seen;
}

// Presses OK in a dialog with a standard button box, as a click would.
inline void PressOk(QDialog* dialog) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  QPushButton* ok = buttons != nullptr ? buttons->button(QDialogButtonBox::Ok) : nullptr;
  if (ok != nullptr) ok->click();
  else dialog->accept();
}

// A key pressed and released at the window, as the window system delivers it.
inline void KeyToWindow(QWidget* topLevel, Qt::Key key) {
  QWindow* window = topLevel->windowHandle();
  if (window != nullptr) QTest::keyClick(window, key);
}

// A left click at a point of a widget, as the window system delivers it to
// the widget's window.
inline void ClickThroughWindow(QWidget* widget, QPoint at) {
  QWidget* top = widget->window();
  QWindow* window = top->windowHandle();
  if (window != nullptr) QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, at));
}

// The main dialog fixture with the Qt widgets behind the main window, for
// the checks that only the Qt back end can make.
class QtMainDialogFixture : public MainDialogFixture {
 protected:
  DialogWindow* Window() { return dialog_->data()->window; }
  ListBoxView* List() { return dialog_->ControlById(IDC_COMMENT_LIST)->list; }
  QWidget* Widget(int id) { return dialog_->ControlById(id)->widget; }
};

}  // namespace tolvesk
