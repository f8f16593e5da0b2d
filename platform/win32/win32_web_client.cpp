// The network host of the Windows program: WinHTTP, the system's own HTTP
// and WebSocket client, so TLS is checked against the system's certificate
// store and the system's proxy settings apply without any library of ours.
//
// WinHTTP is used in its synchronous mode, on workers of the transport's
// own: one per request, and two per WebSocket (one receives, one sends).
// They are the platform's plumbing, not threads of the program's logic:
// nothing of the application runs on them and they touch none of its
// state. What they learn is queued in a mailbox and handed to the host's
// thread through a posted message to a message-only window, which every
// message loop of that thread serves (the modal dialogs' too). So every
// callback comes from the message loop, never from inside the call that
// started the work.
//
// Dropping a handle must neither crash nor call back. The host's thread
// therefore never closes a WinHTTP handle a worker may be using: it only
// marks the work dropped (the callback is then skipped on the host's
// thread) and asks for a close frame; the worker closes its own handles
// when its blocking call returns. A synchronous WinHTTP call cannot be
// interrupted safely from another thread (a closed handle's value can be
// given to a new handle at once), so a dropped worker may wait out its
// time-out; it holds only its own shared state meanwhile. A dropped socket
// sends its close frame first, so even a peer that has gone silent ends
// the wait: the frame is never acknowledged and the connection fails.
#include <winsock2.h>
#include <process.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/text.h"
#include "platform/web_client.h"
#include "platform/win32/win32_platform.h"

#include <winhttp.h>

namespace tolvesk {
namespace {

constexpr UINT kMailMessage = WM_APP + 0x20;
constexpr wchar_t kWindowClass[] = L"TolveskNetwork";
constexpr UINT_PTR kHostTimerId = 1;
// Every stage of a request: name look-up, connect, send, each wait for data.
constexpr int kStageTimeoutMs = 20000;
// A joined control socket may be quiet for a long time (the reader sends a
// heartbeat every 30 s and counts 90 s of silence as dead); this bounds how
// long a worker of a connection that died without a word waits after it.
constexpr int kSocketReceiveTimeoutMs = 5 * 60 * 1000;
// After Close, how long the peer has to answer with its close frame.
constexpr UINT kCloseAnswerMs = 1000;
// How long dropping an open socket waits for its close frame to be sent:
// the program may end right after, and the service should see it leave.
// A healthy connection takes well under a millisecond.
constexpr int kCloseFrameWaitMs = 250;
constexpr DWORD kChunkBytes = 64 * 1024;
constexpr char kDefaultAgent[] = "Tolvesk";

// ---------------------------------------------------------------- text

// The system's wide strings are UTF-16, as the program's own texts are.
std::wstring Widen(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string Narrow(const wchar_t* wide, std::size_t length) {
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(wide), length));
}

bool EqualsIgnoringCase(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// What a WinHTTP error means, for the check report.
std::string ErrorText(DWORD error) {
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection was reset or ended";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT: return "TLS failed: the server's certificate was not accepted";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "TLS failed: the server's certificate comes from no authority the system trusts";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "TLS failed: the server's certificate is for another name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "TLS failed: the server's certificate has expired or is not valid yet";
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: return "TLS failed: the server's certificate was revoked";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "TLS failed: no secure channel could be set up";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "the server's answer is not valid HTTP";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "cancelled";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME: return "the address is not valid";
    default: return "network error " + std::to_string(error);
  }
}

// ---------------------------------------------------------------- addresses

struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring pathAndQuery;  // from the first "/" on, the fragment left out
};

// http, https, ws and wss addresses (WinHTTP's own parser knows no ws
// schemes). Addresses come from the service's answers, so anything odd is
// refused: spaces, controls, a user part, a bad port.
bool ParseAddress(const std::string& url, bool webSocket, Address& out) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return false;
  const std::string scheme = url.substr(0, schemeEnd);
  if (webSocket ? EqualsIgnoringCase(scheme, "ws") : EqualsIgnoringCase(scheme, "http")) {
    out.secure = false;
  } else if (webSocket ? EqualsIgnoringCase(scheme, "wss") : EqualsIgnoringCase(scheme, "https")) {
    out.secure = true;
  } else {
    return false;
  }
  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty() || authority.find('@') != std::string::npos) return false;
  std::string host = authority;
  std::string port;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return false;
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      port = authority.substr(close + 2);
      if (port.empty()) return false;
    }
  } else if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || host == "[]") return false;
  out.port = out.secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long value = std::stoul(port);
    if (value == 0 || value > 65535) return false;
    out.port = static_cast<INTERNET_PORT>(value);
  }
  std::string rest = url.substr(authorityEnd);
  if (const std::size_t hash = rest.find('#'); hash != std::string::npos) rest.erase(hash);
  if (rest.empty() || rest.front() != '/') rest.insert(0, "/");
  // WinHttpConnect takes an IPv6 address without its brackets.
  if (host.front() == '[') host = host.substr(1, host.size() - 2);
  out.host = Widen(host);
  out.pathAndQuery = Widen(rest);
  return true;
}

// The caller's header lines for WinHTTP. A value holding a line break
// would start a header of its own (values such as the cookie come from
// the service's answers), so such a set is refused as a whole. The user
// agent is taken out: WinHTTP sends the session's agent.
bool BuildHeaders(const std::vector<HttpField>& headers, std::wstring& lines, std::string& agent,
                  bool& hasContentType) {
  for (const HttpField& field : headers) {
    if (field.name.empty()) return false;
    for (const char c : field.name) {
      if (static_cast<unsigned char>(c) <= 0x20 || c == ':' || c == 0x7F) return false;
    }
    for (const char c : field.value) {
      if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    if (EqualsIgnoringCase(field.name, "User-Agent")) {
      agent = field.value;
      continue;
    }
    if (EqualsIgnoringCase(field.name, "Content-Type")) hasContentType = true;
    lines += Widen(field.name + ": " + field.value + "\r\n");
  }
  return true;
}

// ---------------------------------------------------------------- handles

// Closes a WinHTTP handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(HINTERNET h) {
    Reset();
    h_ = h;
    return *this;
  }
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }
  void Reset() {
    if (h_ != nullptr) ::WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

// A session with the system's proxy settings: the automatic kind (the
// user's settings, a proxy script) where the system has it (Windows 8.1
// on), WinHTTP's own default proxy before that.
HINTERNET OpenSession(const std::string& agent, int stageTimeoutMs = kStageTimeoutMs) {
  const std::wstring wideAgent = Widen(agent.empty() ? std::string(kDefaultAgent) : agent);
  HINTERNET session =
      ::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  if (session == nullptr) {
    session = ::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                            WINHTTP_NO_PROXY_BYPASS, 0);
  }
  if (session != nullptr) {
    ::WinHttpSetTimeouts(session, stageTimeoutMs, stageTimeoutMs, stageTimeoutMs, stageTimeoutMs);
  }
  return session;
}

// A request that follows no redirect and keeps no cookie: the reader asks
// for exactly what it means and sends its own cookie header.
HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const Address& address) {
  HINTERNET request = ::WinHttpOpenRequest(connection, verb, address.pathAndQuery.c_str(), nullptr, WINHTTP_NO_REFERER,
                                           WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0);
  if (request == nullptr) return nullptr;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  return request;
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
  raw.resize(size / sizeof(wchar_t));
  const std::string text = Narrow(raw.data(), raw.size());
  std::size_t at = text.find("\r\n");  // past the status line
  while (at != std::string::npos && at + 2 < text.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = text.find("\r\n", start);
    const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    at = end;
    const std::size_t colon = line.find(':');
    if (line.empty() || colon == std::string::npos || colon == 0) continue;
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
    fields.push_back({line.substr(0, colon), line.substr(valueStart)});
  }
  return fields;
}

// ---------------------------------------------------------------- workers

// Starts a worker of the transport's own with the system's thread call.
// (A std::thread started here while another of its kind was ending was
// seen, under Wine, not to run for over half a minute.) False when no
// thread could be made; `work` is then dropped unrun.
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

// ---------------------------------------------------------------- mailbox

// What the workers hand to the host's thread, in the order they hand it.
// Outlives the host: a worker that finishes after the host has gone finds
// it closed and hands over nothing.
class Mailbox {
 public:
  explicit Mailbox(HWND window) : window_(window) {}

  // Any thread.
  void Post(std::function<void()> event) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    events_.push_back(std::move(event));
    // One message wakes the window for everything queued; if the thread's
    // message queue is full, the next event tries again.
    if (!woken_) woken_ = ::PostMessageW(window_, kMailMessage, 0, 0) != 0;
  }

  // The host's thread: runs the events one at a time, in order, also when
  // one of them runs a message loop of its own that comes back here.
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

// The host's side on its own thread: the window, the timers, the mailbox.
// Links keep it alive for their close timers.
class HostCore {
 public:
  HostCore();
  ~HostCore() { Shut(); }
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // A window timer; `due` runs once. Id 0 takes a fresh id; the id is returned.
  UINT_PTR StartTimer(UINT_PTR id, std::int64_t delayMs, std::function<void()> due) {
    if (window_ == nullptr) return 0;
    if (id == 0) id = nextTimerId_++;
    const std::int64_t clamped = std::clamp<std::int64_t>(delayMs, USER_TIMER_MINIMUM, 0x7FFFFFFF);
    if (::SetTimer(window_, id, static_cast<UINT>(clamped), nullptr) == 0) return 0;
    timers_[id] = std::move(due);
    return id;
  }
  void StopTimer(UINT_PTR id) {
    if (id == 0) return;
    if (window_ != nullptr) ::KillTimer(window_, id);
    timers_.erase(id);
  }

  void OnTimer(UINT_PTR id) {
    ::KillTimer(window_, id);
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    // Taken out first: `due` may set the timer again.
    std::function<void()> due = std::move(found->second);
    timers_.erase(found);
    if (due) due();
  }

  void Shut() {
    if (mailbox_) mailbox_->Close();
    if (window_ != nullptr) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);
      window_ = nullptr;
    }
    timers_.clear();
  }

 private:
  HWND window_ = nullptr;
  std::shared_ptr<Mailbox> mailbox_;
  std::map<UINT_PTR, std::function<void()>> timers_;
  UINT_PTR nextTimerId_ = kHostTimerId + 1;
};

LRESULT CALLBACK NetworkWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* core = reinterpret_cast<HostCore*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (msg == kMailMessage) {
    if (core != nullptr) core->mailbox()->Deliver();
    return 0;
  }
  if (msg == WM_TIMER) {
    if (core != nullptr) core->OnTimer(static_cast<UINT_PTR>(wp));
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

HostCore::HostCore() {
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
  mailbox_ = std::make_shared<Mailbox>(window_);
  if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// ---------------------------------------------------------------- POST

// The host's thread's side of a request.
struct RequestUi {
  std::function<void(HttpReply)> done;
  bool dropped = false;
};

class Win32HttpRequest : public HttpRequest {
 public:
  Win32HttpRequest(std::shared_ptr<RequestUi> ui, std::shared_ptr<std::atomic<bool>> cancelled)
      : ui_(std::move(ui)), cancelled_(std::move(cancelled)) {}
  ~Win32HttpRequest() override {
    ui_->dropped = true;
    ui_->done = nullptr;
    *cancelled_ = true;
  }

 private:
  std::shared_ptr<RequestUi> ui_;
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

HttpReply Fail(std::string error) {
  HttpReply reply;
  reply.error = std::move(error);
  return reply;
}

HttpReply FailWith(DWORD error) { return Fail(ErrorText(error)); }

// On a worker: the whole request, blocking.
HttpReply RunRequest(const HttpRequestSpec& spec, const std::atomic<bool>& cancelled) {
  Address address;
  if (!ParseAddress(spec.url, false, address)) return Fail("the address is not valid");
  if (spec.method != "GET" && spec.method != "POST") return Fail("not a GET or POST request");
  const bool get = spec.method == "GET";
  if (get && !spec.body.empty()) return Fail("a GET request carries no body");
  std::wstring lines;
  std::string agent;
  bool hasContentType = false;
  if (!BuildHeaders(spec.headers, lines, agent, hasContentType)) return Fail("a header is not valid");
  if (!hasContentType && !get) {
    for (const char c : spec.contentType) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return Fail("a header is not valid");
    }
    lines += Widen("Content-Type: " + spec.contentType + "\r\n");
  }

  Handle session(OpenSession(agent, spec.timeoutMs));
  if (!session) return FailWith(::GetLastError());
  Handle connection(::WinHttpConnect(session.get(), address.host.c_str(), address.port, 0));
  if (!connection) return FailWith(::GetLastError());
  Handle request(OpenRequest(connection.get(), get ? L"GET" : L"POST", address));
  if (!request) return FailWith(::GetLastError());
  const std::string& body = spec.body;
  if (!::WinHttpSendRequest(request.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), get ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                            static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0)) {
    return FailWith(::GetLastError());
  }
  if (cancelled) return Fail("cancelled");
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) return FailWith(::GetLastError());

  HttpReply reply;
  reply.status = StatusCodeOf(request.get());
  reply.headers = HeadersOf(request.get());
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    if (cancelled) return Fail("cancelled");
    DWORD read = 0;
    if (!::WinHttpReadData(request.get(), chunk.data(), kChunkBytes, &read)) return FailWith(::GetLastError());
    if (read == 0) break;
    if (reply.body.size() + read > spec.maxReplyBytes) return Fail("the answer is longer than the most kept");
    reply.body.append(chunk.data(), read);
  }
  reply.reached = true;
  return reply;
}

// ---------------------------------------------------------------- WebSocket

// The host's thread's side of a link.
struct LinkUi {
  WebSocketHandler* handler = nullptr;
  bool finished = false;  // OnClosed given, or the link dropped: nothing more
  UINT_PTR closeTimer = 0;
};

// What the link's two workers and the host's thread share.
struct LinkWire {
  // `queue` guards the lists and flags; `use` guards the use of `socket`,
  // which only the receiving worker closes, and only under `use`.
  std::mutex queue;
  std::condition_variable wake;
  struct Outgoing {
    bool close = false;
    USHORT code = 0;
    std::string text;
  };
  std::deque<Outgoing> outgoing;
  bool dropped = false;   // no more sends but the close frame
  bool ended = false;     // the receiving worker is done: the sender stops
  bool open = false;       // the handshake succeeded: the sender runs
  bool closeSent = false;  // a close frame went out (or was given up)
  std::chrono::steady_clock::time_point closeSentAt;

  std::mutex use;
  HINTERNET socket = nullptr;
};

void Enqueue(LinkWire& wire, LinkWire::Outgoing item) {
  {
    std::lock_guard lock(wire.queue);
    if (wire.ended) return;
    if (item.close) {
      // One close frame per connection: later asks change nothing.
      for (const auto& waiting : wire.outgoing) {
        if (waiting.close) return;
      }
      if (wire.closeSent) return;
      wire.dropped = true;  // nothing is sent after a close frame
    } else if (wire.dropped) {
      return;
    }
    wire.outgoing.push_back(std::move(item));
  }
  wire.wake.notify_all();
}

// The sending worker: sends what the host's thread queued, in order.
void SendLoop(std::shared_ptr<LinkWire> wire) {
  for (;;) {
    LinkWire::Outgoing item;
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
    if (item.close) {
      {
        std::lock_guard lock(wire->queue);
        wire->closeSent = true;
        wire->closeSentAt = std::chrono::steady_clock::now();
      }
      wire->wake.notify_all();
      return;
    }
  }
}

class Win32WebSocketLink : public WebSocketLink {
 public:
  Win32WebSocketLink(std::shared_ptr<HostCore> core, std::shared_ptr<LinkUi> ui, std::shared_ptr<LinkWire> wire)
      : core_(std::move(core)), ui_(std::move(ui)), wire_(std::move(wire)) {}

  ~Win32WebSocketLink() override {
    ui_->finished = true;
    core_->StopTimer(ui_->closeTimer);
    // A normal close, as the Qt host's; the receiving worker ends at the
    // peer's answer.
    Enqueue(*wire_, {true, 1000, {}});
    std::unique_lock lock(wire_->queue);
    wire_->wake.wait_for(lock, std::chrono::milliseconds(kCloseFrameWaitMs),
                         [&] { return !wire_->open || wire_->closeSent || wire_->ended; });
  }

  void SendText(const std::string& message) override {
    if (ui_->finished) return;
    Enqueue(*wire_, {false, 0, message});
  }

  void Close(int code) override {
    if (ui_->finished || ui_->closeTimer != 0) return;
    Enqueue(*wire_, {true, static_cast<USHORT>(code), {}});
    std::weak_ptr<LinkUi> weak = ui_;
    ui_->closeTimer = core_->StartTimer(0, kCloseAnswerMs, [weak] {
      auto ui = weak.lock();
      if (!ui || ui->finished) return;
      ui->finished = true;
      ui->closeTimer = 0;
      ui->handler->OnClosed(1006, "no close answer");
    });
  }

 private:
  std::shared_ptr<HostCore> core_;
  std::shared_ptr<LinkUi> ui_;
  std::shared_ptr<LinkWire> wire_;
};

// The receiving worker's way to the host's thread.
class LinkEvents {
 public:
  LinkEvents(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<LinkUi> ui, std::weak_ptr<HostCore> core)
      : mailbox_(std::move(mailbox)), ui_(std::move(ui)), core_(std::move(core)) {}

  void Open() {
    mailbox_->Post([ui = ui_] {
      if (!ui->finished) ui->handler->OnOpen();
    });
  }
  void Text(std::string message) {
    mailbox_->Post([ui = ui_, message = std::move(message)] {
      if (!ui->finished) ui->handler->OnText(message);
    });
  }
  void Closed(int code, std::string reason) {
    mailbox_->Post([ui = ui_, core = core_, code, reason = std::move(reason)] {
      if (ui->finished) return;
      ui->finished = true;
      if (auto alive = core.lock()) alive->StopTimer(ui->closeTimer);
      ui->closeTimer = 0;
      ui->handler->OnClosed(code, reason);
    });
  }

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<LinkUi> ui_;
  std::weak_ptr<HostCore> core_;
};

bool Dropped(LinkWire& wire) {
  std::lock_guard lock(wire.queue);
  return wire.dropped;
}

// The opening handshake, blocking; the socket handle, or null with `error` set.
HINTERNET Upgrade(const std::string& url, const std::vector<HttpField>& headers, Handle& session, Handle& connection,
                  std::string& error) {
  Address address;
  if (!ParseAddress(url, true, address)) {
    error = "the address is not valid";
    return nullptr;
  }
  std::wstring lines;
  std::string agent;
  bool hasContentType = false;
  if (!BuildHeaders(headers, lines, agent, hasContentType)) {
    error = "a header is not valid";
    return nullptr;
  }
  session = OpenSession(agent);
  if (!session) {
    error = ErrorText(::GetLastError());
    return nullptr;
  }
  connection = ::WinHttpConnect(session.get(), address.host.c_str(), address.port, 0);
  if (!connection) {
    error = ErrorText(::GetLastError());
    return nullptr;
  }
  Handle request(OpenRequest(connection.get(), L"GET", address));
  if (!request || !::WinHttpSetOption(request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    error = ErrorText(::GetLastError());
    return nullptr;
  }
  if (!::WinHttpSendRequest(request.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(request.get(), nullptr)) {
    error = ErrorText(::GetLastError());
    return nullptr;
  }
  const int status = StatusCodeOf(request.get());
  if (status != 101) {
    error = "the server answered HTTP " + std::to_string(status) + " instead of opening the socket";
    return nullptr;
  }
  // The handshake's 20 s would otherwise bound every wait for a message.
  // Set on the request, whose socket takes it over, and on the socket
  // itself: Windows versions differ in which one a socket's receive obeys
  // (Wine 8 obeys neither and waits without limit).
  DWORD timeout = kSocketReceiveTimeoutMs;
  ::WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  HINTERNET socket = ::WinHttpWebSocketCompleteUpgrade(request.get(), 0);
  if (socket == nullptr) {
    error = ErrorText(::GetLastError());
    return nullptr;
  }
  ::WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  return socket;
}

// The receiving worker: the handshake, then every message until the close.
void ReceiveLoop(std::string url, std::vector<HttpField> headers, std::shared_ptr<LinkWire> wire, LinkEvents events) {
  Handle session;
  Handle connection;
  std::string error;
  HINTERNET socket = Upgrade(url, headers, session, connection, error);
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
  if (socket == nullptr) {
    finish();
    events.Closed(1006, error);
    return;
  }
  {
    std::lock_guard use(wire->use);
    wire->socket = socket;
  }
  {
    std::lock_guard lock(wire->queue);
    wire->open = true;
  }
  if (!StartWorker([wire] { SendLoop(wire); })) {
    finish();
    events.Closed(1006, "no worker thread could be started");
    return;
  }
  events.Open();

  std::string message;
  std::string chunk(kChunkBytes, '\0');
  for (;;) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    const DWORD result = ::WinHttpWebSocketReceive(socket, chunk.data(), kChunkBytes, &read, &type);
    if (result != NO_ERROR) {
      events.Closed(1006, ErrorText(result));
      break;
    }
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT code = 1005;
      char reasonBytes[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
      DWORD reasonLength = 0;
      if (::WinHttpWebSocketQueryCloseStatus(socket, &code, reasonBytes, sizeof reasonBytes, &reasonLength) != NO_ERROR) {
        code = 1005;
        reasonLength = 0;
      }
      bool answered;
      {
        std::lock_guard lock(wire->queue);
        answered = wire->closeSent;
        wire->dropped = true;
        wire->outgoing.clear();
      }
      if (!answered) {
        // The peer began the closing: answer with its code, as the
        // protocol asks, so it can end the connection cleanly.
        const USHORT echo = code == 1005 || code == 1006 || code == 1015 ? 1000 : code;
        std::lock_guard use(wire->use);
        ::WinHttpWebSocketShutdown(socket, echo, nullptr, 0);
      }
      events.Closed(code, std::string(reasonBytes, reasonLength));
      break;
    }
    if (Dropped(*wire)) {
      // Dropped or closing: what arrives now is not handed over; the
      // peer's answer to the close frame ends the loop, or its silence.
      std::lock_guard lock(wire->queue);
      if (wire->closeSent && std::chrono::steady_clock::now() - wire->closeSentAt > std::chrono::milliseconds(kCloseAnswerMs)) break;
      continue;
    }
    if (message.size() + read > kMaxWebSocketMessageBytes) {
      // A message this long is refused, and with it the connection, at
      // once: a peer could go on sending one message for ever.
      {
        std::lock_guard use(wire->use);
        ::WinHttpWebSocketShutdown(socket, 1009, nullptr, 0);
      }
      {
        std::lock_guard lock(wire->queue);
        wire->dropped = true;
        wire->closeSent = true;
        wire->outgoing.clear();
      }
      events.Closed(1009, "message too big");
      break;
    }
    message.append(chunk.data(), read);
    if (type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_FRAGMENT_BUFFER_TYPE) {
      continue;
    }
    if (type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE) events.Text(std::move(message));
    message.clear();  // binary messages are dropped
  }
  finish();
}

// ---------------------------------------------------------------- the host

class Win32NetworkHost : public NetworkHost {
 public:
  Win32NetworkHost() : core_(std::make_shared<HostCore>()) {}
  ~Win32NetworkHost() override { core_->Shut(); }

  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void SetTimer(std::int64_t delayMs, std::function<void()> due) override {
    core_->StopTimer(kHostTimerId);
    core_->StartTimer(kHostTimerId, delayMs, std::move(due));
  }

  void CancelTimer() override { core_->StopTimer(kHostTimerId); }

  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) override {
    auto ui = std::make_shared<RequestUi>();
    ui->done = std::move(done);
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const auto deliver = [ui](const std::shared_ptr<Mailbox>& mailbox, HttpReply reply) {
      mailbox->Post([ui, reply = std::move(reply)]() mutable {
        if (ui->dropped || !ui->done) return;
        // Once: the handle may live on after its answer.
        auto done = std::move(ui->done);
        ui->done = nullptr;
        done(std::move(reply));
      });
    };
    const bool started = StartWorker([spec = std::move(spec), cancelled, deliver, mailbox = core_->mailbox()] {
      HttpReply reply = RunRequest(spec, *cancelled);
      if (*cancelled) return;
      deliver(mailbox, std::move(reply));
    });
    if (!started) deliver(core_->mailbox(), Fail("no worker thread could be started"));
    return std::make_unique<Win32HttpRequest>(std::move(ui), std::move(cancelled));
  }

  std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string& url, const std::vector<HttpField>& headers,
                                               WebSocketHandler& handler) override {
    auto ui = std::make_shared<LinkUi>();
    ui->handler = &handler;
    auto wire = std::make_shared<LinkWire>();
    LinkEvents events(core_->mailbox(), ui, core_);
    if (!StartWorker([url, headers, wire, events] { ReceiveLoop(url, headers, wire, events); })) {
      {
        std::lock_guard lock(wire->queue);
        wire->ended = true;
      }
      LinkEvents(events).Closed(1006, "no worker thread could be started");
    }
    return std::make_unique<Win32WebSocketLink>(core_, std::move(ui), std::move(wire));
  }

 private:
  std::shared_ptr<HostCore> core_;
};

}  // namespace

std::unique_ptr<NetworkHost> CreateNetworkHost() { return std::make_unique<Win32NetworkHost>(); }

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
