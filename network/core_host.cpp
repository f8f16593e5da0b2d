#include "network/core_host.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace tolvesk {
namespace {

bool HasHeader(const std::vector<HttpField>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const HttpField& h) { return EqualsIgnoringAsciiCase(h.name, name); });
}

// Header lines a socket's handshake writes itself.
bool IsHandshakeHeader(const std::string& name) {
  return EqualsIgnoringAsciiCase(name, "Host") || EqualsIgnoringAsciiCase(name, "Upgrade") || EqualsIgnoringAsciiCase(name, "Connection") ||
         (name.size() >= 14 && EqualsIgnoringAsciiCase(name.substr(0, 14), "Sec-WebSocket-"));
}

class CoreHost;

// One request, shared by its handle and the host's deadline.
struct Request final : HttpEvents, std::enable_shared_from_this<Request> {
  CoreHost* host = nullptr;
  std::shared_ptr<bool> hostAlive;  // false once the host is gone
  std::function<void(HttpReply)> done;
  std::unique_ptr<HttpExchange> exchange;
  HttpReply reply;
  std::size_t maxBytes = 0;
  std::uint64_t deadline = 0;
  bool finished = false;

  void OnHead(int status, std::vector<HttpField> headers) override;
  void OnBody(std::string_view bytes) override;
  void OnEnd() override;
  void OnFailed(NetFailure why, std::string detail) override;
  void Fail(NetFailure why, const std::string& detail);
  void Finish(HttpReply answer);
};

// One socket, shared by its handle and the host while its connection lasts.
struct Link final : SocketEvents, std::enable_shared_from_this<Link> {
  CoreHost* host = nullptr;
  std::shared_ptr<bool> hostAlive;
  WebSocketHandler* handler = nullptr;  // null once the handle is dropped
  std::unique_ptr<SocketConnection> connection;
  bool reported = false;   // OnClosed given: nothing more for the handler
  bool closeSent = false;  // nothing is sent after a close frame
  std::uint64_t closeTimer = 0;
  bool opened = false;
  std::vector<std::string> early;  // sent before the handshake was done: sent once it is
  std::size_t earlyBytes = 0;
  std::string message;     // a text message being put together
  std::size_t messageBytes = 0;
  bool inMessage = false;
  bool messageIsText = false;

  void OnOpen() override;
  void OnData(std::string_view bytes, bool text, bool last) override;
  void OnPeerClose(int code, std::string reason) override;
  void OnWaiting(std::size_t bytes) override;
  void OnEnded(NetFailure why, std::string detail) override;
  void Report(int code, const std::string& reason);
  void SendClose(int code);
  void End();
};

class CoreHost final : public NetworkHost, TransportClient {
 public:
  CoreHost(std::unique_ptr<Transport> transport, CoreHostOptions options)
      : transport_(std::move(transport)), options_(options) {
    transport_->Attach(*this);
  }
  ~CoreHost() override {
    *alive_ = false;
    // Links still closing are cut now; their connections go before the transport.
    for (const auto& link : links_) link->connection.reset();
    links_.clear();
    graveyard_.clear();
  }

  // --- NetworkHost

  std::int64_t NowMs() override { return transport_->NowMs(); }

  void SetTimer(std::int64_t delayMs, std::function<void()> due) override {
    const Call call(*this);
    CancelDeadline(callerTimer_);
    // A deadline that came due waits behind the events before it; one set
    // again or cancelled meanwhile is stale by then, and never runs.
    const std::uint64_t setting = ++callerSetting_;
    callerTimer_ = AddDeadline(delayMs, [this, setting, due = std::move(due)]() mutable {
      if (setting != callerSetting_) return;
      callerTimer_ = 0;
      std::function<void()> run = std::move(due);
      if (run) run();
    });
  }

  void CancelTimer() override {
    const Call call(*this);
    CancelDeadline(callerTimer_);
    callerTimer_ = 0;
    ++callerSetting_;
  }

  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) override;
  std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string& url, const std::vector<HttpField>& headers,
                                               WebSocketHandler& handler) override;

  // --- TransportClient

  void OnTimer() override {
    graveyard_.clear();
    const std::int64_t now = transport_->NowMs();
    // Only those set before: a deadline set from inside one waits for the loop.
    const std::uint64_t last = lastDeadline_;
    for (;;) {
      auto due = std::find_if(deadlines_.begin(), deadlines_.end(),
                              [&](const auto& d) { return d.first <= last && d.second.at <= now; });
      if (due == deadlines_.end()) break;
      std::function<void()> run = std::move(due->second.run);
      deadlines_.erase(due);
      Event(std::move(run));
    }
    ArmTimer();
  }

  void OnWake() override {
    graveyard_.clear();
    while (!pending_.empty()) {
      std::function<void()> next = std::move(pending_.front());
      pending_.pop_front();
      Run(next);
    }
  }

  // --- for the requests and links

  // Runs `what` now, or, inside a call of the caller's or behind events
  // already held back, from the event loop soon: the caller never hears
  // of anything from inside its own call, and hears of it in order.
  void Event(std::function<void()> what) {
    if (depth_ > 0 || running_ || !pending_.empty()) {
      pending_.push_back(std::move(what));
      transport_->Wake();
      return;
    }
    Run(what);
  }

  // One event at a time: what a transport reports while one runs (from
  // inside a write of its, say) comes after it.
  void Run(const std::function<void()>& what) {
    const bool was = running_;
    running_ = true;
    what();
    running_ = was;
  }

  std::uint64_t AddDeadline(std::int64_t delayMs, std::function<void()> run) {
    const std::uint64_t id = ++lastDeadline_;
    deadlines_[id] = {transport_->NowMs() + std::max<std::int64_t>(delayMs, 0), std::move(run)};
    ArmTimer();
    return id;
  }

  void CancelDeadline(std::uint64_t id) {
    if (id != 0 && deadlines_.erase(id) > 0) ArmTimer();
  }

  // Transport objects end here, never inside their own events; what
  // their events go to lives until they have gone.
  void Bury(std::unique_ptr<HttpExchange> exchange, std::shared_ptr<void> keeper) {
    if (!exchange) return;
    graveyard_.push_back(Grave{std::move(keeper), std::move(exchange), nullptr});
    transport_->Wake();
  }
  void Bury(std::unique_ptr<SocketConnection> connection, std::shared_ptr<void> keeper) {
    if (!connection) return;
    graveyard_.push_back(Grave{std::move(keeper), nullptr, std::move(connection)});
    transport_->Wake();
  }

  void Forget(const Link* link) {
    links_.erase(std::remove_if(links_.begin(), links_.end(), [&](const auto& l) { return l.get() == link; }),
                 links_.end());
  }

  // Counts a call of the caller's while it runs.
  class Call {
   public:
    explicit Call(CoreHost& host) : host_(host) { ++host_.depth_; }
    ~Call() { --host_.depth_; }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    CoreHost& host_;
  };

 private:
  struct Deadline {
    std::int64_t at = 0;
    std::function<void()> run;
  };

  void ArmTimer() {
    if (deadlines_.empty()) {
      transport_->CancelTimer();
      return;
    }
    std::int64_t first = deadlines_.begin()->second.at;
    for (const auto& [id, d] : deadlines_) first = std::min(first, d.at);
    transport_->SetTimer(std::max<std::int64_t>(first - transport_->NowMs(), 0));
  }

  std::unique_ptr<Transport> transport_;
  CoreHostOptions options_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  int depth_ = 0;
  bool running_ = false;
  std::deque<std::function<void()>> pending_;
  std::map<std::uint64_t, Deadline> deadlines_;
  std::uint64_t lastDeadline_ = 0;
  std::uint64_t callerTimer_ = 0;
  std::uint64_t callerSetting_ = 0;  // the caller's latest SetTimer or CancelTimer
  std::vector<std::shared_ptr<Link>> links_;
  struct Grave {
    std::shared_ptr<void> keeper;  // goes last
    std::unique_ptr<HttpExchange> exchange;
    std::unique_ptr<SocketConnection> connection;
  };
  // Transport objects to end, outside their events.
  std::vector<Grave> graveyard_;

  friend struct Link;
  friend class CoreLink;
};

// ------------------------------------------------------------ requests

void Request::OnHead(int status, std::vector<HttpField> headers) {
  host->Event([this, self = shared_from_this(), status, headers = std::move(headers)]() mutable {
    if (finished) return;
    for (const HttpField& h : headers) {
      // A body announced longer than the cap fails before it is read.
      if (EqualsIgnoringAsciiCase(h.name, "Content-Length") && h.value.size() < 20 &&
          h.value.find_first_not_of("0123456789") == std::string::npos && !h.value.empty() &&
          std::stoull(h.value) > maxBytes) {
        return Fail(NetFailure::kOther, "the reply's body is longer than " + std::to_string(maxBytes) + " bytes");
      }
    }
    reply.status = status;
    reply.headers = std::move(headers);
  });
}

void Request::OnBody(std::string_view bytes) {
  host->Event([this, self = shared_from_this(), bytes = std::string(bytes)] {
    if (finished) return;
    if (reply.body.size() + bytes.size() > maxBytes) {
      return Fail(NetFailure::kOther, "the reply's body is longer than " + std::to_string(maxBytes) + " bytes");
    }
    reply.body += bytes;
  });
}

void Request::OnEnd() {
  host->Event([this, self = shared_from_this()] {
    if (finished) return;
    HttpReply answer = std::move(reply);
    answer.reached = true;
    Finish(std::move(answer));
  });
}

void Request::OnFailed(NetFailure why, std::string detail) {
  host->Event([this, self = shared_from_this(), why, detail = std::move(detail)] {
    if (!finished) Fail(why, detail);
  });
}

void Request::Fail(NetFailure why, const std::string& detail) {
  HttpReply failed;
  failed.error = NetFailureText(why, detail);
  Finish(std::move(failed));
}

void Request::Finish(HttpReply answer) {
  finished = true;
  host->CancelDeadline(deadline);
  host->Bury(std::move(exchange), shared_from_this());
  std::function<void(HttpReply)> call = std::move(done);
  done = nullptr;
  // The last thing: the caller may drop the handle from inside.
  if (call) call(std::move(answer));
}

class CoreHttpRequest final : public HttpRequest {
 public:
  explicit CoreHttpRequest(std::shared_ptr<Request> request) : request_(std::move(request)) {}
  ~CoreHttpRequest() override {
    request_->finished = true;
    request_->done = nullptr;
    if (!*request_->hostAlive) return;
    const CoreHost::Call call(*request_->host);
    request_->host->CancelDeadline(request_->deadline);
    request_->host->Bury(std::move(request_->exchange), request_);
  }

 private:
  std::shared_ptr<Request> request_;
};

std::unique_ptr<HttpRequest> CoreHost::Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) {
  const Call call(*this);
  auto request = std::make_shared<Request>();
  request->host = this;
  request->hostAlive = alive_;
  request->done = std::move(done);
  request->maxBytes = spec.maxReplyBytes;

  std::string refusal;
  const std::optional<WebAddress> address = ParseWebAddress(spec.url);
  HttpTarget target;
  if (!address || (address->scheme != "http" && address->scheme != "https")) {
    refusal = "not an http or https address";
  } else if (spec.method != "GET" && spec.method != "POST") {
    refusal = "not a GET or POST request";
  } else if (spec.method == "GET" && !spec.body.empty()) {
    refusal = "a GET request carries no body";
  } else {
    target.address = *address;
    target.method = spec.method;
    target.body = std::move(spec.body);
    target.headers = std::move(spec.headers);
    if (spec.method == "POST" && !HasHeader(target.headers, "Content-Type")) {
      target.headers.push_back({"Content-Type", spec.contentType});
    }
    if (!std::all_of(target.headers.begin(), target.headers.end(), IsSendableHeader)) refusal = "a header is not valid";
  }
  if (!refusal.empty()) {
    Event([request, refusal] {
      if (!request->finished) request->Fail(NetFailure::kOther, refusal);
    });
    return std::make_unique<CoreHttpRequest>(request);
  }
  target.timeoutMs = std::max(0, std::min(spec.timeoutMs, options_.requestTimeoutCapMs));
  std::weak_ptr<Request> weak = request;
  request->deadline = AddDeadline(target.timeoutMs, [weak] {
    if (auto r = weak.lock(); r && !r->finished) {
      r->deadline = 0;
      r->Fail(NetFailure::kTimedOut, "");
    }
  });
  request->exchange = transport_->StartHttp(target, *request);
  return std::make_unique<CoreHttpRequest>(request);
}

// ------------------------------------------------------------ sockets

void Link::OnOpen() {
  host->Event([this, self = shared_from_this()] {
    opened = true;
    if (connection && !closeSent) {
      for (const std::string& text : early) connection->SendText(text);
    }
    early.clear();
    if (handler && !reported) handler->OnOpen();
  });
}

void Link::OnData(std::string_view bytes, bool text, bool last) {
  host->Event([this, self = shared_from_this(), bytes = std::string(bytes), text, last] {
    if (reported || closeSent) return;  // closing: what still comes is not handed over
    if (!inMessage) {
      inMessage = true;
      messageIsText = text;
      message.clear();
      messageBytes = 0;
    }
    messageBytes += bytes.size();
    if (messageBytes > kMaxWebSocketMessageBytes) {
      // Refused, and with it the connection, at once: a peer could go on
      // sending one message for ever.
      SendClose(1009);
      return Report(1009, "message too big");
    }
    if (messageIsText) message += bytes;
    if (!last) return;
    inMessage = false;
    if (!messageIsText) return;  // binary messages are dropped
    if (!IsWholeUtf8(message)) {
      SendClose(1007);
      return Report(1007, "a text message is not UTF-8");
    }
    const std::string whole = std::move(message);
    message.clear();
    if (handler) handler->OnText(whole);
  });
}

void Link::OnPeerClose(int code, std::string reason) {
  host->Event([this, self = shared_from_this(), code, reason = std::move(reason)] {
    // The peer began the closing: answered with its code, as the
    // protocol asks, so it can end the connection cleanly.
    SendClose(CloseAnswerCode(code));
    if (!reported) Report(code, reason);
  });
}

void Link::OnWaiting(std::size_t bytes) {
  host->Event([this, self = shared_from_this(), bytes] {
    if (!connection || bytes <= kMaxSocketWaitingBytes) return;
    // The peer does not read what it is sent (or sends pings faster than
    // their answers can go): the queue is dropped with the connection,
    // the close frame sent where it still can be.
    SendClose(1008);
    End();
    if (!reported) Report(1008, "more than " + std::to_string(kMaxSocketWaitingBytes) + " bytes wait to be written");
  });
}

void Link::OnEnded(NetFailure why, std::string detail) {
  host->Event([this, self = shared_from_this(), why, detail = std::move(detail)] {
    End();
    // Ended without the peer's close frame: the connection dropped or never opened.
    if (!reported) Report(1006, NetFailureText(why, detail));
  });
}

// The close timer stays: a peer that sends its close and then keeps the
// connection open loses it within the second all the same.
void Link::Report(int code, const std::string& reason) {
  reported = true;
  if (handler) handler->OnClosed(code, reason);
}

void Link::SendClose(int code) {
  if (closeSent || !connection) return;
  closeSent = true;
  connection->SendClose(code);
  // A peer that never answers: the connection ends anyway.
  std::weak_ptr<Link> weak = weak_from_this();
  closeTimer = host->AddDeadline(kCloseAnswerMs, [weak] {
    const auto link = weak.lock();
    if (!link) return;
    link->closeTimer = 0;
    link->End();
    if (!link->reported) link->Report(1006, "no close answer");
  });
}

// The connection is over or given up: it goes, and the host forgets the link.
void Link::End() {
  host->Bury(std::move(connection), shared_from_this());
  host->Forget(this);
}

class CoreLink final : public WebSocketLink {
 public:
  explicit CoreLink(std::shared_ptr<Link> link) : link_(std::move(link)) {}
  ~CoreLink() override {
    link_->handler = nullptr;
    link_->reported = true;
    if (!*link_->hostAlive) return;
    const CoreHost::Call call(*link_->host);
    // A normal close; the host keeps the connection until the peer's
    // answer, or a second.
    if (link_->connection) link_->SendClose(1000);
  }

  void SendText(const std::string& message) override {
    if (!*link_->hostAlive) return;
    const CoreHost::Call call(*link_->host);
    if (link_->reported || link_->closeSent || !link_->connection) return;
    if (link_->opened) return link_->connection->SendText(message);
    // Kept for the handshake's end, within the bound of what may wait.
    link_->early.push_back(message);
    link_->earlyBytes += message.size();
    link_->OnWaiting(link_->earlyBytes);
  }

  void Close(int code) override {
    if (!*link_->hostAlive) return;
    const CoreHost::Call call(*link_->host);
    if (link_->reported) return;
    link_->SendClose(code);
  }

 private:
  std::shared_ptr<Link> link_;
};

std::unique_ptr<WebSocketLink> CoreHost::OpenWebSocket(const std::string& url, const std::vector<HttpField>& headers,
                                                       WebSocketHandler& handler) {
  const Call call(*this);
  auto link = std::make_shared<Link>();
  link->host = this;
  link->hostAlive = alive_;
  link->handler = &handler;
  const std::optional<WebAddress> address = ParseWebAddress(url);
  std::string refusal;
  if (!address || (address->scheme != "ws" && address->scheme != "wss")) {
    refusal = "not a ws or wss address";
  } else if (!std::all_of(headers.begin(), headers.end(), IsSendableHeader) ||
             std::any_of(headers.begin(), headers.end(), [](const HttpField& h) { return IsHandshakeHeader(h.name); })) {
    refusal = "a header is not valid";
  }
  if (!refusal.empty()) {
    link->closeSent = true;
    Event([link, refusal] {
      if (!link->reported) link->Report(1006, refusal);
    });
    return std::make_unique<CoreLink>(link);
  }
  links_.push_back(link);
  link->connection = transport_->OpenSocket(SocketTarget{*address, headers}, *link);
  return std::make_unique<CoreLink>(link);
}

}  // namespace

std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int CloseAnswerCode(int peerCode) { return peerCode == 1005 || peerCode == 1006 || peerCode == 1015 ? 1000 : peerCode; }

std::string NetFailureText(NetFailure why, const std::string& detail) {
  std::string text;
  switch (why) {
    case NetFailure::kNameNotFound: text = "the server's name could not be resolved"; break;
    case NetFailure::kCannotConnect: text = "could not connect to the server"; break;
    case NetFailure::kTls: text = "TLS failed"; break;
    case NetFailure::kConnectionLost: text = "the connection was reset or ended"; break;
    case NetFailure::kNotHttp: text = "the server's answer is not valid HTTP"; break;
    case NetFailure::kRefused: return "the server answered HTTP " + detail + " instead of opening the socket";
    case NetFailure::kTimedOut: text = "no answer in time"; break;
    case NetFailure::kCancelled: text = "cancelled"; break;
    case NetFailure::kOther: break;
  }
  if (text.empty()) return detail.empty() ? "network error" : detail;
  return detail.empty() ? text : text + ": " + detail;
}

bool IsSendableHeader(const HttpField& field) {
  if (field.name.empty()) return false;
  for (const char ch : field.name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  for (const char ch : field.value) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool IsHeaderNamed(const HttpField& field, std::string_view name) { return EqualsIgnoringAsciiCase(field.name, name); }

std::unique_ptr<NetworkHost> CreateCoreNetworkHost(std::unique_ptr<Transport> transport, CoreHostOptions options) {
  return std::make_unique<CoreHost>(std::move(transport), options);
}

}  // namespace tolvesk
