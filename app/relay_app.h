// The application: socket layer start-up, then the main window, modally.
#pragma once

#include <functional>

#include "app/main_dialog.h"

namespace tolvesk {

struct AppState;

class RelayApp {
 public:
  explicit RelayApp(MainDialogOptions options = {});

  // Runs the whole application; returns false, so that the process ends as
  // soon as the main window has ended (the caller ends it at once).
  bool InitInstance(AppState& app);

  // The socket layer's start-up; false when it failed. Replaceable for tests.
  std::function<bool()> socketStartup;

 private:
  MainDialogOptions options_;
};

}  // namespace tolvesk
