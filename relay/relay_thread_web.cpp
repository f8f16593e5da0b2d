// How the relay tells a connection's peer apart, and how it serves one that
// opens with an HTTP GET: the test page, a refused request, or a WebSocket
// connection whose text messages go through the same extraction and
// pipeline as the old chat stream's messages.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "relay/chat_framing.h"
#include "relay/relay_thread.h"
#include "resources/test_page.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a new connection may stay silent before it is announced as a chat
// connection (one right after a policy response is announced at once). A
// browser sends its GET at once, and a plain HTTP request is never announced.
constexpr milliseconds kAnnounceWait(1000);
// After our last words (an HTTP answer or a close frame) the peer gets this
// long to read them and close; closing with its bytes unread would reset the
// connection and could destroy the answer before it is read.
constexpr milliseconds kLastWordsWait(1000);
constexpr std::size_t kLastWordsDrainBytes = 256 * 1024;
constexpr std::size_t kWebReceiveBytes = 16 * 1024;
constexpr std::size_t kMaxSpares = 4;

constexpr char16_t kReceiveFailed[] = u"ソケット接続に障害が発生しています。";
constexpr char16_t kPeerClosed[] = u"接続を終了しました。";

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

Socket RelayThread::AcceptNext() {
  servingSpare_ = false;
  if (!spares_.empty()) {
    std::vector<const Socket*> watched{&listener_};
    for (const Socket& spare : spares_) watched.push_back(&spare);
    const int ready = WaitAnyReadable(watched.data(), watched.size(), -1);
    if (ready > 0) {
      Socket spare = std::move(spares_[static_cast<std::size_t>(ready - 1)]);
      spares_.erase(spares_.begin() + (ready - 1));
      servingSpare_ = true;
      return spare;
    }
  }
  return listener_.Accept();
}

RelayThread::Opening RelayThread::TellPeerApart() {
  announced_ = false;
  early_.clear();
  earlyAt_ = 0;
  earlyEnd_ = 1;
  // The old page's chat connection follows its policy connection and may
  // stay silent until the first comment: announced at once and served as it
  // always was.
  const bool pageChat = policySent_ && !servingSpare_;
  if (pageChat) AnnounceChatConnection(false);
  std::string seen;
  const Clock::time_point deadline = Clock::now() + kAnnounceWait;
  char buffer[kReceiveBytes];
  for (;;) {
    if (!pageChat && !servingSpare_ && !announced_) {
      // Until it sends or is announced, the connection gives way to one
      // waiting behind it: browsers open connections they may never use.
      // (Once announced it is the chat connection and is read as it always
      // was: a select on it could make a later reset read as a close.)
      const Socket* watched[2] = {&client_, &listener_};
      const int ready = WaitAnyReadable(watched, early_.empty() ? 2 : 1, MillisecondsLeft(deadline));
      if (stopping_.load()) return Opening::kStopping;
      if (ready < 0) {
        AnnounceChatConnection(true);
        continue;
      }
      if (ready == 1) {
        std::lock_guard<std::mutex> lock(socketsMutex_);
        if (spares_.size() == kMaxSpares) spares_.erase(spares_.begin());  // the oldest is closed
        spares_.push_back(std::move(client_));
        return Opening::kPassedBy;
      }
    }
    // The same receive as the chat stream's, so a chat peer's first receives
    // reach the framing exactly as they came.
    const long n = client_.Receive(buffer, sizeof buffer);
    if (n <= 0) {
      if (stopping_.load()) return Opening::kStopping;
      if (!announced_ && early_.empty()) {
        CloseClient();  // a connection opened and closed unused, as browsers do
        return Opening::kPassedBy;
      }
      earlyEnd_ = n;
      return Opening::kChat;
    }
    early_.emplace_back(buffer, static_cast<std::size_t>(n));
    seen.append(buffer, static_cast<std::size_t>(n));
    switch (ClassifyPeerStart(seen)) {
      case PeerStart::kHttp:
        return Opening::kWeb;
      case PeerStart::kChat:
        return Opening::kChat;
      case PeerStart::kUndecided:
        break;
    }
  }
}

long RelayThread::ReceiveChat(char* buffer, std::size_t n) {
  if (earlyAt_ < early_.size()) {
    const std::string& chunk = early_[earlyAt_++];
    const std::size_t size = std::min(chunk.size(), n);  // each was one receive of at most n
    std::memcpy(buffer, chunk.data(), size);
    return static_cast<long>(size);
  }
  if (earlyEnd_ <= 0) {
    const long end = earlyEnd_;
    earlyEnd_ = 1;
    return end;
  }
  return client_.Receive(buffer, n);
}

bool RelayThread::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const long sent = client_.Send(bytes.data(), bytes.size());
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void RelayThread::LetPeerReadLastWords() {
  client_.ShutdownSend();
  const Clock::time_point deadline = Clock::now() + kLastWordsWait;
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kLastWordsDrainBytes) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || !client_.WaitReadable(left)) break;
    const long n = client_.Receive(sink, sizeof sink);
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

bool RelayThread::RunWebSteps(std::vector<WebStep>& steps) {
  for (WebStep& step : steps) {
    switch (step.kind) {
      case WebStep::Kind::kSend:
        SendAll(step.bytes);  // a failed send shows in the next receive
        break;
      case WebStep::Kind::kUpgraded:
        // Announced as the chat connection that follows a policy connection:
        // the status line, no spoken notice.
        if (!announced_) AnnounceChatConnection(false);
        break;
      case WebStep::Kind::kMessage:
        // Never a policy request: that is a zero-terminated message of the
        // old stream only.
        HandleMessage(ChatMessage{std::move(step.bytes), false});
        break;
      case WebStep::Kind::kEnd:
        LetPeerReadLastWords();
        if (stopping_.load() || !announced_) {
          CloseClient();  // a plain HTTP request: no chat connection, nothing to report
        } else {
          EndConnection(step.end == WebEnd::kProtocolError ? kReceiveFailed : kPeerClosed);
        }
        steps.clear();
        return true;
    }
  }
  steps.clear();
  return false;
}

void RelayThread::ServeWeb() {
  std::uint16_t port;
  {
    std::lock_guard<std::mutex> lock(listenMutex_);
    port = boundPort_;
  }
  const OriginGuard guard(port, originsFile_);
  WebDoor door(guard, TestPageHtml());
  std::vector<WebStep> steps;
  for (const std::string& chunk : early_) {
    door.Feed(chunk.data(), chunk.size(), steps);
    if (RunWebSteps(steps)) return;
  }
  std::string buffer(kWebReceiveBytes, '\0');
  for (;;) {
    const long n = client_.Receive(buffer.data(), buffer.size());
    if (n <= 0) {
      if (stopping_.load() || !announced_) {
        CloseClient();
      } else {
        EndConnection(n == 0 ? kPeerClosed : kReceiveFailed);
      }
      return;
    }
    door.Feed(buffer.data(), static_cast<std::size_t>(n), steps);
    if (RunWebSteps(steps)) return;
  }
}

}  // namespace tolvesk
