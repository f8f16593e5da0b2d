// A NetworkHost with a hand-driven clock and network, for the channel
// reader's tests and fuzz target: every request and socket the reader makes
// is recorded, and the test answers, opens, sends and closes them itself.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/web_client.h"

namespace tolvesk {

class FakeNetworkHost final : public NetworkHost {
 public:
  struct PostRecord {
    std::string url, form;  // form: the request's body
    std::string method, contentType;
    std::vector<HttpField> headers;
    std::int64_t at = 0;  // NowMs when it was made
    std::function<void(HttpReply)> done;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // false once the handle is dropped
    bool answered = false;
  };
  struct SocketRecord {
    std::string url;
    std::vector<HttpField> headers;
    std::int64_t at = 0;
    WebSocketHandler* handler = nullptr;
    std::vector<std::string> sent;
    std::vector<std::int64_t> sentAt;
    std::vector<int> closeCodes;  // the reader's Close calls
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool closedByPeer = false;
  };

  std::int64_t NowMs() override { return now_; }
  void SetTimer(std::int64_t delayMs, std::function<void()> due) override {
    timerArmed_ = true;
    timerDue_ = now_ + delayMs;
    timer_ = std::move(due);
    ++timerSets_;
  }
  void CancelTimer() override {
    timerArmed_ = false;
    timer_ = nullptr;
  }

  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) override {
    posts.push_back({spec.url, spec.body, spec.method, spec.contentType, spec.headers, now_, std::move(done)});
    return std::make_unique<Handle>(posts.back().alive);
  }

  std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string& url, const std::vector<HttpField>& headers,
                                               WebSocketHandler& handler) override {
    SocketRecord record;
    record.url = url;
    record.headers = headers;
    record.at = now_;
    record.handler = &handler;
    sockets.push_back(std::move(record));
    return std::make_unique<Link>(*this, sockets.size() - 1, sockets.back().alive);
  }

  // --- the test's side
  // Moves the clock on by `ms`, running the timer whenever it comes due.
  void Advance(std::int64_t ms) {
    const std::int64_t until = now_ + ms;
    while (timerArmed_ && timerDue_ <= until) {
      now_ = std::max(now_, timerDue_);
      timerArmed_ = false;
      std::function<void()> due = std::move(timer_);
      timer_ = nullptr;
      if (due) due();
    }
    now_ = until;
  }
  bool timerArmed() const { return timerArmed_; }
  std::int64_t timerDue() const { return timerDue_; }

  bool PostPending(std::size_t i) const { return i < posts.size() && *posts[i].alive && !posts[i].answered; }
  // Answers request i (which must still be pending) with HTTP 200 and the body.
  void Answer(std::size_t i, const std::string& body, int status = 200) {
    HttpReply r;
    r.reached = true;
    r.status = status;
    r.body = body;
    Reply(i, std::move(r));
  }
  void Unreached(std::size_t i) {
    HttpReply r;
    r.error = "connection refused";
    Reply(i, std::move(r));
  }
  void Reply(std::size_t i, HttpReply r) {
    PostRecord& p = posts.at(i);
    if (!*p.alive || p.answered) return;
    p.answered = true;
    auto done = p.done;
    done(std::move(r));
  }

  bool SocketLive(std::size_t i) const { return i < sockets.size() && *sockets[i].alive && !sockets[i].closedByPeer; }
  void Open(std::size_t i) {
    if (SocketLive(i)) sockets[i].handler->OnOpen();
  }
  void Text(std::size_t i, const std::string& message) {
    if (SocketLive(i)) sockets[i].handler->OnText(message);
  }
  void Closed(std::size_t i, int code) {
    if (!SocketLive(i)) return;
    sockets[i].closedByPeer = true;
    sockets[i].handler->OnClosed(code, "");
  }

  // Hosts that report a socket's end from inside the call that caused it
  // (against the interface's promise), to show the reader survives them.
  bool closeReportsAtOnce = false;  // Close calls OnClosed with its own code
  bool sendFailsAtOnce = false;     // SendText calls OnClosed with 1006

  std::vector<PostRecord> posts;
  std::vector<SocketRecord> sockets;

 private:
  class Handle final : public HttpRequest {
   public:
    explicit Handle(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~Handle() override { *alive_ = false; }

   private:
    std::shared_ptr<bool> alive_;
  };
  class Link final : public WebSocketLink {
   public:
    Link(FakeNetworkHost& host, std::size_t index, std::shared_ptr<bool> alive)
        : host_(host), index_(index), alive_(std::move(alive)) {}
    ~Link() override { *alive_ = false; }
    void SendText(const std::string& message) override {
      host_.sockets[index_].sent.push_back(message);
      host_.sockets[index_].sentAt.push_back(host_.now_);
      if (host_.sendFailsAtOnce) host_.Closed(index_, 1006);
    }
    void Close(int code) override {
      host_.sockets[index_].closeCodes.push_back(code);
      if (host_.closeReportsAtOnce) host_.Closed(index_, code);
    }

   private:
    FakeNetworkHost& host_;
    std::size_t index_;
    std::shared_ptr<bool> alive_;
  };

  std::int64_t now_ = 1'000'000;
  bool timerArmed_ = false;
  std::int64_t timerDue_ = 0;
  std::function<void()> timer_;
  int timerSets_ = 0;
};

}  // namespace tolvesk
