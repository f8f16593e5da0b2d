/*
 * Turns the bytes of one connection into an ordered list of steps for a caller that owns the
 * socket. ClassifyPeerStart judges the first bytes on its own, before a door is involved. Feed
 * then collects input in buffer_ and hands it to ReadHead until the handshake is accepted, and to
 * ReadFrames from then on. Both move at_ past what they have used, and Feed drops those bytes once
 * at the end. Setting ended_ is final: later input is ignored.
 */
#include "relay/web_door.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "relay/websocket_key.h"

namespace tolvesk {
namespace {

// A start with this prefix is HTTP at once, even if the rest of the line is malformed; ParseHead
// then refuses it with a 400 answer.
constexpr std::string_view kGet = "GET ";

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Used for methods and header names alike, so a space, a colon or a control character can be in
// neither.
bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The view leaves out the literal's terminating zero, so a zero byte is not found and is no
  // token character.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The views point into the text given to ParseHead, which is buffer_ itself. They hold only while
// buffer_ is unchanged, so a request must not outlive ReadHead. Repeated headers are kept as
// separate entries in the order received.
struct HttpRequest {
  std::string_view method;
  std::string_view target;
  int majorVersion = 1;  // HTTP/<major>.<minor>
  int minorVersion = 0;
  std::vector<std::pair<std::string_view, std::string_view>> headers;

  // Tells a missing header from an empty one, and a single header from a repeated one, which Value
  // cannot.
  int Count(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const auto& h) { return EqualsIgnoringAsciiCase(h.first, name); }));
  }
  // Takes the first match. The result is empty both for a missing header and for one without a
  // value.
  std::string_view Value(std::string_view name) const {
    for (const auto& h : headers) {
      if (EqualsIgnoringAsciiCase(h.first, name)) return h.second;
    }
    return {};
  }
  // True when a comma-separated list in any of the name's headers holds the token.
  bool HasToken(std::string_view name, std::string_view token) const {
    for (const auto& h : headers) {
      if (!EqualsIgnoringAsciiCase(h.first, name)) continue;
      std::string_view list = h.second;
      // With "keep-alive, Upgrade" the first pass compares "keep-alive" and the second "Upgrade"
      // with its space trimmed. Without a comma, substr takes the whole rest and the list becomes
      // empty, which ends the loop.
      while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (EqualsIgnoringAsciiCase(TrimSpaces(list.substr(0, comma)), token)) return true;
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      }
    }
    return false;
  }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The request line and the header lines, each ended by LF (CR LF as HTTP
// asks, a bare LF as typed by hand); nothing for a malformed head.
std::optional<HttpRequest> ParseHead(std::string_view head) {
  HttpRequest request;
  bool first = true;
  while (!head.empty()) {
    const std::size_t lf = head.find('\n');
    std::string_view line = head.substr(0, lf);
    head = lf == std::string_view::npos ? std::string_view() : head.substr(lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // An empty line ahead of the request line also stops here; first is then still true and the
    // head is refused below.
    if (line.empty()) break;
    if (first) {
      first = false;
      const std::size_t methodEnd = line.find(' ');
      if (methodEnd == std::string_view::npos || methodEnd == 0) return std::nullopt;
      request.method = line.substr(0, methodEnd);
      if (!std::all_of(request.method.begin(), request.method.end(), IsTokenChar)) return std::nullopt;
      line.remove_prefix(methodEnd + 1);
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos || space == 0) return std::nullopt;
      request.target = line.substr(0, space);
      const std::string_view version = line.substr(space + 1);
      // The exact size refuses anything after the version and any extra word before it: "GET /a b
      // HTTP/1.1" yields the target "/a" and a version of ten characters, "b HTTP/1.1".
      if (version.size() != 8 || !version.starts_with("HTTP/") || !IsDigit(version[5]) || version[6] != '.' ||
          !IsDigit(version[7])) {
        return std::nullopt;
      }
      request.majorVersion = version[5] - '0';
      request.minorVersion = version[7] - '0';
      continue;
    }
    // The first colon splits the line, so a value may hold more of them, as in "Host:
    // localhost:80". The name is not trimmed: a space before the colon fails the token check.
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return std::nullopt;  // also a folded line
    request.headers.emplace_back(name, TrimSpaces(line.substr(colon + 1)));
  }
  if (first) return std::nullopt;
  return request;
}

// A byte a request target may hold: anything visible.
bool IsTargetByte(char c) { return static_cast<unsigned char>(c) > 0x20 && c != 0x7F; }

// Reached when the bytes ran out while they still fitted a request line. The size limit keeps a
// peer from staying undecided for ever.
PeerStart UndecidedUpTo(std::string_view firstBytes) {
  return firstBytes.size() >= kHttpHeadBytes ? PeerStart::kHttp : PeerStart::kUndecided;
}

// extraHeaders is spliced in as it stands, so each line in it must bring its own CR LF.
// "Connection: close" agrees with the kEnd step that Answer adds.
std::string PlainAnswer(std::string_view status, std::string_view contentType, std::string_view body,
                        std::string_view extraHeaders = {}) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: ";
  out += contentType;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
  out += extraHeaders;
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

std::string ErrorAnswer(std::string_view status, std::string_view extraHeaders = {}) {
  return PlainAnswer(status, "text/plain; charset=utf-8", std::string(status) + "\n", extraHeaders);
}

}  // namespace

// Walks through method, target and version, and stops at the first byte that fits none of them.
// "hello" is undecided, since it could be a method; "hello there friend" is chat, since "friend"
// does not begin like "HTTP/"; text beginning with '<' is chat at once. No bytes at all are
// undecided.
PeerStart ClassifyPeerStart(std::string_view firstBytes) {
  if (firstBytes.starts_with(kGet)) return PeerStart::kHttp;
  const std::string_view b = firstBytes;
  std::size_t i = 0;
  while (i < b.size() && IsTokenChar(b[i])) ++i;  // the method
  if (i == b.size()) return UndecidedUpTo(b);
  if (i == 0 || b[i] != ' ') return PeerStart::kChat;
  const std::size_t target = ++i;
  while (i < b.size() && IsTargetByte(b[i])) ++i;
  if (i == b.size()) return UndecidedUpTo(b);
  if (i == target || b[i] != ' ') return PeerStart::kChat;
  constexpr std::string_view kVersion = "HTTP/";
  // b[i] is a space here, so i + 1 is at most the size and rest may be empty. An empty or partial
  // "HTTP/" such as "HT" waits for more bytes.
  const std::string_view rest = b.substr(i + 1);
  if (rest.starts_with(kVersion)) return PeerStart::kHttp;
  if (rest.size() < kVersion.size() && kVersion.starts_with(rest)) return UndecidedUpTo(b);
  return PeerStart::kChat;
}

// The length takes the shortest of three forms: in the second byte itself up to 125, else after a
// marker of 126 in two bytes or 127 in eight, high byte first. A payload of 300 bytes gives 126,
// 0x01, 0x2C.
std::string WebSocketFrame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(payload.size()));
  } else if (payload.size() <= 0xFFFF) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xFF));
  } else {
    frame.push_back(127);
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((std::uint64_t{payload.size()} >> (8 * i)) & 0xFF));
  }
  frame += payload;
  return frame;
}

// One receive may hold the end of the head and the first frames, so ReadFrames runs in the same
// call that accepted the handshake.
void WebDoor::Feed(const char* data, std::size_t n, std::vector<WebStep>& out) {
  if (ended_) return;
  buffer_.append(data, n);
  // A door built without arguments starts out upgraded, so ReadHead, which uses guard_ and pages_,
  // does not run while they are null.
  if (!upgraded_) ReadHead(out);
  if (upgraded_ && !ended_) ReadFrames(out);
  // Erasing waits until here because the request's views and the frame offsets refer to buffer_
  // while it is being read. Many small frames in one receive also cost a single move of the rest.
  if (at_ > 0) {
    buffer_.erase(0, at_);
    at_ = 0;
  }
}

// Callers return right after this, so that nothing follows the kEnd step.
void WebDoor::Answer(std::string response, std::vector<WebStep>& out) {
  out.push_back({WebStep::Kind::kSend, std::move(response)});
  out.push_back({WebStep::Kind::kEnd, {}, WebEnd::kHttpAnswered});
  ended_ = true;
}

void WebDoor::ReadHead(std::vector<WebStep>& out) {
  // The head ends at the first empty line.
  std::size_t end = std::string::npos, endLength = 0;
  // Looks for LF LF or LF CR LF, from the start of the buffer at each call. end is where the empty
  // line begins, so the head keeps the LF of its last line, and endLength is the empty line's own
  // size.
  for (std::size_t lf = buffer_.find('\n'); lf != std::string::npos; lf = buffer_.find('\n', lf + 1)) {
    if (lf + 1 < buffer_.size() && buffer_[lf + 1] == '\n') {
      end = lf + 1;
      endLength = 1;
      break;
    }
    if (lf + 2 < buffer_.size() && buffer_[lf + 1] == '\r' && buffer_[lf + 2] == '\n') {
      end = lf + 1;
      endLength = 2;
      break;
    }
  }
  // An end beyond the limit means the buffer is beyond it too, so returning without an answer just
  // means that more bytes are awaited.
  if (end == std::string::npos || end > kHttpHeadBytes) {
    if (buffer_.size() > kHttpHeadBytes) Answer(ErrorAnswer("431 Request Header Fields Too Large"), out);
    return;
  }
  const std::optional<HttpRequest> request = ParseHead(std::string_view(buffer_).substr(0, end));
  // Set before any of the answers below: the head counts as used whatever comes of it, and frames
  // are read from the byte after its empty line.
  at_ = end + endLength;
  if (!request) {
    Answer(ErrorAnswer("400 Bad Request"), out);
    return;
  }
  // HTTP/1.0 typed by hand still gets the page; the handshake needs 1.1.
  const bool upgrade = request->HasToken("Upgrade", "websocket");
  if (request->majorVersion != 1 || request->minorVersion > 1 || (upgrade && request->minorVersion != 1)) {
    Answer(ErrorAnswer("505 HTTP Version Not Supported"), out);
    return;
  }
  // Only GET is served: any other method is refused before its body is
  // looked at, so a page's form post or no-cors fetch is never chat.
  if (request->method != "GET") {
    Answer(ErrorAnswer("405 Method Not Allowed", "Allow: GET\r\n"), out);
    return;
  }
  if (!request->target.starts_with('/')) {
    Answer(ErrorAnswer("400 Bad Request"), out);
    return;
  }

  if (!upgrade) {
    // The path alone decides; a query is the page's own matter.
    const std::string_view path = request->target.substr(0, request->target.find_first_of("?#"));
    if (path == "/") {
      Answer(PlainAnswer("200 OK", "text/html; charset=utf-8", pages_->testPage), out);
    } else if (path == kOverlayPagePath || path == kOverlayPagePath.substr(0, kOverlayPagePath.size() - 1)) {
      // "/overlay" without its last slash is served the same page.
      Answer(PlainAnswer("200 OK", "text/html; charset=utf-8", pages_->overlayPage), out);
    } else if (path == kOverlayStylePath) {
      // The user's file, whatever it holds, is a style sheet and nothing else.
      const std::string style = pages_->userStyle ? pages_->userStyle() : std::string();
      // Without a userStyle function the answer is still 200, with an empty body.
      Answer(PlainAnswer("200 OK", "text/css; charset=utf-8", style), out);
    } else {
      Answer(ErrorAnswer("404 Not Found"), out);
    }
    return;
  }

  const std::string_view key = request->Value("Sec-WebSocket-Key");
  // The nonce is decoded just to check that it is 16 bytes, which is 24 characters of base64. A
  // missing key decodes to an empty string and fails on its size.
  const std::optional<std::string> nonce = Base64Decode(key);
  // Host, the key and the version must each come exactly once. Two Origin headers are refused
  // because the checks below read the first one alone.
  if (request->Count("Host") != 1 || !request->HasToken("Connection", "upgrade") ||
      request->Count("Sec-WebSocket-Key") != 1 || !nonce || nonce->size() != 16 || request->Count("Origin") > 1) {
    Answer(ErrorAnswer("400 Bad Request"), out);
    return;
  }
  if (request->Count("Sec-WebSocket-Version") != 1 || request->Value("Sec-WebSocket-Version") != "13") {
    Answer(ErrorAnswer("426 Upgrade Required", "Sec-WebSocket-Version: 13\r\n"), out);
    return;
  }
  // Built before the origin checks, but it leaves this method only once they have passed.
  std::string accepted = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         "Sec-WebSocket-Accept: " +
                         WebSocketAcceptKey(key) + "\r\n\r\n";
  const std::string_view path = request->target.substr(0, request->target.find_first_of("?#"));
  if (path == kOverlayFeedPath) {
    // Read-only, so a program on this machine (no Origin) may read it too;
    // of the pages, only the overlay Tolvesk serves.
    if (request->Count("Origin") == 1 && request->Value("Origin") != pages_->overlayOrigin) {
      Answer(ErrorAnswer("403 Forbidden"), out);
      return;
    }
    out.push_back({WebStep::Kind::kSubscribe, std::move(accepted)});
    // ended_ is set without a kEnd step and upgraded_ stays false: the door is finished, yet the
    // connection lives on. ended() alone therefore does not mean that the socket is to be closed.
    ended_ = true;
    return;
  }
  // The guard is asked only if the client names an origin, which browsers do for a page's
  // WebSocket.
  if (request->Count("Origin") == 1 && !guard_->Allows(request->Value("Origin"))) {
    Answer(ErrorAnswer("403 Forbidden"), out);
    return;
  }
  upgraded_ = true;
  out.push_back({WebStep::Kind::kUpgraded, {}});
  out.push_back({WebStep::Kind::kSend, std::move(accepted)});
}

void WebDoor::Fail(std::uint16_t code, std::vector<WebStep>& out) {
  // The code goes out high byte first: 1002 is 0x03EA and gives the frame 88 02 03 EA. The array
  // has no terminator, hence the explicit length.
  const char reason[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  out.push_back({WebStep::Kind::kSend, WebSocketFrame(0x8, std::string_view(reason, 2))});
  out.push_back({WebStep::Kind::kEnd, {}, WebEnd::kProtocolError});
  ended_ = true;
}

// Takes one frame a pass. An incomplete frame returns with at_ and the message state untouched,
// and its header is read again at the next Feed, so nothing may be changed before the whole frame
// is there.
void WebDoor::ReadFrames(std::vector<WebStep>& out) {
  while (!ended_) {
    const std::size_t available = buffer_.size() - at_;
    if (available < 2) return;
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(buffer_[at_ + i]); };
    const bool fin = byte(0) & 0x80;
    const std::uint8_t opcode = byte(0) & 0x0F;
    const bool control = opcode & 0x8;
    // No extension is agreed, so the reserved bits stay clear; a client's
    // frames are always masked.
    if ((byte(0) & 0x70) != 0 || !(byte(1) & 0x80)) return Fail(kCloseProtocolError, out);
    // Opcodes 3 to 7 and 11 to 15 are reserved.
    if (opcode > 0x2 && (opcode < 0x8 || opcode > 0xA)) return Fail(kCloseProtocolError, out);
    // Control frames come whole and use the short length form, so they never reach the longer
    // forms below.
    if (control && (!fin || (byte(1) & 0x7F) > 125)) return Fail(kCloseProtocolError, out);
    if (opcode == 0x2) return Fail(kCloseUnsupportedData, out);  // chat text only
    // A new text frame may not start inside a message, and a continuation needs one to continue.
    // Control frames may come between fragments, as they leave inMessage_ alone.
    if ((opcode == 0x1 && inMessage_) || (opcode == 0x0 && !inMessage_)) return Fail(kCloseProtocolError, out);

    std::uint64_t length = byte(1) & 0x7F;
    std::size_t head = 2;
    if (length == 126) {
      if (available < 4) return;
      length = (std::uint64_t{byte(2)} << 8) | byte(3);
      head = 4;
    } else if (length == 127) {
      if (available < 10) return;
      if (byte(2) & 0x80) return Fail(kCloseProtocolError, out);  // the most significant bit must be 0
      length = 0;
      for (std::size_t i = 2; i < 10; ++i) length = (length << 8) | byte(i);
      head = 10;
    }
    // Refused as soon as the length is read: nothing of such a frame is kept.
    if (length > kWebSocketMessageBytes || messageBytes_ + length > kWebSocketMessageBytes) {
      return Fail(kCloseMessageTooBig, out);
    }
    // The 4 is the masking key between header and payload. The limit above keeps length within
    // 65536, so the cast loses nothing.
    const std::size_t frameBytes = head + 4 + static_cast<std::size_t>(length);
    if (available < frameBytes) return;
    std::string payload = buffer_.substr(at_ + head + 4, static_cast<std::size_t>(length));
    // The key's four bytes are used in turn. They are read relative to at_, which may therefore
    // move only after this loop.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ buffer_[at_ + head + i % 4]);
    at_ += frameBytes;

    switch (opcode) {
      case 0x0:
      case 0x1: {
        // Reset at a message's first frame only, so a character split between two fragments is
        // still decoded as one.
        if (!inMessage_) utf8_ = Utf8Decoder();
        // A text message must be UTF-8 throughout, not only in the part
        // that is read: the connection fails at the first frame that breaks it.
        if (!utf8_.TakeAll(payload) || (fin && utf8_.inCharacter())) {
          return Fail(kCloseInvalidText, out);
        }
        inMessage_ = true;
        // Counts the full payload for the size limit, while message_ keeps just the first 1024
        // bytes: with 1000 held, a fragment of 100 adds 24.
        messageBytes_ += payload.size();
        if (message_.size() < kWebSocketChatBytes) {
          message_.append(payload, 0, std::min(payload.size(), kWebSocketChatBytes - message_.size()));
        }
        if (fin) {
          // As the chat stream reads a message: its bytes up to the first zero byte.
          message_.resize(std::min(message_.size(), message_.find('\0')));
          out.push_back({WebStep::Kind::kMessage, std::move(message_)});
          // A moved-from string has no specified content, so it is emptied before the next message
          // is appended.
          message_.clear();
          messageBytes_ = 0;
          inMessage_ = false;
        }
        break;
      }
      case 0x8: {
        // A close payload is either empty or a two-byte code with an optional reason; one byte is
        // half a code.
        if (payload.size() == 1) return Fail(kCloseProtocolError, out);
        if (payload.size() > 2 && !IsWholeUtf8(std::string_view(payload).substr(2))) {
          return Fail(kCloseInvalidText, out);
        }
        std::string answer;
        if (payload.size() >= 2) {
          const unsigned code = (static_cast<std::uint8_t>(payload[0]) << 8) | static_cast<std::uint8_t>(payload[1]);
          // Codes such as 1005, 1006 and 1015 must not appear in a close frame and are not echoed.
          // The client's reason text is left out of the answer, and an empty close is answered
          // with an empty one.
          const bool sendable = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
                                (code >= 3000 && code <= 4999);
          answer = sendable ? payload.substr(0, 2) : std::string("\x03\xEA", 2);  // else 1002
        }
        out.push_back({WebStep::Kind::kSend, WebSocketFrame(0x8, answer)});
        out.push_back({WebStep::Kind::kEnd, {}, WebEnd::kPeerClosed});
        ended_ = true;
        return;
      }
      case 0x9:
        // A pong returns the ping's payload unchanged; the control check above has kept it within
        // 125 bytes.
        out.push_back({WebStep::Kind::kSend, WebSocketFrame(0xA, payload)});
        break;
      default:  // a pong needs no answer
        break;
    }
  }
}

}  // namespace tolvesk
