// The two handlers that move selectedRow on the user's behalf: the
// latest-comment button "最新発言" and the list's selection change. Both run
// on the user-interface thread, with `window` called directly.
#pragma once

namespace tolvesk {

struct AppState;
class MainWindowOps;

// Selects the newest row (row 0 in reverse order, the last row otherwise),
// with uiBusy set throughout, and disables the button.
void OnLatestButton(AppState& app, MainWindowOps& window);

// Takes the list's selection into selectedRow; the button is enabled unless
// the selection is on the newest row.
void OnSelectionChange(AppState& app, MainWindowOps& window);

}  // namespace tolvesk
