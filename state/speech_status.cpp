#include "state/speech_status.h"

#include <mutex>

#include "state/app_state.h"
#include "state/main_window_ops.h"

namespace tolvesk {

bool FollowSpeechOutcome(MainWindowState& main, bool online) {
  if (online) {
    if (main.statusText != kSpeechOfflineStatus) return false;
    main.statusText = main.connectionStatus;
    return true;
  }
  // Before the relay has shown anything there is no status to stand in for.
  if (main.connectionStatus.empty() || main.statusText != main.connectionStatus) return false;
  main.statusText = kSpeechOfflineStatus;
  return true;
}

void ShowSpeechOutcome(AppState& app, MainWindowOps& window, bool online) {
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(app.access);
    changed = FollowSpeechOutcome(app.main, online);
  }
  if (changed) window.ShowStatus();
}

}  // namespace tolvesk
