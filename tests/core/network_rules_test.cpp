// The network host's rules on a hand-driven transport and clock: the one
// time-out over a whole request, the reply cap, refusals before anything
// reaches a back end, the close codes, the bound on what waits to be
// written, and that nothing is called back from inside a call. The
// WebSocket protocol over a byte stream on a hand-driven stream.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/core_host.h"
#include "network/websocket_stream.h"
#include "relay/websocket_key.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

// Drives the network host with hand-made events and a clock that moves only when a test says so,
// then checks what reaches the handlers and what reaches the transport. A request or socket the
// host lets through is recorded in FakeTransport with its target and event sink; the test plays
// the back end through that sink, and Loop or Advance gives the host its deferred work and its
// timer. The second half leaves the host out: StreamSocketTest puts the WebSocket framing over a
// FakeStream, feeds it bytes and reads back the bytes written.
struct FakeTransport final : Transport {
  struct Exchange {
    HttpTarget target;
    HttpEvents* events = nullptr;
    // Shared with the handle given to the host, whose destructor sets it to false. The test can so
    // see that the host let the exchange go, and the flag stays valid when the vector grows and
    // moves its entries.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  };
  struct Connection {
    SocketTarget target;
    SocketEvents* events = nullptr;
    std::vector<std::string> texts;
    std::vector<int> closes;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    bool endInsideClose = false;  // reports its end from inside SendClose
  };

  void Attach(TransportClient& c) override { client = &c; }
  std::int64_t NowMs() override { return now; }
  // One timer only: setting it again overwrites the due time, as the host is expected to keep its
  // several deadlines behind this single one.
  void SetTimer(std::int64_t delayMs) override {
    timerDue = now + delayMs;
    armed = true;
  }
  void CancelTimer() override { armed = false; }
  void Wake() override { woken = true; }

  std::unique_ptr<HttpExchange> StartHttp(const HttpTarget& target, HttpEvents& events) override {
    exchanges.push_back({target, &events});
    struct Handle final : HttpExchange {
      explicit Handle(std::shared_ptr<bool> a) : alive(std::move(a)) {}
      ~Handle() override { *alive = false; }
      std::shared_ptr<bool> alive;
    };
    return std::make_unique<Handle>(exchanges.back().alive);
  }

  std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events) override {
    // Held by pointer, because the handle keeps a reference to the Connection and the tests do
    // too; growing the vector must not move it.
    connections.push_back(std::make_unique<Connection>());
    connections.back()->target = target;
    connections.back()->events = &events;
    struct Handle final : SocketConnection {
      explicit Handle(Connection& c) : c(c), alive(c.alive) {}
      ~Handle() override { *alive = false; }
      void SendText(std::string_view text) override { c.texts.emplace_back(text); }
      void SendClose(int code) override {
        c.closes.push_back(code);
        // Calls back into the host while the host is still inside its own SendClose, the hardest
        // moment for it to be told of an end.
        if (c.endInsideClose) c.events->OnEnded(NetFailure::kConnectionLost, "");
      }
      Connection& c;
      std::shared_ptr<bool> alive;
    };
    return std::make_unique<Handle>(*connections.back());
  }

  // Runs what the loop would: the wake-ups, then the timer when due.
  void Loop() {
    while (woken) {
      // Cleared before the call, so that a Wake made from inside OnWake is kept and gives another
      // turn.
      woken = false;
      client->OnWake();
    }
  }
  // Steps from one due time to the next instead of jumping to the end, so a timer set from inside
  // a callback still runs if it falls within the span. Advancing by 100 with timers due after 30
  // and then 20 more runs them at 30 and 50, and the clock ends at 100.
  void Advance(std::int64_t ms) {
    const std::int64_t until = now + ms;
    while (armed && timerDue <= until) {
      // The clock stands at the due time while the timer runs, so new delays count from there; max
      // keeps it from stepping back.
      now = std::max(now, timerDue);
      // Disarmed before the call: OnTimer may set the timer anew, and clearing the flag afterwards
      // would lose that.
      armed = false;
      client->OnTimer();
      Loop();
    }
    now = until;
    Loop();
  }

  TransportClient* client = nullptr;
  std::int64_t now = 5'000;
  std::int64_t timerDue = 0;
  bool armed = false;
  bool woken = false;
  std::vector<Exchange> exchanges;
  std::vector<std::unique_ptr<Connection>> connections;
};

// Writes each callback down as a short text, so that one comparison checks which came, how many
// and in what order. The close reason is kept apart, as most of the tests compare the code alone.
struct Handler final : WebSocketHandler {
  void OnOpen() override { events.push_back("open"); }
  void OnText(const std::string& m) override { events.push_back("text " + m); }
  void OnClosed(int code, const std::string& reason) override {
    events.push_back("closed " + std::to_string(code));
    lastReason = reason;
  }
  std::vector<std::string> events;
  std::string lastReason;
};

class NetworkRulesTest : public ::testing::Test {
 protected:
  NetworkRulesTest() {
    auto owned = std::make_unique<FakeTransport>();
    // The host takes ownership of the transport; this plain pointer is good for as long as host
    // lives.
    t = owned.get();
    host = CreateCoreNetworkHost(std::move(owned));
  }

  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec) {
    return host->Send(std::move(spec), [this](HttpReply r) { replies.push_back(std::move(r)); });
  }
  static HttpRequestSpec Spec(std::string url = "http://127.0.0.1:50021/audio_query?speaker=1") {
    HttpRequestSpec spec;
    spec.url = std::move(url);
    return spec;
  }

  FakeTransport* t = nullptr;
  std::unique_ptr<NetworkHost> host;
  std::vector<HttpReply> replies;
};

// The deadline counts from Send. The head comes at 400 and the pieces at 500 to 900, so 99 more
// makes 999 and one more makes 1000. If each piece started the wait afresh, the end would come no
// sooner than 1900.
TEST_F(NetworkRulesTest, ARequestEndsAtItsTimeOutHoweverTheAnswerTrickles) {
  HttpRequestSpec spec = Spec();
  spec.timeoutMs = 1000;
  auto request = Send(spec);
  ASSERT_EQ(t->exchanges.size(), 1u);
  HttpEvents& e = *t->exchanges[0].events;
  t->Advance(400);
  e.OnHead(200, {});
  for (int i = 0; i < 5; ++i) {
    t->Advance(100);
    e.OnBody("x");
  }
  t->Advance(99);
  EXPECT_TRUE(replies.empty());
  t->Advance(1);
  ASSERT_EQ(replies.size(), 1u);
  // Not reached, although a head with status 200 had come: a reply cut off half way is no reply.
  EXPECT_FALSE(replies[0].reached);
  EXPECT_EQ(replies[0].error, "no answer in time");
  EXPECT_FALSE(*t->exchanges[0].alive);
  // Nothing more comes of it.
  e.OnEnd();
  t->Loop();
  EXPECT_EQ(replies.size(), 1u);
}

// With a cap of 10, pieces of 5 and 5 bytes pass, 5 and 6 make 11 and fail, and a Content-Length
// of 11 fails at the head before a byte of the body is read. The first case keeps the bound
// inclusive.
TEST_F(NetworkRulesTest, AReplyIsCutAtTheRequestsOwnCap) {
  const struct {
    const char* what;
    std::vector<HttpField> head;
    std::vector<std::string> pieces;
    bool reached;
  } cases[] = {
      {"at the cap", {}, {"12345", "67890"}, true},
      {"past it in the body", {}, {"12345", "678901"}, false},
      {"announced past it", {{"Content-Length", "11"}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    HttpRequestSpec spec = Spec();
    spec.maxReplyBytes = 10;
    auto request = Send(spec);
    // The exchanges pile up over the cases while the replies are cleared, so this case's exchange
    // is the last one.
    HttpEvents& e = *t->exchanges.back().events;
    e.OnHead(200, c.head);
    for (const std::string& p : c.pieces) e.OnBody(p);
    // An end is reported unless the reply has already come; in both cases the count below must be
    // exactly one.
    if (replies.empty()) e.OnEnd();
    t->Loop();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].reached, c.reached) << replies[0].error;
    if (c.reached) {
      EXPECT_EQ(replies[0].body, "1234567890");
    } else {
      EXPECT_EQ(replies[0].error, "the reply's body is longer than 10 bytes");
    }
    // The exchange is released once the reply is given, even though the caller still holds its
    // request.
    EXPECT_FALSE(*t->exchanges.back().alive);
  }
}

// Each case breaks one rule, and the rest of its request is kept plain, so a failure points at
// that rule. The refusal must wait for the loop: a caller has not even received the request's
// handle while Send is still running.
TEST_F(NetworkRulesTest, WhatCannotBeSentNeverReachesTheTransportAndIsReportedFromTheLoop) {
  const struct {
    const char* what;
    std::string url, method, body;
    std::vector<HttpField> headers;
  } cases[] = {
      {"not http", "ftp://127.0.0.1/", "GET", "", {}},
      {"a user part", "http://me@127.0.0.1/", "GET", "", {}},
      {"another method", "http://127.0.0.1/", "PUT", "", {}},
      {"a GET with a body", "http://127.0.0.1/", "GET", "x", {}},
      {"a line break in a value", "http://127.0.0.1/", "POST", "", {{"Cookie", "a=b\r\nX-Evil: 1"}}},
      {"a colon in a name", "http://127.0.0.1/", "POST", "", {{"X:Y", "1"}}},
      {"an empty name", "http://127.0.0.1/", "POST", "", {{"", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replies.clear();
    // The line break case matters because a value is written into the head as it stands: its
    // second half would become a header line of its own.
    HttpRequestSpec spec = Spec(c.url);
    spec.method = c.method;
    spec.body = c.body;
    spec.headers = c.headers;
    auto request = Send(spec);
    EXPECT_TRUE(replies.empty()) << "called back from inside Send";
    t->Loop();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].reached);
    EXPECT_FALSE(replies[0].error.empty());
  }
  Handler handler;
  // Sockets have the same rules: an address that is not ws, a Host header beside the one the
  // address gives, and a line break in a value. Each ends with 1006 and without an "open" before
  // it.
  for (const auto& [url, headers] : std::vector<std::pair<std::string, std::vector<HttpField>>>{
           {"http://127.0.0.1/", {}},
           {"ws://127.0.0.1/", {{"Host", "elsewhere"}}},
           {"ws://127.0.0.1/", {{"Cookie", "a\nb"}}},
       }) {
    auto link = host->OpenWebSocket(url, headers, handler);
    EXPECT_TRUE(handler.events.empty());
    t->Loop();
    EXPECT_EQ(handler.events, std::vector<std::string>{"closed 1006"}) << url;
    handler.events.clear();
  }
  // Checked once after all the cases, since one exchange or connection started by any of them
  // would still be listed here.
  EXPECT_TRUE(t->exchanges.empty());
  EXPECT_TRUE(t->connections.empty());
}

// The first request gets the type appended after its own headers. The second brings "content-type"
// in small letters, so the lookup has to ignore case, or two types would go out.
TEST_F(NetworkRulesTest, APostGetsItsTypeLastUnlessItBringsOne) {
  HttpRequestSpec spec = Spec();
  spec.body = "{}";
  spec.contentType = "application/json";
  spec.headers = {{"Accept", "*/*"}};
  auto one = Send(spec);
  spec.headers = {{"content-type", "text/plain"}};
  auto two = Send(spec);
  // contentType is still "application/json" here, so the empty header list shows that a GET does
  // not get it.
  spec.method = "GET";
  spec.body.clear();
  spec.headers = {};
  auto three = Send(spec);
  ASSERT_EQ(t->exchanges.size(), 3u);
  const auto names = [&](std::size_t i) {
    std::vector<std::string> out;
    for (const HttpField& h : t->exchanges[i].target.headers) out.push_back(h.name + ": " + h.value);
    return out;
  };
  EXPECT_EQ(names(0), (std::vector<std::string>{"Accept: */*", "Content-Type: application/json"}));
  EXPECT_EQ(names(1), std::vector<std::string>{"content-type: text/plain"});
  EXPECT_TRUE(names(2).empty());
}

// Each case ends an open socket in one way and checks two codes: the one the handler hears and the
// one sent to the peer. They differ for 1005, which means "no code was given" and may not be put
// in a frame, so 1000 is sent. After a drop no close is sent, as there is no one left to read it.
TEST_F(NetworkRulesTest, EachEndOfASocketHasItsCode) {
  // Two of these exceed the cap though one alone does not, so the host has to add up the fragments
  // of a message and not look at each by itself.
  const std::string tooBig(kMaxWebSocketMessageBytes / 2 + 1, 'x');
  const struct {
    const char* what;
    std::function<void(SocketEvents&)> end;
    std::vector<std::string> events;
    std::vector<int> closesSent;
  } cases[] = {
      {"the broadcast ended", [](SocketEvents& e) { e.OnPeerClose(1000, ""); }, {"open", "closed 1000"}, {1000}},
      {"an empty close", [](SocketEvents& e) { e.OnPeerClose(1005, ""); }, {"open", "closed 1005"}, {1000}},
      {"the service's code", [](SocketEvents& e) { e.OnPeerClose(4500, "expired"); }, {"open", "closed 4500"}, {4500}},
      {"a drop", [](SocketEvents& e) { e.OnEnded(NetFailure::kConnectionLost, ""); }, {"open", "closed 1006"}, {}},
      {"a message too long",
       [&](SocketEvents& e) {
         // Marked as not the last fragment; the one after it finishes the same message.
         e.OnData(tooBig, true, false);
         e.OnData(tooBig, true, true);
       },
       {"open", "closed 1009"},
       {1009}},
      {"a text not UTF-8", [](SocketEvents& e) { e.OnData("\xC3(", true, true); }, {"open", "closed 1007"}, {1007}},
      {"too much waiting", [](SocketEvents& e) { e.OnWaiting(kMaxSocketWaitingBytes + 1); }, {"open", "closed 1008"},
       {1008}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Declared before the link, so the link is destroyed first and the handler is still there
    // while it goes.
    Handler handler;
    auto link = host->OpenWebSocket("wss://control.live.fc2.com/control/channels/1", {}, handler);
    FakeTransport::Connection& conn = *t->connections.back();
    conn.events->OnOpen();
    conn.events->OnWaiting(kMaxSocketWaitingBytes);  // at the bound: nothing happens
    c.end(*conn.events);
    t->Loop();
    EXPECT_EQ(handler.events, c.events);
    EXPECT_EQ(conn.closes, c.closesSent);
    // Whatever follows is not handed over; the connection goes within the second.
    conn.events->OnData("late", true, true);
    // A whole second, the time the host gives a peer to finish after a close; the connection must
    // be gone by then even though the fake never reports its end.
    t->Advance(1000);
    EXPECT_EQ(handler.events, c.events);
    EXPECT_FALSE(*conn.alive);
  }
}

// The wait for the peer's answer is bounded: at 999 ms the handler has heard nothing but the open,
// and at 1000 the host gives up.
TEST_F(NetworkRulesTest, ACloseUnansweredForASecondEndsWith1006AndNothingComesFromInsideTheCall) {
  Handler handler;
  auto link = host->OpenWebSocket("ws://127.0.0.1:9000/", {}, handler);
  FakeTransport::Connection& conn = *t->connections.back();
  conn.events->OnOpen();
  t->Loop();
  link->Close(1000);
  t->Advance(999);
  EXPECT_EQ(handler.events, std::vector<std::string>{"open"});
  t->Advance(1);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"open", "closed 1006"}));
  EXPECT_EQ(handler.lastReason, "no close answer");

  // A transport that reports the end from inside the close frame's send.
  Handler second;
  auto other = host->OpenWebSocket("ws://127.0.0.1:9000/", {}, second);
  FakeTransport::Connection& conn2 = *t->connections.back();
  // Set before Close is called, since the fake looks at it when the close frame is sent.
  conn2.endInsideClose = true;
  conn2.events->OnOpen();
  t->Loop();
  other->Close(1000);
  // The end has been reported by now, but the handler hears of it from the loop. Otherwise a
  // caller could find its handler run, and perhaps itself destroyed, in the middle of its own
  // Close.
  EXPECT_EQ(second.events, std::vector<std::string>{"open"});
  // A turn of the loop is enough here, with no time passing: the reported end takes the place of
  // the one-second wait.
  t->Loop();
  EXPECT_EQ(second.events, (std::vector<std::string>{"open", "closed 1006"}));
}

// Texts sent early are queued, in order, and handed to the transport after OnOpen. The third goes
// straight through: no loop turn lies between sending it and the check.
TEST_F(NetworkRulesTest, TextsSentBeforeTheHandshakesEndGoOnceItIsDone) {
  Handler handler;
  auto link = host->OpenWebSocket("ws://127.0.0.1:9000/", {{"Origin", "https://live.fc2.com"}}, handler);
  link->SendText("first");
  link->SendText("second");
  FakeTransport::Connection& conn = *t->connections.back();
  EXPECT_TRUE(conn.texts.empty());
  conn.events->OnOpen();
  t->Loop();
  link->SendText("third");
  EXPECT_EQ(conn.texts, (std::vector<std::string>{"first", "second", "third"}));
  // Dropped: a normal close, and the connection goes once it is over.
  link.reset();
  EXPECT_EQ(conn.closes, std::vector<int>{1000});
  conn.events->OnEnded(NetFailure::kConnectionLost, "");
  t->Loop();
  EXPECT_FALSE(*conn.alive);
  // No "closed" is handed over after the link was dropped; whoever drops a link has to expect no
  // last word.
  EXPECT_EQ(handler.events, std::vector<std::string>{"open"});
}

// Setting the timer replaces the one before, so "first", due at 100, never runs. The request's
// deadline at 50 shares the transport's single timer and must neither disturb the caller's nor be
// lost to it.
TEST_F(NetworkRulesTest, TheCallersTimerIsOneAndItsOwn) {
  std::vector<std::string> fired;
  HttpRequestSpec spec = Spec();
  spec.timeoutMs = 50;
  auto request = Send(spec);
  host->SetTimer(100, [&] { fired.push_back("first"); });
  host->SetTimer(30, [&] {
    fired.push_back("second");
    // Set from inside the running callback: the host must have put the old one away before calling
    // it, or it would wipe out the new one.
    host->SetTimer(0, [&] { fired.push_back("third"); });
  });
  t->Advance(29);
  EXPECT_TRUE(fired.empty());
  // The one set from inside comes at the loop's next turn.
  t->Advance(1);
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "third"}));
  t->Advance(200);
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "third"}));
  ASSERT_EQ(replies.size(), 1u);  // the request's own deadline came between
  host->SetTimer(10, [&] { fired.push_back("cancelled"); });
  host->CancelTimer();
  t->Advance(100);
  EXPECT_EQ(fired.size(), 2u);
}

// A timer that came due behind an event still waiting for the loop waits
// too; what that event does to the timer holds: cancelled or set again, the
// stale one never runs.
TEST_F(NetworkRulesTest, ATimerCancelledOrSetAgainAfterItCameDueNeverRuns) {
  for (const bool setAgain : {false, true}) {
    SCOPED_TRACE(setAgain ? "set again" : "cancelled");
    std::vector<std::string> fired;
    std::unique_ptr<HttpRequest> refused;
    HttpRequestSpec spec = Spec();
    spec.timeoutMs = 50;
    // The time-out's answer, due with the timer, runs first; a refusal it
    // causes comes from the loop, before the timer.
    auto request = host->Send(spec, [&](HttpReply) {
      fired.push_back("timed out");
      // The request is refused for its scheme, which makes an event that waits for the loop just
      // when the caller's timer is due as well.
      refused = host->Send(Spec("gopher://127.0.0.1/"), [&](HttpReply) {
        fired.push_back("refused");
        if (setAgain) {
          // Set at 50, so it is due at 60: not yet at the first check, and within the next 100 ms
          // for the second.
          host->SetTimer(10, [&] { fired.push_back("again"); });
        } else {
          host->CancelTimer();
        }
      });
    });
    // Due at the same moment as the request's time-out, which is what puts the two behind each
    // other.
    host->SetTimer(50, [&] { fired.push_back("stale"); });
    t->Advance(50);
    EXPECT_EQ(fired, (std::vector<std::string>{"timed out", "refused"}));
    t->Advance(100);
    if (setAgain) {
      EXPECT_EQ(fired, (std::vector<std::string>{"timed out", "refused", "again"}));
    } else {
      EXPECT_EQ(fired, (std::vector<std::string>{"timed out", "refused"}));
    }
  }
}

// ------------------------------------------------------------ over a stream

struct FakeStream final : ByteStream {
  // Writes into the test's own variables by reference, so the bytes and the finish can still be
  // read after the socket has let the stream go. The waiting count only grows, as if the network
  // took nothing.
  explicit FakeStream(std::string& out, std::size_t& waiting, bool& finished)
      : out(out), waiting(waiting), finished(finished) {}
  void Write(std::string_view bytes) override {
    out.append(bytes);
    waiting += bytes.size();
  }
  void Flush() override {}
  std::size_t Waiting() const override { return waiting; }
  void Finish() override { finished = true; }
  std::string& out;
  std::size_t& waiting;
  bool& finished;
};

// Turns each event into one text; a trailing " |" marks the last fragment of a message, so "text
// a" and "text a |" tell an unfinished message from a finished one.
struct Recorded final : SocketEvents {
  void OnOpen() override { events.push_back("open"); }
  void OnData(std::string_view b, bool text, bool last) override {
    events.push_back(std::string(text ? "text " : "binary ") + std::string(b) + (last ? " |" : ""));
  }
  void OnPeerClose(int code, std::string) override { events.push_back("close " + std::to_string(code)); }
  void OnWaiting(std::size_t bytes) override { waiting = bytes; }
  void OnEnded(NetFailure, std::string detail) override { events.push_back("ended " + detail); }
  std::vector<std::string> events;
  std::size_t waiting = 0;
};

class StreamSocketTest : public ::testing::Test {
 protected:
  std::unique_ptr<SocketConnection> Open() {
    SocketTarget target{*ParseWebAddress("ws://127.0.0.1:9000/control/channels/1?control_token=t"),
                        {{"Origin", "https://live.fc2.com"}, {"Cookie", "l_ortkn=x"}}};
    // The opener keeps the event sink for the test. It has to run inside this call, because the
    // sink is used right after it.
    auto socket = OpenWebSocketOverStream(target, recorded, [&](const WebAddress&, StreamEvents& e) {
      events = &e;
      return std::make_unique<FakeStream>(written, waiting, finished);
    });
    // The handshake request is written on this event, so after Open the test can read it from
    // written.
    events->OnConnected();
    return socket;
  }
  // The handshake's answer to what was written.
  void Accept() {
    // 19 is the length of "Sec-WebSocket-Key: ". The search finds the first key, so written must
    // hold this handshake alone; a test that opens several sockets clears it in between.
    const std::size_t at = written.find("Sec-WebSocket-Key: ") + 19;
    const std::string key = written.substr(at, written.find("\r\n", at) - at);
    // Emptied so that what is read later starts with the first frame after the handshake.
    written.clear();
    events->OnBytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + WebSocketAcceptKey(key) + "\r\n\r\n");
  }
  // A frame as a server sends it, unmasked. The first byte holds the final bit 0x80 and the
  // opcode: 0x01 is a text's first fragment, 0x80 a last continuation, 0x89 a ping.
  static std::string Frame(std::uint8_t first, std::string_view payload) { return ClientFrame(first, payload, false); }

  Recorded recorded;
  StreamEvents* events = nullptr;
  std::string written;
  std::size_t waiting = 0;
  bool finished = false;
};

// The request is compared byte for byte, so the order of the headers counts: Origin stands before
// the version and Cookie comes last. The key is random, but must decode to 16 bytes.
TEST_F(StreamSocketTest, TheHandshakeIsABrowsersAndItsAnswerIsChecked) {
  auto socket = Open();
  const std::size_t at = written.find("Sec-WebSocket-Key: ") + 19;
  const std::string key = written.substr(at, written.find("\r\n", at) - at);
  EXPECT_EQ(Base64Decode(key).value_or("").size(), 16u);
  EXPECT_EQ(written, "GET /control/channels/1?control_token=t HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n"
                     "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                         key + "\r\nOrigin: https://live.fc2.com\r\nSec-WebSocket-Version: 13\r\n"
                               "Cookie: l_ortkn=x\r\n\r\n");
  events->OnBytes("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nSec-WebSocket-Accept: wrong\r\n\r\n");
  EXPECT_EQ(recorded.events, std::vector<std::string>{"ended the handshake's answer is not a WebSocket's"});

  Recorded refused;
  // Empties the recorder in place, since the first socket still refers to it.
  recorded = refused;
  auto second = Open();
  events->OnBytes("HTTP/1.1 403 Forbidden\r\n\r\n");
  EXPECT_EQ(recorded.events, std::vector<std::string>{"ended 403"});
}

// The fragments are handed over one by one, not joined, and a continuation, which carries no type
// itself, keeps the type of its message. The ping between them is answered without an event.
TEST_F(StreamSocketTest, FramesComeInOrderPingsAreAnsweredAndAnEmptyCloseIs1005) {
  auto socket = Open();
  Accept();
  // A message in two fragments with a ping between, a binary one, all in
  // one read; then a close without a code.
  events->OnBytes(Frame(0x01, "{\"a\":") + Frame(0x89, "p1") + Frame(0x80, "1}") + Frame(0x82, "bin") +
                  Frame(0x88, ""));
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"open", "text {\"a\":", "text 1} |", "binary bin |", "close 1005"}));
  // The pong: masked, with the ping's payload; what waits was told.
  std::string buffer = written;
  ServerFrame pong;
  ASSERT_TRUE(TakeServerFrame(buffer, pong));
  // 0x8A is the final bit with the pong's opcode, 0xA.
  EXPECT_EQ(pong.first, 0x8A);
  EXPECT_TRUE(pong.masked);
  EXPECT_EQ(pong.payload, "p1");
  EXPECT_EQ(recorded.waiting, waiting);
  // The host answers the close; then the stream is let go.
  EXPECT_FALSE(finished);
  // The peer's close alone does not finish the stream; it stays open until the answering close has
  // been written.
  socket->SendClose(1000);
  // Copied afresh from the start, because TakeServerFrame takes frames off its buffer: the pong
  // comes first again, then the close.
  buffer = written;
  ASSERT_TRUE(TakeServerFrame(buffer, pong));
  ServerFrame close;
  ASSERT_TRUE(TakeServerFrame(buffer, close));
  EXPECT_EQ(close.first, 0x88);
  // The code goes first byte high: 0x03E8 is 1000.
  EXPECT_EQ(close.payload, std::string("\x03\xE8", 2));
  EXPECT_TRUE(finished);
}

// A server must not mask, continue a message that was not begun, split a ping, or set a reserved
// bit (0x40 in 0xC1) without an agreed extension. Each gets a close with 1002 and the stream is
// finished at once, without waiting for the peer.
TEST_F(StreamSocketTest, AFrameNoServerSendsEndsTheConnection) {
  for (const std::string& bad : {ClientFrame(0x81, "masked", true), Frame(0x80, "continuation of nothing"),
                                 Frame(0x09, "fragmented ping"), Frame(0xC1, "an extension's bit")}) {
    Recorded fresh;
    recorded = fresh;
    written.clear();
    finished = false;
    auto socket = Open();
    Accept();
    events->OnBytes(bad);
    // Two events, the open and the end: the payload of the bad frame is not handed over.
    ASSERT_EQ(recorded.events.size(), 2u);
    EXPECT_EQ(recorded.events[1], "ended the server broke the WebSocket protocol");
    std::string buffer = written;
    ServerFrame close;
    ASSERT_TRUE(TakeServerFrame(buffer, close));
    EXPECT_EQ(close.payload, std::string("\x03\xEA", 2));  // 1002
    EXPECT_TRUE(finished);
  }
}

}  // namespace
}  // namespace tolvesk
