// The network host's I/O on Windows: WinHTTP, the system's own HTTP and
// WebSocket client, so TLS is checked against the system's store and the
// system's proxy settings apply. The rules are the host's
// (network/core_host.h); this file opens requests and sockets and moves
// their bytes (win32_winhttp.cpp, win32_websocket.cpp).
//
// WinHTTP is used in its synchronous mode, on workers of the transport's
// own: one per request, two per socket (one receives, one sends). Nothing
// of the program runs on them: what they learn is handed to the host's
// thread through a mailbox and a posted message to a message-only window,
// which every message loop of that thread serves (the modal dialogs'
// too). A synchronous WinHTTP call cannot be interrupted safely from
// another thread, so a dropped worker may wait out its time-out; it holds
// only its own shared state meanwhile, and its events are dropped.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "network/core_host.h"
#include "platform/win32/win32_winhttp.h"

namespace tolvesk {
namespace {

using namespace winhttp;

constexpr wchar_t kWindowClass[] = L"TolveskNetwork";
constexpr UINT_PTR kTimerId = 1;

// ------------------------------------------------------------ HTTP

// Dropping the exchange marks it; its worker stops at its next step and
// nothing it posts reaches the host.
struct ExchangeState {
  HttpEvents* events = nullptr;
  std::atomic<bool> dropped{false};
};

class Win32Exchange final : public HttpExchange {
 public:
  explicit Win32Exchange(std::shared_ptr<ExchangeState> state) : state_(std::move(state)) {}
  ~Win32Exchange() override { state_->dropped = true; }

 private:
  std::shared_ptr<ExchangeState> state_;
};

void RunRequest(const HttpTarget& target, const std::shared_ptr<ExchangeState>& state, Mailbox& mail) {
  const auto post = [&](std::function<void(HttpEvents&)> event) {
    mail.Post([state, event = std::move(event)] {
      if (!state->dropped) event(*state->events);
    });
  };
  const auto fail = [&](DWORD error) {
    NetFailure why;
    std::string detail;
    Describe(error, why, detail);
    post([why, detail](HttpEvents& e) { e.OnFailed(why, detail); });
  };
  Opened o;
  std::wstring lines;
  const bool get = target.method == "GET";
  if (!OpenRequest(o, target.address, target.headers, get ? L"GET" : L"POST", target.timeoutMs, lines)) {
    return fail(::GetLastError());
  }
  const std::string& body = target.body;
  if (!::WinHttpSendRequest(o.request.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), get ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0) ||
      state->dropped || !::WinHttpReceiveResponse(o.request.get(), nullptr)) {
    return fail(::GetLastError());
  }
  post([status = StatusCodeOf(o.request.get()), headers = HeadersOf(o.request.get())](HttpEvents& e) mutable {
    e.OnHead(status, std::move(headers));
  });
  std::string chunk(kChunkBytes, '\0');
  while (!state->dropped) {
    DWORD read = 0;
    if (!::WinHttpReadData(o.request.get(), chunk.data(), kChunkBytes, &read)) return fail(::GetLastError());
    if (read == 0) return post([](HttpEvents& e) { e.OnEnd(); });
    post([piece = chunk.substr(0, read)](HttpEvents& e) { e.OnBody(piece); });
  }
}

// ------------------------------------------------------------ the loop

LRESULT CALLBACK NetworkWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

class Win32Transport final : public Transport {
 public:
  Win32Transport() {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &NetworkWindowProc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = kWindowClass;
      return ::RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ::GetModuleHandleW(nullptr),
                                nullptr);
    mail_ = std::make_shared<Mailbox>(window_);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~Win32Transport() override {
    mail_->Close();
    if (window_ != nullptr) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
    }
  }

  void Attach(TransportClient& client) override { client_ = &client; }
  std::int64_t NowMs() override { return SteadyNowMs(); }
  void SetTimer(std::int64_t delayMs) override {
    const std::int64_t clamped = std::clamp<std::int64_t>(delayMs, USER_TIMER_MINIMUM, 0x7FFFFFFF);
    if (window_ != nullptr) ::SetTimer(window_, kTimerId, static_cast<UINT>(clamped), nullptr);
  }
  void CancelTimer() override {
    if (window_ != nullptr) ::KillTimer(window_, kTimerId);
  }
  void Wake() override {
    if (woken_) return;
    woken_ = true;
    mail_->Post([this] {
      woken_ = false;
      client_->OnWake();
    });
  }

  std::unique_ptr<HttpExchange> StartHttp(const HttpTarget& target, HttpEvents& events) override {
    auto state = std::make_shared<ExchangeState>();
    state->events = &events;
    if (!StartWorker([target, state, mail = mail_] { RunRequest(target, state, *mail); })) {
      mail_->Post([state] {
        if (!state->dropped) state->events->OnFailed(NetFailure::kOther, "no worker thread could be started");
      });
    }
    return std::make_unique<Win32Exchange>(state);
  }

  std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events) override {
    return winhttp::OpenSocket(target, events, mail_);
  }

  void OnMessage(UINT msg) {
    if (msg == kMailMessage) {
      mail_->Deliver();
    } else {
      ::KillTimer(window_, kTimerId);
      client_->OnTimer();
    }
  }

 private:
  HWND window_ = nullptr;
  std::shared_ptr<Mailbox> mail_;
  TransportClient* client_ = nullptr;
  bool woken_ = false;
};

LRESULT CALLBACK NetworkWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* transport = reinterpret_cast<Win32Transport*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if ((msg == kMailMessage || (msg == WM_TIMER && wp == kTimerId)) && transport != nullptr) {
    transport->OnMessage(msg);
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<NetworkHost> CreateNetworkHost() { return CreateCoreNetworkHost(std::make_unique<Win32Transport>()); }

// The host's events are messages to its window: any message loop of the
// thread runs them, this one too.
bool RunNetworkEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    if (done()) return true;
    MSG msg;
    if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Left for the loop that asked to quit.
        ::PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return done();
    // Looks again now and then too: `done` may watch what another thread changes.
    const auto wait = std::min<long long>(left.count(), 10);
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace tolvesk