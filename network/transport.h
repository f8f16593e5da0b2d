// What a back end gives the network host: the I/O and nothing of the
// rules. The host (core_host.h) decides addresses, headers, limits,
// deadlines, close codes, error texts and when its caller hears of
// anything; a transport opens connections (TLS against the system's store,
// the system's proxy), moves bytes or frames, and keeps one timer and a
// wake-up on the thread's event loop.
//
// Every event of a transport comes on the host's thread, from its event
// loop. A transport may still report from inside one of its own calls
// (Qt ends a connection inside its close, for one): the host holds such
// an event back until the call has returned. Dropping an exchange or a
// connection ends it at once; no event of it follows, and the host never
// drops one from inside that one's own event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "network/url.h"
#include "platform/web_client.h"

namespace tolvesk {

// Why no answer came, as far as the caller's report goes; the back end's
// own words follow in `detail`.
enum class NetFailure {
  kNameNotFound,
  kCannotConnect,
  kTls,
  kConnectionLost,
  kNotHttp,     // what came back is no HTTP answer, or no socket handshake
  kRefused,     // the handshake was answered with another status (the detail: its number)
  kTimedOut,
  kCancelled,
  kOther,
};

// ------------------------------------------------------------ HTTP

struct HttpTarget {
  WebAddress address;
  std::string method;  // GET or POST
  std::string body;
  // Checked, in the order to send; Content-Type included for a POST, the
  // User-Agent as given (a back end may move it to its session).
  std::vector<HttpField> headers;
  // The host ends the request at this time itself; a back end may bound
  // its own waits by it.
  int timeoutMs = 0;
};

class HttpEvents {
 public:
  virtual ~HttpEvents() = default;
  // The status and the header lines (each Set-Cookie line on its own).
  virtual void OnHead(int status, std::vector<HttpField> headers) = 0;
  // The body in the pieces it came in, after OnHead.
  virtual void OnBody(std::string_view bytes) = 0;
  virtual void OnEnd() = 0;
  virtual void OnFailed(NetFailure why, std::string detail) = 0;
};

class HttpExchange {
 public:
  virtual ~HttpExchange() = default;
};

// ------------------------------------------------------------ WebSocket

struct SocketTarget {
  WebAddress address;
  std::vector<HttpField> headers;  // checked, in the order to send; Origin and User-Agent among them
};

class SocketEvents {
 public:
  virtual ~SocketEvents() = default;
  virtual void OnOpen() = 0;
  // A data frame (text or binary, continuations carry the message's kind)
  // or the piece of one a back end reads at a time; `last` ends the message.
  virtual void OnData(std::string_view bytes, bool text, bool last) = 0;
  // The peer's close frame: its code, 1005 when it carried none.
  virtual void OnPeerClose(int code, std::string reason) = 0;
  // What waits to be written on the connection changed (pongs the back
  // end or the protocol answers by itself included).
  virtual void OnWaiting(std::size_t bytes) = 0;
  // The connection is over; nothing follows. `why` matters only where no
  // close frame came.
  virtual void OnEnded(NetFailure why, std::string detail) = 0;
};

class SocketConnection {
 public:
  virtual ~SocketConnection() = default;
  virtual void SendText(std::string_view text) = 0;
  // Sends a close frame; the connection ends when the peer answers or
  // drops it. Nothing is sent after it.
  virtual void SendClose(int code) = 0;
};

// ------------------------------------------------------------ the loop

class TransportClient {
 public:
  virtual ~TransportClient() = default;
  virtual void OnTimer() = 0;
  virtual void OnWake() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // Once, before anything else; the client outlives the transport's use of it.
  virtual void Attach(TransportClient& client) = 0;
  // Milliseconds on a steady clock.
  virtual std::int64_t NowMs() = 0;
  // One timer: replaces the one set before; OnTimer once `delayMs` have passed.
  virtual void SetTimer(std::int64_t delayMs) = 0;
  virtual void CancelTimer() = 0;
  // OnWake soon, from the event loop (any number of asks, one call or more).
  virtual void Wake() = 0;
  virtual std::unique_ptr<HttpExchange> StartHttp(const HttpTarget& target, HttpEvents& events) = 0;
  virtual std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events) = 0;
};

}  // namespace tolvesk
