/*
 * Lets the test program act as its own child process and gives the parent side the means to watch
 * it. A test starts the path from OwnProgramPath with a mode, and RunChildHelperIfAsked acts on
 * that mode and returns an exit code before tests begin. For a hanging child, the parent passes a
 * name from HelperPidFile, polls it with ReadPid and asks ProcessRuns whether that process is
 * still there.
 */
#include "tests/support/child_helper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace tolvesk::test {

int RunChildHelperIfAsked(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--child-helper") != 0) return -1;
#ifdef _WIN32
  // Bytes as they are, no CR added or taken.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  // The arguments in UTF-8, from the command line itself: the run-time's
  // argv holds them in the ANSI code page, which has no room for Japanese.
  std::vector<std::string> utf8;
  // These pointers lead into the strings of `utf8`, so both vectors stand outside the block below
  // and last as long as argv is used.
  std::vector<char*> utf8Argv;
  int count = 0;
  if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) {
      const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
      // With length -1 the size counts the terminating zero, which is taken off here: "abc" gives
      // 4 bytes and a string of 3. An empty argument gives 1 and stays empty.
      std::string text(static_cast<std::size_t>(bytes > 0 ? bytes - 1 : 0), '\0');
      if (bytes > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), bytes, nullptr, nullptr);
      utf8.push_back(std::move(text));
    }
    ::LocalFree(wide);
    // Taken after the last push_back, since a growing vector moves its strings and would leave
    // earlier pointers dangling.
    for (std::string& text : utf8) utf8Argv.push_back(text.data());
    argc = count;
    argv = utf8Argv.data();
  }
#endif
  const std::string what = argv[2];
  if (what == "cat") {
    // Standard input to standard output, then "<n bytes>" so the test
    // sees the input ended (it was closed).
    std::size_t total = 0;
    char buffer[4096];
    // fread waits for a full buffer or the end of input, so short input is echoed once the parent
    // closes its end.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) {
      std::fwrite(buffer, 1, n, stdout);
      total += n;
    }
    std::printf("<%zu bytes>", total);
    return 0;
  }
  if (what == "args") {
    // Each argument after the mode in brackets, one a line.
    for (int i = 3; i < argc; ++i) std::printf("[%s]\n", argv[i]);
    return 0;
  }
  if (what == "exit" && argc > 3) {
    std::fputs("to stdout\n", stdout);
    // Stdout is buffered when it is a pipe; flushing here puts its line ahead of the one on
    // stderr.
    std::fflush(stdout);
    std::fputs("to stderr\n", stderr);
    return std::atoi(argv[3]);
  }
  if (what == "hang") {
#ifdef _WIN32
    const long pid = static_cast<long>(::GetCurrentProcessId());
#else
    const long pid = static_cast<long>(::getpid());
#endif
    std::printf("pid %ld\nhanging\n", pid);
    // Without the flush the pid would sit in the buffer through the long sleep.
    std::fflush(stdout);
    if (argc > 3) {
      // Written under another name and renamed when complete, so a parent polling the file never
      // reads half a number.
      const std::string temporary = std::string(argv[3]) + ".part";
      if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
        std::fprintf(file, "%ld\n", pid);
        std::fclose(file);
        std::rename(temporary.c_str(), argv[3]);
      }
    }
    // The limit makes a child that nobody kills end by itself.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (what == "flood") {
    // 4 MiB without reading its input: the reader must keep up and cap.
    std::string block(64 * 1024, 'x');
    for (int i = 0; i < 64; ++i) std::fwrite(block.data(), 1, block.size(), stdout);
    return 7;
  }
  // An unknown mode, or "exit" without a code, ends here.
  return 99;
}

std::string OwnProgramPath() {
#ifdef _WIN32
  wchar_t path[MAX_PATH];
  const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(n), utf8.data(), bytes, nullptr, nullptr);
  return utf8;
#else
  char path[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
#endif
}

bool ProcessRuns(long pid) {
#ifdef _WIN32
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  DWORD code = 0;
  // An ended process can still be opened while someone holds a handle to it, so the exit code
  // decides.
  const bool runs = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return runs;
#else
  // Signal 0 delivers nothing and just tests for the process. A zombie passes too, hence the look
  // at its state below.
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The program name stands in parentheses and may itself hold a ')', so the last one counts. In
  // "12 (a) b) Z 1" the state letter is two places after it. An unreadable line counts as running.
  const std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
#endif
}

long ReadPid(const std::string& path) {
  std::ifstream in(path);
  long pid = 0;
  in >> pid;
  // A missing or empty file fails the read and gives 0.
  return in ? pid : 0;
}

std::string HelperPidFile() {
#ifdef _WIN32
  const long self = static_cast<long>(::GetCurrentProcessId());
#else
  const long self = static_cast<long>(::getpid());
#endif
  static int n = 0;
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("tolvesk-child-" + std::to_string(self) + "-" + std::to_string(++n));
  std::error_code error;
  // Process ids come round again, so a file of that name may be left over; ReadPid would take its
  // old number for the new child's.
  std::filesystem::remove(path, error);
  return path.string();
}

}  // namespace tolvesk::test
