#include "app/relay_app.h"

#include "platform/message_box.h"
#include "platform/socket.h"
#include "resources/strings.h"

namespace tolvesk {

RelayApp::RelayApp(MainDialogOptions options) : options_(std::move(options)) {
  socketStartup = [] {
    SocketLibraryStartup(1, 1);
    return true;
  };
}

bool RelayApp::InitInstance(AppState& app) {
  if (!socketStartup()) {
    ShowMessageBox(kSocketInitFailedText, kProgramCaption);
    return false;
  }
  // The window lives until the process ends: RelayThread may still be in
  // the middle of a comment, so it is never destroyed under the thread.
  auto* dialog = new MainDialog(app, options_);
  dialog->DoModal();
  dialog->FinishChannel();
  return false;
}

}  // namespace tolvesk
