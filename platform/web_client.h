// What the channel reader and the speech engine's client need of the
// network: HTTP GET and POST with a body and headers, a WebSocket client with headers and text frames, and a
// single-shot timer on a steady clock. Each back end supplies one
// (Qt Network and Qt WebSockets on Linux, WinHTTP on Windows); the reader's
// tests supply a fake one with a fake clock.
//
// Threading: every call is made on the thread that owns the host (the
// user-interface thread in the program, the main thread of
// --check-channel), and every callback comes on that thread later, from its
// event loop, never from inside the call that started the work.
//
// Re-entry: from inside any callback the reader may make any call of the
// host, drop the handle whose callback it is (the host then makes no
// further call for it and frees it once its own call has returned), and set
// a new timer from inside the timer's own `due` (the host moves `due` out
// before it calls it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tolvesk {

struct HttpField {
  std::string name;
  std::string value;
};

struct HttpReply {
  bool reached = false;  // false: no HTTP answer (name look-up, connect, TLS, time-out)
  int status = 0;        // the HTTP status code when reached
  std::string body;      // at most the request's maxReplyBytes; a longer body fails it
  std::vector<HttpField> headers;  // as received, Set-Cookie lines included
  std::string error;     // what went wrong, in English, for the check report
};

// The most of a reply body a request keeps unless it says otherwise.
constexpr std::size_t kMaxReplyBytes = 4 * 1024 * 1024;
// The most of one WebSocket message; a longer one closes the connection
// (OnClosed with 1009).
constexpr std::size_t kMaxWebSocketMessageBytes = 4 * 1024 * 1024;

struct HttpRequestSpec {
  std::string method = "POST";  // "GET" or "POST"
  std::string url;
  std::string body;  // POST only: a GET with a body is refused
  // Unless the headers carry a Content-Type of their own.
  std::string contentType = "application/x-www-form-urlencoded";
  std::vector<HttpField> headers;
  std::size_t maxReplyBytes = kMaxReplyBytes;  // a longer body fails the request
  int timeoutMs = 20000;  // the whole request, from the call to the last byte
};

// Dropping the handle cancels the request: `done` is then never called.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;
};

class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  // The handshake succeeded.
  virtual void OnOpen() = 0;
  // One whole text message (binary messages are dropped by the host).
  virtual void OnText(const std::string& message) = 0;
  // Exactly once, last: the code of the peer's close frame (1005 when it
  // carried none), or 1006 when the connection failed or dropped without
  // one (the handshake included) or a close of ours went unanswered for a
  // second; the host's own ends are 1009 (a message over the limit), 1007
  // (a text not UTF-8) and 1008 (more than 1 MiB waiting to be written).
  virtual void OnClosed(int code, const std::string& reason) = 0;
};

// Dropping the link ends the connection at once (sending a close frame when
// it can) and no handler call follows.
class WebSocketLink {
 public:
  virtual ~WebSocketLink() = default;
  // Texts sent before OnOpen go once the handshake is done.
  virtual void SendText(const std::string& message) = 0;
  // Sends a close frame with the code; OnClosed follows when the peer
  // answers or within a second.
  virtual void Close(int code) = 0;
};

class NetworkHost {
 public:
  virtual ~NetworkHost() = default;
  // Milliseconds on a steady clock.
  virtual std::int64_t NowMs() = 0;
  // One single-shot timer: replaces the one set before; `due` is called
  // on the host's thread once `delayMs` have passed.
  virtual void SetTimer(std::int64_t delayMs, std::function<void()> due) = 0;
  virtual void CancelTimer() = 0;
  // One HTTP request (GET, or POST with its body) to an http or https
  // address, with the extra headers. TLS certificates are checked against
  // the system's store, the system's proxy settings are used, redirects
  // are not followed, no cookies are kept between requests. `done` is
  // called once: with the answer, or not reached when the address or a
  // header is refused, the body passes `maxReplyBytes` or the whole
  // request takes longer than `timeoutMs`.
  virtual std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) = 0;
  // A POST of `form` (application/x-www-form-urlencoded, already encoded)
  // with the defaults of a request.
  std::unique_ptr<HttpRequest> Post(const std::string& url, const std::string& form,
                                    const std::vector<HttpField>& headers, std::function<void(HttpReply)> done) {
    HttpRequestSpec spec;
    spec.url = url;
    spec.body = form;
    spec.headers = headers;
    return Send(std::move(spec), std::move(done));
  }
  // Opens ws:// or wss:// `url` (no subprotocol) with the extra headers
  // (Origin, Cookie, User-Agent, ...). The handler outlives the link.
  virtual std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string& url,
                                                       const std::vector<HttpField>& headers,
                                                       WebSocketHandler& handler) = 0;
};

// The build's own host: Qt Network and Qt WebSockets on Linux, WinHTTP on
// Windows. Made and used on one thread, whose events it then needs run: the
// program's window loop does that, or RunNetworkEventsUntil where there is
// no window (--check-channel, the hosts' tests). On Qt the process's
// application object must exist first (a QCoreApplication is enough).
std::unique_ptr<NetworkHost> CreateNetworkHost();

// Runs the calling thread's network events (replies, socket frames,
// timers) until `done` returns true or `timeoutMs` milliseconds have
// passed, without a window. `done` is checked before the first wait, after
// every event and at least every 10 ms (what it looks at may change on
// another thread); the result is its last answer.
bool RunNetworkEventsUntil(const std::function<bool()>& done, int timeoutMs);

}  // namespace tolvesk
