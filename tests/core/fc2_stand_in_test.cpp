// The FC2 LIVE stand-in itself, driven by hand over loopback: the tests of
// the reader and the network hosts rely on what it answers and records.
#include "tests/support/fc2_stand_in.h"

#include <gtest/gtest.h>

#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

// Content-Length is counted from the body, so the two cannot disagree. There is no Connection
// header: HTTP/1.1 then keeps the connection open, which Grant needs for its second request.
std::string PostRequest(const std::string& path, const std::string& body, std::uint16_t port) {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

struct Answer {
  std::string head;
  std::string body;
};

// One answer with a Content-Length body.
Answer ReadAnswer(WebPeer& peer) {
  Answer answer;
  std::optional<std::string> head = peer.ReadThrough("\r\n\r\n");
  // A failed read gives an empty Answer, so the caller's check on the head or body fails with a
  // message and nothing here has to assert.
  if (!head) return answer;
  answer.head = *head;
  const std::size_t at = head->find("Content-Length: ");
  if (at == std::string::npos) return answer;
  // 16 is the length of "Content-Length: ", and stoul stops at the carriage return after the
  // digits. If the body cannot be read in full, the head is still returned with an empty body.
  if (std::optional<std::string> body = peer.ReadBytes(std::stoul(head->substr(at + 16)))) answer.body = *body;
  return answer;
}

// The grant's token, cut from getControlServer.php's answer.
std::string TokenIn(const std::string& body) {
  const std::string key = "\"control_token\":\"";
  const std::size_t at = body.find(key);
  if (at == std::string::npos) return {};
  // Copies from just behind the key up to the next quote, so "control_token":"abc" gives abc.
  // Nothing is unescaped.
  return body.substr(at + key.size(), body.find('"', at + key.size()) - at - key.size());
}

// A close frame's payload starts with the status code, high byte first: 4500 is 0x1194, so the
// bytes are 0x11 and 0x94.
std::string ClosePayloadOf(int code) {
  return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

// The reverse of ClosePayloadOf, with 0 for a payload too short to hold a code. The casts matter
// where char is signed: 0x94 would widen to a negative number and its sign bits would overwrite
// the high byte.
int CodeOf(const ServerFrame& frame) {
  if (frame.payload.size() < 2) return 0;
  return (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
}

class Fc2StandInTest : public ::testing::Test {
 protected:
  // Takes a grant on one kept-alive connection, as a browser would.
  std::string Grant() {
    WebPeer peer(standIn.port());
    // EXPECT and not ASSERT in this method: a fatal assertion returns without a value, which a
    // function returning a string cannot do.
    EXPECT_TRUE(peer.Send(PostRequest("/api/memberApi.php", "channel=1&profile=1&user=1&streamid=12345678",
                                      standIn.port())));
    const Answer member = ReadAnswer(peer);
    EXPECT_TRUE(member.head.starts_with("HTTP/1.1 200 ")) << member.head;
    EXPECT_TRUE(peer.Send(PostRequest("/api/getControlServer.php", "channel_id=12345678&mode=play", standIn.port())));
    const Answer grant = ReadAnswer(peer);
    EXPECT_NE(grant.head.find("Set-Cookie: l_ortkn="), std::string::npos) << grant.head;
    EXPECT_NE(grant.body.find("\"url\":\"ws:\\/\\/127.0.0.1:" + std::to_string(standIn.port()) +
                              "\\/control\\/channels\\/12345678\""),
              std::string::npos)
        << grant.body;
    return TokenIn(grant.body);
  }

  std::optional<std::string> Open(WebPeer& peer, const std::string& token) {
    return peer.Upgrade({}, "/control/channels/12345678?control_token=" + token);
  }

  Fc2StandIn standIn;
};

TEST_F(Fc2StandInTest, AnswersTheGrantAndRecordsEachRequestWhole) {
  const std::string first = Grant();
  const std::string second = Grant();
  EXPECT_FALSE(first.empty());
  EXPECT_NE(first, second);

  const std::vector<SeenHttpRequest> seen = standIn.requests();
  // Each Grant sends two requests, so the member requests are at 0 and 2 and the control server
  // requests at 1 and 3.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].head, "POST /api/memberApi.php HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(standIn.port()) +
                              "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 44\r\n\r\n");
  EXPECT_EQ(seen[0].body, "channel=1&profile=1&user=1&streamid=12345678");
  EXPECT_EQ(HeaderValue(seen[1].headers, "content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[1].target, "/api/getControlServer.php");
  ASSERT_EQ(standIn.grants().size(), 2u);
  EXPECT_EQ(standIn.grants()[1].controlToken, second);
  EXPECT_TRUE(standIn.problems().empty());
}

TEST_F(Fc2StandInTest, MemberApiSaysWhatTheLiveFlagSays) {
  for (const bool live : {true, false}) {
    standIn.SetLive(live);
    WebPeer peer(standIn.port());
    ASSERT_TRUE(peer.Send(PostRequest("/api/memberApi.php", "streamid=12345678", standIn.port())));
    const Answer answer = ReadAnswer(peer);
    EXPECT_NE(answer.body.find(live ? "\"is_publish\":1,\"version\":\"1790000000\"" : "\"is_publish\":0,\"version\":\"\""),
              std::string::npos)
        << answer.body;
  }
}

TEST_F(Fc2StandInTest, PlaysItsSessionAnswersHeartbeatsAndRecordsTheClientsClose) {
  // The wait holds back the close until the client's heartbeat has come, which fixes the order of
  // the frames read below: message, heartbeat answer, close.
  standIn.AddSession({SendText("{\"name\":\"connect_complete\",\"arguments\":{}}"), WaitForHeartbeat(1),
                      CloseWith(4500, "expired")});
  WebPeer peer(standIn.port());
  ASSERT_TRUE(Open(peer, Grant()));

  std::optional<ServerFrame> frame = peer.ReadFrame();
  ASSERT_TRUE(frame);
  // 0x81 is the final-fragment bit 0x80 with opcode 1, text; 0x88 below is the same bit with
  // opcode 8, close. A server must send its frames unmasked.
  EXPECT_EQ(frame->first, 0x81);
  EXPECT_FALSE(frame->masked);
  EXPECT_EQ(frame->payload, "{\"name\":\"connect_complete\",\"arguments\":{}}");

  ASSERT_TRUE(peer.SendText("{\"name\":\"heartbeat\",\"arguments\":{},\"id\":1}"));
  frame = peer.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, "{\"name\":\"_response_\",\"id\":1,\"arguments\":{\"status\":0}}");
  frame = peer.ReadFrame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->first, 0x88);
  EXPECT_EQ(frame->payload, ClosePayloadOf(4500) + "expired");
  ASSERT_TRUE(peer.Send(ClientFrame(0x88, ClosePayloadOf(4500))));

  ASSERT_TRUE(standIn.WaitForSocketEnded(0));
  const SeenSocket socket = standIn.sockets()[0];
  EXPECT_EQ(socket.target, "/control/channels/12345678?control_token=" + standIn.grants()[0].controlToken);
  EXPECT_EQ(socket.token, standIn.grants()[0].controlToken);
  EXPECT_EQ(socket.heartbeats, std::vector<long long>{1});
  EXPECT_EQ(socket.clientCloseCode, 4500);
  EXPECT_TRUE(standIn.problems().empty());
}

TEST_F(Fc2StandInTest, ARefusedTokenGetsWhatTheServiceSendsAndIsAProblem) {
  const std::string token = Grant();
  {
    // The first use spends the token, so the same token is refused in the loop below.
    WebPeer first(standIn.port());
    ASSERT_TRUE(Open(first, token));
    first.Close();
  }
  for (const std::string& used : {token, std::string("never-granted")}) {
    WebPeer peer(standIn.port());
    // The upgrade succeeds even for a refused token; the refusal arrives afterwards as a message
    // and then a close frame.
    ASSERT_TRUE(Open(peer, used));
    std::optional<ServerFrame> frame = peer.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->payload, "{\"name\":\"control_disconnection\",\"arguments\":{\"code\":4500}}");
    frame = peer.ReadFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(CodeOf(*frame), 4500);
  }
  // One problem for each refused token; the accepted first use adds none.
  EXPECT_EQ(standIn.problems().size(), 2u);
}

TEST_F(Fc2StandInTest, ADroppedConnectionSendsNoCloseFrame) {
  standIn.AddSession({DropConnection()});
  WebPeer peer(standIn.port());
  ASSERT_TRUE(Open(peer, Grant()));
  bool closed = false;
  // Even an empty close frame would be two bytes, so reading nothing up to the end shows that none
  // was sent.
  EXPECT_EQ(peer.ReadToEnd(closed), "");
  EXPECT_TRUE(closed);
}

TEST(HeartbeatIdTest, KnowsTheHeartbeatInAnySpellingAndNothingElse) {
  // Key order and spacing may vary, but a quoted, missing or negative id, non-empty arguments or
  // another name all give -1.
  const struct {
    const char* message;
    long long id;
  } cases[] = {
      {"{\"name\":\"heartbeat\",\"arguments\":{},\"id\":1}", 1},
      {"{\"arguments\":{},\"id\":42,\"name\":\"heartbeat\"}", 42},
      {"{ \"name\" : \"heartbeat\", \"arguments\" : { }, \"id\" : 7 }\n", 7},
      {"{\"name\":\"heartbeat\",\"arguments\":{},\"id\":\"1\"}", -1},
      {"{\"name\":\"heartbeat\",\"arguments\":{}}", -1},
      {"{\"name\":\"heartbeat\",\"arguments\":{\"x\":1},\"id\":1}", -1},
      {"{\"name\":\"_response_\",\"arguments\":{},\"id\":1}", -1},
      {"{\"name\":\"heartbeat\",\"arguments\":{},\"id\":-1}", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(HeartbeatId(c.message), c.id) << c.message;
}

TEST(DecodeFormTest, DecodesPlusAndPercentAndKeepsEmptyValues) {
  // Pairs have to be split at & and = before the escapes are decoded: a%3Db=c%26d is one field,
  // a=b with the value c&d. The two empty values still count towards the four fields.
  const std::vector<HttpField> fields = DecodeForm("client_version=2.1.0%0A+%5B1%5D&orz=&ipv6=&a%3Db=c%26d");
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(FieldValue(fields, "client_version"), "2.1.0\n [1]");
  EXPECT_EQ(fields[1].name, "orz");
  EXPECT_EQ(fields[1].value, "");
  EXPECT_EQ(FieldValue(fields, "a=b"), "c&d");
}

}  // namespace
}  // namespace tolvesk
