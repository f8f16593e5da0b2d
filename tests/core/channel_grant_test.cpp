// The grant's requests and what their answers say.
#include <gtest/gtest.h>

#include <string>

#include "channel/grant.h"

namespace tolvesk {
namespace {

// Feeds the grant code strings and checks what it makes of them, in the order a connection would
// need: the two form bodies and their URLs, the member answer that says whether a channel can be
// watched, the control server's answer that yields a socket address and token, and last the
// socket's headers and full address. Answers are written here as raw JSON and read directly,
// without a request being sent. In the two tables a helper wraps the part under test in an
// otherwise good answer, so that a refusal comes from the detail the row is named for.
TEST(ChannelGrant, FormsAreThoseThePageSends) {
  EXPECT_EQ(MemberApiForm("12345678"), "channel=1&profile=1&user=1&streamid=12345678");
  // Form encoding turns a space into + and other reserved bytes into %XX: client_version is thus
  // "2.1.0", a line feed, a space and "[1]". The empty fields orz and ipv6 are still sent, with
  // nothing after their =.
  EXPECT_EQ(ControlServerForm("12345678", "abc123"),
            "channel_id=12345678&mode=play&orz=&channel_version=abc123"
            "&client_version=2.1.0%0A+%5B1%5D&client_type=pc&client_app=browser_hls&ipv6=");
  // The version comes from the service: encoded, so it cannot add fields.
  EXPECT_EQ(ControlServerForm("1", "a&b=c d/\xe3\x81\x82"),
            "channel_id=1&mode=play&orz=&channel_version=a%26b%3Dc+d%2F%E3%81%82"
            "&client_version=2.1.0%0A+%5B1%5D&client_type=pc&client_app=browser_hls&ipv6=");
  // The base comes without a closing slash, and scheme, host and port pass through as given, so a
  // local server can take the site's place.
  EXPECT_EQ(MemberApiUrl("https://live.fc2.com"), "https://live.fc2.com/api/memberApi.php");
  EXPECT_EQ(ControlServerUrl("http://127.0.0.1:4567"), "http://127.0.0.1:4567/api/getControlServer.php");
}

// One member answer and what it must read as. The expected version is empty in all rows that are
// not live, even where the body carries one: a version is handed on only with kLive.
struct MemberCase {
  const char* name;
  std::string body;
  ChannelAccess access;
  const char* version;
};

// The arguments are pasted in as raw JSON, not quoted: status "1" becomes the number 1, while
// "\"1\"" becomes a text. The default profile has a userid, which is what makes the channel count
// as existing.
std::string Member(const std::string& channel, const std::string& profile = R"({"userid":"77"})",
                   const std::string& status = "1") {
  return R"({"status":)" + status + R"(,"data":{"channel_data":)" + channel + R"(,"profile_data":)" + profile +
         R"(,"user_data":{}}})";
}

// The rows fix an order of judgement. A missing or empty userid means no such channel even while
// is_publish is 1; next, without both is_publish and a version the channel is not live; only then
// do the login, fee, ticket and limited flags count.
TEST(ChannelGrant, MemberAnswerSaysLiveNotLiveMissingOrRestricted) {
  const std::string live = R"({"is_publish":1,"version":"v9","title":"T &amp; T","login_only":0,"fee":0,)"
                           R"("ticketid":0,"ticket_only":0,"is_limited":0})";
  // Numbers may come as text, so fee "0" is no fee and is_limited "1" is a limit. A fee too long
  // for an integer still counts as non-zero and reads as paid, but 1e999999 fits no double and
  // spoils the whole answer. The row cut at 40 characters ends inside the key is_publish: 35
  // characters lead up to the channel object, and 5 more are {"is_.
  const MemberCase cases[] = {
      {"live", Member(live), ChannelAccess::kLive, "v9"},
      {"live, flags absent", Member(R"({"is_publish":1,"version":"v9"})"), ChannelAccess::kLive, "v9"},
      {"live, numeric version", Member(R"({"is_publish":1,"version":1234})"), ChannelAccess::kLive, "1234"},
      {"live, status as text", Member(live, R"({"userid":"77"})", "\"1\""), ChannelAccess::kLive, "v9"},
      {"not live", Member(R"({"is_publish":0,"version":""})"), ChannelAccess::kNotLive, ""},
      {"publishing without version", Member(R"({"is_publish":1,"version":""})"), ChannelAccess::kNotLive, ""},
      {"version without publishing", Member(R"({"is_publish":0,"version":"v9"})"), ChannelAccess::kNotLive, ""},
      {"no such channel", Member(R"({"is_publish":0,"version":""})", R"({"userid":""})"),
       ChannelAccess::kNoSuchChannel, ""},
      {"no user id at all", Member(R"({"is_publish":1,"version":"v"})", "{}"), ChannelAccess::kNoSuchChannel, ""},
      {"login only", Member(R"({"is_publish":1,"version":"v","login_only":1})"), ChannelAccess::kLoginOnly, ""},
      {"paid", Member(R"({"is_publish":1,"version":"v","fee":100})"), ChannelAccess::kPaid, ""},
      {"ticket id", Member(R"({"is_publish":1,"version":"v","ticketid":"t-1"})"), ChannelAccess::kTicket, ""},
      {"ticket only", Member(R"({"is_publish":1,"version":"v","ticket_only":true})"), ChannelAccess::kTicket, ""},
      {"limited", Member(R"({"is_publish":1,"version":"v","is_limited":"1"})"), ChannelAccess::kLimited, ""},
      // Off the air, no flag counts: the recorded answer of a channel
      // not live carries is_limited 1.
      {"recorded offline answer", Member(R"({"is_publish":0,"version":"","is_limited":1})"), ChannelAccess::kNotLive,
       ""},
      {"login only and not live", Member(R"({"is_publish":0,"version":"","login_only":1})"),
       ChannelAccess::kNotLive, ""},
      {"every flag and not live",
       Member(R"({"is_publish":0,"version":"v","login_only":1,"fee":1,"ticketid":1,"ticket_only":1,"is_limited":1})"),
       ChannelAccess::kNotLive, ""},
      {"every flag, publishing without version",
       Member(R"({"is_publish":1,"version":"","login_only":1,"fee":1,"is_limited":1})"), ChannelAccess::kNotLive, ""},
      {"flag as \"0\" is no flag", Member(R"({"is_publish":1,"version":"v","fee":"0"})"), ChannelAccess::kLive, "v"},
      {"status 0", Member(live, R"({"userid":"77"})", "0"), ChannelAccess::kBadAnswer, ""},
      {"status missing", R"({"data":{}})", ChannelAccess::kBadAnswer, ""},
      {"channel_data no object", Member("[]"), ChannelAccess::kBadAnswer, ""},
      {"profile_data missing", R"({"status":1,"data":{"channel_data":{}}})", ChannelAccess::kBadAnswer, ""},
      {"data no object", R"({"status":1,"data":"x"})", ChannelAccess::kBadAnswer, ""},
      {"an array", "[1,2]", ChannelAccess::kBadAnswer, ""},
      {"no JSON", "<html>busy</html>", ChannelAccess::kBadAnswer, ""},
      {"cut short", Member(live).substr(0, 40), ChannelAccess::kBadAnswer, ""},
      {"empty", "", ChannelAccess::kBadAnswer, ""},
      {"huge numbers", Member(R"({"is_publish":1e300,"version":"v","fee":123456789012345678901234567890})"),
       ChannelAccess::kPaid, ""},
      {"a number beyond double", Member(R"({"is_publish":1e999999,"version":"v"})"), ChannelAccess::kBadAnswer, ""},
      {"wrong types", Member(R"({"is_publish":[],"version":{},"title":5})"), ChannelAccess::kNotLive, ""},
  };
  for (const MemberCase& c : cases) {
    const MemberAnswer a = ReadMemberAnswer(c.body);
    EXPECT_EQ(a.access, c.access) << c.name;
    EXPECT_EQ(a.version, c.version) << c.name;
  }
  // The service sends the title with HTML references in it; the reader hands it on decoded.
  EXPECT_EQ(ReadMemberAnswer(Member(live)).title, "T & T");
}

struct ControlCase {
  const char* name;
  std::string body;
  bool testSite;
  bool ok;
};

// rest stands for the token and the status together, so a row that changes one must write out
// both. The url is pasted in as JSON source: \\r\\n in a row is the JSON escape \r\n and reaches
// the reader as a real line break.
std::string Control(const std::string& url, const std::string& rest = R"("control_token":"a.b-c_d","status":0)") {
  return R"({"url":")" + url + R"(","orz":"o","orz_raw":"0123456789012345678901234567890123456789",)" + rest + "}";
}

TEST(ChannelGrant, ControlAnswerIsUsedOnlyWithAGoodSocketAddressAndToken) {
  const ControlCase cases[] = {
      {"recorded shape", Control("wss://us-west-1-media-worker1077.live.fc2.com/control/channels/12345678"), false,
       true},
      {"the site's own host", Control("wss://live.fc2.com/control/channels/1"), false, true},
      {"host in capitals", Control("WSS://Node1.LIVE.fc2.com:443/control"), false, true},
      {"status 1", Control("wss://a.live.fc2.com/c", R"("control_token":"t","status":1)"), false, false},
      {"status missing", Control("wss://a.live.fc2.com/c", R"("control_token":"t")"), false, false},
      {"status as text", Control("wss://a.live.fc2.com/c", R"("control_token":"t","status":"0")"), false, true},
      {"no token", Control("wss://a.live.fc2.com/c", R"("status":0)"), false, false},
      {"empty token", Control("wss://a.live.fc2.com/c", R"("control_token":"","status":0)"), false, false},
      {"token no string", Control("wss://a.live.fc2.com/c", R"("control_token":5,"status":0)"), false, false},
      {"plain ws", Control("ws://a.live.fc2.com/c"), false, false},
      {"https", Control("https://a.live.fc2.com/c"), false, false},
      {"other host", Control("wss://evil.example/c"), false, false},
      {"suffix trick", Control("wss://evillive.fc2.com/c"), false, false},
      {"prefix trick", Control("wss://live.fc2.com.evil.example/c"), false, false},
      {"user part", Control("wss://live.fc2.com@evil.example/c"), false, false},
      {"empty label", Control("wss://a..live.fc2.com/c"), false, false},
      {"space", Control("wss://a.live.fc2.com/c d"), false, false},
      {"control character", Control("wss://a.live.fc2.com/c\\r\\nX: y"), false, false},
      {"fragment", Control("wss://a.live.fc2.com/c#x"), false, false},
      {"bad port", Control("wss://a.live.fc2.com:44x3/c"), false, false},
      {"stand-in ws", Control("ws://127.0.0.1:4567/control/channels/1"), true, true},
      {"stand-in wss", Control("wss://localhost:4567/control"), true, true},
      {"stand-in still no https", Control("https://127.0.0.1:4567/c"), true, false},
      {"no JSON", "nope", false, false},
      {"array", "[]", false, false},
  };
  for (const ControlCase& c : cases) {
    const ControlGrant g = ReadControlServerAnswer(c.body, c.testSite);
    EXPECT_EQ(g.ok, c.ok) << c.name;
    // A refusal has to come with a message, or the caller would have nothing to report.
    if (!c.ok) {
      EXPECT_FALSE(g.error.empty()) << c.name;
    }
  }
  // A good answer's fields come through unchanged; the token and orz_raw are the defaults of
  // Control().
  const ControlGrant g = ReadControlServerAnswer(Control("wss://n.live.fc2.com/control/channels/1"), false);
  EXPECT_EQ(g.url, "wss://n.live.fc2.com/control/channels/1");
  EXPECT_EQ(g.controlToken, "a.b-c_d");
  EXPECT_EQ(g.orzRaw, "0123456789012345678901234567890123456789");
}

TEST(ChannelGrant, OrzRawMustBeACookieValueAndMayBeAbsent) {
  // Token, status and address are good here, so in the three refusals below only orz_raw can be
  // the cause. A semicolon, a space or a line break would end the cookie's value early or begin
  // another header.
  const std::string url = R"("url":"wss://n.live.fc2.com/c","control_token":"t","status":0)";
  EXPECT_FALSE(ReadControlServerAnswer("{" + url + R"(,"orz_raw":"a;b"})", false).ok);
  EXPECT_FALSE(ReadControlServerAnswer("{" + url + R"(,"orz_raw":"a b"})", false).ok);
  EXPECT_FALSE(ReadControlServerAnswer("{" + url + R"(,"orz_raw":"a\r\nX: 1"})", false).ok);
  // The same answer without orz_raw is accepted, and its absence reads as an empty string.
  const ControlGrant none = ReadControlServerAnswer("{" + url + "}", false);
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.orzRaw, "");
  const std::vector<HttpField> h = ControlSocketHeaders("");
  // With no value there is no third header, rather than an empty one. The count is asserted
  // because the next lines index into the list.
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].name, "Origin");
  EXPECT_EQ(h[1].name, "User-Agent");
}

TEST(ChannelGrant, SocketAddressCarriesTheTokenAsItsQuery) {
  EXPECT_EQ(ControlSocketAddress("wss://n.live.fc2.com/control/channels/1", "eyJ.a-b_c"),
            "wss://n.live.fc2.com/control/channels/1?control_token=eyJ.a-b_c");
  // An address that already has a query gets the token after &, not a second ?. The token is
  // percent-encoded, as a bare + in a query can be read as a space: t+/= becomes t%2B%2F%3D.
  EXPECT_EQ(ControlSocketAddress("wss://n.live.fc2.com/c?x=1", "t+/="), "wss://n.live.fc2.com/c?x=1&control_token=t%2B%2F%3D");
}

}  // namespace
}  // namespace tolvesk
