// The WebSocket protocol over a plain byte stream, for a back end whose
// socket library gives bytes and not frames: the opening handshake, the
// frames both ways (ours masked), pongs, the close frames. A back end
// that speaks WebSocket itself (WinHTTP) gives frames and needs none of it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "network/transport.h"

namespace tolvesk {

class StreamEvents {
 public:
  virtual ~StreamEvents() = default;
  virtual void OnConnected() = 0;  // TLS done where the address asks for it
  // What came, in pieces of a bounded size (the work of one event).
  virtual void OnBytes(std::string_view bytes) = 0;
  virtual void OnWritten() = 0;    // some of what waited went out
  virtual void OnEnded(NetFailure why, std::string detail) = 0;  // nothing follows
};

// One TCP connection (TLS for wss) of the back end's.
class ByteStream {
 public:
  virtual ~ByteStream() = default;  // ends the connection at once; no event follows
  // Queues the bytes; they go out from the event loop.
  virtual void Write(std::string_view bytes) = 0;
  // Hands what waits to the system now, as far as it takes it: a close
  // frame must be out even if the program ends before its loop runs again.
  virtual void Flush() = 0;
  // What waits to be written in the program (not yet handed to the system).
  virtual std::size_t Waiting() const = 0;
  // Ends the connection once what waits has gone out.
  virtual void Finish() = 0;
};

using StreamOpener = std::function<std::unique_ptr<ByteStream>(const WebAddress& address, StreamEvents& events)>;

// A SocketConnection speaking WebSocket over the stream `open` makes.
std::unique_ptr<SocketConnection> OpenWebSocketOverStream(const SocketTarget& target, SocketEvents& events,
                                                          const StreamOpener& open);

// The opening handshake's request, as a browser's client writes it.
std::string WebSocketHandshake(const SocketTarget& target, const std::string& key);

}  // namespace tolvesk
