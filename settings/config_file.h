// "tolvesk2.cfg": settings, window size and position and the restriction
// list in one little-endian binary file. The layout is a compatibility
// promise: files users keep must load unchanged, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace tolvesk {

struct AppState;
class ConfigWindow;
class MainWindowOps;

inline constexpr const char* kConfigFileName = "tolvesk2.cfg";

// A string record holds at most 1024 bytes of text: 511 UTF-16 units and the
// terminating zero unit. The writer cuts longer strings to fit; the reader
// takes a longer length field for a record cut short.
inline constexpr std::size_t kConfigRecordBytes = 1024;
inline constexpr std::size_t kConfigRecordUnits = kConfigRecordBytes / 2 - 1;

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
// the window and show one message box. Returns the load status; anything but
// a plain file (a FIFO, a device) is read as a file that cannot be opened.
int LoadConfig(AppState& app, ConfigWindow& window, const std::string& path = kConfigFileName);

// Everything LoadConfig does with a file that opened and held these bytes.
// Kept apart from the file so the parser can be driven without one.
int LoadConfigFromBytes(AppState& app, ConfigWindow& window, const std::uint8_t* data, std::size_t size);

// The values of a start without a usable file: colours, an empty list, the
// dialog's own font at height 30, the three prefixes and 800 x 200. The two
// flags are no part of them.
void ApplyConfigDefaults(AppState& app, ConfigWindow& window);

// Rewrites the whole file from the current values; on the user-interface
// thread only. The new file replaces the old one in a single step, so a
// failure anywhere leaves the old file as it was; where the folder takes no
// new file, the file is written in place. A symbolic link at `path` stays:
// the file it names is replaced. Temporary files an interrupted save left
// are cleared away first. False when nothing was saved (configDirty then
// stays as it was and nothing is shown).
bool SaveConfig(AppState& app, MainWindowOps& window, const std::string& path = kConfigFileName);

// The bytes of the whole file from the current values, with listFont as it
// stands and the given outer window rectangle. The caller holds
// AppState::access when RelayThread is running.
std::vector<std::uint8_t> EncodeConfig(const AppState& app, const Rect& windowRect);

}  // namespace tolvesk
