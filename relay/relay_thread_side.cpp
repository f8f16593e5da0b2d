// Connections that come while a chat connection is served. The relay still
// serves one chat connection at a time; but OBS reloading its browser
// source, or a second overlay page, must not wait for the chat page to
// leave. So while a chat connection is served the listener is watched
// beside it: a newcomer whose first bytes ask for one of the overlay's
// addresses is answered at once, beside the chat (its page, the user's
// style, or its feed, which joins the overlay's pages). Anything else is
// left unread and set aside, to be served as before once the chat
// connection ends. Every send here is one that never waits.
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay_thread.h"
#include "relay/side_connection.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// At most this many newcomers at once beside the chat; the oldest silent
// one gives way to a new one.
constexpr std::size_t kMaxSideConnections = 8;
// A head that has begun must be whole by then, as a served connection's.
constexpr milliseconds kSideHeadWait(10000);
// An incomplete head is looked at again this often (its bytes stay unread
// until it is whole, so the wait cannot tell of more).
constexpr milliseconds kSidePeekStep(50);
constexpr milliseconds kSideLastWords(1000);

// Whether a whole request head asks for one of the overlay's addresses;
// `headBytes` is its length through the empty line. False while it is not whole.
bool IsOverlayRequest(std::string_view bytes, std::size_t& headBytes) {
  std::size_t end = std::string_view::npos;
  for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos; lf = bytes.find('\n', lf + 1)) {
    if (lf + 1 < bytes.size() && bytes[lf + 1] == '\n') {
      end = lf + 2;
      break;
    }
    if (lf + 2 < bytes.size() && bytes[lf + 1] == '\r' && bytes[lf + 2] == '\n') {
      end = lf + 3;
      break;
    }
  }
  if (end == std::string_view::npos) return false;
  headBytes = end;
  if (!bytes.starts_with("GET ")) return false;
  const std::string_view rest = bytes.substr(4);
  const std::string_view target = rest.substr(0, rest.find(' '));
  const std::string_view path = target.substr(0, target.find_first_of("?#"));
  return path == kOverlayPagePath || path == kOverlayPagePath.substr(0, kOverlayPagePath.size() - 1) ||
         path == kOverlayStylePath || path == kOverlayFeedPath;
}

}  // namespace

void RelayThread::SideConnectionSockets(std::vector<SideSocket>& out) const {
  if (chatServing_ && listener_.Valid()) out.push_back({&listener_, false});
  for (const auto& c : side_) {
    // One whose head is incomplete is looked at on a timer instead: its
    // unread bytes would end every wait at once.
    if (c->sawBytes && !c->door) continue;
    out.push_back({&c->socket, !c->out.empty()});
  }
}

int RelayThread::SideWaitLimit() const {
  const Clock::time_point now = Clock::now();
  int limit = -1;
  for (const auto& c : side_) {
    Clock::time_point next;
    if (c->sawBytes && !c->door) {
      next = std::min(c->due, now + kSidePeekStep);
    } else if (c->shut) {
      next = c->due;
    } else {
      continue;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(next - now).count();
    const int ms = left > 0 ? static_cast<int>(left) : 0;
    if (limit < 0 || ms < limit) limit = ms;
  }
  return limit;
}

void RelayThread::AcceptBeside() {
  if (!chatServing_ || !listener_.Valid() || !listener_.WaitReadable(0)) return;
  Socket socket = listener_.Accept();
  if (!socket.Valid()) return;
  if (side_.size() >= kMaxSideConnections) {
    const auto silent = std::find_if(side_.begin(), side_.end(), [](const auto& c) { return !c->sawBytes; });
    if (silent == side_.end()) return;  // all busy: the newcomer is closed
    side_.erase(silent);
  }
  auto c = std::make_unique<SideConnection>();
  c->socket = std::move(socket);
  side_.push_back(std::move(c));
}

void RelayThread::SetAside(Socket socket) {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  if (spares_.size() == kMaxSetAside) spares_.erase(spares_.begin());
  spares_.push_back(std::move(socket));
}

void RelayThread::ServeSideConnections() {
  for (std::size_t i = side_.size(); i-- > 0;) {
    bool done = false;
    ServeSideConnection(*side_[i], done);
    if (done) side_.erase(side_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void RelayThread::ServeSideConnection(SideConnection& c, bool& done) {
  const Clock::time_point now = Clock::now();
  if (c.door) {
    // Being answered: what it sends more is read away, the answer sent on.
    char sink[4096];
    for (int reads = 0; reads < 16; ++reads) {
      const long n = c.socket.ReceiveNow(sink, sizeof sink);
      if (n == kNothingReceived) break;
      if (n <= 0) {
        done = true;
        return;
      }
    }
    if (!c.out.Flush(c.socket)) {
      done = true;
      return;
    }
    if (c.out.empty() && !c.shut) {
      c.socket.ShutdownSend();
      c.shut = true;
      c.due = now + kSideLastWords;
    }
    if (c.shut && now >= c.due) done = true;
    return;
  }

  std::string bytes(kHttpHeadBytes + 1, '\0');
  const long n = c.socket.PeekNow(bytes.data(), bytes.size());
  if (n == kNothingReceived) {
    if (c.sawBytes && now >= c.due) done = true;  // a head never whole: dropped
    return;
  }
  if (n <= 0) {
    done = true;  // opened and closed unused, as browsers do
    return;
  }
  bytes.resize(static_cast<std::size_t>(n));
  if (!c.sawBytes) {
    c.sawBytes = true;
    c.due = now + kSideHeadWait;
  }
  switch (ClassifyPeerStart(bytes)) {
    case PeerStart::kUndecided:
      if (now >= c.due) done = true;
      return;
    case PeerStart::kChat:
      SetAside(std::move(c.socket));  // chat waits for its turn, its bytes unread
      done = true;
      return;
    case PeerStart::kHttp:
      break;
  }
  std::size_t headBytes = 0;
  if (!IsOverlayRequest(bytes, headBytes)) {
    // Not whole yet (and not past the most a head may be): looked at again.
    if (headBytes == 0 && bytes.size() <= kHttpHeadBytes && now < c.due) return;
    SetAside(std::move(c.socket));  // any other request is served in its turn
    done = true;
    return;
  }
  // Only the head is taken: the door reads nothing past it.
  std::string head(headBytes, '\0');
  if (c.socket.ReceiveNow(head.data(), head.size()) != static_cast<long>(headBytes)) {
    done = true;
    return;
  }
  c.door = std::make_unique<WebDoor>(*doorGuard_, *doorPages_);
  std::vector<WebStep> steps;
  c.door->Feed(head.data(), head.size(), steps);
  for (WebStep& step : steps) {
    switch (step.kind) {
      case WebStep::Kind::kSend:
        if (!c.out.Send(c.socket, step.bytes)) {
          done = true;
          return;
        }
        break;
      case WebStep::Kind::kSubscribe:
        if (overlay_.Subscribe(c.socket, step.bytes)) {
          done = true;
          return;
        }
        c.out.Send(c.socket, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        break;
      case WebStep::Kind::kUpgraded:
      case WebStep::Kind::kMessage:
      case WebStep::Kind::kEnd:
        break;  // an overlay address is never chat; its answer ends it
    }
  }
  bool ignored = false;
  ServeSideConnection(c, ignored);  // sends on and shuts down at once where it can
  done = ignored;
}

void RelayThread::EndChatServing() {
  chatServing_ = false;
  // What has not begun to be answered goes to the loop, unread.
  for (std::size_t i = side_.size(); i-- > 0;) {
    if (side_[i]->door) continue;
    SetAside(std::move(side_[i]->socket));
    side_.erase(side_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

}  // namespace tolvesk
