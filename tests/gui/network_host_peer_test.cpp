// The build's network host (Qt on Linux, WinHTTP on Windows) against a
// hand-made peer on a real loopback socket, through the NetworkHost
// interface only: what goes on the wire (the masked frames, the close
// frames), answers no real server gives (no HTTP at all, fragments, a
// refusal of the handshake, a close never answered, a trickle), and that
// every outcome comes from the event loop, never inside the call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/web_client.h"
#include "relay/websocket_key.h"
#include "tests/support/socket_library.h"
#include "tests/support/loopback_peer.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

// The host's events run here as in --check-channel, without a window of
// the program's.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) { return RunNetworkEventsUntil(done, timeoutMs); }

// Runs the host's events for the whole time given: the condition is never true, so the wait has to
// end by its time-out. Tests use it to give an unwanted late event the chance to arrive.
void Serve(int ms) { EXPECT_FALSE(RunNetworkEventsUntil([] { return false; }, ms)); }

// A reply caught on the host's thread, with whether it came inside Post.
struct Caught {
  // Empty until the callback has run, which is what the wait looks at.
  std::optional<HttpReply> reply;
  bool insideCall = false;
};

// Posts and runs the event loop until the reply comes. The flag is true while Post runs and false
// once it has returned, so the callback can tell whether it was called from inside. If no reply
// comes within 30 seconds the expectation fails and an empty reply is returned, so the caller's
// own checks still run.
HttpReply PostAndWait(NetworkHost& host, const std::string& url, const std::string& form,
                      const std::vector<HttpField>& headers, bool* insideCall = nullptr) {
  Caught caught;
  bool inCall = true;
  auto request = host.Post(url, form, headers, [&](HttpReply reply) {
    caught.insideCall = inCall;
    caught.reply = std::move(reply);
  });
  inCall = false;
  EXPECT_TRUE(WaitFor([&] { return caught.reply.has_value(); }, 30000));
  if (insideCall != nullptr) *insideCall = caught.insideCall;
  return caught.reply.value_or(HttpReply{});
}

class NetworkHostPeerTest : public ::testing::Test {
 protected:
  // Declared before the host so that it is constructed first and destroyed last: the host lives
  // wholly within its lifetime.
  ScopedSocketLibrary sockets_;
  std::unique_ptr<NetworkHost> host_ = CreateNetworkHost();
};

// An HTTP error status still counts as reached and keeps its status and body. Reached is false
// when the answer cannot be used at all, and then the status is 0, the body is empty and the error
// says why.
TEST_F(NetworkHostPeerTest, PostAnswersThatAreNoSuccessComeBackAsTheyAre) {
  struct Case {
    const char* name;
    std::string answer;
    bool reached;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      // Not followed: the caller sees the redirect itself.
      {"redirect", Answer("302 Found", "Location: /elsewhere\r\n", "moved"), true, 302, "moved"},
      {"server error", Answer("503 Service Unavailable", "", "busy"), true, 503, "busy"},
      {"body at the limit", Answer("200 OK", "", std::string(kMaxReplyBytes, 'a')), true, 200,
       std::string(kMaxReplyBytes, 'a')},
      {"body over the limit", Answer("200 OK", "", std::string(kMaxReplyBytes + 1, 'a')), false, 0, ""},
      {"no HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackPeer peer([&](Socket& s) {
      ReadRequest(s);
      s.SendAll(c.answer);
      s.ShutdownSend();
      char rest[256];
      // Reads until the client closes. Closing a socket with unread bytes can reset the
      // connection, and the client could then lose the end of the answer.
      while (s.Receive(rest, sizeof rest) > 0) {
      }
    });
    const HttpReply reply = PostAndWait(*host_, peer.Url("http", "/api/memberApi.php"), "a=1", {});
    EXPECT_EQ(reply.reached, c.reached) << reply.error;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    if (!c.reached) {
      EXPECT_FALSE(reply.error.empty());
    }
#ifdef _WIN32
    // The redirect points back to this peer, so following it would show as a second connection.
    EXPECT_EQ(peer.connections(), 1);
#else
    // Qt Network sends a request again (up to three times) when what came
    // back was no HTTP answer at all; every other answer is asked for once.
    if (std::string(c.name) != "no HTTP at all") {
      EXPECT_EQ(peer.connections(), 1);
    }
#endif
  }
}

// The time-out counts over the whole request: a server that keeps every
// wait short by sending its answer a byte at a time is cut off all the same.
TEST_F(NetworkHostPeerTest, ATrickledAnswerFailsOnceTheRequestsTimeIsUp) {
  // Both flags are declared before the peer, whose thread uses them, so they outlive it.
  std::atomic<bool> gaveUp{false};
  std::atomic<bool> over{false};
  LoopbackPeer peer([&](Socket& s) {
    ReadRequest(s);
    // Each gap of 40 ms is far below the limit of 800 ms, so a time-out that started again with
    // every byte would not fire. The 200 bytes of the body alone take 8 seconds.
    for (const char c : Answer("200 OK", "", std::string(200, 'x'))) {
      if (over || !s.SendAll(std::string(1, c))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    gaveUp = true;
  });
  HttpRequestSpec spec;
  spec.method = "GET";
  spec.url = peer.Url("http", "/version");
  spec.timeoutMs = 800;
  std::optional<HttpReply> reply;
  const std::int64_t start = host_->NowMs();
  std::int64_t at = 0;
  auto request = host_->Send(spec, [&](HttpReply r) {
    // Taken in the callback, so the measured time ends with the reply and not with the wait around
    // it.
    at = host_->NowMs();
    reply = std::move(r);
  });
  ASSERT_TRUE(WaitFor([&] { return reply.has_value(); }, 30000));
  EXPECT_FALSE(reply->reached);
  EXPECT_EQ(reply->error, "no answer in time");
  // Long before the trickle (about 10 s) could have ended.
  EXPECT_GE(at - start, 800);
  // The flag is set however the sending ends, so false means the peer was still at it when the
  // request was given up.
  EXPECT_FALSE(gaveUp.load());
  // Lets the peer leave its loop at the next byte instead of sending out the rest.
  over = true;
}

TEST_F(NetworkHostPeerTest, PostThatCannotBeSentFailsWithAReason) {
  LoopbackPeer peer([](Socket& s) {
    std::string request = ReadRequest(s);
    s.SendAll(Answer("200 OK", "", "{}"));
  });
  // A port nobody listens on: taken and given back.
  std::uint16_t closedPort;
  {
    Socket probe = Socket::CreateTcp();
    // Port 0 lets the system pick a free port, which is then read back.
    ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
    closedPort = probe.LocalPort();
  }
  struct Case {
    const char* name;
    std::string url;
    std::vector<HttpField> headers;
  };
  // Except for the refused port and the bad port, the addresses lead to the listening peer, so a
  // request that was let through would be counted there. The line break would otherwise put a
  // second header into the request, and 99999 is above the highest port, 65535.
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closedPort) + "/api/memberApi.php", {}},
      {"line break in a header", peer.Url("http", "/"), {{"Cookie", "l_ortkn=x\r\nX-Evil: 1"}}},
      {"not http", peer.Url("ftp", "/"), {}},
      {"user part", "http://me@127.0.0.1:" + std::to_string(peer.port()) + "/", {}},
      {"bad port", "http://127.0.0.1:99999/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpReply reply = PostAndWait(*host_, c.url, "a=1", c.headers);
    EXPECT_FALSE(reply.reached);
    EXPECT_FALSE(reply.error.empty());
  }
  EXPECT_EQ(peer.connections(), 0);
}

// ------------------------------------------------------------ WebSocket

std::string CloseFrame(int code, const std::string& reason = {}) {
  std::string payload;
  payload.push_back(static_cast<char>(code >> 8));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload += reason;
  return ClientFrame(0x88, payload, false);
}

// Gives 1005, the protocol's code for "no code present", when the payload is too short to hold
// one. The casts matter where char is signed: a byte such as 0x94 would otherwise turn negative
// and overwrite the high byte.
int CloseCodeOf(const ServerFrame& frame) {
  if (frame.payload.size() < 2) return 1005;
  return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
}

// The server's end of one WebSocket connection.
class SocketPeer {
 public:
  // Keeps a reference, so the socket has to outlive this object.
  explicit SocketPeer(Socket& s) : s_(s) {}
  // Reads the handshake and answers it with 101 (or `refusal`).
  std::string Accept(const std::string& refusal = {}) {
    std::string head;
    if (!ReadUntil(s_, head, "\r\n\r\n")) return head;
    // A receive can bring bytes from beyond the blank line. They already belong to the first
    // frames, so they are kept for ReadFrame before the head is cut off; 4 is the length of the
    // blank line's marker.
    buffered_ = head.substr(head.find("\r\n\r\n") + 4);
    head.erase(head.find("\r\n\r\n") + 4);
    if (!refusal.empty()) {
      s_.SendAll(refusal);
      return head;
    }
    // The answer has to be derived from the key the client sent, since the client checks it before
    // it treats the connection as open.
    const std::vector<std::string> key = HeaderValues(head, "Sec-WebSocket-Key");
    s_.SendAll("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " +
                    WebSocketAcceptKey(key.empty() ? std::string() : key.front()) + "\r\n\r\n");
    return head;
  }
  bool Send(const std::string& bytes) { return s_.SendAll(bytes); }
  // Takes one whole frame from the buffer and receives more bytes until there is one. Bytes of a
  // following frame stay buffered for the next call. An empty result means that the connection
  // ended or failed first.
  std::optional<ServerFrame> ReadFrame() {
    ServerFrame frame;
    while (!TakeServerFrame(buffered_, frame)) {
      char chunk[4096];
      const long n = s_.Receive(chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffered_.append(chunk, static_cast<std::size_t>(n));
    }
    return frame;
  }

 private:
  Socket& s_;
  std::string buffered_;
};

// Writes the host's calls down in order as short texts, so a test can compare the whole history at
// once and an extra or missing call shows. A test sets inCall around its own calls into the host,
// and any callback that arrives meanwhile is marked. A closedCode of 0 stands for "not closed
// yet".
struct Recorder : WebSocketHandler {
  std::vector<std::string> events;
  bool inCall = false;
  bool calledInsideCall = false;
  int closedCode = 0;
  void Note(std::string what) {
    if (inCall) calledInsideCall = true;
    events.push_back(std::move(what));
  }
  void OnOpen() override { Note("open"); }
  void OnText(const std::string& message) override {
    // Long messages are noted by their size, which keeps a failure readable: 300 * 1024 characters
    // become "text 307200 bytes".
    Note("text " + (message.size() > 64 ? std::to_string(message.size()) + " bytes" : message));
  }
  void OnClosed(int code, const std::string& reason) override {
    closedCode = code;
    // The reason given with 1006 is left out, so the expected text is the same whatever wording
    // the host uses.
    Note("closed " + std::to_string(code) + (reason.empty() || code == 1006 ? "" : " " + reason));
  }
  bool Closed() const { return closedCode != 0; }
};

// What the peer saw, handed from its thread.
struct Seen {
  // Guards the handshake and the frames, which the peer's thread writes and the test's thread
  // reads.
  std::mutex mutex;
  std::string handshake;
  std::vector<std::string> frames;  // "text …", "close N", "ping", "other"
  std::atomic<bool> done{false};
  void Add(const ServerFrame& frame) {
    std::lock_guard lock(mutex);
    // The low four bits are the opcode: 0x81 gives 1 for text, 0x88 gives 8 for close.
    const int opcode = frame.first & 0x0F;
    // Clients have to mask their frames. An unmasked one adds an entry of its own, so the
    // comparison of the list fails.
    if (!frame.masked) frames.push_back("unmasked");
    if (opcode == 1) frames.push_back("text " + frame.payload);
    else if (opcode == 8) frames.push_back("close " + std::to_string(CloseCodeOf(frame)));
    else frames.push_back("other");
  }
  std::vector<std::string> Frames() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

TEST_F(NetworkHostPeerTest, WebSocketCarriesTheHeadersAndTextBothWaysUntilThePeerCloses) {
  Seen seen;
  std::atomic<bool> clientSpoke{false};
  const std::string big(300 * 1024, 'x');  // longer than one receive of the host
  LoopbackPeer peer([&](Socket& s) {
    SocketPeer ws(s);
    {
      std::string head = ws.Accept();
      std::lock_guard lock(seen.mutex);
      seen.handshake = head;
    }
    ws.Send(ClientFrame(0x81, "{\"name\":\"connect_complete\",\"arguments\":{}}", false));
    // One message in two fragments, then a binary one that is dropped.
    ws.Send(ClientFrame(0x01, "{\"a\":", false) + ClientFrame(0x80, "\"\\u3042あ\"}", false));
    ws.Send(ClientFrame(0x82, "binary", false));
    ws.Send(ClientFrame(0x81, big, false));
    // Both heartbeats are read before the close goes out, so the third frame read can be checked
    // as the answer to it.
    for (int i = 0; i < 2; ++i) {
      if (auto frame = ws.ReadFrame()) seen.Add(*frame);
    }
    clientSpoke = true;
    ws.Send(CloseFrame(4500, "token expired"));
    if (auto frame = ws.ReadFrame()) seen.Add(*frame);
    seen.done = true;
  });

  Recorder handler;
  handler.inCall = true;
  auto link = host_->OpenWebSocket(peer.Url("ws", "/control/channels/123?control_token=a.b.c"),
                                   {{"Origin", "https://live.fc2.com"},
                                    {"Cookie", "l_ortkn=0123456789abcdef"},
                                    {"User-Agent", "Mozilla/5.0 Test/2.0"}},
                                   handler);
  // Sent before the connection can have opened, as no events have run yet. The host has to hold
  // the text and send it first once the link is open.
  link->SendText("{\"name\":\"heartbeat\",\"arguments\":{},\"id\":1}");
  handler.inCall = false;
  // Three events are the opening and the first two texts, so the second heartbeat is sent on an
  // open connection.
  ASSERT_TRUE(WaitFor([&] { return handler.events.size() >= 3; }, 20000));
  link->SendText("{\"name\":\"heartbeat\",\"arguments\":{},\"id\":2}");
  ASSERT_TRUE(WaitFor([&] { return handler.Closed() && seen.done; }, 20000));

  EXPECT_FALSE(handler.calledInsideCall);
  EXPECT_EQ(handler.events, (std::vector<std::string>{"open", "text {\"name\":\"connect_complete\",\"arguments\":{}}",
                                                      "text {\"a\":\"\\u3042あ\"}", "text 307200 bytes",
                                                      "closed 4500 token expired"}));
  // The lock is held to the end, so the frames are read directly below: Frames() would lock the
  // same mutex a second time and hang.
  std::lock_guard lock(seen.mutex);
  EXPECT_TRUE(seen.handshake.starts_with("GET /control/channels/123?control_token=a.b.c HTTP/1.1\r\n"))
      << seen.handshake;
  EXPECT_EQ(HeaderValues(seen.handshake, "Origin"), std::vector<std::string>{"https://live.fc2.com"});
  EXPECT_EQ(HeaderValues(seen.handshake, "Cookie"), std::vector<std::string>{"l_ortkn=0123456789abcdef"});
  EXPECT_EQ(HeaderValues(seen.handshake, "User-Agent"), std::vector<std::string>{"Mozilla/5.0 Test/2.0"});
  EXPECT_TRUE(HeaderValues(seen.handshake, "Sec-WebSocket-Protocol").empty());
  // Masked text frames in the order sent, then the close answered with the peer's code.
  EXPECT_EQ(seen.frames, (std::vector<std::string>{"text {\"name\":\"heartbeat\",\"arguments\":{},\"id\":1}",
                                                   "text {\"name\":\"heartbeat\",\"arguments\":{},\"id\":2}",
                                                   "close 4500"}));
}

TEST_F(NetworkHostPeerTest, WebSocketClosedByTheCallerEndsWithThePeersAnswerOrWithinASecond) {
  struct Case {
    const char* name;
    bool peerAnswers;
    int expected;
  };
  for (const Case c : {Case{"answered", true, 1000}, Case{"unanswered", false, 1006}}) {
    SCOPED_TRACE(c.name);
    Seen seen;
    std::atomic<bool> release{false};
    LoopbackPeer peer([&](Socket& s) {
      SocketPeer ws(s);
      ws.Accept();
      if (auto frame = ws.ReadFrame()) seen.Add(*frame);
      if (c.peerAnswers) ws.Send(CloseFrame(1000));
      // Set before the hold below, so the test can read the frames while the connection is still
      // open.
      seen.done = true;
      // Keeps the connection open while the unanswered case runs.
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    Recorder handler;
    auto link = host_->OpenWebSocket(peer.Url("ws", "/"), {}, handler);
    ASSERT_TRUE(WaitFor([&] { return !handler.events.empty(); }, 20000));
    const auto start = std::chrono::steady_clock::now();
    link->Close(1000);
    ASSERT_TRUE(WaitFor([&] { return handler.Closed(); }, 5000));
    const auto took = std::chrono::steady_clock::now() - start;
    // Leaves a second of slack over the one the host may wait for an answer.
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(handler.closedCode, c.expected);
    // One opening and one close, also when the peer stays silent.
    EXPECT_EQ(handler.events.size(), 2u);
    EXPECT_TRUE(WaitFor([&] { return seen.done.load(); }, 5000));
    EXPECT_EQ(seen.Frames(), std::vector<std::string>{"close 1000"});
    // Nothing more after the close, also when asked to send.
    link->SendText("late");
    link->Close(1000);
    // Gives a second close or an error from the two late calls time to show up.
    Serve(200);
    EXPECT_EQ(handler.events.size(), 2u);
    link.reset();
    release = true;
  }
}

TEST_F(NetworkHostPeerTest, WebSocketMessageOverTheLimitClosesWith1009) {
  Seen seen;
  LoopbackPeer peer([&](Socket& s) {
    SocketPeer ws(s);
    ws.Accept();
    ws.Send(ClientFrame(0x81, "small", false));
    // One byte over the limit. The small message before it shows that the connection worked until
    // then.
    ws.Send(ClientFrame(0x81, std::string(kMaxWebSocketMessageBytes + 1, 'y'), false));
    if (auto frame = ws.ReadFrame()) seen.Add(*frame);
    seen.done = true;
  });
  Recorder handler;
  auto link = host_->OpenWebSocket(peer.Url("ws", "/"), {}, handler);
  ASSERT_TRUE(WaitFor([&] { return handler.Closed(); }, 30000));
  EXPECT_EQ(handler.events, (std::vector<std::string>{"open", "text small", "closed 1009 message too big"}));
  ASSERT_TRUE(WaitFor([&] { return seen.done.load(); }, 10000));
  // The peer is told as well: the host sends the close code and doesn't just drop the connection.
  EXPECT_EQ(seen.Frames(), std::vector<std::string>{"close 1009"});
}

TEST_F(NetworkHostPeerTest, WebSocketThatCannotOpenClosesWith1006AndNeverOpens) {
  std::uint16_t closedPort;
  {
    Socket probe = Socket::CreateTcp();
    ASSERT_TRUE(probe.Bind("127.0.0.1", 0));
    closedPort = probe.LocalPort();
  }
  LoopbackPeer refusing([](Socket& s) {
    SocketPeer ws(s);
    ws.Accept(Answer("403 Forbidden", "", "no"));
  });
  struct Case {
    const char* name;
    std::string url;
    std::vector<HttpField> headers;
  };
  const std::vector<Case> cases = {
      {"refused by the server", refusing.Url("ws", "/control"), {}},
      {"nobody listening", "ws://127.0.0.1:" + std::to_string(closedPort) + "/", {}},
      {"not a socket address", refusing.Url("http", "/"), {}},
      {"line break in the cookie", refusing.Url("ws", "/"), {{"Cookie", "a=b\r\nOrigin: evil"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder handler;
    handler.inCall = true;
    auto link = host_->OpenWebSocket(c.url, c.headers, handler);
    handler.inCall = false;
    ASSERT_TRUE(WaitFor([&] { return handler.Closed(); }, 30000));
    EXPECT_FALSE(handler.calledInsideCall);
    // The full history is compared, so an opening before the close would fail as well.
    EXPECT_EQ(handler.events, std::vector<std::string>{"closed 1006"});
  }
  // The one connection is the refused handshake. The wrong scheme and the line break point at the
  // same peer and have to be turned down before anything connects.
  EXPECT_EQ(refusing.connections(), 1);
}

TEST_F(NetworkHostPeerTest, DroppedWebSocketHasSentItsCloseFrameWhenTheDropReturnsAndCallsNothingMore) {
  Seen seen;
  // Lends the peer's socket to the test's thread. It is good only while the peer's function runs,
  // which is why that function waits for the drop before it reads or returns.
  std::atomic<Socket*> peerEnd{nullptr};
  std::atomic<bool> dropped{false};
  LoopbackPeer peer([&](Socket& s) {
    SocketPeer ws(s);
    ws.Accept();
    peerEnd = &s;
    // At most 500 * 10 ms, so a test that fails early doesn't hold the peer's thread for more than
    // about 5 seconds.
    for (int i = 0; i < 500 && !dropped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Text still on its way after the drop is not handed over.
    ws.Send(ClientFrame(0x81, "after the drop", false));
    if (auto frame = ws.ReadFrame()) seen.Add(*frame);
    // The answer to the close must not reach the handler either, as the link is gone by then.
    ws.Send(CloseFrame(1000));
    seen.done = true;
  });
  Recorder handler;
  auto link = host_->OpenWebSocket(peer.Url("ws", "/"), {}, handler);
  // Waits for both ends, so the drop hits an open connection and not a handshake under way.
  ASSERT_TRUE(WaitFor([&] { return peerEnd.load() != nullptr && !handler.events.empty(); }, 20000));
  link.reset();
  // The program may end right after the drop: the frame is out by then.
  EXPECT_TRUE(peerEnd.load()->WaitReadable(0));
  dropped = true;
  ASSERT_TRUE(WaitFor([&] { return seen.done.load(); }, 10000));
  // Runs the events while the peer's late text and close come in, so a call to the handler would
  // be noticed.
  Serve(300);
  EXPECT_EQ(handler.events, std::vector<std::string>{"open"});
  EXPECT_EQ(seen.Frames(), std::vector<std::string>{"close 1000"});
}


}  // namespace
}  // namespace tolvesk
