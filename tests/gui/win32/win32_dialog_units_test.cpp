// Dialogs on Win32 come from our in-memory templates through the platform's
// dialog manager: controls sit where the template's dialog units put them,
// turned into pixels by the platform (MapDialogRect) from the template's
// font, which pixel sizes differ between machines, so the test asks.
#include "platform/win32/win32_platform.h"

#include <gtest/gtest.h>

#include "platform/dialog.h"
#include "tests/gui/driver/window_driver.h"

namespace tolvesk {
namespace {

TEST(Win32DialogUnitsTest, ControlsArePlacedFromTheTemplatesDialogUnits) {
  DialogTemplate tpl{900, 100, 50, u"units", u"MS UI Gothic", 12, kDialogCaption,
                     {{7, ControlKind::PushButton, 8, 16, 40, 12, u"OK", kStyleTabStop},
                      {8, ControlKind::Edit, 2, 30, 90, 14, u"text", kStyleReadOnly}}};
  Dialog dialog(tpl);
  ASSERT_TRUE(dialog.Create());
  const gui::Window window = gui::WindowOf(dialog);
  struct Item {
    int id;
    RECT units;
  };
  for (const Item& item : {Item{7, RECT{8, 16, 48, 28}}, Item{8, RECT{2, 30, 92, 44}}}) {
    SCOPED_TRACE(item.id);
    RECT pixels = item.units;
    ASSERT_TRUE(::MapDialogRect(DialogHwnd(dialog), &pixels));
    EXPECT_EQ(gui::ControlRect(window, item.id), (Rect{pixels.left, pixels.top, pixels.right, pixels.bottom}));
  }
  RECT client{0, 0, 100, 50};
  ASSERT_TRUE(::MapDialogRect(DialogHwnd(dialog), &client));
  EXPECT_EQ(gui::ClientRect(window), (Rect{0, 0, client.right, client.bottom}));
  EXPECT_EQ(gui::ControlText(window, 7), u"OK");
  EXPECT_EQ(gui::ControlText(window, 8), u"text");
  EXPECT_TRUE(gui::IsReadOnly(window, 8));
  EXPECT_EQ(dialog.DialogFont().lfHeight, -MulDiv(12, ScreenLogPixelsY(), 72));
  dialog.EndDialog(IDCANCEL);
}

}  // namespace
}  // namespace tolvesk
