/*
 * Starts the running program again with a filter for the current test and a changed environment,
 * sends the child's output to a temporary log, waits for it up to a limit and returns the exit
 * code and the text. The child runs the same test body and so reaches the same call: the test has
 * to tell the two apart, for instance by a variable it passes in environment and reads with
 * EnvironmentValue, or the child would start another.
 */
#include "tests/support/own_test_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tolvesk::test {
namespace {

// Works only while a test runs: outside one, current_test_info is null.
std::string CurrentTestFilter() {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
}

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

#ifdef _WIN32
std::wstring Widen(const std::string& text) {
  // MultiByteToWideChar fails on a length of 0, so empty text is answered first; otherwise one
  // call measures and the next fills.
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}
#endif

}  // namespace

std::string EnvironmentValue(const char* name) {
#ifdef _WIN32
  char value[4096];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  // For a value that does not fit, n is the size needed, so it comes back empty, like an unset
  // one.
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
#else
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
#endif
}

OwnProcessResult RunCurrentTestAlone(const std::vector<std::string>& environment, int limitMs) {
  // Every failure to start returns these defaults: not started, exit code -1, no output.
  OwnProcessResult result;
  // The process id keeps test programs running side by side from sharing a log.
  const std::filesystem::path log =
      std::filesystem::temp_directory_path() /
      ("tolvesk-own-test-" + std::to_string(
#ifdef _WIN32
                                 ::GetCurrentProcessId()
#else
                                 ::getpid()
#endif
                                     ) +
       ".log");
  const std::string filter = CurrentTestFilter();
#ifdef _WIN32
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return result;
  std::wstring command = L"\"" + std::wstring(self) + L"\" " + Widen(filter);
  // This process's environment, with ours after it (a later entry of the
  // same name is the one a program's run-time takes, so ours are put
  // first and the rest follow, minus any of the same name).
  std::wstring block;
  std::vector<std::wstring> names;
  for (const std::string& entry : environment) {
    block += Widen(entry);
    block.push_back(L'\0');
    // The name keeps its '=', so SOUND= does not replace SOUND2=. Each entry needs an '='; without
    // one the name is empty and matches everything.
    names.push_back(Widen(entry.substr(0, entry.find('=') + 1)));
  }
  if (LPWCH strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* at = strings; *at != 0; at += wcslen(at) + 1) {
      const std::wstring entry = at;
      bool replaced = false;
      // Windows ignores case in variable names, so the comparison does too.
      for (const std::wstring& name : names) replaced = replaced || _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0;
      if (!replaced) {
        block += entry;
        block.push_back(L'\0');
      }
    }
    ::FreeEnvironmentStringsW(strings);
  }
  block.push_back(L'\0');
  // The child can write to the log only if its handle is inheritable and CreateProcessW is told to
  // inherit.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE out = ::CreateFileW(log.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return result;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = out;
  startup.hStdError = out;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, hence the mutable buffer; the flag says the
  // block holds wide characters.
  const BOOL made = ::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                     block.data(), nullptr, &startup, &process);
  ::CloseHandle(out);
  if (!made) return result;
  result.started = true;
  result.finished = ::WaitForSingleObject(process.hProcess, static_cast<DWORD>(limitMs)) == WAIT_OBJECT_0;
  if (!result.finished) {
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, 5000);
  }
  DWORD code = 0;
  // After a time-out this is normally the 1 passed to TerminateProcess, so finished has to be
  // checked first.
  if (::GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
#else
  std::string self = "/proc/self/exe";
  std::string filterArg = filter;
  char* argv[] = {self.data(), filterArg.data(), nullptr};
  std::vector<std::string> entries = environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& ours : environment) {
      replaced = replaced || entry.compare(0, ours.find('=') + 1, ours, 0, ours.find('=') + 1) == 0;
    }
    if (!replaced) entries.push_back(entry);
  }
  std::vector<char*> envp;
  // envp points into entries, which must be complete by now and live until the spawn.
  for (std::string& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) return result;
  result.started = true;
  int status = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal, at the limit or by a crash, counts as not finished and keeps exit
  // code -1.
  result.finished = WIFEXITED(status);
  if (result.finished) result.exitCode = WEXITSTATUS(status);
#endif
  result.output = ReadAll(log);
  std::error_code error;
  // With an error_code a failed removal is not thrown, so a leftover log does not fail the test.
  std::filesystem::remove(log, error);
  return result;
}

}  // namespace tolvesk::test
