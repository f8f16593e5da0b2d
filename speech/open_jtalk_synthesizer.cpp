/*
 * Speaks text by running open_jtalk once per utterance and reading the WAV file it writes.
 * FindOpenJTalk looks for the program, and CheckOpenJTalk tells what an installation lacks.
 * Synthesize checks the same kinds of things for its own options, makes a private folder on first
 * need, and starts a child process with the text on its standard input. When the child ends, the
 * callback reads the WAV file, deletes it and hands over the result. The returned job owns the
 * child and the file's path, so dropping the job ends the run and clears up.
 */
#include "speech/open_jtalk_synthesizer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string_view>
#include <system_error>

#include "platform/replace_file.h"
#include "platform/text.h"
#include "speech/wav_reader.h"

namespace tolvesk {
namespace fs = std::filesystem;
namespace {

#ifdef _WIN32
constexpr char kPathSeparator = ';';
constexpr const char* kProgramName = "open_jtalk.exe";
#else
constexpr char kPathSeparator = ':';
constexpr const char* kProgramName = "open_jtalk";
#endif

// Going through u8string makes the path read the bytes as UTF-8; from a plain string, Windows
// would take them in its own code page.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string Utf8Of(const fs::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(u8.begin(), u8.end());
}

// The error_code overload does not throw: a path that cannot be looked at simply counts as no
// plain file.
bool IsPlainFile(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_regular_file(PathOf(path), ec);
}

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && fs::is_directory(PathOf(path), ec);
}

bool IsExecutableFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return false;
#ifdef _WIN32
  return true;
#else
  const fs::perms p = fs::status(path, ec).permissions();
  // Any one of the three execute bits is enough; whether this user may run the file shows only
  // when it is started.
  return !ec && (p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) != fs::perms::none;
#endif
}

// A path as one argument that no program reads as an option.
std::string AsArgument(const std::string& path) { return !path.empty() && path[0] == '-' ? "./" + path : path; }

// With a decimal point whatever the user's locale says.
std::string Decimal(double v) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buf, end) : std::string("1.000");
}

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  fs::remove(PathOf(path), ec);
}

bool ReadWavFile(const std::string& path, PcmSound& sound, std::string& error) {
  std::FILE* f = OpenPlainFileForReading(path);
  if (f == nullptr) {
    error = "open_jtalk wrote no WAV file";
    return false;
  }
  // The extra byte makes a file past the limit arrive longer than kMaxWavBytes instead of looking
  // like one that just fits.
  std::string bytes(kMaxWavBytes + 1, '\0');
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  if (failed) {
    error = "the WAV file could not be read";
    return false;
  }
  bytes.resize(got);
  return ReadWav(bytes, sound, error);
}

// One utterance's run: the child and its WAV file, which goes with it.
class OpenJTalkJob final : public SynthesisJob {
 public:
  explicit OpenJTalkJob(std::string wavPath) : wavPath_(std::move(wavPath)) {}
  ~OpenJTalkJob() override {
    child.reset();  // ends the child first: it no longer writes the file
    RemoveQuietly(wavPath_);
  }
  // Filled in by Synthesize after the job is made, since the path belongs to the job before the
  // child starts.
  std::unique_ptr<ChildProcess> child;

 private:
  std::string wavPath_;
};

// A job whose answer was given at once.
class AnsweredJob final : public SynthesisJob {};

}  // namespace

// Gives the first match in the order of the search path, or an empty string. A null searchPath, as
// getenv gives for an unset PATH, is treated as empty and leaves only the fallback below.
std::string FindOpenJTalk(const char* searchPath) {
  std::string_view folders = searchPath != nullptr ? searchPath : "";
  while (true) {
    const std::size_t sep = folders.find(kPathSeparator);
    // For the last entry sep is npos, and substr then takes all that is left.
    const std::string_view folder = folders.substr(0, sep);
    // An empty entry would mean the working folder: never looked in.
    if (!folder.empty()) {
      const fs::path candidate = PathOf(std::string(folder)) / kProgramName;
      // Relative entries are passed over too, so the result does not depend on the working folder.
      if (candidate.is_absolute() && IsExecutableFile(candidate)) return Utf8Of(candidate);
    }
    if (sep == std::string_view::npos) break;
    folders.remove_prefix(sep + 1);
  }
#ifndef _WIN32
  const fs::path fallback = fs::path("/usr/bin") / kProgramName;
  if (IsExecutableFile(fallback)) return fallback.string();
#endif
  return {};
}

std::string FindOpenJTalk() { return FindOpenJTalk(std::getenv("PATH")); }

// Reports the first thing missing, in the order program, dictionary, voice. where may be null, and
// is left unwritten when nothing is missing. The dictionary tested is the default one, while
// Synthesize tests the one in its options.
SpeechTrouble CheckOpenJTalk(const std::string& program, const std::string& voice, std::string* where) {
  const std::string voiceFile = voice.empty() ? kDefaultOpenJTalkVoice : voice;
  if (program.empty() || !IsExecutableFile(PathOf(program))) {
    if (where != nullptr) *where = program;
    return SpeechTrouble::kOpenJTalkMissing;
  }
  if (!IsFolder(kDefaultOpenJTalkDictionary)) {
    if (where != nullptr) *where = kDefaultOpenJTalkDictionary;
    return SpeechTrouble::kDictionaryMissing;
  }
  if (!IsPlainFile(voiceFile)) {
    if (where != nullptr) *where = voiceFile;
    return SpeechTrouble::kVoiceFileMissing;
  }
  return SpeechTrouble::kNone;
}

bool IsOpenJTalkInstalled() { return CheckOpenJTalk(FindOpenJTalk(), {}) == SpeechTrouble::kNone; }

std::vector<std::string> OpenJTalkArguments(const OpenJTalkOptions& options, const std::string& wavPath,
                                            double speed) {
  // Volume as a gain in decibels; silence stays a very quiet voice, since
  // open_jtalk takes no gain of minus infinity.
  const double volume = std::clamp(options.volume, 0.001, 2.0);
  const double gainDb = 20.0 * std::log10(volume);
  // Each option and its value are separate arguments. The speed is clamped here, after the queue's
  // speed-up: 2.0 times 3 is 6, and goes out as "4.000".
  return {
      "-x", AsArgument(options.dictionary),
      "-m", AsArgument(options.voice.empty() ? kDefaultOpenJTalkVoice : options.voice),
      "-ow", AsArgument(wavPath),
      "-r", Decimal(std::clamp(speed, 0.25, 4.0)),
      "-g", Decimal(gainDb),
  };
}

OpenJTalkSynthesizer::OpenJTalkSynthesizer(ChildProcessRunner& runner, OpenJTalkOptions options)
    : runner_(runner), options_(std::move(options)) {}

OpenJTalkSynthesizer::~OpenJTalkSynthesizer() {
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(PathOf(folder_), ec);
  }
}

bool OpenJTalkSynthesizer::MakeFolder() {
  // The folder is made once and shared by later utterances; if it has been deleted in the
  // meantime, a new one is made.
  if (!folder_.empty() && IsFolder(folder_)) return true;
  std::error_code ec;
  // ec can be set only by asking the system for its temporary folder; a folder given in the
  // options is taken as it is.
  const fs::path base = options_.tempFolder.empty() ? fs::temp_directory_path(ec) : PathOf(options_.tempFolder);
  if (ec) return false;
  std::random_device random;
  for (int attempt = 0; attempt < 10; ++attempt) {
    char name[40];
    std::snprintf(name, sizeof name, "tolvesk-speech-%08x", static_cast<unsigned>(random()));
    const fs::path folder = base / name;
    // Made new, or another name is tried: a folder (or a link) someone else
    // put there is never used.
    if (fs::create_directory(folder, ec) && !ec) {
      fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
      folder_ = Utf8Of(folder);
      return true;
    }
  }
  return false;
}

// When something is missing, done is called before this function returns, so the caller does not
// have the job yet at that moment. The category plays no part in the choice of voice.
std::unique_ptr<SynthesisJob> OpenJTalkSynthesizer::Synthesize(SpeechCategory, const std::u16string& text,
                                                               double speedUp,
                                                               std::function<void(SynthesisResult)> done) {
  SynthesisResult failed;
  // A program found by searching goes into this copy only, so with none set the search is repeated
  // for each utterance, and one installed later is picked up.
  OpenJTalkOptions options = options_;
  if (options.program.empty()) options.program = FindOpenJTalk();
  const std::string voice = options.voice.empty() ? kDefaultOpenJTalkVoice : options.voice;
  if (!IsExecutableFile(PathOf(options.program))) {
    failed.trouble = SpeechTrouble::kOpenJTalkMissing;
  } else if (!IsFolder(options.dictionary)) {
    failed.trouble = SpeechTrouble::kDictionaryMissing;
    failed.where = options.dictionary;
  } else if (!IsPlainFile(voice)) {
    failed.trouble = SpeechTrouble::kVoiceFileMissing;
    failed.where = options.voice;
  } else if (!MakeFolder()) {
    failed.trouble = SpeechTrouble::kSynthesisFailed;
    failed.detail = "no folder for the WAV files";
  }
  if (failed.trouble != SpeechTrouble::kNone) {
    done(std::move(failed));
    return std::make_unique<AnsweredJob>();
  }

  char name[32];
  // The counter gives every utterance its own file, so runs that overlap do not write over each
  // other.
  std::snprintf(name, sizeof name, "%llu.wav", static_cast<unsigned long long>(++counter_));
  const std::string wavPath = Utf8Of(PathOf(folder_) / name);
  ChildProcessSpec spec;
  spec.program = options.program;
  spec.arguments = OpenJTalkArguments(options, wavPath, options.speed * speedUp);
  // The text only ever goes to standard input, one line.
  spec.input = Utf16ToUtf8(text) + "\n";
  spec.timeoutMs = kOpenJTalkTimeoutMs;
  auto job = std::make_unique<OpenJTalkJob>(wavPath);
  // The callback holds its own copy of the path and does not touch the job. Both delete the file;
  // whichever comes second finds nothing, which is no error.
  job->child = runner_.Run(std::move(spec), [wavPath, done = std::move(done)](ChildProcessResult r) {
    SynthesisResult result;
    if (!r.started) {
      result.trouble = SpeechTrouble::kOpenJTalkMissing;
      result.detail = r.error;
    } else if (r.timedOut || r.exitCode != 0) {
      result.trouble = SpeechTrouble::kSynthesisFailed;
      // Only the first 200 bytes of the program's output go into the message.
      result.detail = r.timedOut ? "open_jtalk took too long" : "open_jtalk failed: " + r.output.substr(0, 200);
    } else if (!ReadWavFile(wavPath, result.sound, result.detail)) {
      result.trouble = SpeechTrouble::kSynthesisFailed;
    }
    // The sound is already in result, so the file can go before done is called, whatever done does
    // next.
    RemoveQuietly(wavPath);
    done(std::move(result));
  });
  return job;
}

}  // namespace tolvesk
