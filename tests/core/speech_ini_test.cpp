// tolvesk.ini on real files: what each line reads as, bad values read as
// their defaults, and saves that change only the known keys of [speech].
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "settings/speech_ini.h"
#include "tests/support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

// Compares all the settings these tests set or expect, so a new setting must be added here or the
// whole-struct checks below will not see it. The doubles are compared exactly. Being in the
// unnamed namespace, this operator is not found by argument-dependent lookup from inside gtest's
// templates, which is why the tests write EXPECT_TRUE(a == b) and not EXPECT_EQ(a, b).
bool operator==(const SpeechSettings& a, const SpeechSettings& b) {
  return a.output == b.output && a.voicevoxUrl == b.voicevoxUrl && a.voicevoxSpeakerSystem == b.voicevoxSpeakerSystem &&
         a.voicevoxSpeakerNamed == b.voicevoxSpeakerNamed && a.voicevoxSpeakerAnonymous == b.voicevoxSpeakerAnonymous &&
         a.openJTalkVoice == b.openJTalkVoice && a.speed == b.speed && a.volume == b.volume &&
         a.queueLimit == b.queueLimit && a.queueSpeedUp == b.queueSpeedUp && a.quietActions == b.quietActions;
}

class SpeechIniTest : public ::testing::Test {
 protected:
  // Only the path is worked out here. No file is made, so a test that needs one calls Write or
  // SaveSpeechIni first.
  void SetUp() override {
    path_ = SpeechIniPathBeside((dir_ / "tolvesk2.cfg").string());
  }
  std::string Bytes() const { return ReadWholeFile(path_); }
  void Write(const std::string& bytes) const { WriteWholeFile(path_, bytes); }
  // Drops the result of LoadSpeechIni, so a test that cares whether a file was read calls that
  // function itself. Without an argument, the values to fall back on are those of a fresh
  // SpeechSettings.
  SpeechSettings Load(const SpeechSettings& defaults = {}) const {
    SpeechSettings s;
    // 99 is above the accepted 2.0, so a load that left the field alone would show up in the
    // comparisons.
    s.speed = 99;  // overwritten either way
    LoadSpeechIni(path_, defaults, s);
    return s;
  }

  // Must stay above dir_: members are initialised in the order of their declaration, and dir_ asks
  // folder_ for its path.
  ScratchFolder folder_{"ini"};
  const fs::path dir_ = folder_.path();
  std::string path_;
};

TEST_F(SpeechIniTest, TheFileSitsBesideTheConfiguration) {
  EXPECT_EQ(fs::path(path_).filename(), "tolvesk.ini");
  EXPECT_EQ(fs::path(path_).parent_path(), dir_);
  // A bare file name has no folder part, and none is put in front of the result.
  EXPECT_EQ(SpeechIniPathBeside("tolvesk2.cfg"), "tolvesk.ini");
}

TEST_F(SpeechIniTest, NoFileGivesTheProgramsDefaults) {
  SpeechSettings defaults;
  defaults.output = SpeechOutputKind::kOpenJTalk;
  SpeechSettings s;
  // False tells that nothing was read, yet the settings are still filled from the defaults. Load
  // relies on this when it ignores the result.
  EXPECT_FALSE(LoadSpeechIni(path_, defaults, s));
  EXPECT_TRUE(s == defaults);
  fs::create_directory(path_);
  EXPECT_FALSE(LoadSpeechIni(path_, defaults, s)) << "a folder in the file's place";
  EXPECT_TRUE(s == defaults);
}

TEST_F(SpeechIniTest, AFirstStartSpeaksWithThePlatformsOwnOutput) {
#ifdef _WIN32
  // On Windows the argument makes no difference to the output. Elsewhere it decides between
  // kOpenJTalk and kBouyomi.
  EXPECT_EQ(PlatformSpeechDefaults(true).output, SpeechOutputKind::kBouyomi);
  EXPECT_EQ(PlatformSpeechDefaults(false).output, SpeechOutputKind::kBouyomi);
#else
  EXPECT_EQ(PlatformSpeechDefaults(true).output, SpeechOutputKind::kOpenJTalk);
  EXPECT_EQ(PlatformSpeechDefaults(false).output, SpeechOutputKind::kBouyomi);
#endif
  // The same 10 is what OnlyTheSpeechSectionIsRead expects when no queue_limit was read.
  EXPECT_EQ(PlatformSpeechDefaults(true).queueLimit, 10);
  EXPECT_FALSE(PlatformSpeechDefaults(true).quietActions);
}

TEST_F(SpeechIniTest, EachKeyReadsItsValueAndABadValueItsDefault) {
  SpeechSettings defaults;
  defaults.output = SpeechOutputKind::kOpenJTalk;
  // A bad value is refused as a whole and not moved to the nearest bound: speed=2.5 gives the
  // default, not 2.0. The same goes for length: a slash and kMaxSpeechIniValueBytes letters make
  // one byte too many, and the path comes back empty, not cut short.
  struct {
    const char* name;
    std::string lines;  // in a [speech] section
    // Takes the loaded settings first and the defaults second. The lambdas capture nothing, so
    // they convert to this plain function pointer.
    void (*expect)(const SpeechSettings&, const SpeechSettings&);
  } const cases[] = {
      {"every key",
       "output=voicevox\nvoicevox_url=http://127.0.0.1:10101\nvoicevox_speaker_system=2\n"
       "voicevox_speaker_named=3\nvoicevox_speaker_anonymous=8\nopenjtalk_voice=/home/u/v/mei.htsvoice\n"
       "speed=1.25\nvolume=0.5\nqueue_limit=5\nqueue_speedup=1\nquiet_actions=1\n",
       [](const SpeechSettings& s, const SpeechSettings&) {
         EXPECT_EQ(s.output, SpeechOutputKind::kVoicevox);
         EXPECT_EQ(s.voicevoxUrl, "http://127.0.0.1:10101");
         EXPECT_EQ(s.voicevoxSpeakerSystem, 2);
         EXPECT_EQ(s.voicevoxSpeakerNamed, 3);
         EXPECT_EQ(s.voicevoxSpeakerAnonymous, 8);
         EXPECT_EQ(s.openJTalkVoice, "/home/u/v/mei.htsvoice");
         EXPECT_EQ(s.speed, 1.25);
         EXPECT_EQ(s.volume, 0.5);
         EXPECT_EQ(s.queueLimit, 5);
         EXPECT_TRUE(s.queueSpeedUp);
         EXPECT_TRUE(s.quietActions);
       }},
      {"each output by name", "output=bouyomi\n",
       [](const SpeechSettings& s, const SpeechSettings&) { EXPECT_EQ(s.output, SpeechOutputKind::kBouyomi); }},
      {"blanks around key and value, CR LF, a byte-order mark elsewhere",
       "  output = OpenJTalk \r\n speed\t=\t0.5\r\n",
       [](const SpeechSettings& s, const SpeechSettings&) {
         // The file says OpenJTalk and other cases use lower case, so output names are matched
         // without regard to case. The CR before the line feed must be dropped too, or it would
         // become part of the value.
         EXPECT_EQ(s.output, SpeechOutputKind::kOpenJTalk);
         EXPECT_EQ(s.speed, 0.5);
       }},
      {"the bounds themselves", "speed=2.0\nvolume=0\nqueue_limit=0\nvoicevox_speaker_named=-1\n",
       [](const SpeechSettings& s, const SpeechSettings&) {
         // These are the last accepted values on their side. The bad values below step just past
         // them: speed 2.5, volume -0.1, queue_limit -1 and speaker -2.
         EXPECT_EQ(s.speed, 2.0);
         EXPECT_EQ(s.volume, 0.0);
         EXPECT_EQ(s.queueLimit, 0);
         EXPECT_EQ(s.voicevoxSpeakerNamed, -1);
       }},
      {"the last of a key twice wins", "queue_limit=3\nqueue_limit=7\n",
       [](const SpeechSettings& s, const SpeechSettings&) { EXPECT_EQ(s.queueLimit, 7); }},
      {"bad values read as their defaults",
       "output=sapi\nvoicevox_url=ftp://x\nvoicevox_speaker_system=two\nvoicevox_speaker_named=-2\n"
       "voicevox_speaker_anonymous=99999999999999\nspeed=2.5\nvolume=-0.1\nqueue_limit=-1\n"
       "queue_speedup=yes\nquiet_actions=2\n",
       [](const SpeechSettings& s, const SpeechSettings& d) { EXPECT_TRUE(s == d); }},
      {"more bad values", "speed=nan\nvolume=1e0\nqueue_limit=1001\nspeed=1,5\nvoicevox_url=http://\n"
                          "voicevox_url=http://a b\nopenjtalk_voice=/v\x01.htsvoice\nqueue_limit=5x\n",
       [](const SpeechSettings& s, const SpeechSettings& d) { EXPECT_TRUE(s == d); }},
      {"an empty value", "output=\nspeed=\nopenjtalk_voice=\n",
       [](const SpeechSettings& s, const SpeechSettings& d) { EXPECT_TRUE(s == d); }},
      {"a voice path that is no UTF-8", "openjtalk_voice=/v/\xFF.htsvoice\n",
       [](const SpeechSettings& s, const SpeechSettings&) { EXPECT_EQ(s.openJTalkVoice, ""); }},
      {"a value past its length", "openjtalk_voice=/" + std::string(kMaxSpeechIniValueBytes, 'v') + "\n",
       [](const SpeechSettings& s, const SpeechSettings&) { EXPECT_EQ(s.openJTalkVoice, ""); }},
      {"comments and lines that are no key", "; speed=2\n# volume=2\nqueue_limit\n=3\n",
       [](const SpeechSettings& s, const SpeechSettings& d) { EXPECT_TRUE(s == d); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The header comes from here, so the lines of a case begin inside the section.
    Write("[speech]\n" + c.lines);
    c.expect(Load(defaults), defaults);
  }
}

TEST_F(SpeechIniTest, OnlyTheSpeechSectionIsRead) {
  struct {
    const char* name;
    // A std::string and not a char pointer, because the junk case holds NUL bytes. That case gives
    // its length, 13, by hand: built from the literal alone, the string would end at the first NUL
    // and be empty.
    std::string bytes;
    // 10 means that no queue_limit was taken from the file; the other numbers are those in the
    // [speech] section.
    int queueLimit;
  } const cases[] = {
      {"keys before any section", "queue_limit=3\n[speech]\n", 10},
      {"keys of another section", "[other]\nqueue_limit=3\n[speech]\nspeed=1\n", 10},
      {"the section in any case, blanks in the brackets", "[ Speech ]\nqueue_limit=3\n", 3},
      {"after another section", "[speech]\nqueue_limit=4\n[other]\nqueue_limit=6\n", 4},
      {"a byte-order mark", "\xEF\xBB\xBF[speech]\nqueue_limit=3\n", 3},
      {"no line end at the end", "[speech]\nqueue_limit=3", 3},
      {"binary junk", std::string("\0\xFF[speech\n\0=\n", 13) + "[speech]\nqueue_limit=3\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.bytes);
    EXPECT_EQ(Load().queueLimit, c.queueLimit);
  }
  // Past the bound only the first part is read.
  std::string big = "[speech]\nqueue_limit=3\n";
  // One comment line as long as the whole bound pushes the second queue_limit past it. Since the
  // last of two equal keys wins, reading the full file would give 7, so 3 proves that the reading
  // stopped.
  big += std::string(kMaxSpeechIniBytes, ';');
  big += "\nqueue_limit=7\n";
  Write(big);
  EXPECT_EQ(Load().queueLimit, 3);
}

TEST_F(SpeechIniTest, ASaveChangesOnlyTheKnownKeys) {
  SpeechSettings s;
  s.output = SpeechOutputKind::kVoicevox;
  s.voicevoxSpeakerNamed = 3;
  s.speed = 1.5;
  s.queueLimit = 5;
  // What a save writes when there is no file, with the keys in the order in which missing ones are
  // added. The header and its line feed take 9 bytes, so substr(9) gives the keys alone, and the
  // cut up to "queue_limit" gives output to volume, for files that already have a queue_limit.
  const std::string fresh =
      "[speech]\noutput=voicevox\nvoicevox_url=http://127.0.0.1:50021\nvoicevox_speaker_system=-1\n"
      "voicevox_speaker_named=3\nvoicevox_speaker_anonymous=-1\nopenjtalk_voice=\nspeed=1.5\nvolume=1\n"
      "queue_limit=5\nqueue_speedup=0\nquiet_actions=0\n";
  struct {
    const char* name;
    // Empty means that no file is there, not that an empty one is.
    std::string before;
    // Known keys take their new value where they stand and lose the blanks around the equals sign.
    // Missing ones follow the last line of the section, before the blank line that parts it from
    // the next. Added lines end as the file's own do, and a last line without an end gets one.
    std::string after;
  } const cases[] = {
      {"no file: the section alone", "", fresh},
      {"the section written by a save is rewritten the same", fresh, fresh},
      {"unknown keys, other sections and comments stay",
       "; my settings\n[other]\nx=1\n\n[speech]\n; the voice\noutput=bouyomi\nmy_key=kept\nspeed = 0.7\n\n[last]\ny=2",
       "; my settings\n[other]\nx=1\n\n[speech]\n; the voice\noutput=voicevox\nmy_key=kept\nspeed=1.5\n"
       "voicevox_url=http://127.0.0.1:50021\nvoicevox_speaker_system=-1\nvoicevox_speaker_named=3\n"
       "voicevox_speaker_anonymous=-1\nopenjtalk_voice=\nvolume=1\nqueue_limit=5\nqueue_speedup=0\nquiet_actions=0\n"
       "\n[last]\ny=2\n"},
      {"a file without the section gets it at its end", "[other]\nx=1",
       "[other]\nx=1\n\n[speech]\n" + fresh.substr(9)},
      {"CR LF and a byte-order mark stay", "\xEF\xBB\xBF[speech]\r\nqueue_limit=9\r\n",
       "\xEF\xBB\xBF[speech]\r\nqueue_limit=5\r\noutput=voicevox\r\nvoicevox_url=http://127.0.0.1:50021\r\n"
       "voicevox_speaker_system=-1\r\nvoicevox_speaker_named=3\r\nvoicevox_speaker_anonymous=-1\r\n"
       "openjtalk_voice=\r\nspeed=1.5\r\nvolume=1\r\nqueue_speedup=0\r\nquiet_actions=0\r\n"},
      // A second save must read the lines as the first did: the section
      // header stays a header, and the keys stay in [speech].
      {"a last line cut after its CR is a whole line", "[speech]\nqueue_limit=9\n[other]\r",
       "[speech]\nqueue_limit=5\n" + fresh.substr(9, fresh.find("queue_limit") - 9) +
           "queue_speedup=0\nquiet_actions=0\n[other]\r\n"},
      {"a key twice: both get the value", "[speech]\nqueue_limit=1\nqueue_limit=2\n",
       "[speech]\nqueue_limit=5\nqueue_limit=5\n" + fresh.substr(9, fresh.find("queue_limit") - 9) +
           "queue_speedup=0\nquiet_actions=0\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before has saved; fs::remove only returns false when there is nothing
    // to remove.
    fs::remove(path_);
    if (!c.before.empty()) Write(c.before);
    ASSERT_TRUE(SaveSpeechIni(path_, s));
    EXPECT_EQ(Bytes(), c.after);
    // Equality holds without passing special defaults because a save writes every known key,
    // leaving none to fall back.
    EXPECT_TRUE(Load() == s) << "read back as saved";
    // The second save works on the first one's output, so keys added once must be found again and
    // not added twice.
    ASSERT_TRUE(SaveSpeechIni(path_, s));
    EXPECT_EQ(Bytes(), c.after) << "a second save changes nothing";
  }
}

TEST_F(SpeechIniTest, WhatIsSavedReadsBackTheSame) {
  SpeechSettings s;
  s.output = SpeechOutputKind::kOpenJTalk;
  s.voicevoxUrl = "https://engine.example:10101/";
  // 0 is a speaker of its own, unlike the -1 that a fresh SpeechSettings holds.
  s.voicevoxSpeakerSystem = 0;
  s.voicevoxSpeakerNamed = 1234;
  s.voicevoxSpeakerAnonymous = 47;
  s.openJTalkVoice = "/home/ユーザー/声 ファイル/mei_normal.htsvoice";
  // Neither 0.55 nor the 1.95 below has an exact binary form, so they come back equal only if
  // enough digits are written and the reading rounds to the same double.
  s.speed = 0.55;
  s.volume = 1.95;
  s.queueLimit = 0;
  s.queueSpeedUp = true;
  s.quietActions = true;
  ASSERT_TRUE(SaveSpeechIni(path_, s));
  EXPECT_TRUE(Load() == s);
  // A path with a line break cannot become a key of its own.
  s.openJTalkVoice = "/v.htsvoice\n[speech]\noutput=bouyomi";
  // The save still succeeds. If the breaks reached the file, output=bouyomi would stand after the
  // real output line and win as the later one.
  ASSERT_TRUE(SaveSpeechIni(path_, s));
  EXPECT_EQ(Load().output, SpeechOutputKind::kOpenJTalk);
}

TEST_F(SpeechIniTest, TheSaveTakesTheCareOfTheConfigurationFile) {
  SpeechSettings s;
  s.queueLimit = 4;
  // A file past the bound is left as it is.
  const std::string big = "[speech]\n" + std::string(kMaxSpeechIniBytes, ';') + "\n";
  Write(big);
  // A load reads only the part within the bound, so a rewrite based on that part would lose the
  // rest of the file.
  EXPECT_FALSE(SaveSpeechIni(path_, s));
  EXPECT_EQ(Bytes(), big);
  fs::remove(path_);
#ifndef _WIN32
  // The mode is kept, and a link keeps working.
  Write("[speech]\nqueue_limit=1\n");
  // A save that put a new file with the usual mode in place would lose this narrower one.
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  ASSERT_TRUE(SaveSpeechIni(path_, s));
  // The word struct is needed, as the function stat hides the type of the same name.
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const fs::path real = dir_ / "real.ini";
  fs::rename(path_, real);
  // The target is a bare file name, which the system resolves from the folder the link is in.
  fs::create_symlink(real.filename(), path_);
  s.queueLimit = 6;
  ASSERT_TRUE(SaveSpeechIni(path_, s));
  // fs::is_symlink looks at the link itself. Renaming a new file over path_ would have turned it
  // into a plain file and left real.ini with the old value.
  EXPECT_TRUE(fs::is_symlink(path_));
  EXPECT_EQ(Load().queueLimit, 6);
  // A file that is there but cannot be read is not replaced.
  if (::geteuid() != 0) {
    // Write-only, so the old content cannot be read and merged although writing would be allowed.
    // Root is left out because it reads past the mode bits.
    ASSERT_EQ(::chmod(real.c_str(), 0200), 0);
    EXPECT_FALSE(SaveSpeechIni(path_, s));
  }
#endif
  // Nothing but the file (and the link's target) is left in the folder.
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_)) {
    ++files;
    EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
  }
  // At most two, not exactly: the link and real.ini where the POSIX part ran, and nothing on
  // Windows, where the big file was removed.
  EXPECT_LE(files, 2);
}

}  // namespace
}  // namespace tolvesk
