#include "settings/settings_button.h"

#include <cstdint>
#include <limits>
#include <mutex>

#include "state/app_state.h"
#include "state/main_window_ops.h"
#include "platform/win_types.h"
#include "settings/config_file.h"

namespace tolvesk {

std::int32_t ItemHeight(std::int32_t lfHeight, int dpi) {
  // In 64 bits: the stored height is taken as it is, and the magnitude of
  // the most negative int32 does not fit in one.
  const std::int64_t magnitude = lfHeight < 0 ? -static_cast<std::int64_t>(lfHeight) : lfHeight;
  const auto height = static_cast<std::int32_t>(
      magnitude > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max() : magnitude);
  return MulDiv(height, dpi, 72);
}

void HandleSettingsButton(AppState& app, MainWindowOps& window, SettingsButtonHost& host,
                          const std::string& configPath) {
  // The chooser starts from the normal font: the font pair left strike-out
  // in listFont, and the list's own font is normalFont.
  const LOGFONTW listFontNow = window.NormalFontDescription();
  {
    std::lock_guard<std::mutex> lock(app.access);
    app.settings.listFont = listFontNow;
  }

  bool reverseBefore = false;
  {
    std::lock_guard<std::mutex> lock(app.access);
    reverseBefore = app.settings.reverseOrder;
  }

  host.RunSettingsDialog();

  // Every row starts again from the (possibly new) font's height; the next
  // draws fit each row to its comment.
  const std::int32_t itemHeight = ItemHeight(app.settings.listFont.lfHeight, host.VerticalDpi());
  for (int row = 0; row < window.RowCount(); ++row) window.SetRowHeight(row, itemHeight & 0xFFFF);

  {
    std::lock_guard<std::mutex> lock(app.access);
    app.main.configDirty = true;
  }
  // A save that cannot write leaves configDirty set, so the close tries again.
  SaveConfig(app, window, configPath);

  // RelayThread adds no row while the selection is mirrored.
  app.store.uiBusy.store(true);
  host.TakeStatusText();

  // When the order changed, every row shows its mirror row's comment, so
  // the mirror keeps the same comment selected (and the newest, followed
  // before, is followed still: it is the first row now instead of the
  // last). When it did not, the selection already is on its comment and
  // stays, the view with it. Without a selection there is nothing to
  // mirror: row count - (-1) - 1 is no row of the list, and the copy action
  // would then act on a comment nobody selected.
  const int count = window.RowCount();
  bool mirror = false;
  int selected = -1;
  {
    std::lock_guard<std::mutex> lock(app.access);
    mirror = app.settings.reverseOrder != reverseBefore && app.store.selectedRow >= 0;
    if (mirror) app.store.selectedRow = count - app.store.selectedRow - 1;
    selected = app.store.selectedRow;
  }
  if (mirror) window.SetSelection(selected);

  window.ShowStatus();
  window.Refresh();
  app.store.uiBusy.store(false);
}

}  // namespace tolvesk
