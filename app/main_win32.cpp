// The program's entry on Windows: the common controls, then the application
// object. The process ends as soon as the main window has ended, without
// waiting for RelayThread; the window has saved what needed saving by then.
#include <memory>

#include "app/main_dialog.h"
#include "app/relay_app.h"
#include "state/app_state.h"

#include "platform/win32/win32_platform.h"
#include <commctrl.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The manifest asks for version 6 of the common controls; they draw the
  // buttons, edit fields and list in the look of the running Windows.
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);

  auto state = std::make_unique<tolvesk::AppState>();
  tolvesk::RelayApp app;
  app.InitInstance(*state);
  tolvesk::EndProcessNow(0);
}
