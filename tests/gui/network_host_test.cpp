// The build's network host (Qt Network on Linux, WinHTTP on Windows)
// against the FC2 LIVE stand-in on loopback, through the NetworkHost
// interface only, so one suite holds both back ends to the same promises:
// what goes on the wire, what comes back, and that nothing calls back
// inside a call or after its handle is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace tolvesk {
namespace {

constexpr int kWaitMs = 10000;
const char kUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

// The number of times `line` ("Name: value") stands as a whole line in a head.
int LinesIn(const std::string& head, const std::string& line) {
  int count = 0;
  for (std::size_t at = head.find("\r\n" + line + "\r\n"); at != std::string::npos;
       at = head.find("\r\n" + line + "\r\n", at + 1)) {
    ++count;
  }
  return count;
}

struct RecordingHandler : WebSocketHandler {
  void OnOpen() override {
    events.push_back("open");
    if (onOpen) onOpen();
  }
  void OnText(const std::string& message) override {
    events.push_back("text");
    texts.push_back(message);
    if (onText) onText(message);
  }
  void OnClosed(int c, const std::string&) override {
    events.push_back("closed");
    ++closes;
    code = c;
  }
  std::vector<std::string> events;
  std::vector<std::string> texts;
  int closes = 0;
  int code = 0;
  std::function<void()> onOpen;
  std::function<void(const std::string&)> onText;
};

class NetworkHostTest : public ::testing::Test {
 protected:
  void SetUp() override { host = CreateNetworkHost(); }

  bool Run(const std::function<bool()>& done, int timeoutMs = kWaitMs) { return RunNetworkEventsUntil(done, timeoutMs); }
  // Lets the host's events run for a while, for the checks that nothing comes.
  void Idle(int ms) { Run([] { return false; }, ms); }

  HttpReply PostAndWait(const std::string& url, const std::string& form, const std::vector<HttpField>& headers = {}) {
    bool called = false;
    HttpReply got;
    std::unique_ptr<HttpRequest> request = host->Post(url, form, headers, [&](HttpReply r) {
      called = true;
      got = std::move(r);
    });
    EXPECT_FALSE(called) << "called back from inside Post";
    EXPECT_TRUE(Run([&] { return called; })) << url;
    return got;
  }

  HttpReply SendAndWait(HttpRequestSpec spec, NetworkHost* through = nullptr) {
    bool called = false;
    HttpReply got;
    std::unique_ptr<HttpRequest> request = (through ? through : host.get())->Send(spec, [&](HttpReply r) {
      called = true;
      got = std::move(r);
    });
    EXPECT_FALSE(called) << "called back from inside Send";
    EXPECT_TRUE(Run([&] { return called; })) << spec.url;
    return got;
  }

  // A grant taken through the host, so the control socket's token is one
  // the stand-in handed out.
  GrantAnswer Grant() {
    const HttpReply reply = PostAndWait(standIn.Site() + "/api/getControlServer.php", "channel_id=12345678");
    EXPECT_EQ(reply.status, 200);
    const std::vector<GrantAnswer> grants = standIn.grants();
    return grants.empty() ? GrantAnswer{} : grants.back();
  }

  std::string SocketUrl(const GrantAnswer& grant) { return grant.url + "?control_token=" + grant.controlToken; }

  std::vector<HttpField> SocketHeaders(const GrantAnswer& grant) {
    return {{"Origin", "https://live.fc2.com"}, {"Cookie", "l_ortkn=" + grant.orzRaw}, {"User-Agent", kUserAgent}};
  }

  // An address where nothing listens: a port just taken and let go.
  static std::uint16_t ClosedPort() {
    Socket probe = Socket::CreateTcp();
    probe.Bind("127.0.0.1", 0);
    const std::uint16_t port = probe.LocalPort();
    probe.Close();
    return port;
  }

  Fc2StandIn standIn;
  std::unique_ptr<NetworkHost> host;
};

TEST_F(NetworkHostTest, PostSendsTheFormAndHeadersAsGivenAndGivesBackTheAnswer) {
  // getControlServer.php's form, its newline sent encoded as the page does.
  const std::string form =
      "channel_id=12345678&mode=play&orz=&channel_version=1790000000&client_version=2.1.0%0A+%5B1%5D"
      "&client_type=pc&client_app=browser_hls&ipv6=";
  const std::vector<HttpField> headers = {
      {"Origin", "https://live.fc2.com"},
      {"Referer", "https://live.fc2.com/"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"User-Agent", kUserAgent},
  };
  const HttpReply reply = PostAndWait(standIn.Site() + "/api/getControlServer.php", form, headers);

  ASSERT_TRUE(reply.reached) << reply.error;
  EXPECT_EQ(reply.status, 200);
  ASSERT_EQ(standIn.grants().size(), 1u);
  const GrantAnswer grant = standIn.grants()[0];
  EXPECT_NE(reply.body.find(grant.controlToken), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.front(), '{');
  EXPECT_EQ(reply.body.back(), '}');
  // Both cookies of the answer, each as its own header.
  std::vector<std::string> cookies;
  for (const HttpField& h : reply.headers) {
    if (!HeaderValue({h}, "Set-Cookie").empty()) cookies.push_back(h.value);
  }
  ASSERT_EQ(cookies.size(), 2u);
  EXPECT_TRUE(cookies[0].starts_with("PHPSESSID=")) << cookies[0];
  EXPECT_EQ(cookies[1], "l_ortkn=" + grant.orzRaw + "; path=/");

  const std::vector<SeenHttpRequest> seen = standIn.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].head.starts_with("POST /api/getControlServer.php HTTP/1.1\r\n")) << seen[0].head;
  EXPECT_EQ(seen[0].body, form);
  for (const HttpField& h : headers) EXPECT_EQ(LinesIn(seen[0].head, h.name + ": " + h.value), 1) << h.name << "\n" << seen[0].head;
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(HeaderValue(seen[0].headers, "Content-Length"), std::to_string(form.size()));
  EXPECT_EQ(HeaderValue(seen[0].headers, "Host"), "127.0.0.1:" + std::to_string(standIn.port()));
  EXPECT_TRUE(standIn.problems().empty());
}

// What a speech engine's client asks: a GET without a body, a POST with a
// query and none, a POST of JSON with its own type.
TEST_F(NetworkHostTest, SendMakesGetAndPostRequestsWithTheGivenBodyAndType) {
  standIn.SetAnswer("/version", 200, "\"0.14.0\"");
  standIn.SetAnswer("/audio_query?text=%E3%81%82&speaker=1", 200, "{\"accent_phrases\":[]}");
  standIn.SetAnswer("/synthesis?speaker=1", 200, std::string("RIFF\0\0\0\0WAVE", 12));
  const std::string json = "{\"accent_phrases\":[],\"speedScale\":1.0,\"kana\":\"ア\"}";
  const struct {
    std::string method, target, body, contentType, answer;
  } cases[] = {
      {"GET", "/version", "", "", "\"0.14.0\""},
      {"POST", "/audio_query?text=%E3%81%82&speaker=1", "", "application/x-www-form-urlencoded",
       "{\"accent_phrases\":[]}"},
      {"POST", "/synthesis?speaker=1", json, "application/json", std::string("RIFF\0\0\0\0WAVE", 12)},
  };
  for (const auto& c : cases) {
    HttpRequestSpec spec;
    spec.method = c.method;
    spec.url = standIn.Site() + c.target;
    spec.body = c.body;
    if (!c.contentType.empty()) spec.contentType = c.contentType;
    spec.headers = {{"Accept", "*/*"}};
    const std::size_t before = standIn.requests().size();
    const HttpReply reply = SendAndWait(spec);
    ASSERT_TRUE(reply.reached) << c.target << " " << reply.error;
    EXPECT_EQ(reply.status, 200) << c.target;
    EXPECT_EQ(reply.body, c.answer) << c.target;
    ASSERT_EQ(standIn.requests().size(), before + 1) << c.target;
    const SeenHttpRequest seen = standIn.requests().back();
    EXPECT_TRUE(seen.head.starts_with(c.method + " " + c.target + " HTTP/1.1\r\n")) << seen.head;
    EXPECT_EQ(seen.body, c.body) << c.target;
    EXPECT_EQ(HeaderValue(seen.headers, "Content-Type"), c.contentType) << seen.head;
    EXPECT_EQ(LinesIn(seen.head, "Accept: */*"), 1) << seen.head;
    if (c.method == "POST") {
      EXPECT_EQ(HeaderValue(seen.headers, "Content-Length"), std::to_string(c.body.size()));
    }
  }
  EXPECT_TRUE(standIn.problems().empty());
}

TEST_F(NetworkHostTest, SendRefusesWhatItCannotSendAndHoldsToTheRequestsOwnLimits) {
  standIn.SetAnswer("/synthesis", 200, std::string(1001, 'w'));
  const struct {
    const char* what;
    std::string method, target, body;
    std::size_t maxReplyBytes;
    bool reached;
  } cases[] = {
      {"another method", "PUT", "/synthesis", "", kMaxReplyBytes, false},
      {"a GET with a body", "GET", "/synthesis", "x", kMaxReplyBytes, false},
      {"a body over the request's own cap", "GET", "/synthesis", "", 1000, false},
      {"a body at the request's own cap", "GET", "/synthesis", "", 1001, true},
  };
  for (const auto& c : cases) {
    HttpRequestSpec spec;
    spec.method = c.method;
    spec.url = standIn.Site() + c.target;
    spec.body = c.body;
    spec.maxReplyBytes = c.maxReplyBytes;
    const HttpReply reply = SendAndWait(spec);
    EXPECT_EQ(reply.reached, c.reached) << c.what << ": " << reply.error;
    EXPECT_EQ(reply.error.empty(), c.reached) << c.what;
    if (!c.reached) {
      EXPECT_TRUE(reply.body.empty()) << c.what;
    }
  }
}

// The speech engine's client makes a host of its own beside the reader's:
// each keeps its own timer and requests on the one thread.
TEST_F(NetworkHostTest, TwoHostsOnOneThreadKeepTheirOwnTimersAndRequests) {
  std::unique_ptr<NetworkHost> other = CreateNetworkHost();
  std::vector<std::string> fired;
  host->SetTimer(80, [&] { fired.push_back("first"); });
  other->SetTimer(40, [&] { fired.push_back("second"); });
  standIn.SetAnswer("/version", 200, "\"0.14.0\"");
  HttpRequestSpec spec;
  spec.method = "GET";
  spec.url = standIn.Site() + "/version";
  int answers = 0;
  std::unique_ptr<HttpRequest> one = host->Send(spec, [&](HttpReply r) { answers += r.status == 200; });
  std::unique_ptr<HttpRequest> two = other->Send(spec, [&](HttpReply r) { answers += r.status == 200; });
  ASSERT_TRUE(Run([&] { return fired.size() == 2 && answers == 2; })) << fired.size() << " " << answers;
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "first"}));
  // One host's cancel leaves the other's timer alone, and a host gone
  // leaves the other working.
  host->SetTimer(30, [&] { fired.push_back("kept"); });
  other->SetTimer(30, [&] { fired.push_back("cancelled"); });
  other->CancelTimer();
  other.reset();
  ASSERT_TRUE(Run([&] { return fired.size() == 3; }));
  Idle(100);
  EXPECT_EQ(fired.back(), "kept");
  EXPECT_EQ(SendAndWait(spec).status, 200);
}

TEST_F(NetworkHostTest, KeepsNoCookieFromOneRequestToTheNext) {
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(PostAndWait(standIn.Site() + "/api/getControlServer.php", "channel_id=12345678").reached);
  }
  const std::vector<SeenHttpRequest> seen = standIn.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(HeaderValue(seen[1].headers, "Cookie"), "") << seen[1].head;
}

TEST_F(NetworkHostTest, GivesBackEveryStatusAndFollowsNoRedirect) {
  const struct {
    int status;
    std::string body;
    std::vector<std::string> headers;
  } cases[] = {
      {503, "busy", {}},
      {302, "", {"Location: /api/getControlServer.php"}},
      {200, std::string(kMaxReplyBytes, 'x'), {}},
  };
  for (const auto& c : cases) {
    standIn.SetMemberApiAnswer(c.status, c.body, c.headers);
    const std::size_t before = standIn.requests().size();
    const HttpReply reply = PostAndWait(standIn.Site() + "/api/memberApi.php", "streamid=12345678");
    ASSERT_TRUE(reply.reached) << c.status << " " << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.body == c.body) << c.status << ": " << reply.body.size() << " bytes";
    Idle(100);
    EXPECT_EQ(standIn.requests().size(), before + 1) << c.status;
  }
  const HttpReply missing = PostAndWait(standIn.Site() + "/api/nothing.php", "");
  EXPECT_TRUE(missing.reached);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Not Found");
}

TEST_F(NetworkHostTest, ABodyLongerThanTheLimitFailsTheRequest) {
  standIn.SetMemberApiAnswer(200, std::string(kMaxReplyBytes + 1, 'x'));
  const HttpReply reply = PostAndWait(standIn.Site() + "/api/memberApi.php", "streamid=12345678");
  EXPECT_FALSE(reply.reached);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_FALSE(reply.error.empty());
}

TEST_F(NetworkHostTest, NoAnswerAtAllIsNotReached) {
  for (const std::string& url : {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/api/memberApi.php",
                                 std::string("not an address")}) {
    const HttpReply reply = PostAndWait(url, "streamid=1");
    EXPECT_FALSE(reply.reached) << url;
    EXPECT_EQ(reply.status, 0) << url;
    EXPECT_FALSE(reply.error.empty()) << url;
  }
}

TEST_F(NetworkHostTest, ADroppedRequestNeverCallsBack) {
  standIn.HoldHttpAnswers(true);
  int calls = 0;
  // One dropped while the stand-in holds its answer, one at once.
  std::unique_ptr<HttpRequest> held =
      host->Post(standIn.Site() + "/api/memberApi.php", "streamid=1", {}, [&](HttpReply) { ++calls; });
  ASSERT_TRUE(Run([&] { return !standIn.requests().empty(); }));
  held.reset();
  host->Post(standIn.Site() + "/api/memberApi.php", "streamid=2", {}, [&](HttpReply) { ++calls; }).reset();
  standIn.HoldHttpAnswers(false);
  Idle(500);
  EXPECT_EQ(calls, 0);

  // The host still serves requests after the cancels.
  EXPECT_TRUE(PostAndWait(standIn.Site() + "/api/memberApi.php", "streamid=3").reached);
}

TEST_F(NetworkHostTest, TheSocketHandshakeCarriesTheHeadersAsGiven) {
  standIn.AddSession({WaitForClientClose()});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  EXPECT_TRUE(handler.events.empty()) << "called back from inside OpenWebSocket";
  ASSERT_TRUE(Run([&] { return !handler.events.empty(); }));
  EXPECT_EQ(handler.events, std::vector<std::string>{"open"});

  ASSERT_EQ(standIn.sockets().size(), 1u);
  const SeenSocket socket = standIn.sockets()[0];
  EXPECT_TRUE(socket.head.starts_with("GET /control/channels/12345678?control_token=" + grant.controlToken +
                                      " HTTP/1.1\r\n"))
      << socket.head;
  for (const HttpField& h : SocketHeaders(grant)) EXPECT_EQ(LinesIn(socket.head, h.name + ": " + h.value), 1) << h.name << "\n" << socket.head;
  EXPECT_EQ(HeaderValue(socket.headers, "Sec-WebSocket-Protocol"), "");
  EXPECT_EQ(HeaderValue(socket.headers, "Sec-WebSocket-Version"), "13");
  EXPECT_TRUE(standIn.problems().empty()) << standIn.problems()[0];
}

TEST_F(NetworkHostTest, TextGoesBothWaysWholeAndThePeersCloseEndsIt) {
  const std::string fromService = "{\"name\":\"comment\",\"arguments\":{\"comments\":[{\"comment\":\"こんにちは &amp; 🎮\"}]}}";
  const std::string fromClient = "{\"name\":\"heartbeat\",\"arguments\":{},\"id\":1}";
  standIn.AddSession({SendText(fromService), SendText(std::string(70000, 'a')), WaitForHeartbeat(1, kWaitMs),
                      CloseWith(4500, "expired")});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link;
  handler.onOpen = [&] { link->SendText(fromClient); };
  link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return handler.closes > 0; }));

  // The heartbeat's answer comes between the service's text and its close.
  ASSERT_EQ(handler.texts.size(), 3u);
  EXPECT_EQ(handler.texts[0], fromService);
  EXPECT_EQ(handler.texts[1], std::string(70000, 'a'));
  EXPECT_EQ(handler.texts[2], "{\"name\":\"_response_\",\"id\":1,\"arguments\":{\"status\":0}}");
  EXPECT_EQ(handler.events.back(), "closed");
  EXPECT_EQ(handler.code, 4500);
  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
  EXPECT_EQ(standIn.sockets()[0].texts, std::vector<std::string>{fromClient});
  Idle(200);
  EXPECT_EQ(handler.closes, 1);
}

TEST_F(NetworkHostTest, OnClosedGivesThePeersCodeOr1006WhenThereWasNone) {
  const struct {
    const char* what;
    StandInStep end;
    int code;
  } cases[] = {
      {"broadcast ended", CloseWith(1000), 1000},
      {"offline", CloseWith(4511), 4511},
      {"no code", CloseWithoutCode(), 1005},
      {"dropped", DropConnection(), 1006},
  };
  for (const auto& c : cases) {
    standIn.AddSession({SendText("{}"), c.end});
    const GrantAnswer grant = Grant();
    RecordingHandler handler;
    std::unique_ptr<WebSocketLink> link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
    ASSERT_TRUE(Run([&] { return handler.closes > 0; })) << c.what;
    EXPECT_EQ(handler.code, c.code) << c.what;
    EXPECT_EQ(handler.events, (std::vector<std::string>{"open", "text", "closed"})) << c.what;
  }
}

TEST_F(NetworkHostTest, ASocketThatCannotConnectClosesWith1006AndNeverOpens) {
  for (const std::string& url : {"ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/control/channels/1",
                                 std::string("not an address")}) {
    RecordingHandler handler;
    std::unique_ptr<WebSocketLink> link = host->OpenWebSocket(url, {}, handler);
    EXPECT_TRUE(handler.events.empty()) << url;
    ASSERT_TRUE(Run([&] { return handler.closes > 0; })) << url;
    EXPECT_EQ(handler.events, std::vector<std::string>{"closed"}) << url;
    EXPECT_EQ(handler.code, 1006) << url;
  }
}

TEST_F(NetworkHostTest, CloseSendsTheCodeAndOnClosedFollows) {
  standIn.AddSession({});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link;
  bool calledBackInsideClose = false;
  handler.onOpen = [&] {
    link->Close(1000);
    calledBackInsideClose = handler.closes > 0;
  };
  link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return handler.closes > 0; }, 3000));
  EXPECT_FALSE(calledBackInsideClose);
  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
  EXPECT_EQ(standIn.sockets()[0].clientCloseCode, 1000);
}

// What the channel reader does at the service's control_disconnection: it
// closes and drops the link from inside OnText, while the service's own
// close frame is already on its way. Nothing may be called back from
// inside Close, or the reader would take its own close for the service's.
TEST_F(NetworkHostTest, CloseFromInsideOnTextCallsNothingBackFromInsideIt) {
  standIn.AddSession({SendText("{\"name\":\"control_disconnection\",\"arguments\":{\"code\":4500}}"), CloseWith(4500)});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link;
  int closedInsideClose = 0;
  handler.onText = [&](const std::string&) {
    const int before = handler.closes;
    link->Close(1000);
    closedInsideClose = handler.closes - before;
  };
  link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return !handler.texts.empty(); }));
  EXPECT_EQ(closedInsideClose, 0);
  ASSERT_TRUE(Run([&] { return handler.closes > 0; }, 3000));
  EXPECT_EQ(handler.closes, 1);
  link.reset();
  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
}

TEST_F(NetworkHostTest, ADroppedLinkSendsACloseFrameAndNeverCallsBack) {
  // Dropped once open, with the service's next message and close on the way.
  standIn.AddSession({Pause(300), SendText("late"), CloseWith(4500)});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return !handler.events.empty(); }));
  link.reset();
  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
  EXPECT_EQ(standIn.sockets()[0].clientCloseCode, 1000);

  // Dropped before it could even open.
  RecordingHandler early;
  host->OpenWebSocket(SocketUrl(Grant()), {}, early).reset();
  Idle(600);
  EXPECT_EQ(handler.events, std::vector<std::string>{"open"});
  EXPECT_TRUE(early.events.empty());
}

TEST_F(NetworkHostTest, AHandleMayBeDroppedFromInsideItsOwnCallback) {
  std::unique_ptr<HttpRequest> request;
  int replies = 0;
  request = host->Post(standIn.Site() + "/api/memberApi.php", "streamid=1", {}, [&](HttpReply) {
    ++replies;
    request.reset();
  });
  ASSERT_TRUE(Run([&] { return replies > 0; }));

  standIn.AddSession({SendText("first"), SendText("second"), CloseWith(4500)});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link;
  handler.onText = [&](const std::string&) { link.reset(); };
  link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return !link; }));
  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
  Idle(300);
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"open", "text"}));
}

TEST_F(NetworkHostTest, AMessageLongerThanTheLimitClosesWith1009) {
  standIn.AddSession({SendText(std::string(kMaxWebSocketMessageBytes + 1, 'x')), WaitForClientClose()});
  const GrantAnswer grant = Grant();
  RecordingHandler handler;
  std::unique_ptr<WebSocketLink> link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
  ASSERT_TRUE(Run([&] { return handler.closes > 0; }));
  EXPECT_TRUE(handler.texts.empty());
  EXPECT_EQ(handler.code, 1009);
}

// What waits to be written is bounded: a service that floods pings and
// never reads their answers (or reads them slower than it sends), and one
// that never reads what the reader sends, cost the connection (1008), and
// the host's timer runs on meanwhile.
TEST_F(NetworkHostTest, ASocketWithMoreWaitingToBeWrittenThanTheBoundClosesWith1008) {
  const std::string text(64 * 1024, 't');
  const struct {
    const char* what;
    StandInStep step;
    int texts;  // sent by the reader once open
    // A peer that reads may keep up with the answers: then the flood
    // costs nothing, and the stand-in's 4500 after it ends the socket.
    bool mayKeepUp;
  } cases[] = {
      {"pings, never read", FloodPings(5000, false), 0, false},
      {"pings, read", FloodPings(5000, true), 0, true},
      {"texts never read", Deaf(3000), 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    standIn.AddSession({c.step, CloseWith(4500)});
    const GrantAnswer grant = Grant();
    RecordingHandler handler;
    std::unique_ptr<WebSocketLink> link;
    // The loop is watched from the end of the test's own sends on: those
    // are the test's work, slow under a sanitizer, not the host's.
    std::int64_t watchedFrom = -1;
    handler.onOpen = [&] {
      for (int i = 0; i < c.texts && handler.closes == 0; ++i) link->SendText(text);
      watchedFrom = host->NowMs();
    };
    int ticks = 0;
    std::function<void()> tick = [&] {
      if (watchedFrom >= 0) ++ticks;
      host->SetTimer(20, tick);
    };
    host->SetTimer(20, tick);
    link = host->OpenWebSocket(SocketUrl(grant), SocketHeaders(grant), handler);
    ASSERT_TRUE(Run([&] { return handler.closes > 0; }, 15000));
    const std::int64_t took = watchedFrom >= 0 ? host->NowMs() - watchedFrom : 0;
    std::vector<int> allowed = {1008};
    if (c.mayKeepUp) allowed.push_back(4500);
#ifdef _WIN32
    // WinHTTP answers pings inside its own receive, holding nothing of
    // ours: a peer that stops reading stalls that receive (Wine's sends
    // the pong blocking), and the peer gives up the connection itself.
    if (c.texts == 0) allowed.push_back(1006);
#endif
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), handler.code), allowed.end()) << handler.code;
    EXPECT_EQ(handler.closes, 1);
    // Not one long stall: the timer kept coming while the flood ran (at
    // least once in every two seconds of it, which only a loop held by the
    // flood misses, however loaded the machine).
    EXPECT_GE(ticks, took / 2000);
    // A cancelled timer stays cancelled, even one that came due behind
    // the flood's events and waits for them.
    host->CancelTimer();
    const int ticksAtCancel = ticks;
    link.reset();
    ASSERT_TRUE(standIn.WaitForSocketEnded(standIn.sockets().size() - 1, std::chrono::seconds(15)));
    Idle(100);
    EXPECT_EQ(ticks, ticksAtCancel);
  }
}

TEST_F(NetworkHostTest, TheTimerFiresOnceLaterAndTheLastSettingHolds) {
  std::vector<std::string> fired;
  const std::int64_t start = host->NowMs();
  std::int64_t firedAt = 0;
  host->SetTimer(40, [&] { fired.push_back("first"); });
  host->SetTimer(120, [&] {
    fired.push_back("second");
    firedAt = host->NowMs();
    // A timer set from inside its own call.
    host->SetTimer(0, [&] { fired.push_back("third"); });
  });
  EXPECT_TRUE(fired.empty());
  ASSERT_TRUE(Run([&] { return fired.size() >= 2; }));
  Idle(300);
  EXPECT_EQ(fired, (std::vector<std::string>{"second", "third"}));
  EXPECT_GE(firedAt - start, 119);  // the clock's milliseconds are cut, not rounded

  host->SetTimer(30, [&] { fired.push_back("cancelled"); });
  host->CancelTimer();
  Idle(200);
  EXPECT_EQ(fired.size(), 2u);
}

}  // namespace
}  // namespace tolvesk
