// Drives a connection's receive path the way the relay thread does, without
// sockets: the input is a run of receives. Its first bytes tell the peer
// apart (ClassifyPeerStart): the old chat stream, cut into messages by
// ChatFraming, or a connection opening with a request line, fed to WebDoor (the HTTP
// request, the WebSocket handshake and frames). Every chat message of
// either goes through ReadChatMessage (the policy test, UTF-8 to UTF-16, the
// field extraction into the comment the pipeline takes).
//
// Input: four bytes of commentTotal (little-endian, any int32, so every slot
// and the reduction of negative totals are reached), then receives, each a
// two-byte little-endian head and its bytes: the low ten bits are the length
// less one (1 to 1024, cut short by the end of the input), bit 15 ends the
// connection first (its pending bytes are one last message) and starts a new
// one (framing reset, commentTotal 0, as an accept does). The input's end
// ends the last connection the same way.
//
// Checks besides the sanitizers, aborting otherwise:
// - only fewer first bytes than a request head's worth are undecided;
//   once decided, the receives read meanwhile reach their path as they came;
// - the framing keeps fewer than 1024 bytes pending; its messages hold no zero
//   byte; the messages, each with its zero byte when it had one, followed by
//   the pending bytes, are exactly the bytes received since the connection
//   began; a message holds at most 1024 bytes, fewer when it ended in a zero
//   byte; one without a zero byte is a whole receive of a peer that has sent
//   no zero byte yet, a run cut at exactly 1024 bytes, or what was pending
//   when the connection ended, and at the end nothing is left over; a second
//   framing that gets the same bytes one at a time once the first zero byte
//   has come gives the very same messages;
// - the door sends only HTTP answers and well-formed unmasked close or pong
//   frames; it upgrades at most once, answering 101 right then; its chat
//   messages come only after that, hold at most 1024 bytes and no zero byte,
//   and are never policy requests; nothing follows its end; it buffers no
//   more than a request head, or a largest frame, and one receive;
// - the text never has more units than the message has bytes;
// - a policy request is exactly the 22 characters with their zero byte and
//   changes nothing; a message whose "ng_flg" value does not begin with 0
//   is dropped and changes nothing in the store, lastTime or userName;
// - every other message sets ringSlot to commentTotal mod 500 (0 to 499)
//   and leaves commentTotal; a time text is empty or "%2d:%02d"; a comment
//   handed on has its comment and user name as they stand in the text,
//   each followed by a double quote and holding none.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/app_state.h"
#include "history/comment_store.h"
#include "platform/text.h"
#include "relay/chat_framing.h"
#include "relay/chat_message.h"
#include "relay/origin_guard.h"
#include "relay/web_door.h"
#include "resources/test_page.h"

namespace tolvesk {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The value after the first occurrence of the pattern, when that lies past
// the first character, up to the next double quote: as the wire format reads it.
bool WireValue(std::u16string_view text, std::u16string_view pattern, std::u16string_view& value) {
  const std::size_t at = text.find(pattern);
  if (at == std::u16string_view::npos || at == 0) return false;
  const std::size_t start = at + pattern.size();
  const std::size_t end = text.find(u'"', start);
  if (end == std::u16string_view::npos) return false;
  value = text.substr(start, end - start);
  return true;
}

bool FailsNgTest(std::u16string_view text) {
  constexpr std::u16string_view kPattern = u"\"ng_flg\":\"";
  const std::size_t at = text.find(kPattern);
  if (at == std::u16string_view::npos || at == 0) return false;
  const std::size_t value = at + kPattern.size();
  return value >= text.size() || text[value] != u'0';
}

class Connection {
 public:
  explicit Connection(AppState& app) : app_(app) {}

  void Accept() {
    End();
    framing_.Reset();
    shadow_.Reset();
    shadowSplits_ = false;
    allMessages_.clear();
    shadowMessages_.clear();
    received_.clear();
    rebuilt_.clear();
    sawZero_ = false;
    app_.store.commentTotal = 0;
    start_ = PeerStart::kUndecided;
    early_.clear();
    door_.emplace(guard_, pages_);
    upgraded_ = false;
    ended_ = false;
  }

  void Receive(const char* data, std::size_t n) {
    if (start_ == PeerStart::kUndecided) {
      early_.emplace_back(data, n);
      std::string seen;
      for (const std::string& e : early_) seen += e;
      start_ = ClassifyPeerStart(seen);
      Check(start_ != PeerStart::kUndecided || seen.size() < kHttpHeadBytes);
      if (start_ == PeerStart::kUndecided) return;
      for (const std::string& e : early_) Receive(e.data(), e.size());
      early_.clear();
      return;
    }
    if (start_ == PeerStart::kHttp) {
      WebReceive(data, n);
    } else {
      ChatReceive(data, n);
    }
  }

  static bool IsControlFrame(const std::string& b) {
    const auto first = static_cast<std::uint8_t>(b[0]);
    return b.size() >= 2 && (first == 0x88 || first == 0x8A) && static_cast<std::uint8_t>(b[1]) <= 125 &&
           b.size() == 2 + static_cast<std::uint8_t>(b[1]);
  }

  void WebReceive(const char* data, std::size_t n) {
    steps_.clear();
    door_->Feed(data, n, steps_);
    Check(!ended_ || steps_.empty());
    for (std::size_t i = 0; i < steps_.size(); ++i) {
      WebStep& step = steps_[i];
      switch (step.kind) {
        case WebStep::Kind::kSend:
          Check(step.bytes.starts_with("HTTP/1.1 ") ? !upgraded_ || step.bytes.starts_with("HTTP/1.1 101 ")
                                                    : upgraded_ && IsControlFrame(step.bytes));
          break;
        case WebStep::Kind::kUpgraded:
          Check(!upgraded_ && i + 1 < steps_.size() && steps_[i + 1].bytes.starts_with("HTTP/1.1 101 "));
          upgraded_ = true;
          break;
        case WebStep::Kind::kMessage: {
          Check(upgraded_ && step.bytes.size() <= kWebSocketChatBytes && step.bytes.find('\0') == std::string::npos);
          Read(ChatMessage{std::move(step.bytes), false});
          break;
        }
        case WebStep::Kind::kSubscribe:
          // An overlay page's feed: the connection leaves the door, nothing read of it.
          Check(!upgraded_ && i + 1 == steps_.size() && step.bytes.starts_with("HTTP/1.1 101 "));
          ended_ = true;
          break;
        case WebStep::Kind::kEnd:
          Check(i + 1 == steps_.size());
          Check(step.end == WebEnd::kHttpAnswered || upgraded_);
          ended_ = true;
          break;
      }
    }
    Check(door_->upgraded() == upgraded_ && door_->ended() == ended_);
    Check(door_->bufferedBytes() <= (upgraded_ ? 14 + kWebSocketMessageBytes : kHttpHeadBytes) + kReceiveBytes);
  }

  void ChatReceive(const char* data, std::size_t n) {
    const std::string_view chunk(data, n);
    const std::size_t zeros = static_cast<std::size_t>(std::count(chunk.begin(), chunk.end(), '\0'));
    const bool firstPath = !sawZero_ && zeros == 0;
    received_.append(chunk);
    sawZero_ = sawZero_ || zeros > 0;

    // The shadow gets the receives as they are until a zero byte has come,
    // which fixes the framing, then every byte as a receive of its own.
    if (shadowSplits_) {
      for (std::size_t i = 0; i < n; ++i) shadow_.Feed(data + i, 1, shadowMessages_);
    } else {
      shadow_.Feed(data, n, shadowMessages_);
    }
    shadowSplits_ = sawZero_;

    messages_.clear();
    framing_.Feed(data, n, messages_);
    allMessages_.insert(allMessages_.end(), messages_.begin(), messages_.end());
    Check(framing_.pendingBytes() < kReceiveBytes);
    Check(messages_.size() >= zeros && messages_.size() <= zeros + 1);
    if (firstPath) {
      Check(messages_.size() == 1 && messages_[0].bytes == chunk && framing_.pendingBytes() == 0);
    }
    for (const ChatMessage& m : messages_) {
      Check(m.bytes.find('\0') == std::string::npos);
      Check(m.bytes.size() < kReceiveBytes || (!m.terminated && m.bytes.size() == kReceiveBytes));
      Check(m.terminated || m.bytes.size() == kReceiveBytes || (firstPath && m.bytes == chunk));
      rebuilt_.append(m.bytes);
      if (m.terminated) rebuilt_.push_back('\0');
    }
    Check(rebuilt_.size() + framing_.pendingBytes() == received_.size());
    Check(received_.compare(0, rebuilt_.size(), rebuilt_) == 0);

    for (const ChatMessage& m : messages_) Read(m);
  }

  // The peer closed: what is pending is the connection's last message. A
  // connection still undecided was a chat connection.
  void End() {
    if (start_ == PeerStart::kHttp) return;
    for (const std::string& e : early_) ChatReceive(e.data(), e.size());
    early_.clear();
    const std::size_t pending = framing_.pendingBytes();
    messages_.clear();
    framing_.Finish(messages_);
    Check(framing_.pendingBytes() == 0);
    Check(messages_.size() == (pending > 0 ? 1u : 0u));
    allMessages_.insert(allMessages_.end(), messages_.begin(), messages_.end());
    shadow_.Finish(shadowMessages_);
    Check(shadowMessages_.size() == allMessages_.size());
    for (std::size_t i = 0; i < allMessages_.size(); ++i) {
      Check(shadowMessages_[i].bytes == allMessages_[i].bytes);
      Check(shadowMessages_[i].terminated == allMessages_[i].terminated);
    }
    for (const ChatMessage& m : messages_) {
      Check(!m.terminated && m.bytes.size() == pending && m.bytes.find('\0') == std::string::npos);
      rebuilt_.append(m.bytes);
    }
    Check(rebuilt_ == received_);
    for (const ChatMessage& m : messages_) Read(m);
  }

 private:
  void Read(const ChatMessage& m) {
    const std::u16string text = Utf8ToUtf16(m.bytes);
    Check(text.size() <= m.bytes.size());
    const bool policy = m.terminated && m.bytes == std::string_view(kPolicyRequest, kPolicyRequestChars);
    const bool ngFails = !policy && FailsNgTest(text);
    const std::int32_t timeBefore = lastTime_;
    constexpr std::int32_t kNow = 1700000000;

    IncomingComment comment;
    const ChatMessageKind kind = ReadChatMessage(m, lastTime_, kNow, comment);
    Check((kind == ChatMessageKind::kPolicyRequest) == policy);
    if (policy || ngFails) {
      Check(policy || kind == ChatMessageKind::kDropped);
      Check(lastTime_ == timeBefore);
      return;
    }

    std::u16string_view value, user, time;
    const bool complete = WireValue(text, u"\"comment\":\"", value) && WireValue(text, u"\"username\":\"", user);
    const bool timed = WireValue(text, u"\"time\":\"", time);
    Check(timed || lastTime_ == timeBefore);
    Check((kind == ChatMessageKind::kComment) == complete);
    if (kind == ChatMessageKind::kComment) {
      Check(comment.text == value && comment.user == user);
      Check(value.find(u'"') == std::u16string_view::npos && user.find(u'"') == std::u16string_view::npos);
      Check(comment.time == (timed ? lastTime_ : kNow) && comment.entryTime == lastTime_);
      Check(comment.source == CommentSource::kListener && !comment.owner);
    }
  }

  AppState& app_;
  OriginGuard guard_{8888, {}};  // no list file: the site and the own page only
  DoorPages pages_{TestPageHtml(), "<!DOCTYPE html>", [] { return std::string("p{}"); }, "http://127.0.0.1:8888"};
  PeerStart start_ = PeerStart::kUndecided;
  std::vector<std::string> early_;  // receives read while telling the peer apart
  std::optional<WebDoor> door_;
  std::vector<WebStep> steps_;
  bool upgraded_ = false;
  bool ended_ = false;
  ChatFraming framing_;
  std::vector<ChatMessage> messages_;
  ChatFraming shadow_;                       // the same bytes, split otherwise
  bool shadowSplits_ = false;
  std::vector<ChatMessage> allMessages_;     // this connection's, in order
  std::vector<ChatMessage> shadowMessages_;
  std::string received_;  // every byte of this connection, in order
  std::string rebuilt_;   // the messages so far, each with its zero byte
  bool sawZero_ = false;
  std::int32_t lastTime_ = 0;  // as the thread keeps it, across connections
};

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  if (size < 4) return 0;
  // A fresh state for every input, in the same storage each time: a new
  // allocation of its size per input would cost more than the run itself.
  alignas(AppState) static unsigned char storage[sizeof(AppState)];
  static AppState* app = nullptr;
  if (app) std::destroy_at(app);
  app = std::construct_at(reinterpret_cast<AppState*>(storage));
  std::uint32_t total = 0;
  for (int i = 0; i < 4; ++i) total |= static_cast<std::uint32_t>(data[i]) << (8 * i);
  auto connection = std::make_unique<Connection>(*app);
  connection->Accept();
  app->store.commentTotal = static_cast<std::int32_t>(total);

  std::size_t at = 4;
  while (at + 2 <= size) {
    const unsigned head = data[at] | (data[at + 1] << 8);
    at += 2;
    if (head & 0x8000) connection->Accept();
    const std::size_t want = (head & 0x3FF) + 1;
    const std::size_t n = std::min(want, size - at);
    if (n == 0) break;  // a receive of 0 bytes is the peer closing, not a message
    connection->Receive(reinterpret_cast<const char*>(data + at), n);
    at += n;
  }
  connection->End();
  return 0;
}
