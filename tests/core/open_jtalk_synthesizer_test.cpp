// The Open JTalk synthesizer over a fake child-process runner that does
// what open_jtalk does with its arguments (writes the WAV named by -ow),
// on real files: the command line, the text on standard input only, the
// troubles, and the files and folder of ours removed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "speech/open_jtalk_synthesizer.h"
#include "tests/support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

// Checks the synthesizer without running a program: FakeRunner keeps the command it is given and
// the callback for its result, and the test plays the child by writing a WAV made here and calling
// that callback through Finish. The fixture lays out a program, a dictionary folder and a voice in
// a scratch folder, so the checks for missing files meet real ones. Say starts a job and keeps its
// answer; the handle it returns must be held, as dropping it ends the child and removes its file.
std::string Wav(int rate, const std::vector<std::int16_t>& samples) {
  // Appends the lowest byte first, as a WAV wants its numbers: 48000 is 0xBB80 and goes out as 80
  // BB 00 00.
  auto put = [](std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string out = "RIFF";
  // The size counts what follows this field: four samples make 8 bytes of sound and a file of 52,
  // and 44 is written here.
  put(out, static_cast<std::uint32_t>(36 + samples.size() * 2), 4);
  out += "WAVEfmt ";
  put(out, 16, 4);
  put(out, 1, 2);
  put(out, 1, 2);
  put(out, static_cast<std::uint32_t>(rate), 4);
  put(out, static_cast<std::uint32_t>(rate * 2), 4);
  put(out, 2, 2);
  put(out, 16, 2);
  out += "data";
  put(out, static_cast<std::uint32_t>(samples.size() * 2), 4);
  for (std::int16_t s : samples) put(out, static_cast<std::uint16_t>(s), 2);
  return out;
}

// Stands for the runner and holds every run, so a test can look at a command after its job has
// gone. The alive flag is shared with the handle given out, whose destructor clears it.
struct FakeRunner final : ChildProcessRunner {
  struct Run_ {
    ChildProcessSpec spec;
    std::function<void(ChildProcessResult)> done;
    std::shared_ptr<bool> alive;
  };
  struct Handle final : ChildProcess {
    explicit Handle(std::shared_ptr<bool> a) : alive(std::move(a)) {}
    ~Handle() override { *alive = false; }
    std::shared_ptr<bool> alive;
  };
  std::unique_ptr<ChildProcess> Run(ChildProcessSpec spec, std::function<void(ChildProcessResult)> done) override {
    runs.push_back({std::move(spec), std::move(done), std::make_shared<bool>(true)});
    return std::make_unique<Handle>(runs.back().alive);
  }
  // The WAV path the last run was told to write.
  std::string OutPath() const {
    const auto& args = runs.back().spec.arguments;
    // Stops one short of the end, so an "-ow" with no path after it gives an empty string and not
    // a read past the list.
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
      if (args[i] == "-ow") return args[i + 1];
    }
    return {};
  }
  // Ends the last run as open_jtalk would: `wav` written (unless empty),
  // then the result.
  void Finish(const std::string& wav, ChildProcessResult result) {
    if (!wav.empty()) std::ofstream(OutPath(), std::ios::binary) << wav;
    // A result must not be delivered for a child whose handle was dropped; the test stops here
    // instead of calling back.
    ASSERT_TRUE(*runs.back().alive);
    runs.back().done(std::move(result));
  }
  std::vector<Run_> runs;
};

ChildProcessResult Exited(int code) {
  ChildProcessResult r;
  r.started = true;
  r.exitCode = code;
  return r;
}

class OpenJTalkSynthesizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "dic");
    fs::create_directories(dir_ / "tmp");
    program_ = (dir_ / "open_jtalk").string();
    // Never run: the content does not matter, but the file must exist and be executable, or the
    // synthesizer answers that the program is missing.
    std::ofstream(program_) << "#!/bin/sh\n";
    fs::permissions(program_, fs::perms::owner_all);
    voice_ = (dir_ / "voice.htsvoice").string();
    std::ofstream(voice_) << "voice";
    options_.program = program_;
    options_.dictionary = (dir_ / "dic").string();
    options_.voice = voice_;
    options_.tempFolder = (dir_ / "tmp").string();
  }
  // Synthesizes and keeps the answer.
  std::unique_ptr<SynthesisJob> Say(OpenJTalkSynthesizer& synth, const std::u16string& text, double speedUp = 1.0) {
    // Reset before the call, not after it: a missing file is answered from inside Synthesize, and
    // that answer must not be wiped.
    answered_ = false;
    return synth.Synthesize(SpeechCategory::kNamed, text, speedUp, [this](SynthesisResult r) {
      answered_ = true;
      result_ = std::move(r);
    });
  }
  // Counts folders too, at every depth, and throws when the folder is not there; a count of 0 so
  // also says that the folder still exists.
  int FilesIn(const fs::path& folder) const {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::recursive_directory_iterator(folder)) ++n;
    return n;
  }

  // Declared before dir_, which is initialized from it, and so also destroyed after all the
  // members below.
  ScratchFolder folder_{"ojt"};
  const fs::path dir_ = folder_.path();
  std::string program_, voice_;
  OpenJTalkOptions options_;
  FakeRunner runner_;
  bool answered_ = false;
  SynthesisResult result_;
};

// The rate is the product of the two speeds, 1.2 * 1.25 = 1.500. The volume becomes decibels, 20 *
// log10(v): 0.5 gives -6.021 and 2.0 gives 6.021. Zero has no logarithm, so it is held at -60.
TEST_F(OpenJTalkSynthesizerTest, RunsOpenJTalkWithTheTextOnStandardInputOnly) {
  struct {
    const char* name;
    std::u16string text;
    double speed, volume, speedUp;
    std::string r, g, input;
  } const cases[] = {
      {"as the voice is", u"こんにちは", 1.0, 1.0, 1.0, "1.000", "0.000", "こんにちは\n"},
      {"faster and quieter", u"テスト", 1.2, 0.5, 1.25, "1.500", "-6.021", "テスト\n"},
      {"louder, slower", u"a", 0.5, 2.0, 1.0, "0.500", "6.021", "a\n"},
      {"silent is very quiet", u"a", 1.0, 0.0, 1.0, "1.000", "-60.000", "a\n"},
      {"a text that begins with a hyphen is only text", u"-x /etc/passwd", 1.0, 1.0, 1.0, "1.000", "0.000",
       "-x /etc/passwd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenJTalkOptions options = options_;
    options.speed = c.speed;
    options.volume = c.volume;
    OpenJTalkSynthesizer synth(runner_, options);
    auto job = Say(synth, c.text, c.speedUp);
    ASSERT_FALSE(answered_);
    const ChildProcessSpec& spec = runner_.runs.back().spec;
    EXPECT_EQ(spec.program, program_);
    const std::string out = runner_.OutPath();
    // Two levels up from the WAV is the configured folder, so the file lies in a subfolder and not
    // beside other programs' files.
    EXPECT_EQ(fs::path(out).parent_path().parent_path(), dir_ / "tmp") << "a folder of ours in the temp folder";
    EXPECT_EQ(spec.arguments, (std::vector<std::string>{"-x", options_.dictionary, "-m", voice_, "-ow", out, "-r",
                                                        c.r, "-g", c.g}));
    EXPECT_EQ(spec.input, c.input);
    EXPECT_EQ(spec.timeoutMs, 10000);
  }
}

// A path with a leading hyphen would be read as an option, so "./" is put before it, which names
// the same file. Nothing on disk is looked at here; the odd places in the list are the values of
// -x, -m and -ow.
TEST_F(OpenJTalkSynthesizerTest, PathsThatBeginWithAHyphenAreNoOptions) {
  OpenJTalkOptions options = options_;
  options.voice = "-voice.htsvoice";
  options.dictionary = "-dic";
  const auto args = OpenJTalkArguments(options, "-out.wav", 1.0);
  EXPECT_EQ(args[1], "./-dic");
  EXPECT_EQ(args[3], "./-voice.htsvoice");
  EXPECT_EQ(args[5], "./-out.wav");
  options.voice.clear();
  EXPECT_EQ(OpenJTalkArguments(options, "/t/1.wav", 1.0)[3], kDefaultOpenJTalkVoice);
}

TEST_F(OpenJTalkSynthesizerTest, TheWavIsReadBackAndItsFileAndFolderRemoved) {
  std::string folder;
  {
    OpenJTalkSynthesizer synth(runner_, options_);
    auto job = Say(synth, u"こんにちは");
    folder = synth.Folder();
    ASSERT_TRUE(fs::is_directory(folder));
#ifndef _WIN32
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "no one else reads what is said";
#endif
    // A negative sample is among them, to show that the sign survives the way through the file.
    runner_.Finish(Wav(48000, {1, 2, 3, -4}), Exited(0));
    ASSERT_TRUE(answered_);
    EXPECT_EQ(result_.trouble, SpeechTrouble::kNone) << result_.detail;
    EXPECT_EQ(result_.sound.sampleRate, 48000);
    EXPECT_EQ(result_.sound.samples, (std::vector<std::int16_t>{1, 2, 3, -4}));
    EXPECT_EQ(FilesIn(folder), 0) << "the WAV is removed once read";

    // Two in a row use two files; one dropped before it ends takes its
    // child and its file with it.
    auto second = Say(synth, u"二つ目");
    const std::string secondOut = runner_.OutPath();
    // Written by the test, as a child ended half way would leave it; without it the check that the
    // file is gone would prove nothing.
    std::ofstream(secondOut, std::ios::binary) << "partial";
    // Argument 5 is the value of -ow, the first run's path.
    EXPECT_NE(secondOut, runner_.runs[0].spec.arguments[5]);
    second.reset();
    EXPECT_FALSE(*runner_.runs.back().alive) << "the child is ended";
    EXPECT_FALSE(fs::exists(secondOut));
  }
  EXPECT_FALSE(fs::exists(folder)) << "the folder goes with the synthesizer";
}

TEST_F(OpenJTalkSynthesizerTest, EachTroubleIsReportedAndNoFileIsLeft) {
  // The first 40 bytes are the header up to the length of the sound; the length that follows
  // claims 0x7FFFFFFF bytes where two are there. "ab" is a literal of its own, since "\x7Fab"
  // would be read as one long escape.
  const std::string lyingWav = Wav(48000, {1, 2}).substr(0, 40) + "\xFF\xFF\xFF\x7F" + "ab";
  ChildProcessResult notStarted;
  notStarted.started = false;
  notStarted.error = "No such file";
  ChildProcessResult timedOut;
  timedOut.started = true;
  timedOut.timedOut = true;
  struct {
    const char* name;
    std::string wav;
    ChildProcessResult result;
    SpeechTrouble trouble;
  } const cases[] = {
      {"the program could not be started", "", notStarted, SpeechTrouble::kOpenJTalkMissing},
      {"it took too long and was ended", "", timedOut, SpeechTrouble::kSynthesisFailed},
      {"it failed (an empty text, say)", "", Exited(1), SpeechTrouble::kSynthesisFailed},
      {"it wrote no WAV", "", Exited(0), SpeechTrouble::kSynthesisFailed},
      {"its WAV lies", lyingWav, Exited(0), SpeechTrouble::kSynthesisFailed},
      {"its WAV is no WAV", "not a wav at all", Exited(0), SpeechTrouble::kSynthesisFailed},
  };
  // One synthesizer serves all the cases, so each also shows that the failure before it left
  // nothing behind that stops the next job.
  OpenJTalkSynthesizer synth(runner_, options_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = Say(synth, u"テスト");
    runner_.Finish(c.wav, c.result);
    ASSERT_TRUE(answered_);
    EXPECT_EQ(result_.trouble, c.trouble);
    EXPECT_TRUE(result_.sound.samples.empty());
    EXPECT_EQ(FilesIn(synth.Folder()), 0);
  }
}

// The files are checked inside Synthesize: the answer is there when it returns, and the runner was
// not asked for anything. The configured path that is missing comes back in where, which the
// voice's message quotes.
TEST_F(OpenJTalkSynthesizerTest, WhatIsMissingIsToldBeforeAnythingRuns) {
  struct {
    const char* name;
    void (*change)(OpenJTalkOptions&);
    SpeechTrouble trouble;
    std::u16string status;
  } const cases[] = {
      {"no program", [](OpenJTalkOptions& o) { o.program += "-gone"; }, SpeechTrouble::kOpenJTalkMissing,
       u"Open JTalk がありません。パッケージ open-jtalk を入れてください。"},
      {"no dictionary", [](OpenJTalkOptions& o) { o.dictionary += "-gone"; }, SpeechTrouble::kDictionaryMissing,
       u"Open JTalk の辞書がありません。パッケージ open-jtalk-mecab-naist-jdic を入れてください。"},
      {"no voice file chosen by the user", [](OpenJTalkOptions& o) { o.voice = "/nowhere/mei.htsvoice"; },
       SpeechTrouble::kVoiceFileMissing, u"Open JTalk の声のファイルがありません（/nowhere/mei.htsvoice）。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpenJTalkOptions options = options_;
    c.change(options);
    OpenJTalkSynthesizer synth(runner_, options);
    auto job = Say(synth, u"テスト");
    ASSERT_TRUE(answered_);
    EXPECT_EQ(result_.trouble, c.trouble);
    EXPECT_EQ(SpeechTroubleText(result_.trouble, result_.where), c.status);
    EXPECT_TRUE(runner_.runs.empty());
  }
  // The default voice missing names its package.
  EXPECT_EQ(SpeechTroubleText(SpeechTrouble::kVoiceFileMissing, ""),
            u"Open JTalk の声がありません。パッケージ hts-voice-nitech-jp-atr503-m001 を入れてください。");
  // The default voice's path counts as no choice of the user, so it gives the message that names
  // the package and not the path.
  EXPECT_EQ(SpeechTroubleText(SpeechTrouble::kVoiceFileMissing, kDefaultOpenJTalkVoice),
            SpeechTroubleText(SpeechTrouble::kVoiceFileMissing, ""));
}

#ifndef _WIN32
// The search goes through the entries in order and passes over a file that cannot be executed, a
// folder of the right name, an empty entry and a relative one; the last two would depend on the
// current folder.
TEST_F(OpenJTalkSynthesizerTest, TheProgramIsFoundOnThePathOrInUsrBin) {
  const fs::path a = dir_ / "a", b = dir_ / "b", c = dir_ / "c";
  fs::create_directories(a);
  fs::create_directories(b);
  // Folders usually carry the execute permission, so testing that alone would take this one for
  // the program.
  fs::create_directories(c / "open_jtalk");  // a folder of that name
  std::ofstream(a / "open_jtalk") << "not executable";
  fs::permissions(a / "open_jtalk", fs::perms::owner_read | fs::perms::owner_write);
  std::ofstream(b / "open_jtalk") << "#!/bin/sh\n";
  fs::permissions(b / "open_jtalk", fs::perms::owner_all);
  // The fallback depends on the machine the test runs on, so the expected value is worked out
  // here: the path if something is there, else empty.
  const std::string usrBin = fs::exists("/usr/bin/open_jtalk") ? "/usr/bin/open_jtalk" : "";
  struct {
    const char* name;
    std::string path;
    std::string found;
  } const cases[] = {
      {"the first executable one", a.string() + ":" + c.string() + "::" + b.string(), (b / "open_jtalk").string()},
      {"a relative entry is never looked in", "b:" + a.string(), usrBin},
      {"none on the path: /usr/bin", a.string(), usrBin},
      {"an empty path", "", usrBin},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(FindOpenJTalk(k.path.c_str()), k.found);
  }
  // A null pointer stands for a PATH that is not set and gives the same as an empty one.
  EXPECT_EQ(FindOpenJTalk(nullptr), usrBin);
  EXPECT_EQ(CheckOpenJTalk((a / "open_jtalk").string(), voice_), SpeechTrouble::kOpenJTalkMissing);
}
#endif

}  // namespace
}  // namespace tolvesk
