// The relay's port also serves today's browsers. Besides the old chat page
// (a policy request, or chat text), a peer may open with an HTTP GET: either
// a WebSocket handshake, after which each text message is one chat message
// in the same text the old stream carries, or a plain request for Tolvesk's
// own test page. WebDoor is that conversation without the sockets: it takes
// the bytes received and says, in order, what to send, which chat messages
// arrived and when the connection ends. The relay thread carries the steps
// out; a fuzz target feeds it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "relay/origin_guard.h"

namespace tolvesk {

// What the first bytes of a connection say about its peer. The old chat page
// never begins a connection with an HTTP request line, so one that does is
// HTTP whatever its method: "GET ", or a method token, a space, a target, a
// space and "HTTP/". Bytes that could still become either are undecided,
// up to a request head's worth (then HTTP: a page's long target must never
// fall through to the chat stream).
enum class PeerStart { kUndecided, kHttp, kChat };
PeerStart ClassifyPeerStart(std::string_view firstBytes);

constexpr std::size_t kHttpHeadBytes = 8 * 1024;         // a request head longer than this is refused
constexpr std::size_t kWebSocketMessageBytes = 64 * 1024;  // the largest frame or message taken
constexpr std::size_t kWebSocketChatBytes = 1024;         // what of a message is read, as of one receive

// Close codes sent on a failed connection.
constexpr std::uint16_t kCloseProtocolError = 1002;
constexpr std::uint16_t kCloseUnsupportedData = 1003;
constexpr std::uint16_t kCloseInvalidText = 1007;
constexpr std::uint16_t kCloseMessageTooBig = 1009;

enum class WebEnd {
  kHttpAnswered,   // a plain HTTP answer (the page, or an error) was the last step
  kPeerClosed,     // the client's close frame, answered
  kProtocolError,  // the client broke the protocol; a close frame with the reason was sent
};

struct WebStep {
  enum class Kind {
    kSend,      // bytes: to be sent as they are
    kUpgraded,  // the handshake is accepted; the 101 answer follows as a kSend
    kMessage,   // bytes: one chat message's text, cut as the chat stream cuts it
    kEnd,       // end: the connection is to be closed after the steps before it
    kSubscribe, // bytes: the 101 answer of an overlay page's feed; the connection leaves the door
  };
  Kind kind;
  std::string bytes;
  WebEnd end = WebEnd::kHttpAnswered;
};

// A server frame (never masked) with FIN set.
std::string WebSocketFrame(std::uint8_t opcode, std::string_view payload);

// The overlay's addresses on the relay's port.
constexpr std::string_view kOverlayPagePath = "/overlay/";
constexpr std::string_view kOverlayStylePath = "/overlay/user.css";
constexpr std::string_view kOverlayFeedPath = "/overlay/feed";

// What the door answers besides the chat.
struct DoorPages {
  std::string_view testPage;     // GET /
  std::string_view overlayPage;  // GET /overlay/
  // GET /overlay/user.css: the user's style, read at each request (empty
  // when there is none).
  std::function<std::string()> userStyle;
  // The one origin that may subscribe to the overlay's feed.
  std::string overlayOrigin;
};

class WebDoor {
 public:
  WebDoor(const OriginGuard& guard, const DoorPages& pages) : guard_(&guard), pages_(&pages) {}
  // A door for a connection whose handshake is done: it reads frames only.
  WebDoor() : upgraded_(true) {}

  // The bytes of one receive, beginning with the connection's first; appends
  // the steps they complete. Nothing once a kEnd step has been given.
  void Feed(const char* data, std::size_t n, std::vector<WebStep>& out);

  bool upgraded() const { return upgraded_; }
  bool ended() const { return ended_; }
  std::size_t bufferedBytes() const { return buffer_.size() - at_; }

 private:
  void ReadHead(std::vector<WebStep>& out);
  void ReadFrames(std::vector<WebStep>& out);
  void Fail(std::uint16_t code, std::vector<WebStep>& out);
  void Answer(std::string response, std::vector<WebStep>& out);

  const OriginGuard* guard_ = nullptr;
  const DoorPages* pages_ = nullptr;
  std::string buffer_;  // received and not yet used, from at_
  std::size_t at_ = 0;
  bool upgraded_ = false;
  bool ended_ = false;
  // The text message being assembled from its fragments.
  bool inMessage_ = false;
  std::size_t messageBytes_ = 0;
  std::string message_;  // at most kWebSocketChatBytes of it
  // Where the message's UTF-8 stands between frames.
  Utf8Decoder utf8_;
};

}  // namespace tolvesk
