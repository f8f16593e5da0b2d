// The program's one reader of web addresses, as the grant, the site of
// TOLVESK_FC2_SITE, the network host and a speech engine's address use it.
#include <gtest/gtest.h>

#include "network/url.h"

namespace tolvesk {
namespace {

// A missing port is filled in from the scheme, 443 for https and wss and 80 for http. A missing
// path becomes "/", also in front of a query, and the fragment is dropped.
TEST(WebAddressTest, ReadsTheSchemeHostPortAndPath) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    int port;
    const char* pathAndQuery;
    // The port is left out when it is the scheme's own, even if the address spelled it out, and an
    // IPv6 host gets back the brackets that host lacks.
    const char* authority;
  } cases[] = {
      {"https://live.fc2.com/api/memberApi.php", "https", "live.fc2.com", 443, "/api/memberApi.php", "live.fc2.com"},
      {"WSS://Control.Live.FC2.com/control/channels/1?a=b", "wss", "Control.Live.FC2.com", 443,
       "/control/channels/1?a=b", "Control.Live.FC2.com"},
      {"http://127.0.0.1:50021/audio_query?text=x", "http", "127.0.0.1", 50021, "/audio_query?text=x",
       "127.0.0.1:50021"},
      {"ws://[::1]:9000", "ws", "::1", 9000, "/", "[::1]:9000"},
      {"http://localhost?x=1#frag", "http", "localhost", 80, "/?x=1", "localhost"},
      {"https://example.com:443/", "https", "example.com", 443, "/", "example.com"},
  };
  for (const auto& c : cases) {
    const std::optional<WebAddress> a = ParseWebAddress(c.url);
    ASSERT_TRUE(a) << c.url;
    // The scheme comes out in lower case, while the host keeps its letters as written.
    EXPECT_EQ(a->scheme, c.scheme) << c.url;
    EXPECT_EQ(a->host, c.host) << c.url;
    EXPECT_EQ(a->port, c.port) << c.url;
    EXPECT_EQ(a->pathAndQuery, c.pathAndQuery) << c.url;
    EXPECT_EQ(a->Authority(), c.authority) << c.url;
  }
}

// Ports must be whole numbers from 1 to 65535. Line breaks are refused because in a request they
// would start a new header line.
TEST(WebAddressTest, RefusesWhatIsNoPlainAddress) {
  for (const char* url : {
           "ftp://127.0.0.1/", "127.0.0.1:8080", "http://", "http://:8080", "http://a b/",
           "http://user@127.0.0.1/", "http://127.0.0.1:0/", "http://127.0.0.1:65536/", "http://127.0.0.1:/",
           "http://127.0.0.1:8x/", "http://[::1/", "http://[::1]x/", "http://[]/", "http://ho_st/",
           "http://host\\evil/", "http://h\xC3\xA9/", "http://host/\r\nX-Evil: 1", "http://host/\x7F",
       }) {
    EXPECT_FALSE(ParseWebAddress(url)) << url;
  }
}

}  // namespace
}  // namespace tolvesk
