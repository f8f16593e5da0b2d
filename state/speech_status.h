// The status line while the speech server comes and goes: a request that
// fails puts "棒読みちゃんが起動していません。" in place of the relay's
// connection status, and the first request that goes through again puts
// that status back. Texts of other events (a row action's notice, a repeat
// notice) are left as they are.
#pragma once

namespace tolvesk {

struct AppState;
struct MainWindowState;
class MainWindowOps;

inline constexpr char16_t kSpeechOfflineStatus[] = u"棒読みちゃんが起動していません。";

// Under the access: statusText after a request with this outcome. True when
// it changed, so that the caller shows it.
bool FollowSpeechOutcome(MainWindowState& main, bool online);

// After a request, on the thread that made it and with the window that
// thread uses; takes the access itself, so it must not be held. Shows the
// status line only when its text changed.
void ShowSpeechOutcome(AppState& app, MainWindowOps& window, bool online);

}  // namespace tolvesk
