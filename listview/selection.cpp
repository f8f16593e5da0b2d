/*
 * Keeps the list's selection and the store's selectedRow in step, whichever of them changed first,
 * then updates the button, status line and rows.
 */
#include "listview/selection.h"

#include <mutex>

#include "state/app_state.h"
#include "state/main_window_ops.h"

namespace tolvesk {

namespace {

bool ReverseOrder(AppState& app) {
  std::lock_guard<std::mutex> lock(app.access);
  return app.settings.reverseOrder;
}

// Clears uiBusy however the handler leaves.
struct BusyScope {
  explicit BusyScope(AppState& app) : app_(app) { app_.store.uiBusy.store(true); }
  ~BusyScope() { app_.store.uiBusy.store(false); }
  AppState& app_;
};

}  // namespace

void OnLatestButton(AppState& app, MainWindowOps& window) {
  BusyScope busy(app);
  // ReverseOrder locks access itself and the mutex is not recursive, so this must finish before
  // the block below.
  const int row = ReverseOrder(app) ? 0 : window.RowCount() - 1;
  {
    std::lock_guard<std::mutex> lock(app.access);
    app.store.selectedRow = row;
  }
  window.SetSelection(row);
  window.EnableLatestButton(false);
  window.ShowStatus();
  window.Refresh();
}

void OnSelectionChange(AppState& app, MainWindowOps& window) {
  const int selected = window.CurrentSelection();
  const bool reverse = ReverseOrder(app);
  // With 5 rows this is 4, or 0 in reverse; an empty list in normal order gives -1, matching no
  // selection.
  const int newest = reverse ? 0 : window.RowCount() - 1;
  {
    std::lock_guard<std::mutex> lock(app.access);
    app.store.selectedRow = selected;
  }
  window.EnableLatestButton(selected != newest);
  window.ShowStatus();
  window.Refresh();
}

}  // namespace tolvesk
