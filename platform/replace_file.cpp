#include "platform/replace_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

std::atomic<unsigned> tempCounter{0};
constexpr std::string_view kTempSuffix = ".tmp";

#ifdef _WIN32
int CurrentProcessId() { return _getpid(); }

std::wstring Wide(const std::string& path) { return fs::path(path).wstring(); }

// A file here has no permission bits beyond read-only, which the temporary
// file must not take (it is written next), and no owner of its own to keep:
// what protects it comes from its folder.
struct FileAccess {};
FileAccess AccessOf(const std::string&) { return {}; }
void GiveAccess(int, const FileAccess&) {}

int OpenNew(const std::string& path, const FileAccess&) {
  return _wopen(Wide(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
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
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void FlushFolder(const std::string&) {}  // MOVEFILE_WRITE_THROUGH has done it

bool IsDiskFile(int fd) {
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  return handle != INVALID_HANDLE_VALUE && GetFileType(handle) == FILE_TYPE_DISK;
}

// The in-place write's file operations: an open file of either platform.
int OpenExisting(const std::string& path, bool& canRead) {
  int fd = _wopen(Wide(path).c_str(), _O_RDWR | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  canRead = fd >= 0;
  if (fd < 0) fd = _wopen(Wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0 && !IsDiskFile(fd)) {
    _close(fd);
    return -1;
  }
  return fd;
}
long long FileLength(int fd) { return _filelengthi64(fd); }
bool SetLength(int fd, long long size) { return _chsize_s(fd, size) == 0; }
bool SeekStart(int fd) { return _lseeki64(fd, 0, SEEK_SET) == 0; }
bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const unsigned chunk = size > 0x10000000 ? 0x10000000u : static_cast<unsigned>(size);
    const int n = _read(fd, data, chunk);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
// Room for `size` bytes: growing the file allocates its space on the disk.
bool MakeRoom(int fd, long long oldSize, long long size) { return size <= oldSize || SetLength(fd, size); }

bool ProcessIsRunning(unsigned long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;  // exists, but not ours to open
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

std::string FollowLinks(const std::string& path) {
  const std::wstring wide = Wide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return path;
  // The system follows the whole chain when it opens the file.
  HANDLE file = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return path;  // a link to nothing: replaced as a file of its own
  std::wstring final(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  if (n >= final.size()) {
    final.resize(n + 1);
    n = GetFinalPathNameByHandleW(file, final.data(), static_cast<DWORD>(final.size()), VOLUME_NAME_DOS);
  }
  CloseHandle(file);
  if (n == 0 || n >= final.size()) return path;
  final.resize(n);
  // "\\?\C:\..." and "\\?\UNC\server\..." back to their ordinary forms.
  if (final.rfind(L"\\\\?\\UNC\\", 0) == 0) final = L"\\\\" + final.substr(8);
  else if (final.rfind(L"\\\\?\\", 0) == 0) final = final.substr(4);
  try {
    return fs::path(final).string();
  } catch (const std::exception&) {
    return path;  // a name our narrow paths cannot hold: the link itself is replaced
  }
}
#else
int CurrentProcessId() { return static_cast<int>(getpid()); }

// What the file being replaced lets others do and who owns it: the file
// that takes its place keeps both. A settings file of mode 600 holds the
// restriction list and must not come back readable by everyone.
struct FileAccess {
  bool known = false;  // a plain file is there to take them from
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

FileAccess AccessOf(const std::string& target) {
  struct stat st;
  FileAccess access;
  if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    access.known = true;
    access.mode = st.st_mode & 07777;
    access.owner = st.st_uid;
    access.group = st.st_gid;
  }
  return access;
}

// While the temporary file is still empty. The owner and group first, where
// this process may give them (root may give any, a user only a group of its
// own), as a change of owner can clear set-id bits; then the bits.
void GiveAccess(int fd, const FileAccess& access) {
  if (!access.known) return;
  struct stat st;
  if (fstat(fd, &st) == 0 && (st.st_uid != access.owner || st.st_gid != access.group)) {
    if (fchown(fd, access.owner, access.group) != 0 && st.st_gid != access.group) {
      [[maybe_unused]] const int ignored = fchown(fd, static_cast<uid_t>(-1), access.group);
    }
  }
  fchmod(fd, access.mode);  // should it fail, the file stays private (600)
}

// A file replacing an existing one is made private and given that one's
// bits before a byte is written; a first file gets the usual mode.
int OpenNew(const std::string& path, const FileAccess& access) {
  int fd;
  do {
    fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, access.known ? 0600 : 0666);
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
  fs::path folder = fs::path(target).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Opens without blocking (a FIFO without a writer would block the open for
// good), keeps only a plain file, then blocks again as files normally do.
int OpenPlain(const std::string& path, int mode) {
  int fd;
  do {
    fd = open(path.c_str(), mode | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenExisting(const std::string& path, bool& canRead) {
  int fd = OpenPlain(path, O_RDWR | O_CREAT);
  canRead = fd >= 0;
  if (fd < 0) fd = OpenPlain(path, O_WRONLY | O_CREAT);
  return fd;
}
long long FileLength(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}
bool SetLength(int fd, long long size) {
  int r;
  do {
    r = ftruncate(fd, static_cast<off_t>(size));
  } while (r != 0 && errno == EINTR);
  return r == 0;
}
bool SeekStart(int fd) { return lseek(fd, 0, SEEK_SET) == 0; }
bool ReadAll(int fd, std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
// Room for `size` bytes, allocated on the disk: a full disk or a size limit
// fails here. The allocation keeps the old bytes; a failed one may have
// grown the file, which the caller cuts back.
bool MakeRoom(int fd, long long oldSize, long long size) {
  return size <= oldSize || posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
}

bool ProcessIsRunning(unsigned long pid) {
  if (pid == 0 || pid > 0x7FFFFFFFul) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string FollowLinks(const std::string& path) {
  fs::path p(path);
  std::error_code ec;
  for (int hops = 0; hops < 40; ++hops) {
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p.string();
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) return path;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return path;  // a circle of links: the save fails on it or replaces the first
}
#endif

// "<target name>.<digits>.<digits>.tmp" gives the process id that made it;
// false for any other name.
bool ParseTemporaryName(const std::string& name, const std::string& targetName, unsigned long& pid) {
  if (name.size() <= targetName.size() + 1 + kTempSuffix.size()) return false;
  if (name.compare(0, targetName.size(), targetName) != 0 || name[targetName.size()] != '.') return false;
  if (name.compare(name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0) return false;
  const std::string middle = name.substr(targetName.size() + 1, name.size() - targetName.size() - 1 - kTempSuffix.size());
  const std::size_t dot = middle.find('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == middle.size() || dot > 10) return false;
  pid = 0;
  for (std::size_t i = 0; i < middle.size(); ++i) {
    if (i == dot) continue;
    if (middle[i] < '0' || middle[i] > '9') return false;
    if (i < dot) pid = pid * 10 + static_cast<unsigned long>(middle[i] - '0');
  }
  return true;
}

}  // namespace

FileReplacement::FileReplacement(const std::string& target) : target_(target) {
  // A name of its own per attempt, so a leftover of an earlier crash or a
  // second program in the same folder never gets written into.
  const FileAccess access = AccessOf(target);
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    tempPath_ = target + "." + std::to_string(CurrentProcessId()) + "." + std::to_string(tempCounter.fetch_add(1)) +
                std::string(kTempSuffix);
    fd_ = OpenNew(tempPath_, access);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ >= 0) GiveAccess(fd_, access);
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
    fs::remove(tempPath_, ignored);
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

bool WriteFileInPlace(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::error_code ec;
  const bool existed = fs::exists(path, ec);
  bool canRead = false;
  const int fd = OpenExisting(path, canRead);
  if (fd < 0) return false;
  const long long oldSize = FileLength(fd);
  // The old bytes are kept to put back should the write fail halfway; a
  // file we may only write is written without that safety.
  std::vector<std::uint8_t> old;
  bool haveOld = false;
  if (oldSize >= 0 && canRead) {
    old.resize(static_cast<std::size_t>(oldSize));
    haveOld = ReadAll(fd, old.data(), old.size());
  }
  const long long newSize = static_cast<long long>(size);
  bool ok = oldSize >= 0 && (haveOld || !canRead) && MakeRoom(fd, oldSize, newSize);
  bool touched = false;  // bytes of the old file may have changed
  if (ok) {
    touched = true;
    ok = SeekStart(fd) && WriteAll(fd, data, size) && SetLength(fd, newSize) && FlushToDisk(fd);
  }
  if (!ok && oldSize >= 0) {
    // Back to the old bytes, as far as the file lets us.
    if (touched && haveOld && SeekStart(fd)) WriteAll(fd, old.data(), old.size());
    SetLength(fd, oldSize);
    FlushToDisk(fd);
  }
  const bool closed = CloseFile(fd);
  if (!ok && !existed) fs::remove(path, ec);
  return ok && closed;
}

std::string ResolveFileLink(const std::string& path) { return FollowLinks(path); }

bool ResolveSaveTarget(const std::string& path, std::string& target) {
  target = FollowLinks(path);
  if (target == path) return true;  // no link
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(target, ec).type();
  return type == fs::file_type::regular || type == fs::file_type::not_found;
}

void RemoveLeftoverReplacements(const std::string& target) {
  const fs::path targetPath(target);
  const std::string targetName = targetPath.filename().string();
  fs::path folder = targetPath.parent_path();
  if (folder.empty()) folder = ".";
  const unsigned long self = static_cast<unsigned long>(CurrentProcessId());
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    unsigned long pid = 0;
    std::string name;
    try {
      name = it->path().filename().string();
    } catch (const std::exception&) {
      continue;  // a name our narrow paths cannot hold is none of ours
    }
    if (!ParseTemporaryName(name, targetName, pid)) continue;
    std::error_code statusError;
    if (!fs::is_regular_file(it->symlink_status(statusError)) || statusError) continue;
    // This process saves only on the user-interface thread and not while it
    // clears up, so a file with its own id is an earlier run's that had it.
    if (pid != self && ProcessIsRunning(pid)) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

std::FILE* OpenPlainFileForReading(const std::string& path) {
#ifdef _WIN32
  std::FILE* f = _wfopen(Wide(path).c_str(), L"rb");
  if (f != nullptr && !IsDiskFile(_fileno(f))) {
    std::fclose(f);
    return nullptr;
  }
  return f;
#else
  const int fd = OpenPlain(path, O_RDONLY);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) close(fd);
  return f;
#endif
}

}  // namespace tolvesk
