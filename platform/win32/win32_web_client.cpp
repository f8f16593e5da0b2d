// The network host's I/O on Windows: WinHTTP, the system's own HTTP and
// WebSocket client, so TLS is checked against the system's store and the
// system's proxy settings apply. The rules are the host's
// (network/core_host.h); this file opens requests and sockets and moves
// their bytes.
//
// WinHTTP is used in its synchronous mode, on workers of the transport's
// own: one per request, two per socket (one receives, one sends). Nothing
// of the program runs on them: what they learn is handed to the host's
// thread through a mailbox and a posted message to a message-only window,
// which every message loop of that thread serves (the modal dialogs'
// too). A synchronous WinHTTP call cannot be interrupted safely from
// another thread, so a dropped worker may wait out its time-out; it holds
// only its own shared state meanwhile, and its events are dropped.
#include <winsock2.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "network/core_host.h"
#include "platform/text.h"
#include "platform/win32/win32_platform.h"

#include <winhttp.h>

namespace tolvesk {
namespace {

constexpr UINT kMailMessage = WM_APP + 0x20;
constexpr wchar_t kWindowClass[] = L"TolveskNetwork";
constexpr UINT_PTR kTimerId = 1;
// A joined control socket may be quiet for long (the reader counts 90 s
// of silence as dead); this bounds a receive of a connection that died
// without a word.
constexpr DWORD kSocketReceiveTimeoutMs = 5 * 60 * 1000;
// How long a close waits for its frame to be sent: the program may end
// right after, and the peer should see it leave. Well under 1 ms when healthy.
constexpr auto kCloseFrameWait = std::chrono::milliseconds(250);
constexpr DWORD kChunkBytes = 64 * 1024;

std::wstring Widen(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

// What a WinHTTP error means, in the host's kinds.
void Describe(DWORD error, NetFailure& why, std::string& detail) {
  detail.clear();
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: why = NetFailure::kTimedOut; return;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: why = NetFailure::kNameNotFound; return;
    case ERROR_WINHTTP_CANNOT_CONNECT: why = NetFailure::kCannotConnect; return;
    case ERROR_WINHTTP_CONNECTION_ERROR: why = NetFailure::kConnectionLost; return;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: why = NetFailure::kNotHttp; return;
    case ERROR_WINHTTP_OPERATION_CANCELLED: why = NetFailure::kCancelled; return;
    default: break;
  }
  why = NetFailure::kTls;
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT: detail = "the server's certificate was not accepted"; return;
    case ERROR_WINHTTP_SECURE_INVALID_CA: detail = "the server's certificate comes from no authority the system trusts"; return;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: detail = "the server's certificate is for another name"; return;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: detail = "the server's certificate has expired or is not valid yet"; return;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: detail = "the server's certificate was revoked"; return;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: detail = "no secure channel could be set up"; return;
    default: break;
  }
  why = NetFailure::kOther;
  detail = "network error " + std::to_string(error);
}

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
// system has it, Windows 8.1 on), no redirect followed, no cookie kept.
bool OpenRequest(Opened& o, const WebAddress& a, const std::vector<HttpField>& headers, const wchar_t* verb,
                 int waitMs, std::wstring& lines) {
  std::string agent = "Tolvesk";
  for (const HttpField& h : headers) {
    // WinHTTP sends the session's agent.
    if (IsHeaderNamed(h, "User-Agent")) {
      agent = h.value;
    } else {
      lines += Widen(h.name + ": " + h.value + "\r\n");
    }
  }
  const std::wstring wideAgent = Widen(agent);
  o.session.Reset(::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  if (o.session.get() == nullptr) {
    o.session.Reset(::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (o.session.get() == nullptr) return false;
  ::WinHttpSetTimeouts(o.session.get(), waitMs, waitMs, waitMs, waitMs);
  o.connection.Reset(::WinHttpConnect(o.session.get(), Widen(a.host).c_str(), a.port, 0));
  if (o.connection.get() == nullptr) return false;
  o.request.Reset(::WinHttpOpenRequest(o.connection.get(), verb, Widen(a.pathAndQuery).c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, a.secure() ? WINHTTP_FLAG_SECURE : 0));
  if (o.request.get() == nullptr) return false;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  return true;
}

int StatusCodeOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}

// The answer's header lines as received, the status line left out.
std::vector<HttpField> HeadersOf(HINTERNET request) {
  std::vector<HttpField> fields;
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return fields;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return fields;
  }
  const std::string text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw.data()), size / sizeof(wchar_t)));
  for (std::size_t at = text.find("\r\n"); at != std::string::npos && at + 2 < text.size();) {
    const std::size_t end = text.find("\r\n", at + 2);
    const std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    const std::size_t value = std::min(line.find_first_not_of(" \t", colon + 1), line.size());
    fields.push_back({line.substr(0, colon), line.substr(value)});
  }
  return fields;
}

// Starts a worker with the system's thread call. (A std::thread started
// while another of its kind was ending was seen, under Wine, not to run
// for over half a minute.) False when no thread could be made.
bool StartWorker(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  const std::uintptr_t thread = ::_beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return 0;
      },
      task, 0, nullptr);
  if (thread == 0) {
    delete task;
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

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

// ------------------------------------------------------------ WebSocket

// What a socket's two workers and the host's thread share. `queue` guards
// the lists and flags; `use` guards the use of `socket`, which only the
// receiving worker closes, and only under `use`.
struct Wire {
  SocketEvents* events = nullptr;  // the host's thread only
  std::atomic<bool> dropped{false};

  std::mutex queue;
  std::condition_variable wake;
  struct Outgoing {
    bool close = false;
    USHORT code = 0;
    std::string text;
  };
  std::deque<Outgoing> outgoing;
  std::size_t waiting = 0;  // bytes of the texts queued
  bool open = false;        // the handshake succeeded: the sender runs
  bool ended = false;       // the receiving worker is done: the sender stops
  bool closeQueued = false;
  bool closeSent = false;

  std::mutex use;
  HINTERNET socket = nullptr;
};

void Post(Mailbox& mail, const std::shared_ptr<Wire>& wire, std::function<void(SocketEvents&)> event) {
  mail.Post([wire, event = std::move(event)] {
    if (!wire->dropped) event(*wire->events);
  });
}

// The sending worker: what the host's thread queued, in order.
void SendLoop(std::shared_ptr<Wire> wire, std::shared_ptr<Mailbox> mail) {
  for (;;) {
    Wire::Outgoing item;
    std::size_t left;
    {
      std::unique_lock lock(wire->queue);
      wire->wake.wait(lock, [&] { return wire->ended || !wire->outgoing.empty(); });
      if (wire->ended) return;
      item = std::move(wire->outgoing.front());
      wire->outgoing.pop_front();
    }
    {
      std::lock_guard use(wire->use);
      if (wire->socket == nullptr) return;
      if (item.close) {
        ::WinHttpWebSocketShutdown(wire->socket, item.code, nullptr, 0);
      } else {
        ::WinHttpWebSocketSend(wire->socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                               item.text.empty() ? nullptr : item.text.data(), static_cast<DWORD>(item.text.size()));
      }
    }
    {
      std::lock_guard lock(wire->queue);
      wire->waiting -= item.text.size();
      left = wire->waiting;
      if (item.close) wire->closeSent = true;
    }
    wire->wake.notify_all();
    if (item.close) return;
    Post(*mail, wire, [left](SocketEvents& e) { e.OnWaiting(left); });
  }
}

class Win32Socket final : public SocketConnection {
 public:
  explicit Win32Socket(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~Win32Socket() override {
    wire_->dropped = true;
    WaitForClose();
  }

  void SendText(std::string_view text) override {
    std::size_t waiting;
    {
      std::lock_guard lock(wire_->queue);
      if (wire_->ended || wire_->closeQueued) return;
      wire_->outgoing.push_back({false, 0, std::string(text)});
      waiting = wire_->waiting += text.size();
    }
    wire_->wake.notify_all();
    wire_->events->OnWaiting(waiting);
  }

  void SendClose(int code) override {
    {
      std::lock_guard lock(wire_->queue);
      if (wire_->ended || wire_->closeQueued) return;
      wire_->closeQueued = true;
      wire_->outgoing.push_back({true, static_cast<USHORT>(code), {}});
    }
    wire_->wake.notify_all();
    WaitForClose();
  }

 private:
  // The close frame is out when this returns, where the connection takes it.
  void WaitForClose() {
    std::unique_lock lock(wire_->queue);
    wire_->wake.wait_for(lock, kCloseFrameWait,
                         [&] { return !wire_->closeQueued || !wire_->open || wire_->closeSent || wire_->ended; });
  }

  std::shared_ptr<Wire> wire_;
};

// The opening handshake, blocking: the socket handle, or null with the failure posted.
HINTERNET Upgrade(const SocketTarget& target, Opened& o, Mailbox& mail, const std::shared_ptr<Wire>& wire) {
  const auto fail = [&](NetFailure why, std::string detail) {
    Post(mail, wire, [why, detail](SocketEvents& e) { e.OnEnded(why, detail); });
    return nullptr;
  };
  const auto failWith = [&](DWORD error) {
    NetFailure why;
    std::string detail;
    Describe(error, why, detail);
    return fail(why, detail);
  };
  std::wstring lines;
  if (!OpenRequest(o, target.address, target.headers, L"GET", 20000, lines) ||
      !::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return failWith(::GetLastError());
  }
  if (!::WinHttpSendRequest(o.request.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(o.request.get(), nullptr)) {
    return failWith(::GetLastError());
  }
  const int status = StatusCodeOf(o.request.get());
  if (status != 101) return fail(NetFailure::kRefused, std::to_string(status));
  // The handshake's time-out would otherwise bound every wait for a
  // message. Set on the request and on the socket: Windows versions
  // differ in which one a socket's receive obeys.
  DWORD timeout = kSocketReceiveTimeoutMs;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  HINTERNET socket = ::WinHttpWebSocketCompleteUpgrade(o.request.get(), 0);
  if (socket == nullptr) return failWith(::GetLastError());
  ::WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  return socket;
}

// The receiving worker: the handshake, then every frame until the close.
void ReceiveLoop(const SocketTarget& target, std::shared_ptr<Wire> wire, std::shared_ptr<Mailbox> mail) {
  Opened o;
  HINTERNET socket = Upgrade(target, o, *mail, wire);
  const auto finish = [&] {
    {
      std::lock_guard use(wire->use);
      if (wire->socket != nullptr) ::WinHttpCloseHandle(wire->socket);
      wire->socket = nullptr;
    }
    {
      std::lock_guard lock(wire->queue);
      wire->ended = true;
    }
    wire->wake.notify_all();
  };
  if (socket == nullptr) return finish();
  {
    std::lock_guard use(wire->use);
    wire->socket = socket;
  }
  {
    std::lock_guard lock(wire->queue);
    wire->open = true;
  }
  if (!StartWorker([wire, mail] { SendLoop(wire, mail); })) {
    finish();
    return Post(*mail, wire, [](SocketEvents& e) { e.OnEnded(NetFailure::kOther, "no worker thread could be started"); });
  }
  Post(*mail, wire, [](SocketEvents& e) { e.OnOpen(); });

  std::string chunk(kChunkBytes, '\0');
  NetFailure why = NetFailure::kConnectionLost;
  std::string detail;
  while (!wire->dropped) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    const DWORD result = ::WinHttpWebSocketReceive(socket, chunk.data(), kChunkBytes, &read, &type);
    if (result != NO_ERROR) {
      Describe(result, why, detail);
      break;
    }
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT code = 1005;
      char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
      DWORD reasonLength = 0;
      if (::WinHttpWebSocketQueryCloseStatus(socket, &code, reason, sizeof reason, &reasonLength) != NO_ERROR) {
        code = 1005;
        reasonLength = 0;
      }
      bool answer;
      {
        std::lock_guard lock(wire->queue);
        answer = !wire->closeQueued;
        wire->closeQueued = true;
        wire->outgoing.clear();
      }
      // WinHTTP leaves the answer to the close frame to us.
      if (answer) {
        std::lock_guard use(wire->use);
        ::WinHttpWebSocketShutdown(socket, static_cast<USHORT>(CloseAnswerCode(code)), nullptr, 0);
      }
      Post(*mail, wire, [code, text = std::string(reason, reasonLength)](SocketEvents& e) { e.OnPeerClose(code, text); });
      break;
    }
    const bool text = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
    const bool last = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    Post(*mail, wire, [piece = chunk.substr(0, read), text, last](SocketEvents& e) { e.OnData(piece, text, last); });
  }
  finish();
  Post(*mail, wire, [why, detail](SocketEvents& e) { e.OnEnded(why, detail); });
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
    auto wire = std::make_shared<Wire>();
    wire->events = &events;
    if (!StartWorker([target, wire, mail = mail_] { ReceiveLoop(target, wire, mail); })) {
      wire->ended = true;
      Post(*mail_, wire, [](SocketEvents& e) { e.OnEnded(NetFailure::kOther, "no worker thread could be started"); });
    }
    return std::make_unique<Win32Socket>(wire);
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
