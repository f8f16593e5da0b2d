// Which pages may open the WebSocket door: the site, Tolvesk's own page and
// the user's list, read from a real file at each check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// Comment lines that fill the list to `bytes`, each ended by a line feed.
std::string Padding(std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) {
    const std::size_t left = bytes - text.size();
    const std::size_t line = left <= 100 ? left : (left - 100 >= 2 ? 100 : 50);  // never a 1-byte rest
    text += "#" + std::string(line - 2, 'x') + "\n";
  }
  return text;
}

TEST_F(OriginGuardFileTest, ALineThatDoesNotFitTheLimitIsIgnoredWhole) {
  const std::string cut = "https://example.com.evil.example";
  const std::string whole = "https://tool.example";
  struct {
    const char* name;
    std::string text;
    const char* origin;
    bool allowed;
  } const cases[] = {
      // The limit falls right after "https://example.com": no prefix of a line counts.
      {"a line the limit cuts", Padding(kOriginsFileBytes - 19) + cut + "\n", "https://example.com", false},
      {"nor the cut line itself", Padding(kOriginsFileBytes - 19) + cut + "\n", cut.c_str(), false},
      {"a line ending at the limit", Padding(kOriginsFileBytes - whole.size()) + whole + "\nhttps://late.example\n",
       whole.c_str(), true},
      {"a last line ending with the file at the limit", Padding(kOriginsFileBytes - whole.size()) + whole,
       whole.c_str(), true},
      {"a line before the cut one", whole + "\n" + Padding(kOriginsFileBytes - 19 - whole.size() - 1) + cut,
       whole.c_str(), true},
      {"a line past the limit", Padding(kOriginsFileBytes) + whole + "\n", whole.c_str(), false},
  };
  const OriginGuard guard(8888, path_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.text);
    EXPECT_EQ(guard.Allows(c.origin), c.allowed);
  }
}

#if !defined(_WIN32)
// A pipe put in the list's place between a look at the name and the open
// (a rename, as an editor saves) must not block the check: only what the
// open itself found counts.
TEST_F(OriginGuardFileTest, APipeRenamedIntoTheListsPlaceNeverBlocksTheCheck) {
  const fs::path plain = dir_ / "plain.tmp";
  const fs::path link = dir_ / "link.tmp";
  std::vector<fs::path> pipes;  // kept by name, so a blocked open could be freed
  std::atomic<bool> racing{true};
  std::atomic<long> checks{0}, allowed{0};
  std::thread racer([&] {
    for (int i = 0; racing.load(); ++i) {
      {
        std::ofstream out(plain, std::ios::binary | std::ios::trunc);
        out << "https://tool.example\n";
      }
      fs::rename(plain, path_);
      std::this_thread::yield();
      const fs::path pipe = dir_ / ("pipe" + std::to_string(i));
      if (::mkfifo(pipe.c_str(), 0600) != 0 || ::link(pipe.c_str(), link.c_str()) != 0) break;
      pipes.push_back(pipe);
      fs::rename(link, path_);
      std::this_thread::yield();
    }
  });
  std::thread checker([&] {
    const OriginGuard guard(8888, path_);
    while (racing.load()) {
      if (guard.Allows("https://tool.example")) allowed.fetch_add(1);
      checks.fetch_add(1);
    }
  });
  // Watch for a check that stops coming back.
  bool stuck = false;
  long last = -1;
  auto lastMove = std::chrono::steady_clock::now();
  const auto end = lastMove + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const long now = checks.load();
    if (now != last) {
      last = now;
      lastMove = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastMove > std::chrono::milliseconds(500)) {
      stuck = true;
      break;
    }
  }
  racing.store(false);
  racer.join();
  // Frees a check blocked in an open: a writer lets the open go on.
  std::vector<int> writers;
  for (int tries = 0; tries < 200 && checks.load() == last && stuck; ++tries) {
    for (const fs::path& pipe : pipes) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) writers.push_back(fd);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const int fd : writers) ::close(fd);
    writers.clear();
  }
  checker.join();
  EXPECT_FALSE(stuck) << "a check blocked in the open after " << last << " checks";
  EXPECT_GT(allowed.load(), 0) << "the plain list was read between the swaps";
}

TEST_F(OriginGuardFileTest, APipeInTheListsPlaceIsNotOpened) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const OriginGuard guard(8888, path_);
  EXPECT_FALSE(guard.Allows("https://tool.example"));  // returns instead of waiting for a writer
}
#endif

}  // namespace
}  // namespace tolvesk
