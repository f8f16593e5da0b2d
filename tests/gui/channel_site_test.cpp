// Which site the channel's grant requests go to: the service's own, or,
// for tests only, the stand-in TOLVESK_FC2_SITE names when it is a plain
// scheme, host and port.
#include <gtest/gtest.h>

#include <string>

#include "app/channel_feed.h"

namespace tolvesk {
namespace {

TEST(ChannelSiteTest, OnlyASchemeHostAndPortReplaceTheServicesSite) {
  struct Case {
    const char* variable;
    std::string site;
  };
  const Case cases[] = {
      {nullptr, "https://live.fc2.com"},
      {"", "https://live.fc2.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://stand-in.example", "https://stand-in.example"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      // Anything more than a site is refused whole: the two requests' paths
      // are the program's own.
      {"http://127.0.0.1:8080/api", "https://live.fc2.com"},
      {"http://user@127.0.0.1", "https://live.fc2.com"},
      {"ftp://127.0.0.1", "https://live.fc2.com"},
      {"127.0.0.1:8080", "https://live.fc2.com"},
      {"http://", "https://live.fc2.com"},
      {"http://:8080", "https://live.fc2.com"},
      {"http://a b", "https://live.fc2.com"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Fc2SiteFrom(c.variable), c.site) << (c.variable ? c.variable : "(unset)");
  }
}

}  // namespace
}  // namespace tolvesk
