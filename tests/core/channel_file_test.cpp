// tolvesk-channel.txt on real files: one line of UTF-8 as the user typed
// it, replaced whole, read back as it was written; and which typed texts
// the settings take as a channel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/channel_file.h"
#include "tests/support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

class ChannelFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / kChannelFileName).string();
  }
  std::string Bytes() const { return ReadWholeFile(path_); }
  void Write(const std::string& bytes) const { WriteWholeFile(path_, bytes); }
  int FilesInFolder() const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++n;
    return n;
  }

  ScratchFolder folder_{"channel"};
  const fs::path dir_ = folder_.path();
  std::string path_;
};

TEST_F(ChannelFileTest, TheTextIsStoredAsOneLineOfUtf8AndReadBackAsTyped) {
  struct Case {
    std::u16string typed;
    std::string bytes;
  };
  const Case cases[] = {
      {u"https://live.fc2.com/12345678/", "https://live.fc2.com/12345678/\n"},
      {u"12345678", "12345678\n"},
      {u" https://live.fc2.com/ja/123/?x=配信 ", " https://live.fc2.com/ja/123/?x=\xE9\x85\x8D\xE4\xBF\xA1 \n"},
      {u"", "\n"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(SaveChannelText(path_, c.typed));
    EXPECT_EQ(Bytes(), c.bytes);
    EXPECT_EQ(LoadChannelText(path_), c.typed);
  }
  // Each save replaced the file whole: no temporary file stays beside it.
  EXPECT_EQ(FilesInFolder(), 1);
}

TEST_F(ChannelFileTest, ReadingTakesTheFirstLineOfWhatAnEditorMayHaveWritten) {
  struct Case {
    std::string bytes;
    std::u16string text;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF" "123\r\n", u"123"},  // Notepad: a byte-order mark and CR LF
      {"123", u"123"},                     // no line break at all
      {"456\nsecond line\n", u"456"},
      {"", u""},
      {"\xFF\xFE" "1", u"\uFFFD\uFFFD" "1"},  // no UTF-8: shown as it is, never trusted
  };
  for (const Case& c : cases) {
    Write(c.bytes);
    EXPECT_EQ(LoadChannelText(path_), c.text) << c.bytes;
  }
}

TEST_F(ChannelFileTest, NoFileOrNoPlainFileReadsAsNoChannel) {
  EXPECT_EQ(LoadChannelText(path_), u"");
  fs::create_directories(path_);  // a folder in the file's place
  EXPECT_EQ(LoadChannelText(path_), u"");
}

TEST_F(ChannelFileTest, ALineBreakInTheTextKeepsTheFileOneLine) {
  ASSERT_TRUE(SaveChannelText(path_, u"123\r\n456"));
  EXPECT_EQ(Bytes(), "123\n");
}

TEST_F(ChannelFileTest, AFailedSaveLeavesTheOldFile) {
  ASSERT_TRUE(SaveChannelText(path_, u"123"));
  // No folder at all: nothing can be written.
  EXPECT_FALSE(SaveChannelText((dir_ / "missing" / kChannelFileName).string(), u"456"));
  EXPECT_EQ(Bytes(), "123\n");
}

TEST_F(ChannelFileTest, TheFileLiesBesideTheConfigurationFile) {
  EXPECT_EQ(ChannelFilePathBeside("tolvesk2.cfg"), "tolvesk-channel.txt");
  EXPECT_EQ(fs::path(ChannelFilePathBeside((dir_ / "tolvesk2.cfg").string())), dir_ / "tolvesk-channel.txt");
}

#ifndef _WIN32
TEST_F(ChannelFileTest, ASaveKeepsTheFilesPermissionBits) {
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0644}}) {
    ASSERT_TRUE(SaveChannelText(path_, u"123"));
    ASSERT_EQ(::chmod(path_.c_str(), mode), 0);
    ASSERT_TRUE(SaveChannelText(path_, u"456"));
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(Bytes(), "456\n");
  }
}

TEST_F(ChannelFileTest, ALinkKeepsPointingAtTheFileItNames) {
  const fs::path real = dir_ / "kept-elsewhere.txt";
  fs::create_symlink(real.filename(), path_);
  ASSERT_TRUE(SaveChannelText(path_, u"777"));
  EXPECT_TRUE(fs::is_symlink(path_));
  std::ifstream in(real, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "777\n");
}
#endif

TEST(ChannelTextTest, BlanksAroundAreIgnoredAndAnEmptyFieldReadsNoChannel) {
  struct Case {
    std::u16string typed;
    std::string id;
    bool accepted;
  };
  const Case cases[] = {
      {u"123", "123", true},
      {u"  https://live.fc2.com/123/\t", "123", true},
      {u"\u3000123\u3000", "123", true},  // an ideographic space from a Japanese input method
      {u"", "", true},
      {u"   ", "", true},
      {u"live", "", false},
      {u"1 2 3", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelIdOf(c.typed), c.id);
    EXPECT_EQ(IsChannelTextAccepted(c.typed), c.accepted);
  }
}

}  // namespace
}  // namespace tolvesk
