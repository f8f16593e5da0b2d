#include "settings/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvesk {
namespace {

std::atomic<unsigned> tempCounter{0};

#ifdef _WIN32
int CurrentProcessId() { return _getpid(); }

int OpenNew(const std::string& path) {
  return _wopen(std::filesystem::path(path).wstring().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                _S_IREAD | _S_IWRITE);
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = size > 0x10000000 ? 0x10000000u : static_cast<unsigned>(size);
    const int n = _write(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FlushToDisk(int fd) { return _commit(fd) == 0; }
bool CloseFile(int fd) { return _close(fd) == 0; }

bool RenameOver(const std::string& from, const std::string& to) {
  return MoveFileExW(std::filesystem::path(from).wstring().c_str(), std::filesystem::path(to).wstring().c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void FlushFolder(const std::string&) {}  // MOVEFILE_WRITE_THROUGH has done it
#else
int CurrentProcessId() { return static_cast<int>(getpid()); }

int OpenNew(const std::string& path) {
  int fd;
  do {
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool FlushToDisk(int fd) { return fsync(fd) == 0; }
bool CloseFile(int fd) { return close(fd) == 0; }

bool RenameOver(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

// The rename itself lives in the folder; flushing it makes the new name
// survive a power cut. The file is already replaced, so a failure here
// changes nothing of the outcome.
void FlushFolder(const std::string& target) {
  std::filesystem::path folder = std::filesystem::path(target).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}
#endif

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : target_(target) {
  // A name of its own per attempt, so a leftover of an earlier crash or a
  // second program in the same folder never gets written into.
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tempPath_ = target + "." + std::to_string(CurrentProcessId()) + "." + std::to_string(tempCounter.fetch_add(1)) +
                ".tmp";
    fd_ = OpenNew(tempPath_);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) tempPath_.clear();
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
  if (fd_ >= 0) {
    CloseFile(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    std::error_code ignored;
    std::filesystem::remove(tempPath_, ignored);
    tempPath_.clear();
  }
}

bool FileReplacement::Commit(const std::uint8_t* data, std::size_t size) {
  if (fd_ < 0) return false;
  const bool written = WriteAll(fd_, data, size) && FlushToDisk(fd_);
  const bool closed = CloseFile(fd_);
  fd_ = -1;
  if (!written || !closed || !RenameOver(tempPath_, target_)) {
    Discard();
    return false;
  }
  tempPath_.clear();  // it is the target now
  FlushFolder(target_);
  return true;
}

}  // namespace tolvesk
