// How the relay tells a connection's peer apart, and how it serves one that
// opens with an HTTP request line: the test page, a refused request (any
// method but GET among them), or a WebSocket
// connection whose text messages go through the same extraction and
// pipeline as the old chat stream's messages.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "relay/chat_framing.h"
#include "relay/relay_thread.h"
#include "platform/replace_file.h"
#include "resources/overlay_page.h"
#include "resources/test_page.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long an HTTP head may take from its first byte: a peer that sends one
// byte a second (or a "G" and then nothing) would hold the one-client loop.
constexpr milliseconds kHeadWait(10000);
// After our last words (an HTTP answer or a close frame) the peer gets this
// long to read them and close; closing with its bytes unread would reset the
// connection and could destroy the answer before it is read.
constexpr milliseconds kLastWordsWait(1000);
constexpr std::size_t kLastWordsDrainBytes = 256 * 1024;
constexpr std::size_t kWebReceiveBytes = 16 * 1024;

constexpr char16_t kReceiveFailed[] = u"ソケット接続に障害が発生しています。";
constexpr char16_t kPeerClosed[] = u"接続を終了しました。";

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The user's style sheet: a plain file only (a pipe or a device in its
// place would block the relay), at most kOverlayStyleBytes of it; nothing
// when there is none. Its text is served as a style sheet and never looked
// into, so whatever it holds stays a style.
std::string ReadOverlayStyle(const std::filesystem::path& file) {
  std::string path;
  try {
    path = file.string();
  } catch (const std::exception&) {
    return {};
  }
  std::FILE* in = OpenPlainFileForReading(path);
  if (in == nullptr) return {};
  std::string text(kOverlayStyleBytes, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), in);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) return {};
  text.resize(got);
  return text;
}

}  // namespace

void RelayThread::MakeDoorPages() {
  std::uint16_t port;
  {
    std::lock_guard<std::mutex> lock(listenMutex_);
    port = boundPort_;
  }
  doorGuard_ = std::make_unique<OriginGuard>(port, originsFile_);
  doorPages_ = std::make_unique<DoorPages>(DoorPages{TestPageHtml(), OverlayPageHtml(),
                                                     [this] { return ReadOverlayStyle(overlayStyleFile_); },
                                                     "http://127.0.0.1:" + std::to_string(port)});
}

Socket RelayThread::AcceptNext() {
  servingSpare_ = false;
  std::vector<const Socket*> watched{&listener_};
  for (const Socket& spare : spares_) watched.push_back(&spare);
  const int ready = WaitFor(watched.data(), watched.size(), -1);
  if (ready == kStopped || ready < 0) return Socket();
  if (ready == 0) return listener_.Accept();
  Socket spare = std::move(spares_[static_cast<std::size_t>(ready - 1)]);
  spares_.erase(spares_.begin() + (ready - 1));
  servingSpare_ = true;
  return spare;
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
  char buffer[kReceiveBytes];
  for (;;) {
    if (!pageChat && early_.empty()) {
      // While it has sent nothing, the connection gives way to one waiting
      // behind it, however long it stays silent: browsers open connections
      // they may use only minutes later, or never. It is not announced.
      // A connection set aside before that begins to send takes its place too.
      std::vector<const Socket*> watched{&client_, &listener_};
      for (const Socket& spare : spares_) watched.push_back(&spare);
      const int ready = WaitFor(watched.data(), watched.size(), -1);
      if (ready == kStopped) return Opening::kStopping;
      if (ready >= 1) {
        std::lock_guard<std::mutex> lock(socketsMutex_);
        if (spares_.size() == kMaxSetAside) {
          // The oldest is closed, unless it is the one that has begun to send.
          spares_.erase(spares_.begin() + (ready == 2 ? 1 : 0));
        }
        spares_.push_back(std::move(client_));
        return Opening::kPassedBy;
      }
      if (ready < 0) {
        CloseClient();
        return Opening::kPassedBy;
      }
    }
    // The same receive as the chat stream's, so a chat peer's first receives
    // reach the framing exactly as they came. Undecided first bytes get the
    // time an HTTP head gets.
    const int limit = pageChat || early_.empty() ? -1 : MillisecondsLeft(headDeadline_);
    const long n = ReceiveClient(buffer, sizeof buffer, limit);
    if (n == kNothingReceived) {
      CloseClient();  // never a whole request line: dropped without a word
      return Opening::kPassedBy;
    }
    if (n <= 0) {
      if (stopping_.load()) return Opening::kStopping;
      if (!announced_ && early_.empty()) {
        CloseClient();  // a connection opened and closed unused, as browsers do
        return Opening::kPassedBy;
      }
      earlyEnd_ = n;
      return Opening::kChat;
    }
    if (early_.empty()) headDeadline_ = Clock::now() + kHeadWait;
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
  return ReceiveClient(buffer, n, -1);
}

void RelayThread::LetPeerReadLastWords() {
  const Clock::time_point deadline = Clock::now() + kLastWordsWait;
  // What still waits to be written goes first, within the same time.
  while (!clientLost_ && !clientOut_.empty()) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0 || WaitFor(nullptr, 0, left, true) == kStopped) break;
  }
  client_.ShutdownSend();
  char sink[4096];
  std::size_t drained = 0;
  while (drained < kLastWordsDrainBytes) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) break;
    const long n = ReceiveClient(sink, sizeof sink, left);
    if (n <= 0) break;  // closed, failed, stopped or the time ran out
    drained += static_cast<std::size_t>(n);
  }
}

bool RelayThread::RunWebSteps(std::vector<WebStep>& steps) {
  for (WebStep& step : steps) {
    switch (step.kind) {
      case WebStep::Kind::kSend:
        // A lost client (a failed send, or too much unread) shows in the next receive.
        SendToClient(step.bytes);
        break;
      case WebStep::Kind::kSubscribe: {
        // An overlay page: it lives on beside the chat, and the loop goes
        // back to the next connection.
        bool taken;
        {
          std::lock_guard<std::mutex> lock(socketsMutex_);
          taken = overlay_.Subscribe(client_, step.bytes);
        }
        if (!taken) {
          SendToClient("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          LetPeerReadLastWords();
          CloseClient();
        }
        steps.clear();
        return true;
      }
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
  WebDoor door(*doorGuard_, *doorPages_);
  std::vector<WebStep> steps;
  for (const std::string& chunk : early_) {
    door.Feed(chunk.data(), chunk.size(), steps);
    if (RunWebSteps(steps)) return;
  }
  std::string buffer(kWebReceiveBytes, '\0');
  for (;;) {
    // Until the handshake is done the head's time limit holds.
    const int limit = door.upgraded() ? -1 : MillisecondsLeft(headDeadline_);
    const long n = ReceiveClient(buffer.data(), buffer.size(), limit);
    if (n == kNothingReceived) {
      CloseClient();  // a head still incomplete: dropped, never a chat connection
      return;
    }
    if (n <= 0) {
      // A peer that left too much unread gets the policy's close code, as
      // far as it still takes anything.
      if (clientLost_ && door.upgraded()) {
        const std::string close = WebSocketFrame(0x8, std::string("\x03\xF0", 2));
        client_.SendNow(close.data(), close.size());
      }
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
