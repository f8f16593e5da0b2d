// Debian's own open_jtalk with its dictionary and voice, run with the very
// arguments the synthesizer gives it (the text on standard input) and its
// WAV read by the reader the synthesizer uses: the command line works with
// the real program, a text that begins with "-" is only text, and speed and
// volume do what they say.
#include <gtest/gtest.h>

#ifndef _WIN32

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "speech/open_jtalk_synthesizer.h"
#include "speech/wav_reader.h"

extern char** environ;

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

class OpenJTalkRealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = FindOpenJTalk();
    if (CheckOpenJTalk(program_, {}) != SpeechTrouble::kNone) {
      GTEST_SKIP() << "open_jtalk, its dictionary or its voice is not installed (scripts/install-deps.sh)";
    }
    dir_ = fs::temp_directory_path() / ("tolvesk_ojt_real_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the program as the synthesizer would, `text` on standard input;
  // the exit status, and the sound when there is one.
  int Run(const std::string& text, double speed, double volume, PcmSound& sound) {
    const std::string input = (dir_ / "input.txt").string();
    std::ofstream(input, std::ios::binary) << text << "\n";
    const std::string wav = (dir_ / ("out" + std::to_string(runs_++) + ".wav")).string();
    OpenJTalkOptions options;
    options.volume = volume;
    std::vector<std::string> args = OpenJTalkArguments(options, wav, speed);
    args.insert(args.begin(), program_);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(wav, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::string error;
    if (!bytes.empty()) {
      EXPECT_TRUE(ReadWav(bytes, sound, error)) << error;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static double Seconds(const PcmSound& s) { return double(s.samples.size()) / s.channels / s.sampleRate; }
  static double Rms(const PcmSound& s) {
    double sum = 0;
    for (std::int16_t v : s.samples) sum += double(v) * v;
    return s.samples.empty() ? 0 : std::sqrt(sum / double(s.samples.size()));
  }

  std::string program_;
  fs::path dir_;
  int runs_ = 0;
};

TEST_F(OpenJTalkRealTest, TheArgumentsTheSynthesizerGivesMakeSpeech) {
  PcmSound normal;
  ASSERT_EQ(Run("こんにちは、今日もよろしくお願いします", 1.0, 1.0, normal), 0);
  EXPECT_EQ(normal.sampleRate, 48000);
  EXPECT_EQ(normal.channels, 1);
  EXPECT_GT(Seconds(normal), 1.0);
  EXPECT_GT(Rms(normal), 100.0) << "speech, not silence";

  PcmSound fast;
  ASSERT_EQ(Run("こんにちは、今日もよろしくお願いします", 2.0, 1.0, fast), 0);
  EXPECT_LT(Seconds(fast), Seconds(normal) * 0.7);

  PcmSound quiet;
  ASSERT_EQ(Run("こんにちは、今日もよろしくお願いします", 1.0, 0.5, quiet), 0);
  EXPECT_NEAR(Rms(quiet) / Rms(normal), 0.5, 0.1);
}

TEST_F(OpenJTalkRealTest, ATextThatBeginsWithAHyphenIsOnlyText) {
  PcmSound sound;
  ASSERT_EQ(Run("-x /etc/passwd", 1.0, 1.0, sound), 0);
  EXPECT_GT(Seconds(sound), 0.5);
  // The reading rules never hand it an empty text: open_jtalk refuses one.
  PcmSound none;
  EXPECT_NE(Run("", 1.0, 1.0, none), 0);
}

}  // namespace
}  // namespace tolvesk

#endif
