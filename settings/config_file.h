// "tolvesk2.cfg": settings, window size and position and the restriction
// list in one little-endian binary file. The layout is a compatibility
// promise: files users keep must load unchanged, byte for byte.
#pragma once

#include <string>

namespace tolvesk {

struct AppState;
class MainWindowOps;

inline constexpr const char* kConfigFileName = "tolvesk2.cfg";

// Load status codes.
enum : int {
  kLoadNoFile = 1,
  kLoadValid = 0,
  kLoadShortCount = -1,
  kLoadShortName = -2,
  kLoadShortComment = -3,
  kLoadShortSystemPrefix = -5,
  kLoadShortHandlePrefix = -6,
  kLoadShortAnonymousPrefix = -7,
};

// Runs once before RelayThread exists. Fills the settings, the window size
// and the restriction list from the file or applies the defaults; may move
// the window and show one message box. Returns the load status.
int LoadConfig(AppState& app, MainWindowOps& window, const std::string& path = kConfigFileName);

// Rewrites the whole file from the current values; on the user-interface
// thread only. False when nothing was replaced (configDirty then stays).
bool SaveConfig(AppState& app, MainWindowOps& window, const std::string& path = kConfigFileName);

}  // namespace tolvesk
