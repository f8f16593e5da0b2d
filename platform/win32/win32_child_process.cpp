// Child processes on CreateProcessW. The program is named by its path and
// the command line is built from the arguments by the rules the C run-time
// (and CommandLineToArgvW) reads it back with, so each argument arrives as
// it was given; no shell is involved. Its standard input and output are
// pipes of ours (standard error shares the output's), served by worker
// threads: one writes the input and closes it, one reads the output
// (keeping at most the cap, reading and dropping the rest so the child is
// never held up), one waits for the end or the time-out (TerminateProcess).
// The answer is posted to a message-only window of the user-interface
// thread and handed on from there, never from a worker.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/child_process.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {
namespace {

constexpr wchar_t kWindowClass[] = L"TolveskChildProcesses";
// After the child's end, how long its output may take to drain: a child of
// the child that keeps the pipe open does not hold the answer up longer.
constexpr auto kDrainLimit = std::chrono::seconds(2);

// One argument, quoted when it must be: blanks or quotes in it, or empty.
// Backslashes count only before a quote: doubled there (and before the
// closing quote), as they are everywhere else.
std::wstring QuoteArgument(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

std::wstring ToWide(const std::string& utf8) {
  const std::u16string text = Utf8ToUtf16(utf8);
  return std::wstring(text.begin(), text.end());
}

// What the workers and the user-interface thread share of one child.
struct ChildState {
  std::mutex mutex;
  std::condition_variable outputEnded;
  HANDLE process = nullptr;
  HANDLE input = nullptr;   // our end of its standard input, the writer's
  HANDLE output = nullptr;  // our end of its standard output, the reader's
  std::string inputBytes;
  std::size_t cap = 0;
  ChildProcessResult result;
  bool readDone = false;
  bool dropped = false;
  bool ended = false;  // the waiter has seen the end

  ~ChildState() {
    if (process != nullptr) ::CloseHandle(process);
    if (input != nullptr) ::CloseHandle(input);
    if (output != nullptr) ::CloseHandle(output);
  }
};

// The runner's window and the children that may still answer: on the
// user-interface thread only. Shared by the runner and its handles, so
// either may go first.
struct Registry {
  HWND window = nullptr;
  UINT message = 0;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> waiting;  // id → what answers it

  Registry() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &Registry::WindowProc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = kWindowClass;
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    // A message of its own name: no other window reads it as one of its own.
    message = ::RegisterWindowMessageW(L"TolveskChildProcessEnded");
    window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Registry() {
    if (window != nullptr) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      ::DestroyWindow(window);
    }
  }
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* registry = reinterpret_cast<Registry*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (registry != nullptr && msg == registry->message) {
      const auto found = registry->waiting.find(static_cast<std::uint64_t>(wp));
      if (found != registry->waiting.end()) {
        std::function<void()> answer = std::move(found->second);
        registry->waiting.erase(found);
        answer();  // may drop the handle, or the runner and so this registry
      }
      return 0;
    }
    return ::DefWindowProcW(hwnd, msg, wp, lp);
  }
};

// Tells the user-interface thread that child `id` has its answer. The
// window may be gone by then (the runner ended): the message is then lost,
// as nobody waits.
void PostEnded(HWND window, UINT message, std::uint64_t id) {
  ::PostMessageW(window, message, static_cast<WPARAM>(id), 0);
}

class Win32ChildProcess : public ChildProcess {
 public:
  Win32ChildProcess(std::shared_ptr<Registry> registry, ChildProcessSpec spec,
                    std::function<void(ChildProcessResult)> done)
      : registry_(std::move(registry)), state_(std::make_shared<ChildState>()), done_(std::move(done)) {
    id_ = registry_->nextId++;
    registry_->waiting[id_] = [this] { Answer(); };
    state_->cap = spec.maxOutputBytes;
    std::string error;
    if (!Start(spec, error)) {
      state_->result.started = false;
      state_->result.error = error;
      PostEnded(registry_->window, registry_->message, id_);
      return;
    }
    state_->result.started = true;
    StartWorkers(spec.timeoutMs);
  }

  ~Win32ChildProcess() override {
    registry_->waiting.erase(id_);
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->dropped = true;
    if (state_->process != nullptr && !state_->ended) ::TerminateProcess(state_->process, 1);
  }

  Win32ChildProcess(const Win32ChildProcess&) = delete;
  Win32ChildProcess& operator=(const Win32ChildProcess&) = delete;

 private:
  bool Start(const ChildProcessSpec& spec, std::string& error) {
    const std::wstring program = ToWide(spec.program);
    if (program.empty() || program.find(L'"') != std::wstring::npos) {
      error = "no program to start";
      return false;
    }
    std::wstring command = L"\"" + program + L"\"";
    for (const std::string& argument : spec.arguments) command += L" " + QuoteArgument(ToWide(argument));

    SECURITY_ATTRIBUTES inherit{};
    inherit.nLength = sizeof inherit;
    inherit.bInheritHandle = TRUE;
    HANDLE childInput = nullptr, childOutput = nullptr;
    if (!::CreatePipe(&childInput, &state_->input, &inherit, 0)) {
      error = "no pipe for the program's input";
      return false;
    }
    if (!::CreatePipe(&state_->output, &childOutput, &inherit, 0)) {
      ::CloseHandle(childInput);
      error = "no pipe for the program's output";
      return false;
    }
    // Our ends stay ours: a child inheriting them would keep its own
    // pipes open past its end.
    ::SetHandleInformation(state_->input, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(state_->output, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childInput;
    startup.hStdOutput = childOutput;
    startup.hStdError = childOutput;
    PROCESS_INFORMATION info{};
    const BOOL made = ::CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr, &startup,
                                       &info);
    const DWORD failure = made ? 0 : ::GetLastError();
    // The child's ends are the child's now (or nobody's).
    ::CloseHandle(childInput);
    ::CloseHandle(childOutput);
    if (!made) {
      error = "the program could not be started (error " + std::to_string(failure) + ")";
      return false;
    }
    ::CloseHandle(info.hThread);
    state_->process = info.hProcess;
    state_->inputBytes = spec.input;
    return true;
  }

  void StartWorkers(int timeoutMs) {
    const std::shared_ptr<ChildState> state = state_;
    std::thread([state] {
      // The input, then its end. A child that ends without reading it all
      // breaks the pipe, which ends the writing.
      const std::string& bytes = state->inputBytes;
      std::size_t at = 0;
      while (at < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 64 * 1024));
        if (!::WriteFile(state->input, bytes.data() + at, chunk, &written, nullptr) || written == 0) break;
        at += written;
      }
      std::lock_guard<std::mutex> lock(state->mutex);
      ::CloseHandle(state->input);
      state->input = nullptr;
    }).detach();

    std::thread([state] {
      char buffer[16 * 1024];
      for (;;) {
        DWORD got = 0;
        if (!::ReadFile(state->output, buffer, sizeof buffer, &got, nullptr) || got == 0) break;
        std::lock_guard<std::mutex> lock(state->mutex);
        const std::size_t room = state->cap > state->result.output.size() ? state->cap - state->result.output.size() : 0;
        state->result.output.append(buffer, std::min<std::size_t>(room, got));
      }
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->readDone = true;
      }
      state->outputEnded.notify_all();
    }).detach();

    const HWND window = registry_->window;
    const UINT message = registry_->message;
    const std::uint64_t id = id_;
    std::thread([state, timeoutMs, window, message, id] {
      const DWORD wait = ::WaitForSingleObject(state->process, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : INFINITE);
      std::unique_lock<std::mutex> lock(state->mutex);
      if (wait == WAIT_TIMEOUT && !state->dropped) {
        ::TerminateProcess(state->process, 1);
        state->result.timedOut = true;
        state->result.error = "the program did not finish in time";
      }
      lock.unlock();
      ::WaitForSingleObject(state->process, INFINITE);  // ended by now, by itself or by us
      lock.lock();
      state->ended = true;
      DWORD code = 0;
      if (!state->result.timedOut && ::GetExitCodeProcess(state->process, &code)) {
        state->result.exitCode = static_cast<int>(code);
      }
      state->outputEnded.wait_for(lock, kDrainLimit, [&] { return state->readDone; });
      if (state->dropped) return;
      lock.unlock();
      PostEnded(window, message, id);
    }).detach();
  }

  // On the user-interface thread, from the window's message.
  void Answer() {
    ChildProcessResult result;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      result = std::move(state_->result);
    }
    std::function<void(ChildProcessResult)> done = std::move(done_);
    if (done) done(std::move(result));  // may drop this handle: nothing of it after
  }

  std::shared_ptr<Registry> registry_;
  std::shared_ptr<ChildState> state_;
  std::function<void(ChildProcessResult)> done_;
  std::uint64_t id_ = 0;
};

class Win32ChildProcessRunner : public ChildProcessRunner {
 public:
  std::unique_ptr<ChildProcess> Run(ChildProcessSpec spec, std::function<void(ChildProcessResult)> done) override {
    return std::make_unique<Win32ChildProcess>(registry_, std::move(spec), std::move(done));
  }

 private:
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace

std::unique_ptr<ChildProcessRunner> CreateChildProcessRunner() { return std::make_unique<Win32ChildProcessRunner>(); }

}  // namespace tolvesk
