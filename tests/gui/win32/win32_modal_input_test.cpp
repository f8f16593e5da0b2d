// While a window of ours is open over the main window (the settings
// dialog, a message box, a chooser), the main window takes no input. On
// Windows that is the modal run disabling it: the window system gives a
// disabled window neither mouse nor keyboard input. Once the window has
// closed, the main window takes input again.
#include <functional>
#include <string>

#include "platform/choosers.h"
#include "platform/message_box.h"
#include "platform/win32/win32_platform.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

class Win32ModalInputTest : public MainDialogFixture {
 protected:
  // Runs `open` (which returns once its modal window has closed); while the
  // window is open, looks at the main window and answers with `answer`.
  void WhileOpen(const std::function<bool()>& shown, const std::function<gui::Window()>& modal,
                 const std::function<void()>& open, int answer) {
    bool seen = false;
    gui::RunWhen(shown, [&](bool ok) {
      if (!ok) return;
      seen = true;
      mainEnabledMeanwhile_ = ::IsWindowEnabled(DialogHwnd(*dialog_)) != FALSE;
      // What a user would press at the main window, as the window system
      // would deliver it.
      gui::PressKey(Win(), IDC_COMMENT_LIST, gui::Key::Escape);
      endedMeanwhile_ = dialog_->IsEnded();
      const gui::Window w = modal();
      if (answer == IDCANCEL && gui::Title(w) == u"設定") {
        gui::PressKey(w, gui::kTheWindow, gui::Key::Escape);
      } else {
        gui::Answer(w, answer);
      }
    });
    open();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(mainEnabledMeanwhile_);
    EXPECT_FALSE(endedMeanwhile_);
    EXPECT_TRUE(::IsWindowEnabled(DialogHwnd(*dialog_)));
    EXPECT_FALSE(dialog_->IsEnded());
  }

  bool mainEnabledMeanwhile_ = true;
  bool endedMeanwhile_ = true;
};

TEST_F(Win32ModalInputTest, TheSettingsDialogHoldsTheMainWindowsInput) {
  Open();
  WhileOpen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [] { return gui::WindowTitled(u"設定"); },
            [&] { gui::Click(Win(), IDC_SETTINGS_BUTTON); }, IDCANCEL);
}

TEST_F(Win32ModalInputTest, AMessageBoxHoldsTheMainWindowsInput) {
  Open();
  SetMessageBoxSeam({});
  WhileOpen([] { return static_cast<bool>(gui::ModalWindow()); }, [] { return gui::ModalWindow(); },
            [&] { dialog_->MessageBox(u"最終発言", u"クリップボード"); }, IDOK);
}

TEST_F(Win32ModalInputTest, TheFontChooserHoldsTheMainWindowsInput) {
  Open();
  ScreenFontChooser chooser;
  LOGFONTW font = app_->settings.listFont;
  WhileOpen([] { return static_cast<bool>(gui::ModalWindow()); }, [] { return gui::ModalWindow(); },
            [&] { chooser.Choose(font); }, IDCANCEL);
}

TEST_F(Win32ModalInputTest, TheColourChooserHoldsTheMainWindowsInput) {
  Open();
  PlainColorChooser chooser;
  COLORREF color = app_->settings.textColor;
  WhileOpen([] { return static_cast<bool>(gui::ModalWindow()); }, [] { return gui::ModalWindow(); },
            [&] { chooser.Choose(color); }, IDCANCEL);
}

}  // namespace
}  // namespace tolvesk
