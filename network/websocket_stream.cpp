/*
 * Speaks the client's side of the WebSocket protocol over a plain stream of bytes. Once the stream
 * is connected the handshake request goes out, and incoming bytes gather in one buffer, read first
 * as the answer's head and after that as frames. Data is passed on in pieces as it arrives, while
 * control frames wait until they are whole. A few flags shared by the reading and the sending side
 * decide what may still be written and when the stream is finished, and the end is reported once.
 */
#include "network/websocket_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <utility>

#include "platform/text.h"
#include "relay/websocket_key.h"

namespace tolvesk {
namespace {

// The most of an answer's head to the handshake.
constexpr std::size_t kMaxHandshakeAnswerBytes = 16 * 1024;

// The value of the header line of that name in an answer's head, or nothing.
std::optional<std::string> HeadValue(const std::string& head, std::string_view name) {
  // The search starts at the first line break, which skips the status line.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    // Moved on before the test below, so that its continue goes to the next line instead of
    // reading this one again.
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !EqualsIgnoringAsciiCase(line.substr(0, colon), name)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    return std::string(value);
  }
  return std::nullopt;
}

// Holds one connection from the handshake to its end, as the caller's connection and the stream's
// listener at once. The listener side is inherited privately, so only the opener is handed it.
class StreamSocket final : public SocketConnection, StreamEvents {
 public:
  StreamSocket(const SocketTarget& target, SocketEvents& events, const StreamOpener& open)
      : events_(events), random_(std::random_device{}()) {
    std::string keyBytes;
    for (int i = 0; i < 16; ++i) keyBytes.push_back(static_cast<char>(random_() & 0xFF));
    key_ = Base64Encode(keyBytes);
    request_ = WebSocketHandshake(target, key_);
    // Last, because the opener gets this object as its listener, and the request has to be ready
    // when the stream connects.
    stream_ = open(target.address, *this);
  }

  void SendText(std::string_view text) override {
    // A text given before the handshake is done, or after our close frame, is dropped without a
    // report.
    if (!open_ || closeSent_) return;
    Write(0x81, text);
    stream_->Flush();
    events_.OnWaiting(stream_->Waiting());
  }

  void SendClose(int code) override {
    if (closeSent_ || !stream_) return;
    // Set before anything is written: a second call does nothing, and later texts and pongs are
    // held back.
    closeSent_ = true;
    // Without a finished handshake the peer reads no frames yet, so the stream is just finished.
    if (!open_) {
      stream_->Finish();
      return;
    }
    std::string payload;
    // The code goes high byte first: 1000 becomes 03 E8.
    payload.push_back(static_cast<char>((code >> 8) & 0xFF));
    payload.push_back(static_cast<char>(code & 0xFF));
    Write(0x88, payload);
    stream_->Flush();
    // The closing is over once both frames have gone.
    if (peerClosed_) stream_->Finish();
  }

 private:
  // --- StreamEvents

  void OnConnected() override {
    stream_->Write(request_);
    stream_->Flush();
  }

  void OnBytes(std::string_view bytes) override {
    if (ended_) return;
    buffer_.append(bytes.data(), bytes.size());
    // Frames may arrive in the same bytes as the answer's head, so reading goes straight on once
    // the head is accepted.
    if (!open_ && !ReadHandshakeAnswer()) return;
    ReadFrames();
    if (stream_ && !ended_) events_.OnWaiting(stream_->Waiting());
  }

  void OnWritten() override {
    if (stream_ && !ended_) events_.OnWaiting(stream_->Waiting());
  }

  void OnEnded(NetFailure why, std::string detail) override {
    // Both Fail and the stream can report an end; the first one counts and the other is swallowed.
    if (ended_) return;
    ended_ = true;
    events_.OnEnded(why, std::move(detail));
  }

  // --- the protocol

  bool ReadHandshakeAnswer() {
    const std::size_t headEnd = buffer_.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
      if (buffer_.size() > kMaxHandshakeAnswerBytes) Fail(NetFailure::kNotHttp, "the handshake's answer is too long");
      return false;
    }
    // Keeps the line break of the last header line and drops the empty line; what stays in the
    // buffer after the erase is already frames.
    const std::string head = buffer_.substr(0, headEnd + 2);
    buffer_.erase(0, headEnd + 4);
    // Nine characters of version and space plus three of status make 12, so the substr below stays
    // in range.
    if (!head.starts_with("HTTP/1.1 ") || head.size() < 12) {
      Fail(NetFailure::kNotHttp, "");
      return false;
    }
    const std::string status = head.substr(9, 3);
    if (status != "101") {
      Fail(NetFailure::kRefused, status);
      return false;
    }
    const std::optional<std::string> upgrade = HeadValue(head, "Upgrade");
    const std::optional<std::string> accept = HeadValue(head, "Sec-WebSocket-Accept");
    // The accept value is Base64 and compared exactly, unlike the upgrade token, whose case does
    // not matter.
    if (!upgrade || !EqualsIgnoringAsciiCase(*upgrade, "websocket") || !accept || *accept != WebSocketAcceptKey(key_)) {
      Fail(NetFailure::kNotHttp, "the handshake's answer is not a WebSocket's");
      return false;
    }
    // Set before the event, so a text sent from inside OnOpen is not dropped.
    open_ = true;
    events_.OnOpen();
    return true;
  }

  void ReadFrames() {
    // Read from `at` on, and what is read dropped once at the end: a
    // buffer of many small frames costs its length, not its square.
    std::size_t at = 0;
    const auto consumed = [&] { buffer_.erase(0, at); };
    while (!ended_ && stream_) {
      const std::size_t left = buffer_.size() - at;
      if (dataLeft_ > 0) {
        // The rest of a data frame, handed on as it comes.
        if (left == 0) break;
        // The smaller one is taken in 64 bits, before narrowing. With 1000 bytes due and 300 here,
        // 300 are handed on and 700 stay due for the next call.
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(dataLeft_, left));
        dataLeft_ -= n;
        const std::string_view piece(buffer_.data() + at, n);
        at += n;
        events_.OnData(piece, messageIsText_, dataLeft_ == 0 && dataFin_);
        continue;
      }
      if (left < 2) break;
      const auto b0 = static_cast<unsigned char>(buffer_[at]);
      const auto b1 = static_cast<unsigned char>(buffer_[at + 1]);
      std::size_t headLength = 2;
      std::uint64_t length = b1 & 0x7F;
      if (length == 126) headLength = 4;
      if (length == 127) headLength = 10;
      // Nothing has been consumed yet, so the head is read afresh when more bytes are there.
      if (left < headLength) break;
      if (length >= 126) {
        length = 0;
        // High byte first: 126 followed by 01 00 is a length of 256.
        for (std::size_t i = 2; i < headLength; ++i) length = (length << 8) | static_cast<unsigned char>(buffer_[at + i]);
      }
      const bool fin = b0 & 0x80;
      const int opcode = b0 & 0x0F;
      // A server's frames are never masked and use no extension.
      if ((b1 & 0x80) || (b0 & 0x70)) return ProtocolError();
      // Control frames may come between the fragments of a message, so this branch leaves the
      // message's state alone.
      if (opcode >= 0x8) {
        if (!fin || length > 125 || opcode > 0xA) return ProtocolError();
        if (left < headLength + length) break;
        const std::string payload = buffer_.substr(at + headLength, static_cast<std::size_t>(length));
        at += headLength + static_cast<std::size_t>(length);
        Control(opcode, payload);
        continue;
      }
      // A continuation needs a message under way, a new text or binary frame needs none, and kinds
      // 3 to 7 are refused.
      if (opcode == 0x0 ? !inMessage_ : (inMessage_ || opcode > 0x2)) return ProtocolError();
      at += headLength;
      // A continuation keeps the kind its first frame set.
      if (opcode != 0x0) messageIsText_ = opcode == 0x1;
      inMessage_ = !fin;
      dataFin_ = fin;
      dataLeft_ = length;
      // An empty frame never reaches the branch for the rest of a frame, yet it may be the one
      // that ends the message.
      if (length == 0) events_.OnData({}, messageIsText_, fin);
    }
    consumed();
  }

  void Control(int opcode, const std::string& payload) {
    if (opcode == 0x9) {
      if (!closeSent_) Write(0x8A, payload);
      return;
    }
    if (opcode != 0x8) return;  // a pong: nothing to do
    // A code takes two bytes, so a payload is either empty or at least that long.
    if (payload.size() == 1) return ProtocolError();
    // Set before the event, so that a SendClose from inside it finishes the stream.
    peerClosed_ = true;
    const int code = payload.empty() ? 1005
                                     : (static_cast<unsigned char>(payload[0]) << 8) |
                                           static_cast<unsigned char>(payload[1]);
    // Told before the stream is let go: its end must not read as a drop.
    events_.OnPeerClose(code, payload.size() > 2 ? payload.substr(2) : std::string());
    if (closeSent_ && stream_) stream_->Finish();
  }

  void ProtocolError() {
    // Before Fail, which finishes the stream; no frame could follow that.
    if (!closeSent_) SendClose(1002);
    Fail(NetFailure::kOther, "the server broke the WebSocket protocol");
  }

  void Fail(NetFailure why, std::string detail) {
    if (stream_) stream_->Finish();
    OnEnded(why, std::move(detail));
  }

  // One frame of ours, masked as a client's must be.
  void Write(std::uint8_t first, std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(first));
    // 125 bytes fit the length byte itself, 300 are written as 126 and 01 2C, and from 65536 on
    // eight bytes follow 127.
    if (payload.size() < 126) {
      frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
      frame.push_back(static_cast<char>(0x80 | 126));
      for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    } else {
      frame.push_back(static_cast<char>(0x80 | 127));
      for (int shift = 56; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xFF));
      }
    }
    std::array<char, 4> mask;
    // A fresh mask for each frame; one draw gives its four bytes.
    const std::uint32_t bits = random_();
    for (int i = 0; i < 4; ++i) mask[static_cast<std::size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
    frame.append(mask.data(), mask.size());
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    stream_->Write(frame);
  }

  SocketEvents& events_;
  std::mt19937 random_;
  std::string key_;
  std::string request_;
  std::unique_ptr<ByteStream> stream_;
  // Bytes received and not yet read: the answer's head at first, later an unfinished frame.
  std::string buffer_;
  bool open_ = false;
  bool ended_ = false;
  bool closeSent_ = false;
  bool peerClosed_ = false;
  bool inMessage_ = false;     // a fragmented message goes on
  bool messageIsText_ = false;
  bool dataFin_ = false;       // the data frame being read ends its message
  // Payload bytes of the current data frame still to come; at 0 the next byte starts a new frame
  // head.
  std::uint64_t dataLeft_ = 0;
};

}  // namespace

std::string WebSocketHandshake(const SocketTarget& target, const std::string& key) {
  const WebAddress& a = target.address;
  std::string host = a.ipv6 ? "[" + a.host + "]" : a.host;
  if (a.portWritten) host += ":" + std::to_string(a.port);
  std::string origin;
  std::string rest;
  for (const HttpField& h : target.headers) {
    if (EqualsIgnoringAsciiCase(h.name, "Origin")) {
      origin = h.value;
    } else {
      rest += h.name + ": " + h.value + "\r\n";
    }
  }
  return "GET " + a.pathAndQuery + " HTTP/1.1\r\nHost: " + host +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\n" +
         (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "Sec-WebSocket-Version: 13\r\n" + rest +
         "\r\n";
}

// The target and the opener are used during this call only, but the events are kept by reference
// and must outlive the connection.
std::unique_ptr<SocketConnection> OpenWebSocketOverStream(const SocketTarget& target, SocketEvents& events,
                                                          const StreamOpener& open) {
  return std::make_unique<StreamSocket>(target, events, open);
}

}  // namespace tolvesk
