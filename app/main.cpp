// The program's entry: the Qt application, then the application object.
// The process ends as soon as the main window has ended, without waiting
// for RelayThread; the window has saved what needed saving by then.
#include <QApplication>

#include <memory>

#include "state/app_state.h"
#include "app/main_dialog.h"
#include "app/relay_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  auto state = std::make_unique<tolvesk::AppState>();
  tolvesk::RelayApp app;
  app.InitInstance(*state);
  tolvesk::EndProcessNow(0);
}
