#include "tests/support/pulse_sink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace tolvesk::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kSinkName[] = "tolvesk_test";

bool SafeForShell(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '.' ||
           c == '_' || c == '-';
  });
}

// The folder of the server's socket (as Linux programs see it), from the
// address PULSE_SERVER gives; empty when it names no socket of a plain path.
std::string SocketFolder(const std::string& server) {
  const std::string prefix = "unix:";
  if (server.compare(0, prefix.size(), prefix) != 0) return {};
  const std::string path = server.substr(prefix.size());
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0 || path.substr(slash + 1) != "native") return {};
  const std::string dir = path.substr(0, slash);
  return SafeForShell(dir) ? dir : std::string();
}

#ifdef _WIN32
std::string GetEnv(const char* name) {
  char value[1024];
  const DWORD n = ::GetEnvironmentVariableA(name, value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}
#endif

// How this program opens a Linux path: itself on Linux, through Wine's
// mapping of the Linux file system under Wine.
std::string LocalPath(const std::string& unixPath) {
#ifdef _WIN32
  using DosName = LPWSTR(CDECL*)(LPCSTR);
  auto dosName = reinterpret_cast<DosName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  if (dosName == nullptr) return {};
  LPWSTR wide = dosName(unixPath.c_str());
  if (wide == nullptr) return {};
  std::string narrow;
  for (const wchar_t* w = wide; *w != 0; ++w) narrow.push_back(static_cast<char>(*w));  // the path is plain ASCII
  ::HeapFree(::GetProcessHeap(), 0, wide);
  return narrow;
#else
  return unixPath;
#endif
}

bool Exists(const std::string& localPath) {
  std::error_code error;
  return std::filesystem::exists(localPath, error);
}

// Starts `sh <script>` and does not wait for it.
bool RunShellScript(const std::string& script) {
#ifdef _WIN32
  std::wstring command = L"/bin/sh ";
  for (char c : script) command.push_back(static_cast<wchar_t>(c));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    return false;
  if (process.hProcess != nullptr) ::CloseHandle(process.hProcess);
  if (process.hThread != nullptr) ::CloseHandle(process.hThread);
  return true;
#else
  pid_t pid = 0;
  std::string sh = "/bin/sh";
  std::string path = script;
  char* argv[] = {sh.data(), path.data(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return false;
  // The script only starts the server and the recorder and ends: reap it
  // on a thread of its own so it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
  return true;
#endif
}

std::string ReadText(const std::string& localPath, std::size_t limit = 2000) {
  std::ifstream in(localPath, std::ios::binary);
  std::string text(limit, '\0');
  in.read(text.data(), static_cast<std::streamsize>(limit));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string& SharedWhy() {
  static std::string why;
  return why;
}

std::string& ChosenServer() {
  static std::string server;
  return server;
}

// The tone of samples [from, to): from the first and last zero crossing,
// placed between samples, so a 10 ms window tells it to a few hertz.
double ToneIn(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to, int rate) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    const double a = samples[i - 1], b = samples[i];
    if ((a < 0) == (b < 0)) continue;
    const double at = double(i - 1) + a / (a - b);
    if (first < 0) first = at;
    last = at;
    ++crossings;
  }
  if (crossings < 3 || last <= first) return 0;
  return (crossings - 1) / 2.0 / ((last - first) / rate);
}

// The Linux process that stands for this program: itself on Linux; under
// Wine the Wine server of its prefix (Wine opens files in its server, so
// that is who /proc/self is), which ends a few seconds after the prefix's
// last program. 0 when unknown.
long OwnLinuxPid() {
#ifdef _WIN32
  std::ifstream stat(LocalPath("/proc/self/stat"));
  long pid = 0;
  stat >> pid;
  return stat ? pid : 0;
#else
  return static_cast<long>(::getpid());
#endif
}

}  // namespace

void UseTestSoundServer() {
  if (!ChosenServer().empty()) return;
#ifdef _WIN32
  ChosenServer() = GetEnv("PULSE_SERVER");
#else
  const std::string dir = (std::filesystem::temp_directory_path() / ("tolvesk-sound-" + std::to_string(::getpid())))
                              .string();
  ChosenServer() = "unix:" + dir + "/native";
  ::setenv("PULSE_SERVER", ChosenServer().c_str(), 1);
#endif
}

std::string PulseSink::ServerString() {
  UseTestSoundServer();
  return ChosenServer();
}

std::string PulseSink::SkipReason() { return SharedWhy(); }

PulseSink* PulseSink::Shared() {
  static std::unique_ptr<PulseSink> sink = [] {
    std::unique_ptr<PulseSink> made(new PulseSink);
    if (!made->Start()) {
      SharedWhy() = made->why_;
      made.reset();
    }
    return made;
  }();
  return sink.get();
}

bool PulseSink::Start() {
  dir_ = SocketFolder(ServerString());
  if (dir_.empty()) {
#ifdef _WIN32
    why_ = "PULSE_SERVER does not name a socket \"native\" in a folder of the test's (it is \"" + ServerString() +
           "\"): run under Wine with PULSE_SERVER=unix:<folder>/native, as scripts/quality.sh windows does";
#else
    why_ = "no folder for the test's sound server";
#endif
    return false;
  }
  localDir_ = LocalPath(dir_);
  if (localDir_.empty()) {
    why_ = "the Linux file system is not reachable from here";
    return false;
  }
  if (!Exists(LocalPath("/usr/bin/pulseaudio")) || !Exists(LocalPath("/usr/bin/parec")) ||
      !Exists(LocalPath("/usr/bin/pactl"))) {
    why_ = "pulseaudio or pulseaudio-utils is not installed (scripts/install-deps.sh installs them)";
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(localDir_, error);
  if (Exists(localDir_ + "/native")) {
    why_ = "a sound server already listens at " + dir_ + "/native; the test starts its own";
    return false;
  }
  const std::string script = dir_ + "/start.sh";
  {
    std::ofstream out(LocalPath(script), std::ios::binary);
    out << "d=" << dir_ << "\n"
        << "mkdir -p $d/run $d/home && cd $d || exit 1\n"
        << "export XDG_RUNTIME_DIR=$d/run HOME=$d/home PULSE_SERVER=unix:$d/native\n"
        // Ends by itself after two hours should nobody end it.
        << "timeout 7200 pulseaudio -n --daemonize=no --exit-idle-time=-1"
        << " -L \"module-null-sink sink_name=" << kSinkName << "\""
        << " -L \"module-native-protocol-unix socket=$d/native auth-anonymous=1\" </dev/null >$d/server.log 2>&1 &\n"
        << "server=$!; echo $server >$d/server.pid\n"
        << "i=0\n"
        << "until pactl info >/dev/null 2>&1; do\n"
        << "  i=$((i+1)); if [ $i -gt 200 ]; then echo no server >$d/failed; exit 1; fi; sleep 0.05\n"
        << "done\n"
        << "timeout 7200 parec -d " << kSinkName << ".monitor --format=s16le --rate=" << kRate
        << " --channels=1 --latency-msec=10 $d/record.raw </dev/null >$d/parec.log 2>&1 &\n"
        << "recorder=$!; echo $recorder >$d/parec.pid\n"
        << "echo ok >$d/started\n";
    // Should this program end without ending them (killed, crashed), the
    // server and the recorder end a moment after it. Their ids are kept
    // here, not read back from the folder: whoever made the folder may
    // remove it as soon as this program has ended.
    if (const long owner = OwnLinuxPid(); owner > 0) {
      out << "( while kill -0 " << owner << " 2>/dev/null; do sleep 1; done\n"
          << "  kill $recorder 2>/dev/null; kill $server 2>/dev/null\n"
          << "  sleep 1; rm -rf $d ) </dev/null >/dev/null 2>&1 &\n";
      watched_ = true;
    }
  }
  if (!RunShellScript(script)) {
    why_ = "sh could not be started";
    return false;
  }
  const auto limit = std::chrono::seconds(20);
  const auto end = Clock::now() + limit;
  while (!Exists(localDir_ + "/started")) {
    if (Exists(localDir_ + "/failed") || Clock::now() > end) {
      why_ = "the test's sound server did not start: " + ReadText(localDir_ + "/server.log");
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The recorder runs once its file grows.
  const auto recording = Clock::now() + std::chrono::seconds(10);
  while (RecordedSamples() == 0) {
    if (Clock::now() > recording) {
      why_ = "parec records nothing: " + ReadText(localDir_ + "/parec.log");
      Stop();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  RefineClock();
  return true;
}

void PulseSink::Stop() {
  if (dir_.empty()) return;
  const std::string script = dir_ + "/stop.sh";
  {
    std::ofstream out(LocalPath(script), std::ios::binary);
    out << "d=" << dir_ << "\n"
        << "[ -f $d/parec.pid ] && kill $(cat $d/parec.pid) 2>/dev/null\n"
        << "PULSE_SERVER=unix:$d/native pactl exit 2>/dev/null || { [ -f $d/server.pid ] && kill $(cat $d/server.pid); }\n"
        << "sleep 1\n"
        << "rm -rf $d\n";
  }
  RunShellScript(script);
  dir_.clear();
}

PulseSink::~PulseSink() {
  if (!watched_) Stop();
}

std::int64_t PulseSink::RecordedSamples() const {
  std::error_code error;
  const auto size = std::filesystem::file_size(localDir_ + "/record.raw", error);
  return error ? 0 : static_cast<std::int64_t>(size / 2);
}

// Which moment sample 0 stands for: the recorder gets the sink's sound in
// small pieces, so the file is never ahead of the sink; the moment just
// after a piece arrives tells the most. Watches the file for a while.
void PulseSink::RefineClock() const {
  const auto end = Clock::now() + std::chrono::milliseconds(300);
  while (Clock::now() < end) {
    const std::int64_t samples = RecordedSamples();
    const Clock::time_point now = Clock::now();
    const Clock::time_point zero =
        now - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(samples) / kRate));
    if (!clockKnown_ || zero < zero_) zero_ = zero;
    clockKnown_ = true;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

std::int64_t PulseSink::PositionAt(Clock::time_point when) const {
  return static_cast<std::int64_t>(std::chrono::duration<double>(when - zero_).count() * kRate);
}

std::int64_t PulseSink::Position() const { return PositionAt(Clock::now()); }

bool PulseSink::WaitForPosition(std::int64_t until) const {
  const auto end = Clock::now() + std::chrono::seconds(10);
  while (RecordedSamples() < until) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::int16_t> PulseSink::Since(std::int64_t from) const {
  std::ifstream in(localDir_ + "/record.raw", std::ios::binary);
  const std::int64_t total = RecordedSamples();
  from = std::clamp<std::int64_t>(from, 0, total);
  std::vector<std::int16_t> samples(static_cast<std::size_t>(total - from));
  in.seekg(from * 2);
  in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  samples.resize(static_cast<std::size_t>(in.gcount() / 2));
  return samples;
}

std::vector<SoundSegment> FindSegments(const std::vector<std::int16_t>& samples, int rate, double threshold,
                                       double bridge) {
  const std::size_t window = static_cast<std::size_t>(rate / 100);
  std::vector<SoundSegment> segments;
  std::size_t runStart = 0, runEnd = 0;  // in samples
  double toneFrequency = 0, loudest = 0;  // of the run: its latest full window's tone, its loudest window
  bool open = false;
  std::vector<std::pair<std::size_t, double>> runTones;  // the full windows' tones: where, which
  auto close = [&] {
    SoundSegment segment;
    segment.start = double(runStart) / rate;
    segment.length = double(runEnd - runStart) / rate;
    // The middle of its full windows' tones: a click or a cut at either
    // end does not move it.
    std::vector<double> tones;
    for (const auto& [at, frequency] : runTones) {
      if (at >= runStart && at < runEnd) tones.push_back(frequency);
    }
    if (!tones.empty()) {
      std::nth_element(tones.begin(), tones.begin() + static_cast<std::ptrdiff_t>(tones.size() / 2), tones.end());
      segment.frequency = tones[tones.size() / 2];
    }
    segments.push_back(segment);
    open = false;
    runTones.clear();
  };
  // How many full windows of another tone have followed in a row, of which
  // tone, and where that streak began. Loud windows come in blocks without
  // silence between them: the block where the run's tone was last heard
  // (and where it ends, its fading edge included), and the streak's block.
  int otherWindows = 0;
  double otherFrequency = 0;
  std::size_t streakFirst = 0, streakBlock = 0;
  std::size_t lastLoudEnd = 0, blockStart = 0, toneBlock = 0, toneBlockEnd = 0;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double firstHalf = 0, secondHalf = 0;
    for (std::size_t i = at; i < at + window / 2; ++i) firstHalf += double(samples[i]) * samples[i];
    for (std::size_t i = at + window / 2; i < at + window; ++i) secondHalf += double(samples[i]) * samples[i];
    const double loudness = std::sqrt((firstHalf + secondHalf) / double(window));
    if (loudness <= threshold) continue;
    // The quieter half: a window where a tone begins or ends is loud in one.
    const double evenly = std::sqrt(std::min(firstHalf, secondHalf) / double(window / 2));
    const double frequency = ToneIn(samples, at, at + window, rate);
    if (at != lastLoudEnd || at == 0) blockStart = at;
    lastLoudEnd = at + window;
    if (open && double(at - runEnd) / rate > bridge) close();
    if (!open) {
      open = true;
      runStart = at;
      loudest = 0;
      otherWindows = 0;
      toneFrequency = frequency;
      toneBlock = blockStart;
    }
    if (blockStart == toneBlock) toneBlockEnd = at + window;
    // Another tone after this one, however near, is another segment, once
    // it has lasted three windows. Only full windows tell the tone: one
    // partly filled, at a tone's edges, is quiet in one of its halves.
    const bool full = evenly > 0.7 * loudest;
    if (full && std::abs(frequency - toneFrequency) > 0.06 * toneFrequency) {
      // The windows of a new tone agree among themselves; a glitch does not.
      if (otherWindows > 0 && std::abs(frequency - otherFrequency) > 0.03 * otherFrequency) otherWindows = 0;
      if (otherWindows++ == 0) {
        streakFirst = at;
        streakBlock = blockStart;
      }
      otherFrequency = frequency;
      if (otherWindows == 3) {
        // Straight from one tone into the other, or after a short silence:
        // the old one ends with its block, the new one begins with its own.
        const bool touching = streakBlock == toneBlock;
        runEnd = touching ? streakFirst : toneBlockEnd;
        const std::size_t newStart = touching ? streakFirst : streakBlock;
        std::vector<std::pair<std::size_t, double>> after;
        for (const auto& tone : runTones) {
          if (tone.first >= newStart) after.push_back(tone);
        }
        close();
        runTones = std::move(after);
        open = true;
        runStart = newStart;
        loudest = loudness;
        otherWindows = 0;
        toneFrequency = frequency;
        toneBlock = blockStart;
        toneBlockEnd = at + window;
      }
    } else if (full) {
      otherWindows = 0;
      toneFrequency = frequency;
      toneBlock = blockStart;
      toneBlockEnd = at + window;
    }
    if (full) runTones.emplace_back(at, frequency);
    runEnd = at + window;
    loudest = std::max(loudest, loudness);
  }
  if (open) close();
  // The window where one tone turns into the next reads as a third tone,
  // and a tone cut off mid-wave ends in a click of another pitch: a sliver
  // that touches the segment after it joins that one, else the one before.
  auto touches = [](const SoundSegment& a, const SoundSegment& b) { return b.start - (a.start + a.length) < 0.001; };
  auto absorb = [](SoundSegment& into, const SoundSegment& sliver) {
    into.start = std::min(into.start, sliver.start);
    into.length += sliver.length;
  };
  std::vector<SoundSegment> joined;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const SoundSegment& segment = segments[i];
    if (segment.length < 0.025) {
      if (i + 1 < segments.size() && touches(segment, segments[i + 1])) {
        absorb(segments[i + 1], segment);
        continue;
      }
      if (!joined.empty() && touches(joined.back(), segment)) {
        absorb(joined.back(), segment);
        continue;
      }
    }
    joined.push_back(segment);
  }
  return joined;
}

std::vector<std::int16_t> Tone(double frequency, double seconds, int rate, int channels, std::int16_t amplitude) {
  const std::size_t frames = static_cast<std::size_t>(seconds * rate);
  std::vector<std::int16_t> samples;
  samples.reserve(frames * static_cast<std::size_t>(channels));
  constexpr double kPi = 3.14159265358979323846;
  for (std::size_t i = 0; i < frames; ++i) {
    const auto value = static_cast<std::int16_t>(amplitude * std::sin(2 * kPi * frequency * double(i) / rate));
    for (int c = 0; c < channels; ++c) samples.push_back(value);
  }
  return samples;
}

}  // namespace tolvesk::test
