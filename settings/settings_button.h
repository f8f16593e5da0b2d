// The main dialog's settings button: open the settings dialog on the normal
// font, then, however it was closed, give every row the new font's height,
// save, and mirror the selection when the row order changed.
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

struct AppState;
class MainWindowOps;

// What the button needs of the main dialog beyond MainWindowOps.
class SettingsButtonHost {
 public:
  virtual ~SettingsButtonHost() = default;
  // Runs the settings dialog modally; how it ended does not matter.
  virtual void RunSettingsDialog() = 0;
  // LOGPIXELSY of the main window's client area.
  virtual int VerticalDpi() = 0;
  // The main dialog's exchange in the saving direction: the status field's
  // text back into statusText.
  virtual void TakeStatusText() = 0;
};

// The height a row of the list font starts with, a new row's until it is
// first drawn and every row's after the settings are applied: |lfHeight|
// points at the screen's vertical resolution, rounded to the nearest pixel.
std::int32_t ItemHeight(std::int32_t lfHeight, int dpi);

// The whole handler, on the user-interface thread.
void HandleSettingsButton(AppState& app, MainWindowOps& window, SettingsButtonHost& host,
                          const std::string& configPath);

}  // namespace tolvesk
