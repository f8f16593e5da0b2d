// Every text of the templates shows whole in its control on the platform's
// own dialogs, with the faces the dialogs get (IPAPGothic under Wine, for
// the templates' Japanese faces): measured in the control's own font
// against the room the control leaves its text.
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/dialog.h"
#include "platform/text.h"
#include "resources/settings_dialog_template.h"
#include "resources/speech_dialog_template.h"
#include "resources/templates.h"

namespace tolvesk {
namespace {

SIZE TextExtent(HWND control, const std::u16string& text) {
  HDC dc = ::GetDC(control);
  HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{};
  ::GetTextExtentPoint32W(dc, Wide(text), static_cast<int>(text.size()), &size);
  ::SelectObject(dc, old);
  ::ReleaseDC(control, dc);
  return size;
}

TEST(Win32DialogTextFitTest, EveryTextOfTheTemplatesShowsWholeInItsControl) {
  struct Case {
    const char* name;
    const DialogTemplate* tpl;
  };
  for (const Case c : {Case{"settings", &SettingsDialogTemplate()}, Case{"speech", &SpeechDialogTemplate()},
                       Case{"main", &MainDialogTemplate()}}) {
    SCOPED_TRACE(c.name);
    Dialog dialog(*c.tpl);
    ASSERT_TRUE(dialog.Create());
    HWND window = DialogHwnd(dialog);
    int measured = 0;
    for (HWND h = ::GetWindow(window, GW_CHILD); h != nullptr; h = ::GetWindow(h, GW_HWNDNEXT)) {
      const std::u16string text = WindowTextOf(h);
      wchar_t cls[32] = {};
      ::GetClassNameW(h, cls, 32);
      const std::wstring kind = cls;
      if (text.empty() || kind == L"Edit" || kind == L"ComboBox" || kind == L"ListBox") continue;
      SCOPED_TRACE(Utf16ToUtf8(text));
      RECT r{};
      ::GetClientRect(h, &r);
      const LONG_PTR style = ::GetWindowLongPtrW(h, GWL_STYLE);
      const SIZE extent = TextExtent(h, text);
      LONG room = r.right;
      if (kind == L"Button") {
        const LONG_PTR type = style & BS_TYPEMASK;
        if (type == BS_AUTOCHECKBOX || type == BS_CHECKBOX) room -= ::GetSystemMetrics(SM_CXMENUCHECK) + 4;
        else if (type == BS_GROUPBOX) room -= 16;
        else room -= 6;  // the push button's edges
      }
      EXPECT_LE(extent.cx, room) << "text " << extent.cx << " room " << room;
      EXPECT_LE(extent.cy, r.bottom);
      ++measured;
    }
    EXPECT_GT(measured, 0);
    dialog.EndDialog(IDCANCEL);
  }
}

}  // namespace
}  // namespace tolvesk
