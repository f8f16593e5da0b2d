// Which pages may open the WebSocket door: the site, Tolvesk's own page and
// the user's list, read from a real file at each check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "relay/origin_guard.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

TEST(OriginGuardTest, SiteOriginsAreTheSiteAndItsSubdomainsOverHttpAndHttps) {
  struct {
    const char* origin;
    bool site;
  } const cases[] = {
      {"https://live.fc2.com", true},
      {"http://live.fc2.com", true},
      {"https://fc2.com", true},
      {"https://a.b.live.fc2.com", true},
      {"https://live.fc2.com:443", true},
      {"https://evilfc2.com", false},          // a suffix that is no subdomain
      {"https://live.fc2.com.evil.example", false},
      {"https://fc2.com.evil.example", false},
      {"https://evil.example/live.fc2.com", false},
      {"https://user@live.fc2.com", false},
      {"https://live.fc2.com/", false},        // an origin has no path
      {"wss://live.fc2.com", false},
      {"ftp://live.fc2.com", false},
      {"https://.fc2.com", false},
      {"https://live..fc2.com", false},
      {"https://LIVE.FC2.COM", false},         // browsers write origins in lower case
      {"https://live.fc2.com:", false},
      {"https://live.fc2.com:44a", false},
      {"null", false},
      {"", false},
      {"live.fc2.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSiteOrigin(c.origin), c.site) << c.origin;
}

TEST(OriginGuardTest, ListedOriginsAreWholeTrimmedLines) {
  const std::string list =
      "\xEF\xBB\xBF"
      "http://127.0.0.1:9000\r\n"
      "# http://commented.example\n"
      "\n"
      "   \t\n"
      "  https://tool.example  \t\r\n"
      "null\n"
      "chrome-extension://abcdefghijklmnop";  // the last line without its line end
  struct {
    const char* origin;
    bool listed;
  } const cases[] = {
      {"http://127.0.0.1:9000", true},  // after the byte-order mark
      {"https://tool.example", true},
      {"null", true},
      {"chrome-extension://abcdefghijklmnop", true},
      {"http://commented.example", false},
      {"# http://commented.example", false},
      {"http://127.0.0.1:900", false},  // no prefix or substring matches
      {"http://127.0.0.1:90000", false},
      {"https://tool.example/", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsListedOrigin(c.origin, list), c.listed) << c.origin;
  EXPECT_FALSE(IsListedOrigin("null", "# null\n"));
}

class OriginGuardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("tolvesk_origins_") + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = dir_ / kOriginsFileName;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  void Write(const std::string& text) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path dir_, path_;
};

TEST_F(OriginGuardFileTest, OwnOriginSiteAndTheListAsItStandsAtEachCheck) {
  const OriginGuard guard(8888, path_);
  // No list: the site and Tolvesk's own page only.
  EXPECT_TRUE(guard.Allows("https://live.fc2.com"));
  EXPECT_TRUE(guard.Allows("http://127.0.0.1:8888"));
  EXPECT_TRUE(guard.Allows("http://localhost:8888"));
  EXPECT_FALSE(guard.Allows("http://127.0.0.1:8889"));
  EXPECT_FALSE(guard.Allows("https://127.0.0.1:8888"));
  EXPECT_FALSE(guard.Allows("http://127.0.0.1"));
  EXPECT_FALSE(guard.Allows("null"));
  EXPECT_FALSE(guard.Allows("https://tool.example"));

  Write("https://tool.example\nnull\n");
  EXPECT_TRUE(guard.Allows("https://tool.example"));
  EXPECT_TRUE(guard.Allows("null"));
  Write("# emptied\n");  // an edit counts at the next check
  EXPECT_FALSE(guard.Allows("https://tool.example"));
  EXPECT_FALSE(guard.Allows("null"));

  fs::remove(path_);
  fs::create_directory(path_);  // a folder in the list's place is no list
  EXPECT_FALSE(guard.Allows("https://tool.example"));
  EXPECT_TRUE(guard.Allows("https://live.fc2.com"));
}

#if !defined(_WIN32)
TEST_F(OriginGuardFileTest, APipeInTheListsPlaceIsNotOpened) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const OriginGuard guard(8888, path_);
  EXPECT_FALSE(guard.Allows("https://tool.example"));  // returns instead of waiting for a writer
}
#endif

}  // namespace
}  // namespace tolvesk
