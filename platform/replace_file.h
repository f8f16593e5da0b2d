// Replacing a file whole without ever leaving a half-written one: the new
// bytes go to a temporary file in the same folder, are flushed to the disk,
// and then take the old file's place in one rename. Where the folder takes no
// new file but the file itself may be written, the bytes are written in
// place instead. Also the other file-system sides of the settings file:
// following a symbolic link to the file it names, clearing away temporary
// files an interrupted save left, and opening a file for reading only when
// it is a plain file (a FIFO or a device would block or never end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace tolvesk {

// A temporary file beside `target`, created new; removed again on
// destruction unless Commit has moved it into place. Its name is the
// target's name, the process id, a counter and ".tmp". Where a plain file
// is to be replaced, the new one gets its permission bits (and its owner
// and group where the process may give them) before anything is written.
class FileReplacement {
 public:
  explicit FileReplacement(const std::string& target);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // False when no temporary file could be created (no folder, no rights).
  bool IsOpen() const { return fd_ >= 0; }

  // Writes all bytes, flushes them to the disk, closes the file and renames
  // it over the target. False on any failure; the target is then untouched.
  bool Commit(const std::uint8_t* data, std::size_t size);

  const std::string& TemporaryPath() const { return tempPath_; }

 private:
  void Discard();

  std::string target_;
  std::string tempPath_;
  int fd_ = -1;
};

// Writes the whole file in place, for a folder that takes no temporary file:
// room for the new bytes is made first, so a full disk fails before the old
// bytes change; then all bytes from the start, the length cut to them, and a
// flush to the disk. On a failure after that the old bytes are written back
// as far as the file lets them. Only a plain file is written (never a FIFO
// or a device, which would block or swallow the bytes). False on failure.
bool WriteFileInPlace(const std::string& path, const std::uint8_t* data, std::size_t size);

// The file a symbolic link at `path` names, followed to its end (relative
// links from the link's own folder); `path` itself when it is no link, or
// when the links go round in circles.
std::string ResolveFileLink(const std::string& path);

// The file a save through `path` replaces: the end of its chain of links,
// as ResolveFileLink gives it. False when `path` is a link and what the
// chain ends at exists but is no plain file (a device, a FIFO, a folder): a
// file must never be put in that one's place (a link to /dev/null would
// replace /dev/null itself), so the save fails as one that cannot write.
bool ResolveSaveTarget(const std::string& path, std::string& target);

// Removes the temporary files of FileReplacement's naming beside `target`
// that an earlier run left behind when it ended during a save: plain files
// only, and none of a program that is still running (it may be saving).
// Nothing else in the folder is touched.
void RemoveLeftoverReplacements(const std::string& target);

// Opens a plain file for reading in binary mode, without blocking on what
// is not one; nullptr when it cannot be opened or is a FIFO, a device, a
// folder or anything else but a plain file.
std::FILE* OpenPlainFileForReading(const std::string& path);

}  // namespace tolvesk
