// While a dialog of ours is open over the main window (the settings dialog,
// a message box, a font chooser), the main window takes no input: Esc,
// Enter and clicks sent to it through the window system do nothing. Once
// the dialog has closed, the main window answers again.
#include <QFontDialog>
#include <QMessageBox>
#include <QPushButton>

#include <functional>
#include <mutex>
#include <string>

#include "platform/choosers.h"
#include "platform/message_box.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/qt/modal_support.h"

namespace tolvesk {
namespace {

QWidget* SettingsWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QStringLiteral("設定")) return w;
  }
  return nullptr;
}

class ModalInputTest : public QtMainDialogFixture {
 protected:
  void OpenWithRows() {
    Open();
    ASSERT_TRUE(WaitFor([&] { return dialog_->commentList().GetCurSel() == 0; }));
    {
      // Rows with a line of text each, so every row is a fair target.
      std::lock_guard<std::mutex> lock(app_->access);
      for (int i = 1; i < 10; ++i) app_->store.ringText[i] = u"comment";
    }
    for (int i = 0; i < 4; ++i) dialog_->AddRow();
    ASSERT_TRUE(WaitFor([&] { return List()->RowHeight(1) > 0 && Window()->isVisible(); }));
    // The keyboard is at the main window, on its list.
    Window()->activateWindow();
    List()->setFocus();
  }

  // Everything a user could send to the main window: a click on the
  // second row, the arrow key, Enter and Esc.
  void InputToMainWindow() {
    const int secondRowY = List()->RowHeight(0) + List()->RowHeight(1) / 2;
    QTest::mouseClick(Window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      List()->viewport()->mapTo(Window(), QPoint(5, secondRowY)));
    KeyToWindow(Window(), Qt::Key_Down);
    KeyToWindow(Window(), Qt::Key_Return);
    KeyToWindow(Window(), Qt::Key_Escape);
    QApplication::processEvents();
  }

  void ExpectMainWindowUntouched() {
    EXPECT_FALSE(dialog_->IsEnded());
    EXPECT_TRUE(Window()->isVisible());
    EXPECT_EQ(dialog_->commentList().GetCurSel(), 0);
    EXPECT_TRUE(endStatuses_.empty());
  }

  // After the dialog has closed, a click reaches the list again: the row
  // under it becomes the selection (the settings button may have moved the
  // selection and the view meanwhile).
  void ExpectMainWindowAnswersAgain() {
    ASSERT_FALSE(dialog_->IsEnded());
    const int top = List()->Top();
    const int row = dialog_->commentList().GetCurSel() == top ? top + 1 : top;
    int y = List()->RowHeight(row) / 2;  // the middle of the row
    for (int r = top; r < row; ++r) y += List()->RowHeight(r);
    QTest::mouseClick(Window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      List()->viewport()->mapTo(Window(), QPoint(5, y)));
    EXPECT_TRUE(WaitFor([&] { return dialog_->commentList().GetCurSel() == row; }));
  }
};

TEST_F(ModalInputTest, SettingsDialogHoldsTheMainWindowsInput) {
  OpenWithRows();
  bool seen = false;
  bool stillOpen = false;
  QTimer::singleShot(0, [&] {
    if (!WaitFor([] { return SettingsWindow() != nullptr; })) return;
    seen = true;
    InputToMainWindow();
    ExpectMainWindowUntouched();
    stillOpen = SettingsWindow() != nullptr;
    KeyToWindow(SettingsWindow(), Qt::Key_Escape);
  });
  auto* settingsButton = Widget(IDC_SETTINGS_BUTTON);
  QTest::mouseClick(Window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                    settingsButton->mapTo(Window(), settingsButton->rect().center()));
  ASSERT_TRUE(seen);
  EXPECT_TRUE(stillOpen);
  EXPECT_TRUE(WaitFor([] { return SettingsWindow() == nullptr; }));
  ExpectMainWindowAnswersAgain();
}

TEST_F(ModalInputTest, MessageBoxHoldsTheMainWindowsInput) {
  OpenWithRows();
  SetMessageBoxSeam({});
  const bool seen = WhileModal<QMessageBox>([&] { dialog_->MessageBox(u"text", u"クリップボード"); },
                                            [&](QMessageBox* box) {
                                              InputToMainWindow();
                                              ExpectMainWindowUntouched();
                                              EXPECT_TRUE(box->isVisible());
                                              PressOk(box);
                                            });
  ASSERT_TRUE(seen);
  ExpectMainWindowAnswersAgain();
}

TEST_F(ModalInputTest, FontChooserHoldsTheMainWindowsInput) {
  OpenWithRows();
  ScreenFontChooser chooser;
  LOGFONTW font = app_->settings.listFont;
  const bool seen = WhileModal<QFontDialog>([&] { chooser.Choose(font); },
                                            [&](QFontDialog* chooserWindow) {
                                              InputToMainWindow();
                                              ExpectMainWindowUntouched();
                                              EXPECT_TRUE(chooserWindow->isVisible());
                                              chooserWindow->reject();
                                            });
  ASSERT_TRUE(seen);
  ExpectMainWindowAnswersAgain();
}

}  // namespace
}  // namespace tolvesk
