// Replacing a file whole without ever leaving a half-written one: the new
// bytes go to a temporary file in the same folder, are flushed to the disk,
// and then take the old file's place in one rename.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvesk {

// A temporary file beside `target`, created new; removed again on
// destruction unless Commit has moved it into place.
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

}  // namespace tolvesk
