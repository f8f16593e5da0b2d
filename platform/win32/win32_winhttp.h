// What the Windows network host's files share: WinHTTP's handles and
// requests, the workers that run its blocking calls, and the mailbox that
// hands what they learn to the host's thread.
#pragma once

#include <winsock2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "network/transport.h"
#include "platform/win32/win32_platform.h"

#include <winhttp.h>

namespace tolvesk::winhttp {

constexpr UINT kMailMessage = WM_APP + 0x20;
constexpr DWORD kChunkBytes = 64 * 1024;

std::wstring Widen(const std::string& utf8);

// What a WinHTTP error means, in the host's kinds.
void Describe(DWORD error, NetFailure& why, std::string& detail);

// Closes a WinHTTP handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Reset(nullptr); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return h_; }
  void Reset(HINTERNET h) {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    h_ = h;
  }

 private:
  HINTERNET h_ = nullptr;
};

// One connection's handles, opened blocking; the request, or null with the error.
struct Opened {
  Handle session, connection, request;
};


// A request with the system's proxy settings (the automatic kind where the
// system has it, Windows 8.1 on), no redirect followed, no cookie kept;
// `lines` gets the header lines but the agent, which is the session's.
bool OpenRequest(Opened& o, const WebAddress& a, const std::vector<HttpField>& headers, const wchar_t* verb,
                 int waitMs, std::wstring& lines);
int StatusCodeOf(HINTERNET request);
// The answer's header lines as received, the status line left out.
std::vector<HttpField> HeadersOf(HINTERNET request);

// Starts a worker with the system's thread call. (A std::thread started
// while another of its kind was ending was seen, under Wine, not to run
// for over half a minute.) False when no thread could be made.
bool StartWorker(std::function<void()> work);

// What the workers hand to the host's thread, in order. Outlives the
// transport: a worker that finishes later finds it closed.
class Mailbox {
 public:
  explicit Mailbox(HWND window) : window_(window) {}
  void Post(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
    // One message wakes the window for everything queued.
    if (!woken_) woken_ = ::PostMessageW(window_, kMailMessage, 0, 0) != 0;
  }
  // Runs the events one at a time, also when one runs a message loop of its own.
  void Deliver() {
    {
      std::lock_guard lock(mutex_);
      woken_ = false;
    }
    for (;;) {
      std::function<void()> event;
      {
        std::lock_guard lock(mutex_);
        if (closed_ || events_.empty()) return;
        event = std::move(events_.front());
        events_.pop_front();
      }
      event();
    }
  }
  void Close() {
    std::deque<std::function<void()>> dropped;
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(events_);
  }

 private:
  std::mutex mutex_;
  HWND window_;
  bool closed_ = false;
  bool woken_ = false;
  std::deque<std::function<void()>> events_;
};

// A control socket on WinHTTP: two workers, their events through `mail`.
std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events,
                                             const std::shared_ptr<Mailbox>& mail);

}  // namespace tolvesk::winhttp
