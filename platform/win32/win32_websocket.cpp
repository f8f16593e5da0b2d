// The control socket on WinHTTP: the handshake and every frame received
// on one worker, what the host sends on another, all of it handed to the
// host's thread through the mailbox. The protocol's rules are the host's;
// WinHTTP speaks the frames, and leaves the answer to a close frame to us.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include "network/core_host.h"
#include "platform/win32/win32_winhttp.h"

namespace tolvesk::winhttp {
namespace {

// A joined control socket may be quiet for long (the reader counts 90 s
// of silence as dead); this bounds a receive of a connection that died
// without a word.
constexpr DWORD kSocketReceiveTimeoutMs = 5 * 60 * 1000;
// How long a close waits for its frame to be sent: the program may end
// right after, and the peer should see it leave. Well under 1 ms when healthy.
constexpr auto kCloseFrameWait = std::chrono::milliseconds(250);

// What a socket's two workers and the host's thread share. `queue` guards
// the lists and flags; `use` guards the use of `socket`, which only the
// receiving worker closes, and only under `use`.
struct Wire {
  SocketEvents* events = nullptr;  // the host's thread only
  std::atomic<bool> dropped{false};

  std::mutex queue;
  std::condition_variable wake;
  struct Outgoing {
    bool close = false;
    USHORT code = 0;
    std::string text;
  };
  std::deque<Outgoing> outgoing;
  std::size_t waiting = 0;  // bytes of the texts queued
  bool open = false;        // the handshake succeeded: the sender runs
  bool ended = false;       // the receiving worker is done: the sender stops
  bool closeQueued = false;
  bool closeSent = false;
  bool sending = false;     // the sender is in a send of a text

  std::mutex use;
  HINTERNET socket = nullptr;
};

void Post(Mailbox& mail, const std::shared_ptr<Wire>& wire, std::function<void(SocketEvents&)> event) {
  mail.Post([wire, event = std::move(event)] {
    if (!wire->dropped) event(*wire->events);
  });
}

// The sending worker: what the host's thread queued, in order.
void SendLoop(std::shared_ptr<Wire> wire, std::shared_ptr<Mailbox> mail) {
  for (;;) {
    Wire::Outgoing item;
    std::size_t left;
    {
      std::unique_lock lock(wire->queue);
      wire->wake.wait(lock, [&] { return wire->ended || !wire->outgoing.empty(); });
      if (wire->ended) return;
      item = std::move(wire->outgoing.front());
      wire->outgoing.pop_front();
      wire->sending = !item.close;
    }
    {
      std::lock_guard use(wire->use);
      if (wire->socket == nullptr) return;
      if (item.close) {
        ::WinHttpWebSocketShutdown(wire->socket, item.code, nullptr, 0);
      } else {
        ::WinHttpWebSocketSend(wire->socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                               item.text.empty() ? nullptr : item.text.data(), static_cast<DWORD>(item.text.size()));
      }
    }
    {
      std::lock_guard lock(wire->queue);
      wire->sending = false;
      wire->waiting -= std::min(wire->waiting, item.text.size());
      left = wire->waiting;
      if (item.close) wire->closeSent = true;
    }
    wire->wake.notify_all();
    if (item.close) return;
    Post(*mail, wire, [left](SocketEvents& e) { e.OnWaiting(left); });
  }
}

class Win32Socket final : public SocketConnection {
 public:
  explicit Win32Socket(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}
  ~Win32Socket() override {
    wire_->dropped = true;
    {
      // What has not gone yet never will, but a close frame: it goes next,
      // so a peer that reads again ends the connection and its workers.
      std::lock_guard lock(wire_->queue);
      std::erase_if(wire_->outgoing, [](const Wire::Outgoing& item) { return !item.close; });
      wire_->waiting = 0;
    }
    WaitForClose();
  }

  void SendText(std::string_view text) override {
    std::size_t waiting;
    {
      std::lock_guard lock(wire_->queue);
      if (wire_->ended || wire_->closeQueued) return;
      wire_->outgoing.push_back({false, 0, std::string(text)});
      waiting = wire_->waiting += text.size();
    }
    wire_->wake.notify_all();
    wire_->events->OnWaiting(waiting);
  }

  void SendClose(int code) override {
    {
      std::lock_guard lock(wire_->queue);
      if (wire_->ended || wire_->closeQueued) return;
      wire_->closeQueued = true;
      wire_->outgoing.push_back({true, static_cast<USHORT>(code), {}});
    }
    wire_->wake.notify_all();
    WaitForClose();
  }

 private:
  // The close frame is out when this returns, where the connection takes
  // it: not behind a send that is stuck (the peer does not read), which
  // would hold the host's thread for nothing.
  void WaitForClose() {
    std::unique_lock lock(wire_->queue);
    if (wire_->sending || (!wire_->outgoing.empty() && !wire_->outgoing.front().close)) return;
    wire_->wake.wait_for(lock, kCloseFrameWait,
                         [&] { return !wire_->closeQueued || !wire_->open || wire_->closeSent || wire_->ended; });
  }

  std::shared_ptr<Wire> wire_;
};

// The opening handshake, blocking: the socket handle, or null with the failure posted.
HINTERNET Upgrade(const SocketTarget& target, Opened& o, Mailbox& mail, const std::shared_ptr<Wire>& wire) {
  const auto fail = [&](NetFailure why, std::string detail) {
    Post(mail, wire, [why, detail](SocketEvents& e) { e.OnEnded(why, detail); });
    return nullptr;
  };
  const auto failWith = [&](DWORD error) {
    NetFailure why;
    std::string detail;
    Describe(error, why, detail);
    return fail(why, detail);
  };
  std::wstring lines;
  if (!OpenRequest(o, target.address, target.headers, L"GET", 20000, lines) ||
      !::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0)) {
    return failWith(::GetLastError());
  }
  if (!::WinHttpSendRequest(o.request.get(), lines.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : lines.c_str(),
                            static_cast<DWORD>(lines.size()), WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
      !::WinHttpReceiveResponse(o.request.get(), nullptr)) {
    return failWith(::GetLastError());
  }
  const int status = StatusCodeOf(o.request.get());
  if (status != 101) return fail(NetFailure::kRefused, std::to_string(status));
  // The handshake's time-out would otherwise bound every wait for a
  // message. Set on the request and on the socket: Windows versions
  // differ in which one a socket's receive obeys.
  DWORD timeout = kSocketReceiveTimeoutMs;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  HINTERNET socket = ::WinHttpWebSocketCompleteUpgrade(o.request.get(), 0);
  if (socket == nullptr) return failWith(::GetLastError());
  ::WinHttpSetOption(socket, WINHTTP_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  return socket;
}

// The receiving worker: the handshake, then every frame until the close.
void ReceiveLoop(const SocketTarget& target, std::shared_ptr<Wire> wire, std::shared_ptr<Mailbox> mail) {
  Opened o;
  HINTERNET socket = Upgrade(target, o, *mail, wire);
  const auto finish = [&] {
    {
      std::lock_guard use(wire->use);
      if (wire->socket != nullptr) ::WinHttpCloseHandle(wire->socket);
      wire->socket = nullptr;
    }
    {
      std::lock_guard lock(wire->queue);
      wire->ended = true;
    }
    wire->wake.notify_all();
  };
  if (socket == nullptr) return finish();
  {
    std::lock_guard use(wire->use);
    wire->socket = socket;
  }
  {
    std::lock_guard lock(wire->queue);
    wire->open = true;
  }
  if (!StartWorker([wire, mail] { SendLoop(wire, mail); })) {
    finish();
    return Post(*mail, wire, [](SocketEvents& e) { e.OnEnded(NetFailure::kOther, "no worker thread could be started"); });
  }
  Post(*mail, wire, [](SocketEvents& e) { e.OnOpen(); });

  std::string chunk(kChunkBytes, '\0');
  NetFailure why = NetFailure::kConnectionLost;
  std::string detail;
  while (!wire->dropped) {
    DWORD read = 0;
    WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    const DWORD result = ::WinHttpWebSocketReceive(socket, chunk.data(), kChunkBytes, &read, &type);
    if (result != NO_ERROR) {
      Describe(result, why, detail);
      break;
    }
    if (type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE) {
      USHORT code = 1005;
      char reason[WINHTTP_WEB_SOCKET_MAX_CLOSE_REASON_LENGTH] = {};
      DWORD reasonLength = 0;
      // Wine gives 0 for a frame without a code, Windows 1005.
      if (::WinHttpWebSocketQueryCloseStatus(socket, &code, reason, sizeof reason, &reasonLength) != NO_ERROR ||
          code < 1000) {
        code = 1005;
        reasonLength = 0;
      }
      bool answer;
      {
        std::lock_guard lock(wire->queue);
        answer = !wire->closeQueued;
        wire->closeQueued = true;
        wire->outgoing.clear();
      }
      // WinHTTP leaves the answer to the close frame to us.
      if (answer) {
        std::lock_guard use(wire->use);
        ::WinHttpWebSocketShutdown(socket, static_cast<USHORT>(CloseAnswerCode(code)), nullptr, 0);
      }
      Post(*mail, wire, [code, text = std::string(reason, reasonLength)](SocketEvents& e) { e.OnPeerClose(code, text); });
      break;
    }
    const bool text = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_UTF8_FRAGMENT_BUFFER_TYPE;
    const bool last = type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE || type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
    Post(*mail, wire, [piece = chunk.substr(0, read), text, last](SocketEvents& e) { e.OnData(piece, text, last); });
  }
  finish();
  Post(*mail, wire, [why, detail](SocketEvents& e) { e.OnEnded(why, detail); });
}


}  // namespace

std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events,
                                             const std::shared_ptr<Mailbox>& mail) {
  auto wire = std::make_shared<Wire>();
  wire->events = &events;
  if (!StartWorker([target, wire, mail] { ReceiveLoop(target, wire, mail); })) {
    wire->ended = true;
    Post(*mail, wire, [](SocketEvents& e) { e.OnEnded(NetFailure::kOther, "no worker thread could be started"); });
  }
  return std::make_unique<Win32Socket>(wire);
}

}  // namespace tolvesk::winhttp
