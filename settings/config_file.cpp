// The file side of the configuration: reading "tolvesk2.cfg" whole and
// replacing it whole. Parsing and encoding live in config_reader.cpp and
// config_writer.cpp.
#include "settings/config_file.h"

#include <cstdio>
#include <mutex>

#include "state/app_state.h"
#include "state/main_window_ops.h"
#include "platform/replace_file.h"

namespace tolvesk {
namespace {

// Far more than the longest file the fields can make (255 entries of two
// full records each and three full prefixes come to about 528 KB). Bytes
// beyond the fields are ignored anyway, so a huge file is never read whole.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// False when the file cannot be opened or read; `bytes` then holds nothing.
// A FIFO, a device or a folder in the file's place counts as a file that
// cannot be read: opening a FIFO would wait for a writer for ever.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  std::FILE* f = OpenPlainFileForReading(path);
  if (f == nullptr) return false;
  bytes.resize(kMaxConfigBytes);
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    bytes.clear();
    return false;
  }
  bytes.resize(got);
  return true;
}

}  // namespace

int LoadConfig(AppState& app, ConfigWindow& window, const std::string& path) {
  app.main.configDirty = false;
  std::vector<std::uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) {
    ApplyConfigDefaults(app, window);
    return kLoadNoFile;
  }
  return LoadConfigFromBytes(app, window, bytes.data(), bytes.size());
}

bool SaveConfig(AppState& app, MainWindowOps& window, const std::string& path) {
  // Window calls first: the exclusive access is never held across them.
  const Rect rect = window.WindowRect();
  const LOGFONTW normalFont = window.NormalFontDescription();

  // A link keeps working: the file it names is the one replaced, and the
  // temporary file is made beside that one. A link to a device or a FIFO
  // is left alone, and the save fails with nothing written.
  std::string target;
  if (!ResolveSaveTarget(path, target)) return false;
  RemoveLeftoverReplacements(target);
  FileReplacement replacement(target);
  {
    std::lock_guard<std::mutex> lock(app.access);
    // The stored font is always the normal one; listFont carries the
    // strike-out of the font pair until it is replaced here.
    app.settings.listFont = normalFont;
    const std::vector<std::uint8_t> bytes = EncodeConfig(app, rect);
    // A folder that takes no new file may still let the file itself be
    // written: then it is written in place.
    const bool saved = replacement.IsOpen() ? replacement.Commit(bytes.data(), bytes.size())
                                            : WriteFileInPlace(target, bytes.data(), bytes.size());
    // Held until configDirty is cleared, so that a change RelayThread makes
    // meanwhile either reaches this file or keeps configDirty set.
    if (!saved) return false;
    app.main.configDirty = false;
  }
  window.ShowStatus();
  window.Refresh();
  return true;
}

}  // namespace tolvesk
