#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <future>

#ifdef _WIN32
#include <process.h>
#endif
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "moderation/restriction_list.h"
#include "state/app_state.h"
#include "platform/text.h"
#include "settings/config_file.h"
#include "tests/support/file_bytes.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;
LOGFONTW DefaultListFont(LOGFONTW dialogFont) {
  dialogFont.lfHeight = 30;
  dialogFont.lfWidth = 0;
  return dialogFont;
}

// The fields before the restriction list.
FileBytes Settings(unsigned flags, std::int32_t width, std::int32_t height, const LOGFONTW& font, COLORREF text,
                   COLORREF back1, COLORREF back2) {
  FileBytes f;
  f.u16(flags).i32(width).i32(height).font(font).u32(text).u32(back1).u32(back2);
  return f;
}

// The file of a first start: the defaults and an empty list.
FileBytes DefaultsFile(const LOGFONTW& dialogFont, const Rect& r) {
  FileBytes f = Settings(0, 800, 200, DefaultListFont(dialogFont), 0x000000, 0xFF80F0, 0xDCF0F0);
  f.u8(0).i32(r.left).i32(r.top).i32(r.right).i32(r.bottom);
  f.record32(u"声(1)").record32(u"声(2)").record32(u"声(3)");
  return f;
}

std::u16string Digits(int i) { return AsciiToUtf16(std::to_string(i)); }

const Rect kFakeRect{100, 100, 900, 300};  // the fake window's rectangle before any move

// A fresh folder per test, removed afterwards; nothing is written anywhere else.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    dir = fs::temp_directory_path() /
          ("tolvesk_cfg_" + name + "_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
           std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "tolvesk2.cfg").string();
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  void WriteFile(const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::uint8_t> ReadFile() const {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    return names;
  }

  // What the window side does after a load: the normal font is made from
  // listFont, then listFont takes the strike-out of the font pair.
  void MakeFontPair() {
    window.setNormalFont(app->settings.listFont);
    app->settings.listFont.lfStrikeOut = 1;
  }

  void ExpectDefaults() {
    const SettingsValues& s = app->settings;
    EXPECT_EQ(s.textColor, 0x000000u);
    EXPECT_EQ(s.background1, 0xFF80F0u);
    EXPECT_EQ(s.background2, 0xDCF0F0u);
    EXPECT_EQ(app->restrictions.restrictedCount, 0);
    EXPECT_EQ(s.listFont, DefaultListFont(window.DialogFont()));
    EXPECT_EQ(s.systemCommand, u"声(1)");
    EXPECT_EQ(s.handleCommand, u"声(2)");
    EXPECT_EQ(s.anonymousCommand, u"声(3)");
    EXPECT_EQ(app->main.windowWidth, 800);
    EXPECT_EQ(app->main.windowHeight, 200);
  }

  fs::path dir;
  std::string path;
  std::unique_ptr<AppState> app = std::make_unique<AppState>();
  FakeMainWindow window{app.get()};
};

TEST_F(ConfigFileTest, NoFileGivesTheDefaultsWithoutMessageAndFirstSaveIsThe173ByteFile) {
  app->main.configDirty = true;
  EXPECT_EQ(LoadConfig(*app, window, path), kLoadNoFile);
  EXPECT_FALSE(app->main.configDirty);
  ExpectDefaults();
  EXPECT_FALSE(app->settings.reverseOrder);
  EXPECT_FALSE(app->settings.repeatGuard);
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_TRUE(window.moves().empty());

  MakeFontPair();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  const std::vector<std::uint8_t> expected = DefaultsFile(window.DialogFont(), kFakeRect).bytes;
  ASSERT_EQ(expected.size(), 173u);
  EXPECT_EQ(ReadFile(), expected);
}

TEST_F(ConfigFileTest, DefaultsFileLoadsAndIsWrittenBackByteForByte) {
  const std::vector<std::uint8_t> file = DefaultsFile(window.DialogFont(), Rect{10, 20, 810, 220}).bytes;
  WriteFile(file);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  ExpectDefaults();
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_EQ(window.moves(), (std::vector<Rect>{{10, 20, 810, 220}}));

  MakeFontPair();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  EXPECT_EQ(ReadFile(), file);
}

TEST_F(ConfigFileTest, TwoRestrictedUsersLoadMarkedAndAreWrittenBackByteForByte) {
  LOGFONTW font = DefaultListFont(window.DialogFont());
  font.lfHeight = -21;
  font.lfItalic = 1;
  FileBytes f = Settings(3, 640, 480, font, 0x123456, 0x00FF00, 0x0000FF);
  f.u8(2).i32(1700000000).i32(-5);
  f.record16(u"山田").record16(u"bob");
  f.record16(u"こんにちは").record16(u"");
  f.i32(-8).i32(30).i32(632).i32(510);
  f.record32(u"sys").record32(u"").record32(u"匿名:");
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  EXPECT_TRUE(window.messageBoxes().empty());
  const RestrictionList& list = app->restrictions;
  ASSERT_EQ(list.restrictedCount, 2);
  EXPECT_EQ(list.restrictedName[0], u"山田");
  EXPECT_EQ(list.restrictedName[1], u"bob");
  EXPECT_EQ(list.restrictedComment[0], u"こんにちは");
  EXPECT_EQ(list.restrictedComment[1], u"");
  EXPECT_EQ(list.restrictedTime[0], 1700000000);
  EXPECT_EQ(list.restrictedTime[1], -5);
  EXPECT_FALSE(app->store.ringMuted[0]);
  EXPECT_TRUE(app->store.ringMuted[1]);
  EXPECT_TRUE(app->store.ringMuted[2]);
  EXPECT_FALSE(app->store.ringMuted[3]);
  EXPECT_TRUE(app->settings.reverseOrder);
  EXPECT_TRUE(app->settings.repeatGuard);
  EXPECT_EQ(app->main.windowWidth, 640);
  EXPECT_EQ(app->main.windowHeight, 480);
  EXPECT_EQ(app->settings.listFont, font);
  EXPECT_EQ(app->settings.textColor, 0x123456u);
  EXPECT_EQ(app->settings.background1, 0x00FF00u);
  EXPECT_EQ(app->settings.background2, 0x0000FFu);
  EXPECT_EQ(window.moves(), (std::vector<Rect>{{-8, 30, 632, 510}}));
  EXPECT_EQ(app->settings.systemCommand, u"sys");
  EXPECT_EQ(app->settings.handleCommand, u"");
  EXPECT_EQ(app->settings.anonymousCommand, u"匿名:");

  MakeFontPair();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  EXPECT_EQ(ReadFile(), f.bytes);
}

TEST_F(ConfigFileTest, SaveThenLoadReproducesEveryField) {
  SettingsValues& s = app->settings;
  s.reverseOrder = true;
  s.repeatGuard = true;
  s.systemCommand = u"システム";
  s.handleCommand = u"h\U0001F600";
  s.anonymousCommand = u"";
  s.textColor = 0x010203;
  s.background1 = 0xFFFFFF;
  s.background2 = 0;
  app->main.windowWidth = 1024;
  app->main.windowHeight = 77;
  RestrictionList& list = app->restrictions;
  for (int i = 0; i < 3; ++i) {
    const int p = AddRestriction(list, u"user" + std::u16string(1, char16_t(u'0' + i)));
    list.restrictedComment[p] = i == 1 ? u"" : u"発言" + std::u16string(i + 1, u'x');
    list.restrictedTime[p] = 1000 * (i + 1);
  }
  LOGFONTW normal;
  SetFaceName(normal, u"Noto Sans CJK JP");
  normal.lfHeight = -13;
  normal.lfWidth = 7;
  normal.lfEscapement = 1;
  normal.lfOrientation = 2;
  normal.lfWeight = 700;
  normal.lfUnderline = 1;
  normal.lfCharSet = 128;
  normal.lfOutPrecision = 3;
  normal.lfClipPrecision = 2;
  normal.lfQuality = 5;
  normal.lfPitchAndFamily = 0x31;
  window.setNormalFont(normal);
  window.setWindowRect(Rect{-1920, 5, -896, 82});
  app->main.configDirty = true;

  ASSERT_TRUE(SaveConfig(*app, window, path));
  EXPECT_FALSE(app->main.configDirty);
  EXPECT_EQ(window.statuses().size(), 1u);
  EXPECT_EQ(window.refreshes(), 1);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});

  auto loaded = std::make_unique<AppState>();
  FakeMainWindow other(loaded.get());
  ASSERT_EQ(LoadConfig(*loaded, other, path), kLoadValid);
  const SettingsValues& t = loaded->settings;
  EXPECT_TRUE(t.reverseOrder);
  EXPECT_TRUE(t.repeatGuard);
  EXPECT_EQ(t.systemCommand, s.systemCommand);
  EXPECT_EQ(t.handleCommand, s.handleCommand);
  EXPECT_EQ(t.anonymousCommand, u"");
  EXPECT_EQ(t.listFont, normal);
  EXPECT_EQ(t.textColor, 0x010203u);
  EXPECT_EQ(t.background1, 0xFFFFFFu);
  EXPECT_EQ(t.background2, 0u);
  EXPECT_EQ(loaded->main.windowWidth, 1024);
  EXPECT_EQ(loaded->main.windowHeight, 77);
  EXPECT_EQ(other.moves(), (std::vector<Rect>{{-1920, 5, -896, 82}}));
  ASSERT_EQ(loaded->restrictions.restrictedCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(loaded->restrictions.restrictedName[i], list.restrictedName[i]);
    EXPECT_EQ(loaded->restrictions.restrictedComment[i], list.restrictedComment[i]);
    EXPECT_EQ(loaded->restrictions.restrictedTime[i], list.restrictedTime[i]);
  }
  EXPECT_EQ(loaded->restrictions.restrictedComment[1], u"");
}

struct InvalidCase {
  const char* label;
  std::vector<std::uint8_t> bytes;
  int status;
  const char16_t* numbers;  // the three numbers of the message, with its trailing blank
  bool flagsOn;             // the flag word was read in full with both bits
  bool moved;               // the stored rectangle was reached before the failure
};

std::vector<InvalidCase> InvalidCases(const LOGFONTW& dialogFont) {
  const LOGFONTW font = DefaultListFont(dialogFont);
  auto head = [&] { return Settings(3, 300, 400, font, 1, 2, 3); };
  auto twoUsers = [&] {
    FileBytes f = head();
    f.u8(2).i32(11).i32(22).record16(u"aa").record16(u"bbb");
    return f;
  };
  auto withComments = [&] {
    FileBytes f = twoUsers();
    f.record16(u"c1").record16(u"c2");
    return f;
  };
  auto withRect = [&] {
    FileBytes f = withComments();
    f.i32(1).i32(2).i32(3).i32(4);
    return f;
  };
  std::vector<InvalidCase> cases;
  cases.push_back({"empty file", {}, -1, u"-1 0 0 ", false, false});
  cases.push_back({"half a flag word", {0x03}, -1, u"-1 0 0 ", false, false});
  {
    FileBytes f = head();
    f.bytes.resize(2 + 4 + 4 + 50);  // ends inside the font
    cases.push_back({"ends inside the font", f.bytes, -1, u"-1 0 0 ", true, false});
  }
  cases.push_back({"ends before the count", head().bytes, -1, u"-1 0 0 ", true, false});
  {
    FileBytes f = head();
    f.u8(2).i32(11).i32(22).record16(u"aaaa");  // 10 bytes of record
    f.u16(40).u16('x').u16('y').u16('z').u16('w').u16('v');  // claims 40, 10 remain
    cases.push_back({"second name claims 40 with 10 left", f.bytes, -2, u"-2 2 40 ", true, false});
  }
  {
    FileBytes f = head();
    f.u8(2).i32(11).i32(22).record16(u"aa").u8(0x10);  // half a length field
    cases.push_back({"name length cut in half", f.bytes, -2, u"-2 2 6 ", true, false});
  }
  {
    FileBytes f = head();
    f.u8(1).i32(11);  // no name record at all
    cases.push_back({"times but no names", f.bytes, -2, u"-2 1 0 ", true, false});
  }
  {
    FileBytes f = head();
    f.u8(1).i32(11).u16(1026);
    for (int i = 0; i < 513; ++i) f.u16('n');
    f.record16(u"c");
    cases.push_back({"name longer than a record", f.bytes, -2, u"-2 1 1026 ", true, false});
  }
  {
    FileBytes f = twoUsers();
    f.record16(u"c1").u16(12).u16('q');
    cases.push_back({"short comment", f.bytes, -3, u"-3 2 12 ", true, false});
  }
  {
    FileBytes f = twoUsers();
    f.record16(u"c1").u16(0xFFFF);
    for (int i = 0; i < 40000; ++i) f.u16('q');
    cases.push_back({"comment longer than a record", f.bytes, -3, u"-3 2 65535 ", true, false});
  }
  {
    FileBytes f = withRect();
    f.u32(8).u16('s');
    cases.push_back({"short system prefix", f.bytes, -5, u"-5 2 6 ", true, true});
  }
  {
    FileBytes f = withRect();
    f.record32(u"sys").u8(4);
    cases.push_back({"short handle prefix", f.bytes, -6, u"-6 2 6 ", true, true});
  }
  {
    FileBytes f = withRect();
    f.record32(u"sys").record32(u"h").u32(6).u16('a').u16('b');
    cases.push_back({"short anonymous prefix", f.bytes, -7, u"-7 2 6 ", true, true});
  }
  {
    FileBytes f = withRect();
    f.u32(1026);
    for (int i = 0; i < 513; ++i) f.u16('s');
    f.record32(u"h").record32(u"a");
    cases.push_back({"system prefix longer than a record", f.bytes, -5, u"-5 2 6 ", true, true});
  }
  {
    FileBytes f = head();
    f.u8(0).i32(1).i32(2).i32(3).i32(4).u8(1);
    cases.push_back({"short prefix with an empty list", f.bytes, -5, u"-5 0 0 ", true, true});
  }
  return cases;
}

TEST_F(ConfigFileTest, InvalidFilesGiveOneMessageAndTheDefaults) {
  for (const InvalidCase& c : InvalidCases(FakeMainWindow().DialogFont())) {
    SCOPED_TRACE(c.label);
    app = std::make_unique<AppState>();
    FakeMainWindow win(app.get());
    // Flags on beforehand show where a file switches them off.
    app->settings.reverseOrder = true;
    app->settings.repeatGuard = true;
    app->main.configDirty = true;
    WriteFile(c.bytes);

    EXPECT_EQ(LoadConfig(*app, win, path), c.status);
    EXPECT_FALSE(app->main.configDirty);
    const auto boxes = win.messageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, std::u16string(u"無効な設定ファイルです。初期設定を適用しました。") + c.numbers);
    EXPECT_EQ(boxes[0].second, u"Tolvesk");
    EXPECT_EQ(app->settings.reverseOrder, c.flagsOn);
    EXPECT_EQ(app->settings.repeatGuard, c.flagsOn);
    EXPECT_EQ(win.moves().size(), c.moved ? 1u : 0u);
    if (c.moved) {
      EXPECT_EQ(win.moves()[0], (Rect{1, 2, 3, 4}));
    }
    // The defaults, read back against this case's window.
    const SettingsValues& s = app->settings;
    EXPECT_EQ(s.textColor, 0u);
    EXPECT_EQ(s.background1, 0xFF80F0u);
    EXPECT_EQ(s.background2, 0xDCF0F0u);
    EXPECT_EQ(app->restrictions.restrictedCount, 0);
    EXPECT_EQ(app->restrictions.restrictedName[0], u"");
    EXPECT_EQ(s.listFont, DefaultListFont(win.DialogFont()));
    EXPECT_EQ(s.systemCommand, u"声(1)");
    EXPECT_EQ(s.handleCommand, u"声(2)");
    EXPECT_EQ(s.anonymousCommand, u"声(3)");
    EXPECT_EQ(app->main.windowWidth, 800);
    EXPECT_EQ(app->main.windowHeight, 200);
  }
}

TEST_F(ConfigFileTest, MarksOfCommentsReadStayAfterAFailedLoad) {
  FileBytes f = Settings(0, 800, 200, DefaultListFont(window.DialogFont()), 0, 0, 0);
  f.u8(3).i32(1).i32(2).i32(3).record16(u"a").record16(u"b").record16(u"c");
  f.record16(u"x").u16(10).u16('y');  // the second comment is cut short
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadShortComment);
  EXPECT_TRUE(app->store.ringMuted[1]);
  EXPECT_TRUE(app->store.ringMuted[2]);  // the short one included
  EXPECT_FALSE(app->store.ringMuted[3]);
  EXPECT_EQ(app->restrictions.restrictedCount, 0);
}

TEST_F(ConfigFileTest, TheMessageComesBeforeTheDefaultsAndWithoutTheExclusiveAccess) {
  WriteFile({});
  bool accessFree = false;
  std::u16string prefixDuringMessage = u"unset";
  window.setOnMessageBox([&] {
    accessFree = app->access.try_lock();
    if (accessFree) app->access.unlock();
    prefixDuringMessage = app->settings.systemCommand;
  });
  EXPECT_EQ(LoadConfig(*app, window, path), kLoadShortCount);
  EXPECT_TRUE(accessFree);
  EXPECT_EQ(prefixDuringMessage, u"");
  EXPECT_EQ(app->settings.systemCommand, u"声(1)");
}

TEST_F(ConfigFileTest, FileEndingAfterTheCommentsIsValidWithEmptyPrefixes) {
  FileBytes f = Settings(1, 500, 300, DefaultListFont(window.DialogFont()), 0, 0, 0);
  f.u8(1).i32(42).record16(u"n").record16(u"c");
  f.i32(1).i32(2);  // half a rectangle
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  EXPECT_TRUE(window.messageBoxes().empty());
  EXPECT_TRUE(window.moves().empty());
  EXPECT_EQ(app->settings.systemCommand, u"");
  EXPECT_EQ(app->settings.handleCommand, u"");
  EXPECT_EQ(app->settings.anonymousCommand, u"");
  EXPECT_EQ(app->restrictions.restrictedCount, 1);
  EXPECT_TRUE(app->settings.reverseOrder);

  MakeFontPair();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  FileBytes tail;
  tail.i32(kFakeRect.left).i32(kFakeRect.top).i32(kFakeRect.right).i32(kFakeRect.bottom);
  for (int i = 0; i < 3; ++i) tail.u32(2).u16(0);
  const std::vector<std::uint8_t> written = ReadFile();
  ASSERT_GE(written.size(), tail.bytes.size());
  EXPECT_EQ(std::vector<std::uint8_t>(written.end() - static_cast<long>(tail.bytes.size()), written.end()), tail.bytes);
}

TEST_F(ConfigFileTest, BytesAfterTheLastFieldAreIgnored) {
  FileBytes f = DefaultsFile(window.DialogFont(), Rect{1, 2, 3, 4});
  f.u32(0xDEADBEEF).u8(7).record32(u"trailing");
  WriteFile(f.bytes);
  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  EXPECT_TRUE(window.messageBoxes().empty());
  ExpectDefaults();
}

TEST_F(ConfigFileTest, CountAboveTheListCapacityKeepsTheFirstHundredAndStaysInStep) {
  FileBytes f = Settings(0, 800, 200, DefaultListFont(window.DialogFont()), 0, 0, 0);
  constexpr int n = 150;
  f.u8(n);
  for (int i = 0; i < n; ++i) f.i32(10000 + i);
  for (int i = 0; i < n; ++i) f.record16(u"u" + Digits(i));
  for (int i = 0; i < n; ++i) f.record16(u"c" + Digits(i));
  f.i32(5).i32(6).i32(7).i32(8).record32(u"S").record32(u"H").record32(u"A");
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  const RestrictionList& list = app->restrictions;
  ASSERT_EQ(list.restrictedCount, 100);
  EXPECT_EQ(list.restrictedName[0], u"u0");
  EXPECT_EQ(list.restrictedName[99], u"u99");
  EXPECT_EQ(list.restrictedComment[99], u"c99");
  EXPECT_EQ(list.restrictedTime[99], 10099);
  EXPECT_EQ(list.restrictedName[100], u"");  // the spare position stays unused
  EXPECT_EQ(list.restrictedTime[100], 0);
  EXPECT_TRUE(app->store.ringMuted[100]);
  EXPECT_FALSE(app->store.ringMuted[101]);
  // The fields after the list were found where they are.
  EXPECT_EQ(window.moves(), (std::vector<Rect>{{5, 6, 7, 8}}));
  EXPECT_EQ(app->settings.systemCommand, u"S");
  EXPECT_EQ(app->settings.anonymousCommand, u"A");
}

TEST_F(ConfigFileTest, OddEmptyAndEmbeddedZeroRecordsReadSafely) {
  FileBytes f = Settings(0, 800, 200, DefaultListFont(window.DialogFont()), 0, 0, 0);
  f.u8(3).i32(1).i32(2).i32(3);
  f.u16(0);                                    // a name of length 0
  f.u16(5).u16('a').u16('b').u8('c');          // odd length: the last byte is no unit
  f.u16(8).u16('p').u16(0).u16('q').u16(0);    // text ends at the first zero unit
  f.u16(0).u16(4).u16('z').u16('z').u16(3).u16('k').u8(0);
  f.i32(0).i32(0).i32(10).i32(10).u32(4).u16('s').u16('t');
  f.u32(1024).units(std::u16string(512, u'h'));  // a full record with no zero unit
  f.u32(0);
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  const RestrictionList& list = app->restrictions;
  ASSERT_EQ(list.restrictedCount, 3);
  EXPECT_EQ(list.restrictedName[0], u"");
  EXPECT_EQ(list.restrictedName[1], u"ab");
  EXPECT_EQ(list.restrictedName[2], u"p");
  EXPECT_EQ(list.restrictedComment[0], u"");
  EXPECT_EQ(list.restrictedComment[1], u"zz");
  EXPECT_EQ(list.restrictedComment[2], u"k");
  EXPECT_EQ(app->settings.systemCommand, u"st");  // no zero unit stored: the whole text
  EXPECT_EQ(app->settings.handleCommand, std::u16string(511, u'h'));  // never more than a record holds
  EXPECT_EQ(app->settings.anonymousCommand, u"");
}

// An anonymous viewer of the channel has a tag of their own, so their
// restriction lasts like anyone's; only the bare name they all share
// without one is released at load.
TEST_F(ConfigFileTest, OnlyTheSharedAnonymousNameIsReleasedAfterLoad) {
  FileBytes f = Settings(0, 800, 200, DefaultListFont(window.DialogFont()), 0, 0, 0);
  const std::u16string names[] = {u"匿名さん", u"匿名", u"名無し匿名", u"匿名-3f9c", u"匿名2", u"匿名 ", u"x匿名"};
  constexpr int n = static_cast<int>(std::size(names));
  f.u8(n);
  for (int i = 0; i < n; ++i) f.i32(i);
  for (const auto& name : names) f.record16(name);
  for (const auto& name : names) f.record16(u"said " + name);
  f.i32(0).i32(0).i32(1).i32(1).record32(u"a").record32(u"b").record32(u"c");
  WriteFile(f.bytes);

  EXPECT_EQ(LoadConfig(*app, window, path), kLoadValid);
  const RestrictionList& list = app->restrictions;
  const std::u16string kept[] = {u"匿名さん", u"名無し匿名", u"匿名-3f9c", u"匿名2", u"匿名 ", u"x匿名"};
  const std::int32_t keptTimes[] = {0, 2, 3, 4, 5, 6};
  ASSERT_EQ(list.restrictedCount, static_cast<int>(std::size(kept)));
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    EXPECT_EQ(list.restrictedName[i], kept[i]) << i;
    EXPECT_EQ(list.restrictedComment[i], u"said " + kept[i]) << i;
    EXPECT_EQ(list.restrictedTime[i], keptTimes[i]) << i;
  }
  // The start-up rows' marks are not taken back by the release.
  for (int slot = 1; slot <= n; ++slot) EXPECT_TRUE(app->store.ringMuted[slot]) << slot;

  MakeFontPair();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  auto again = std::make_unique<AppState>();
  FakeMainWindow other(again.get());
  ASSERT_EQ(LoadConfig(*again, other, path), kLoadValid);
  ASSERT_EQ(again->restrictions.restrictedCount, static_cast<int>(std::size(kept)));
  for (std::size_t i = 0; i < std::size(kept); ++i) EXPECT_EQ(again->restrictions.restrictedName[i], kept[i]) << i;
  EXPECT_EQ(ReadFile()[2 + 4 + 4 + 92 + 12], std::size(kept));  // the stored count
}

TEST_F(ConfigFileTest, TheStoredFontIsTheNormalFontNotTheStruckOutListFont) {
  ASSERT_EQ(LoadConfig(*app, window, path), kLoadNoFile);
  MakeFontPair();
  ASSERT_EQ(app->settings.listFont.lfStrikeOut, 1);
  LOGFONTW normal = app->settings.listFont;
  normal.lfStrikeOut = 0;
  normal.lfHeight = 44;  // the font that is in use, whatever listFont says
  window.setNormalFont(normal);

  ASSERT_TRUE(SaveConfig(*app, window, path));
  const std::vector<std::uint8_t> file = ReadFile();
  constexpr std::size_t fontAt = 2 + 4 + 4;
  EXPECT_EQ(file[fontAt], 44);
  EXPECT_EQ(file[fontAt + 20 + 2], 0);  // lfStrikeOut
  EXPECT_EQ(app->settings.listFont, normal);  // the replacement stays in memory
}

TEST_F(ConfigFileTest, OverlongStringsAreCutSoTheFileStillLoads) {
  RestrictionList& list = app->restrictions;
  const int p = AddRestriction(list, std::u16string(600, u'名'));
  // A surrogate pair at units 510 and 511 would be split by a cut at 511.
  list.restrictedComment[p] = std::u16string(510, u'c') + u"\U0001F600" + u"tail";
  app->settings.systemCommand = std::u16string(5000, u's');
  app->settings.handleCommand = std::u16string(511, u'h');

  ASSERT_TRUE(SaveConfig(*app, window, path));
  auto loaded = std::make_unique<AppState>();
  FakeMainWindow other(loaded.get());
  ASSERT_EQ(LoadConfig(*loaded, other, path), kLoadValid);
  EXPECT_EQ(loaded->restrictions.restrictedName[0], std::u16string(511, u'名'));
  EXPECT_EQ(loaded->restrictions.restrictedComment[0], std::u16string(510, u'c'));
  EXPECT_EQ(loaded->settings.systemCommand, std::u16string(511, u's'));
  EXPECT_EQ(loaded->settings.handleCommand, std::u16string(511, u'h'));
  // The strings in memory stay whole; only the stored records are cut.
  EXPECT_EQ(app->settings.systemCommand.size(), 5000u);
}

TEST_F(ConfigFileTest, SaveCallsTheWindowOnlyWithoutTheExclusiveAccess) {
  // A window that notes whether the exclusive access was free at each call.
  class CheckingWindow : public FakeMainWindow {
   public:
    explicit CheckingWindow(AppState* a) : FakeMainWindow(nullptr), app(a) {}
    Rect WindowRect() override { return Note("rect"), FakeMainWindow::WindowRect(); }
    LOGFONTW NormalFontDescription() override { return Note("font"), FakeMainWindow::NormalFontDescription(); }
    void ShowStatus() override {
      Note(app->main.configDirty ? "status-dirty" : "status");
      FakeMainWindow::ShowStatus();
    }
    void Refresh() override {
      Note("refresh");
      FakeMainWindow::Refresh();
    }
    std::vector<std::string> calls;
    bool heldDuringACall = false;

   private:
    void Note(const char* what) {
      if (app->access.try_lock()) {
        app->access.unlock();
      } else {
        heldDuringACall = true;
      }
      calls.push_back(what);
    }
    AppState* app;
  };
  CheckingWindow checking(app.get());
  app->main.configDirty = true;
  ASSERT_TRUE(SaveConfig(*app, checking, path));
  EXPECT_FALSE(checking.heldDuringACall);
  // configDirty is cleared before the status line is shown.
  EXPECT_EQ(checking.calls, (std::vector<std::string>{"rect", "font", "status", "refresh"}));
}

TEST_F(ConfigFileTest, SaveIntoAMissingFolderFailsAndKeepsConfigDirty) {
  app->main.configDirty = true;
  const std::string missing = (dir / "no such folder" / "tolvesk2.cfg").string();
  EXPECT_FALSE(SaveConfig(*app, window, missing));
  EXPECT_TRUE(app->main.configDirty);
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_EQ(window.refreshes(), 0);
  EXPECT_FALSE(fs::exists(dir / "no such folder"));
}

TEST_F(ConfigFileTest, SaveThatCannotReplaceTheTargetLeavesItAndNoTemporaryFile) {
  // A non-empty folder in the file's place: the new file cannot take it.
  fs::create_directories(path);
  std::ofstream(fs::path(path) / "keep") << "kept";
  app->main.configDirty = true;

  EXPECT_FALSE(SaveConfig(*app, window, path));
  EXPECT_TRUE(app->main.configDirty);
  EXPECT_TRUE(window.statuses().empty());
  EXPECT_EQ(window.refreshes(), 0);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_TRUE(fs::exists(fs::path(path) / "keep"));
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});
}

TEST_F(ConfigFileTest, SuccessfulSaveReplacesTheOldFileAndLeavesNothingElse) {
  WriteFile(std::vector<std::uint8_t>(4000, 0xAB));  // a longer old file
  app->main.configDirty = true;
  ASSERT_TRUE(SaveConfig(*app, window, path));
  EXPECT_FALSE(app->main.configDirty);
  EXPECT_EQ(ReadFile().size(), 2u + 4 + 4 + 92 + 12 + 1 + 16 + 3 * (4 + 2));  // empty prefixes
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});
}

// RelayThread updates a restricted user's comment and sets configDirty under
// the exclusive access while saves run: after each save that cleared
// configDirty, the file holds the value that was in memory at that moment.
TEST_F(ConfigFileTest, AChangeDuringASaveEitherReachesTheFileOrKeepsConfigDirty) {
  AddRestriction(app->restrictions, u"user");
  std::atomic<bool> stop{false};
  std::thread relay([&] {
    for (int n = 0; !stop.load(); ++n) {
      {
        std::lock_guard<std::mutex> lock(app->access);
        app->restrictions.restrictedComment[0] = u"comment " + Digits(n);
        app->main.configDirty = true;
      }
      // Paced like arriving comments, so that saves often find no change
      // pending and a change landing inside a save would show.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(SaveConfig(*app, window, path));
    auto loaded = std::make_unique<AppState>();
    FakeMainWindow other(loaded.get());
    ASSERT_EQ(LoadConfig(*loaded, other, path), kLoadValid);
    // While configDirty is still clear nothing changed since the save.
    std::lock_guard<std::mutex> lock(app->access);
    if (!app->main.configDirty) {
      EXPECT_EQ(loaded->restrictions.restrictedComment[0], app->restrictions.restrictedComment[0]);
    }
  }
  stop = true;
  relay.join();
  ASSERT_TRUE(SaveConfig(*app, window, path));
  auto loaded = std::make_unique<AppState>();
  FakeMainWindow other(loaded.get());
  ASSERT_EQ(LoadConfig(*loaded, other, path), kLoadValid);
  EXPECT_EQ(loaded->restrictions.restrictedComment[0], app->restrictions.restrictedComment[0]);
  EXPECT_FALSE(app->main.configDirty);
}

#ifndef _WIN32
// A write that fails in the middle of the file (here: the file size limit,
// which stops root as well as anyone, standing in for a full disk).
TEST_F(ConfigFileTest, SaveFailingMidWriteLeavesThePreviousFileByteIdentical) {
  RestrictionList& list = app->restrictions;
  for (int i = 0; i < 20; ++i) {
    const int p = AddRestriction(list, u"user" + Digits(i));
    list.restrictedComment[p] = std::u16string(40, u'c');
  }
  ASSERT_TRUE(SaveConfig(*app, window, path));
  const std::vector<std::uint8_t> before = ReadFile();
  ASSERT_GT(before.size(), 1000u);

  app->restrictions.restrictedName[0] = u"changed";
  app->main.configDirty = true;
  const int statusesBefore = static_cast<int>(window.statuses().size());
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 300;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool saved = SaveConfig(*app, window, path);
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(ReadFile(), before);
  EXPECT_TRUE(app->main.configDirty);
  EXPECT_EQ(static_cast<int>(window.statuses().size()), statusesBefore);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});
}
#endif

// The file as a fresh start would load it.
std::unique_ptr<AppState> LoadBack(const std::string& file) {
  auto loaded = std::make_unique<AppState>();
  FakeMainWindow other(loaded.get());
  EXPECT_EQ(LoadConfig(*loaded, other, file), kLoadValid);
  return loaded;
}

std::vector<std::uint8_t> BytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[maybe_unused]] bool AnyTemporaryIn(const fs::path& folder) {
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().extension() == ".tmp") return true;
  }
  return false;
}

// A name whose temporary companion ("<name>.<process>.<n>.tmp") is longer
// than a folder entry may be, while the name itself fits: the temporary file
// cannot be created there, the file itself can be written.
TEST_F(ConfigFileTest, WhereNoTemporaryFileCanBeMadeTheFileIsWrittenInPlace) {
  const std::string longPath = (dir / (std::string(246, 'n') + ".cfg")).string();
  ASSERT_TRUE(SaveConfig(*app, window, longPath));  // no file yet: made in place
  app->settings.reverseOrder = true;
  app->settings.systemCommand = u"新しい声";
  app->main.configDirty = true;
  ASSERT_TRUE(SaveConfig(*app, window, longPath));
  EXPECT_FALSE(app->main.configDirty);
  const auto loaded = LoadBack(longPath);
  EXPECT_TRUE(loaded->settings.reverseOrder);
  EXPECT_EQ(loaded->settings.systemCommand, u"新しい声");
  // A shorter file than the one before: the length is cut to the new bytes.
  app->settings.systemCommand = u"x";
  ASSERT_TRUE(SaveConfig(*app, window, longPath));
  EXPECT_EQ(BytesOf(longPath).size(), 2u + 4 + 4 + 92 + 12 + 1 + 16 + 4 + 4 + 2 * (4 + 2));
  EXPECT_EQ(FolderEntries().size(), 1u);
}

#ifndef _WIN32
// Takes away the right to make new files in a folder while it lasts, files
// already there staying writable as their own permissions say. An ordinary
// user loses the folder's write permission; root, which permissions do not
// stop, becomes the user nobody (effective id only) for the time.
class NoNewFilesIn {
 public:
  explicit NoNewFilesIn(const fs::path& folder) : folder_(folder) {
    if (geteuid() == 0) {
      fs::permissions(folder_, fs::perms(0755));
      asRoot_ = true;
      active_ = seteuid(65534) == 0;
    } else {
      fs::permissions(folder_, fs::perms(0555));
      active_ = true;
    }
  }
  ~NoNewFilesIn() {
    if (asRoot_) {
      if (active_ && seteuid(0) != 0) std::abort();  // the rest of the run needs root back
    } else {
      fs::permissions(folder_, fs::perms(0755));
    }
  }
  bool active() const { return active_; }

 private:
  fs::path folder_;
  bool asRoot_ = false;
  bool active_ = false;
};

// A shared install or a locked folder: the folder takes no new file, the
// file itself may be written. The save writes it in place; only a file that
// cannot be written either makes the save fail, and then nothing changes.
TEST_F(ConfigFileTest, AFolderThatTakesNoNewFileStillGetsTheSaveInPlace) {
  struct {
    const char* name;
    fs::perms filePerms;
    bool saved;
  } const cases[] = {
      {"file writable", fs::perms(0666), true},
      {"file read-only too", fs::perms(0444), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto state = std::make_unique<AppState>();
    FakeMainWindow w(state.get());
    AddRestriction(state->restrictions, u"old user");
    ASSERT_TRUE(SaveConfig(*state, w, path));
    const std::vector<std::uint8_t> before = ReadFile();
    fs::permissions(path, c.filePerms);

    state->settings.repeatGuard = true;
    state->restrictions.restrictedName[0] = u"a new name, longer than the old one";
    state->main.configDirty = true;
    bool saved;
    {
      NoNewFilesIn locked(dir);
      ASSERT_TRUE(locked.active());
      saved = SaveConfig(*state, w, path);
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(state->main.configDirty, !c.saved);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});
    if (c.saved) {
      const auto loaded = LoadBack(path);
      EXPECT_TRUE(loaded->settings.repeatGuard);
      EXPECT_EQ(loaded->restrictions.restrictedName[0], u"a new name, longer than the old one");
    } else {
      EXPECT_EQ(ReadFile(), before);
    }
    fs::permissions(path, fs::perms(0644));
  }
}

// In place, a file that cannot grow to the new size (the file size limit,
// standing in for a full disk) keeps its old bytes: the room is made before
// any byte is written.
TEST_F(ConfigFileTest, AnInPlaceSaveWithoutRoomForItsBytesLeavesTheOldFile) {
  ASSERT_TRUE(SaveConfig(*app, window, path));
  const std::vector<std::uint8_t> before = ReadFile();
  ASSERT_LT(before.size(), 300u);
  fs::permissions(path, fs::perms(0666));
  for (int i = 0; i < 20; ++i) {
    const int p = AddRestriction(app->restrictions, u"user" + Digits(i));
    app->restrictions.restrictedComment[p] = std::u16string(40, u'c');
  }
  app->main.configDirty = true;
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 300;
  bool saved;
  {
    NoNewFilesIn locked(dir);
    ASSERT_TRUE(locked.active());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    saved = SaveConfig(*app, window, path);
    setrlimit(RLIMIT_FSIZE, &old);
  }
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(saved);
  EXPECT_TRUE(app->main.configDirty);
  EXPECT_EQ(ReadFile(), before);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"tolvesk2.cfg"});
}

// A user's link keeps working: the file it names is replaced, with the
// temporary file beside that one, and the link stays as it was.
TEST_F(ConfigFileTest, ASymbolicLinkStaysAndTheFileItNamesIsReplaced) {
  struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // link name in dir, what it points to
    std::string file;                                         // the file the chain ends at, in dir
  } const cases[] = {
      {"a link beside its file", {{"tolvesk2.cfg", "real.cfg"}}, "real.cfg"},
      {"a link into a subfolder", {{"tolvesk2.cfg", "sub/real.cfg"}}, "sub/real.cfg"},
      {"an absolute link", {{"tolvesk2.cfg", "ABS:sub/real.cfg"}}, "sub/real.cfg"},
      {"a link to a link", {{"tolvesk2.cfg", "middle.cfg"}, {"middle.cfg", "sub/real.cfg"}}, "sub/real.cfg"},
      {"a link to a file not made yet", {{"tolvesk2.cfg", "sub/new.cfg"}}, "sub/new.cfg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir / "sub");
    const bool fileExists = std::string(c.file).find("new") == std::string::npos;
    if (fileExists) {
      ASSERT_TRUE(SaveConfig(*app, window, (dir / c.file).string()));
    }
    for (const auto& [link, to] : c.links) {
      const fs::path target = to.rfind("ABS:", 0) == 0 ? dir / to.substr(4) : fs::path(to);
      fs::create_symlink(target, dir / link);
    }
    app->settings.handleCommand = u"リンク越し";
    app->main.configDirty = true;
    ASSERT_TRUE(SaveConfig(*app, window, path));
    EXPECT_FALSE(app->main.configDirty);
    for (const auto& [link, to] : c.links) {
      EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / c.file)));
    EXPECT_EQ(LoadBack(path)->settings.handleCommand, u"リンク越し");
    EXPECT_EQ(BytesOf(path), BytesOf(dir / c.file));
    EXPECT_FALSE(AnyTemporaryIn(dir));
    EXPECT_FALSE(AnyTemporaryIn(dir / "sub"));
    app->settings.handleCommand = u"声(2)";
  }
}
#endif

#ifndef _WIN32
struct stat StatOf(const fs::path& file) {
  struct stat st {};
  EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
  return st;
}

// The file the save replaces keeps who may read it: a file of mode 600
// holds the restriction list and stays 600, whatever the process's umask
// would give a new file; its owner and group stay too where the process may
// set them (root: any; a user: a group of its own).
TEST_F(ConfigFileTest, ASaveKeepsTheFilesPermissionBitsOwnerAndGroup) {
  struct {
    const char* name;
    mode_t mode;
    bool throughLink;
  } const cases[] = {
      {"private", 0600, false},
      {"group may read", 0640, false},
      {"group may write", 0660, false},
      {"read-only for its owner", 0400, false},
      {"private, through a link", 0600, true},
  };
  // An owner and group other than the process's own, where it may give them.
  uid_t owner = geteuid();
  gid_t group = getegid();
  if (geteuid() == 0) {
    owner = 65534;
    group = 65534;
  } else {
    std::vector<gid_t> groups(static_cast<std::size_t>(getgroups(0, nullptr)) + 1);
    const int n = getgroups(static_cast<int>(groups.size()), groups.data());
    for (int i = 0; i < n; ++i) {
      if (groups[i] != getegid()) group = groups[i];
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path file = c.throughLink ? dir / "real.cfg" : fs::path(path);
    ASSERT_TRUE(SaveConfig(*app, window, file.string()));
    if (c.throughLink) fs::create_symlink("real.cfg", path);
    ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
    ASSERT_EQ(chown(file.c_str(), owner, group), 0);

    app->settings.handleCommand = u"非公開";
    app->main.configDirty = true;
    ASSERT_TRUE(SaveConfig(*app, window, path));
    EXPECT_FALSE(app->main.configDirty);
    const struct stat st = StatOf(file);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, owner);
    EXPECT_EQ(st.st_gid, group);
    if (c.throughLink) {
      EXPECT_TRUE(fs::is_symlink(path));
    }
    EXPECT_EQ(LoadBack(path)->settings.handleCommand, u"非公開");
    EXPECT_FALSE(AnyTemporaryIn(dir));
    app->settings.handleCommand = u"声(2)";
  }
  // A first file gets the mode any new file of the process gets.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const mode_t mask = umask(022);
  umask(mask);
  ASSERT_TRUE(SaveConfig(*app, window, path));
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0666 & ~mask);
}

// A link to something that is no plain file is never followed by a save:
// the device or FIFO it names stays what it is, and the save fails as one
// that cannot write does (nothing written, configDirty kept, nothing shown).
TEST_F(ConfigFileTest, ALinkToADeviceOrFifoIsNeverReplaced) {
  struct {
    const char* name;
    std::function<bool(const fs::path&)> make;  // false: cannot be made by this user
    mode_t type;
    bool linkToLink;
  } const cases[] = {
      {"a link to a FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, S_IFIFO, false},
      {"a link to a link to a FIFO", [](const fs::path& p) { return mkfifo(p.c_str(), 0644) == 0; }, S_IFIFO,
       true},
      // The same device as /dev/null, made here so that nothing of the
      // system's is at stake; only root may make one.
      {"a link to a device", [](const fs::path& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       S_IFCHR, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path special = dir / "special";
    if (!c.make(special)) {
      ASSERT_NE(geteuid(), 0u);
      continue;
    }
    if (c.linkToLink) {
      fs::create_symlink("special", dir / "middle");
      fs::create_symlink("middle", path);
    } else {
      fs::create_symlink(special, path);
    }
    std::vector<std::string> before = FolderEntries();
    std::sort(before.begin(), before.end());
    app->main.configDirty = true;
    auto save = std::async(std::launch::async, [&] { return SaveConfig(*app, window, path); });
    // A watchdog only: writing into a FIFO without a reader waits for ever.
    const bool returned = save.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned && c.type == S_IFIFO) {
      const int reader = open(special.c_str(), O_RDONLY | O_NONBLOCK);
      if (reader >= 0) close(reader);
    }
    EXPECT_FALSE(save.get());
    ASSERT_TRUE(returned) << "the save blocked";
    EXPECT_TRUE(app->main.configDirty);
    EXPECT_TRUE(window.statuses().empty());
    EXPECT_EQ(window.refreshes(), 0);
    EXPECT_TRUE(fs::is_symlink(path));
    struct stat st {};
    ASSERT_EQ(lstat(special.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, c.type);
    std::vector<std::string> after = FolderEntries();
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}
#endif

// A save killed before its rename leaves its temporary file. The next save
// clears away those of our naming whose program no longer runs, and nothing
// else: not another file, not a folder or a link of that name, and not the
// temporary file of a program still running (it may be saving right now).
TEST_F(ConfigFileTest, TemporaryFilesAnEarlierRunLeftAreRemovedAndNothingElse) {
  const std::string self = std::to_string(
#ifdef _WIN32
      static_cast<unsigned long>(_getpid())
#else
      static_cast<unsigned long>(getpid())
#endif
  );
  const std::vector<std::string> leftovers = {
      "tolvesk2.cfg.999999999.3.tmp",        // a process long gone
      "tolvesk2.cfg.999999999.40.tmp",
      "tolvesk2.cfg." + self + ".7.tmp",     // an earlier run that had this process's id
  };
  std::vector<std::string> kept = {
      "tolvesk2.cfg.bak",
      "tolvesk2.cfg.tmp",
      "tolvesk2.cfg.12.x.tmp",
      "tolvesk2.cfg.999999999.3.tmp.keep",
      "tolvesk2.cfg..3.tmp",
      "other.cfg.999999999.3.tmp",
  };
  for (const auto& name : leftovers) std::ofstream(dir / name) << "half a file";
  for (const auto& name : kept) std::ofstream(dir / name) << "not ours";
  fs::create_directories(dir / "tolvesk2.cfg.999999998.1.tmp");
  kept.push_back("tolvesk2.cfg.999999998.1.tmp");
#ifndef _WIN32
  std::ofstream(dir / "elsewhere") << "a file a link names";
  fs::create_symlink("elsewhere", dir / "tolvesk2.cfg.999999997.1.tmp");
  kept.push_back("elsewhere");
  kept.push_back("tolvesk2.cfg.999999997.1.tmp");
  std::ofstream(dir / "tolvesk2.cfg.1.5.tmp") << "a running program's save";  // process 1 always runs
  kept.push_back("tolvesk2.cfg.1.5.tmp");
  std::ofstream(dir / "Tolvesk2.cfg.999999999.3.tmp") << "another name where case counts";
  kept.push_back("Tolvesk2.cfg.999999999.3.tmp");
#endif
  app->main.configDirty = true;
  ASSERT_TRUE(SaveConfig(*app, window, path));

  std::vector<std::string> expected = kept;
  expected.push_back("tolvesk2.cfg");
  std::vector<std::string> names = FolderEntries();
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

#ifndef _WIN32
// A FIFO, a device or a folder in the file's place reads as a file that
// cannot be read: the defaults without a message, at once.
TEST_F(ConfigFileTest, AFileThatIsNoPlainFileLoadsAsNoFileWithoutBlocking) {
  struct {
    const char* name;
    std::function<void(const std::string&)> make;
  } const cases[] = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }},
      {"a link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { fs::create_directories(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(path);
    c.make(path);
    auto state = std::make_unique<AppState>();
    FakeMainWindow w(state.get());
    auto load = std::async(std::launch::async, [&] { return LoadConfig(*state, w, path); });
    // A watchdog only: an open that waits for a FIFO's writer never returns.
    const bool returned = load.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!returned) {
      const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);  // lets the waiting open go on
      if (writer >= 0) close(writer);
    }
    const int status = load.get();
    ASSERT_TRUE(returned) << "the load blocked";
    EXPECT_EQ(status, kLoadNoFile);
    EXPECT_TRUE(w.messageBoxes().empty());
    EXPECT_EQ(state->main.windowWidth, 800);
    EXPECT_EQ(state->settings.systemCommand, u"声(1)");
  }
  // The save puts a plain file in the FIFO's place, without waiting for a reader.
  fs::remove_all(path);
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  auto save = std::async(std::launch::async, [&] { return SaveConfig(*app, window, path); });
  const bool returned = save.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  if (!returned) {
    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) close(reader);
  }
  EXPECT_TRUE(save.get());
  ASSERT_TRUE(returned);
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
  LoadBack(path);
}
#endif

}  // namespace
}  // namespace tolvesk
