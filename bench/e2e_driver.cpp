// End-to-end benchmark driver: plays the chat page on port 8888 and a
// recording speech server on port 50001 against a running tolvesk, and
// prints throughput, latency, CPU and memory figures, each beside the bare
// speech request measured in the same run.
//
//   e2e_driver <pid of tolvesk> [burst] [steady-100/s] [steady-1000/s]
//   e2e_driver --config <file> <outer width> <outer height>
//     writes a configuration file with the defaults and that window size
//   e2e_driver --channel <tolvesk> [comments] [idle seconds] [memory comments]
//     plays the FC2 LIVE service too (a stand-in on loopback), starts the
//     program reading its channel in the working directory, and measures the
//     same comments through the channel reader and through the old socket,
//     the reader's CPU while joined and idle, and memory over many comments
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "platform/text.h"
#include "settings/config_file.h"
#include "state/app_state.h"
#include "state/config_window.h"
#include "tests/support/fc2_stand_in.h"

using namespace tolvesk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kChatPort = 8888;
constexpr std::uint16_t kSpeechPortFixed = 50001;
// Deep enough that a burst of connections never overflows it: an overflow
// costs the client a one-second retransmission and makes every wall-time
// figure meaningless. The kernel caps it at net.core.somaxconn.
constexpr int kSpeechBacklog = 4096;

// Bare requests carry numbers from here on, apart from the comments'.
constexpr long kBareNumberBase = 1000000000L;

struct Arrivals {
  std::mutex mutex;
  std::vector<Clock::time_point> at;  // by comment number
  std::vector<Clock::time_point> bareAt;  // by bare request number
  std::atomic<long> comments{0};
  std::atomic<long> requests{0};
};

// Comment texts carry "#<n>#" so an arrival can be matched to its send.
long CommentNumber(const std::u16string& text) {
  const auto open = text.find(u'#');
  if (open == std::u16string::npos) return -1;
  long n = 0;
  std::size_t i = open + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) n = n * 10 + (text[i] - u'0');
  return (i < text.size() && text[i] == u'#') ? n : -1;
}

void SpeechServer(Socket& listener, Arrivals& arrivals, std::atomic<bool>& stop) {
  std::vector<std::uint8_t> raw;
  std::uint8_t buf[8192];
  while (!stop.load()) {
    Socket c = listener.Accept();
    if (!c.Valid()) return;
    raw.clear();
    for (;;) {
      const long n = c.Receive(buf, sizeof buf);
      if (n <= 0) break;
      raw.insert(raw.end(), buf, buf + n);
    }
    const auto now = Clock::now();
    arrivals.requests++;
    if (raw.size() < 17) continue;
    std::u16string text;
    for (std::size_t i = 15; i + 1 < raw.size(); i += 2) text.push_back(char16_t(raw[i] | (raw[i + 1] << 8)));
    const long n = CommentNumber(text);
    if (n < 0) continue;
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    if (n >= kBareNumberBase) {
      if (n - kBareNumberBase < static_cast<long>(arrivals.bareAt.size())) arrivals.bareAt[n - kBareNumberBase] = now;
      continue;
    }
    if (n < static_cast<long>(arrivals.at.size()) && arrivals.at[n] == Clock::time_point{}) {
      arrivals.at[n] = now;
      arrivals.comments++;
    }
  }
}

bool Connect(Socket& s) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    s = Socket::CreateTcp();
    if (s.Connect("127.0.0.1", kChatPort)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

std::string Message(long n) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"ng_flg\":\"0\",\"username\":\"user%ld\",\"comment\":\"comment #%ld# %s\",\"time\":\"%ld000\"}",
                n % 97, n, n % 3 == 0 ? "こんにちは" : "www.example", 1300000000L + n);
  return std::string(buf) + '\0';
}

struct ProcSample {
  double cpuSeconds = 0;
  long peakKb = 0;
  long rssKb = 0;
};

ProcSample Sample(int pid) {
  ProcSample s;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::atol(field.c_str());
      if (i == 15) stime = std::atol(field.c_str());
    }
    s.cpuSeconds = double(utime + stime) / sysconf(_SC_CLK_TCK);
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) s.peakKb = std::atol(line.c_str() + 6);
    if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::atol(line.c_str() + 6);
  }
  return s;
}

// TcpExt ListenOverflows of this network namespace (what `nstat -az
// TcpExtListenOverflows` shows), -1 when it cannot be read.
long ListenOverflows() {
  std::ifstream netstat("/proc/net/netstat");
  std::string names, values;
  while (std::getline(netstat, names) && std::getline(netstat, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value) {
      if (name == "ListenOverflows") return std::atol(value.c_str());
    }
  }
  return -1;
}

// CPU seconds of the program's user-interface thread (the process's first
// thread) and of all its other threads together, from each thread's
// scheduler statistics: nanoseconds on a CPU, where /proc's stat counts
// clock ticks of 10 ms, too coarse for a comment that costs tenths of a
// millisecond. A thread that ends between two samples takes its time with
// it; `tids` lets the caller see that and fall back on the process's ticks.
struct ThreadCpu {
  double ui = 0;
  double others = 0;
  std::vector<int> tids;
};

double SchedCpuSeconds(const std::string& path) {
  std::ifstream schedstat(path);
  unsigned long long ns = 0;
  if (!(schedstat >> ns)) return 0;
  return double(ns) / 1e9;
}

ThreadCpu SampleThreads(int pid) {
  ThreadCpu t;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(task.c_str());
  if (dir == nullptr) return t;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const double cpu = SchedCpuSeconds(task + "/" + e->d_name + "/schedstat");
    const int tid = std::atoi(e->d_name);
    t.tids.push_back(tid);
    if (tid == pid) t.ui += cpu;
    else t.others += cpu;
  }
  closedir(dir);
  std::sort(t.tids.begin(), t.tids.end());
  return t;
}

// Whether every thread of the first sample is still there in the second.
bool NoThreadEnded(const ThreadCpu& before, const ThreadCpu& after) {
  return std::includes(after.tids.begin(), after.tids.end(), before.tids.begin(), before.tids.end());
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

bool WaitFor(Arrivals& a, long count, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (a.comments.load() < count) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct RunFigures {
  long count = 0;
  long spoken = 0;
  double perSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // ms
  double cpuUsPerComment = 0;
  double uiUsPerComment = 0;
  long rssKb = 0;
};

// One run: `count` comments starting at number `first`, at `perSecond`
// (0 = as fast as the program takes them).
RunFigures Run(const char* label, int pid, Arrivals& arrivals, long first, long count, double perSecond, double bareCpuUs) {
  RunFigures f;
  f.count = count;
  std::vector<Clock::time_point> sent(count);
  Socket chat;
  if (!Connect(chat)) {
    std::printf("%s: cannot connect to the chat port\n", label);
    return f;
  }
  const long before = arrivals.comments.load();
  const ProcSample cpu0 = Sample(pid);
  const ThreadCpu threads0 = SampleThreads(pid);
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (perSecond > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / perSecond));
      std::this_thread::sleep_until(due);
    }
    const std::string m = Message(first + i);
    if (i == 1000 || i == 10000 || i == 50000) {
      WaitFor(arrivals, before + i, std::chrono::seconds(60));
      std::printf("  after %ld comments: rss %ld KiB\n", i, Sample(pid).rssKb);
    }
    sent[i] = Clock::now();
    if (chat.Send(m.data(), m.size()) != static_cast<long>(m.size())) {
      std::printf("%s: send failed at %ld\n", label, i);
      break;
    }
  }
  const bool all = WaitFor(arrivals, before + count, std::chrono::seconds(120));
  const auto end = Clock::now();
  const ProcSample cpu1 = Sample(pid);
  const ThreadCpu threads1 = SampleThreads(pid);
  std::vector<double> latencyMs;
  Clock::time_point last{};
  {
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    for (long i = 0; i < count; ++i) {
      const auto at = arrivals.at[first + i];
      if (at == Clock::time_point{}) continue;
      latencyMs.push_back(std::chrono::duration<double, std::milli>(at - sent[i]).count());
      last = std::max(last, at);
    }
  }
  const double seconds = std::chrono::duration<double>((all ? last : end) - start).count();
  f.spoken = static_cast<long>(latencyMs.size());
  f.perSecond = latencyMs.size() / seconds;
  f.p50 = Percentile(latencyMs, 0.5);
  f.p99 = Percentile(latencyMs, 0.99);
  f.max = latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end());
  const bool fine = NoThreadEnded(threads0, threads1);
  f.cpuUsPerComment = (fine ? (threads1.ui + threads1.others) - (threads0.ui + threads0.others)
                            : cpu1.cpuSeconds - cpu0.cpuSeconds) * 1e6 / count;
  f.uiUsPerComment = (threads1.ui - threads0.ui) * 1e6 / count;
  f.rssKb = cpu1.rssKb;
  std::printf("%s: %ld comments, %ld spoken%s\n", label, count, f.spoken, all ? "" : " (TIMED OUT)");
  std::printf("  sustained          %.0f comments/s\n", f.perSecond);
  std::printf("  latency send->speech  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", f.p50, f.p99, f.max);
  std::printf("  CPU                %.1f us per comment (user-interface thread %.1f us, others %.1f us), %.2f x the bare request%s\n",
              f.cpuUsPerComment, f.uiUsPerComment, f.cpuUsPerComment - f.uiUsPerComment, f.cpuUsPerComment / bareCpuUs,
              fine ? "" : " (a thread ended meanwhile: the total in clock ticks)");
  std::printf("  memory             rss %ld KiB, peak %ld KiB\n", cpu1.rssKb, cpu1.peakKb);
  return f;
}

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

struct BareFigures {
  double perSecond = 0;
  double cpuUs = 0;
  double p50 = 0, p99 = 0, max = 0;  // ms, from the start of the request to its arrival
};

// The bare speech request (connect, header and text, close) to our own
// server, measured in this process: the limit of what a comment can cost,
// since every comment is one connection of its own. As fast as it goes, or
// paced at `perSecond`: a request that comes alone finds colder caches and
// costs more than one of a burst, so each rate has its own bare figure. Its
// latency, paced, is the floor under the program's at that rate.
BareFigures BareRequest(Arrivals& arrivals, int requests, double perSecond) {
  std::uint8_t header[15] = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 8, 0, 0, 0};
  {
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    arrivals.bareAt.assign(requests, Clock::time_point{});
  }
  std::vector<Clock::time_point> started(requests);
  const long before = arrivals.requests.load();
  double cpu = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < requests; ++i) {
    if (perSecond > 0) {
      std::this_thread::sleep_until(t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / perSecond)));
    }
    // "#<number>#", as long as a short comment's text.
    const std::u16string text = u"#" + Utf8ToUtf16(std::to_string(kBareNumberBase + i)) + u"#";
    const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * 2);
    for (int k = 0; k < 4; ++k) header[11 + k] = static_cast<std::uint8_t>(bytes >> (8 * k));
    const double c0 = ThreadCpuSeconds();
    started[i] = Clock::now();
    {
      Socket s = Socket::CreateTcp();
      if (!s.Connect("127.0.0.1", kSpeechPortFixed)) break;
      s.Send(header, sizeof header);
      s.Send(text.data(), bytes);
    }
    cpu += ThreadCpuSeconds() - c0;
  }
  while (arrivals.requests.load() < before + requests) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  BareFigures b;
  b.perSecond = requests / wall;
  b.cpuUs = cpu * 1e6 / requests;
  std::vector<double> latencyMs;
  {
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    for (int i = 0; i < requests; ++i) {
      if (arrivals.bareAt[i] == Clock::time_point{}) continue;
      latencyMs.push_back(std::chrono::duration<double, std::milli>(arrivals.bareAt[i] - started[i]).count());
    }
  }
  b.p50 = Percentile(latencyMs, 0.5);
  b.p99 = Percentile(latencyMs, 0.99);
  b.max = latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end());
  if (perSecond > 0) {
    std::printf("bare speech request at %.0f/s: %.1f us CPU (client side) each, latency p50 %.3f ms  p99 %.3f ms  max %.3f ms, over %d\n",
                perSecond, b.cpuUs, b.p50, b.p99, b.max, requests);
  } else {
    std::printf("bare speech request: %.0f per second, %.1f us CPU (client side) each, over %d\n", b.perSecond, b.cpuUs,
                requests);
  }
  return b;
}

// Just enough of a main window for the configuration file's defaults.
class DefaultsWindow : public ConfigWindow {
 public:
  Rect WindowRect() override { return {}; }
  void MoveWindowTo(const Rect&) override {}
  LOGFONTW DialogFont() override {
    // The main dialog's template font as the program describes it at 96 dpi (12 points).
    LOGFONTW f;
    SetFaceName(f, u"MS UI Gothic");
    f.lfHeight = -16;
    f.lfWeight = 400;
    f.lfCharSet = 128;
    return f;
  }
  LOGFONTW NormalFontDescription() override { return DialogFont(); }
  void MessageBox(const std::u16string&, const std::u16string&) override {}
};

int WriteConfig(const char* path, int width, int height) {
  auto app = std::make_unique<AppState>();
  DefaultsWindow window;
  ApplyConfigDefaults(*app, window);
  app->main.windowWidth = width;
  app->main.windowHeight = height;
  app->settings.listFont.lfStrikeOut = 0;
  const std::vector<std::uint8_t> bytes = EncodeConfig(*app, Rect{0, 0, width, height});
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 1;
  }
  return 0;
}

// One comment frame of the control socket as the service sends it, with the
// same user and text as Message(n) gives the old socket.
std::string ChannelFrame(long n) {
  char item[512];
  std::snprintf(item, sizeof item,
                "{\"name\":\"comment\",\"arguments\":{\"comments\":[{\"user_name\":\"user%ld\",\"timestamp\":%ld000,"
                "\"encrypted_user_id\":\"a%ld\",\"orz_token\":\"5f2c0a9d7e1b3c4a6f8e0d2b4c6a8e0f1d3b5a7c\","
                "\"hash\":\"9e107d9d372bb6826bd81d3542a419d6\",\"comment\":\"comment #%ld# %s\",\"color\":\"black\","
                "\"size\":\"middle\",\"lang\":\"ja\"}]}}",
                n % 97, 1300000000L + n, n % 97, n, n % 3 == 0 ? "こんにちは" : "www.example");
  return item;
}

std::string Json(const char* name, const std::string& arguments) {
  return "{\"name\":\"" + std::string(name) + "\",\"arguments\":" + arguments + "}";
}

// Characters the memory run's texts are drawn from: E2E_DISTINCT_CHARACTERS
// (default 6,000 kanji from U+4E00; 80 gives hiragana only).
long DistinctCharacters() {
  const char* v = std::getenv("E2E_DISTINCT_CHARACTERS");
  const long n = v != nullptr ? std::atol(v) : 6000;
  return n > 0 ? n : 6000;
}

// A comment frame of the memory run: every user and every text its own,
// the text a run of characters that differs from comment to comment, as a
// busy chat's are, so that nothing the program keeps per text is shared.
std::string DistinctChannelFrame(long n) {
  static const long characters = DistinctCharacters();
  const char16_t base = characters <= 80 ? u'\u3041' : u'\u4E00';
  std::u16string text = u"comment #" + Utf8ToUtf16(std::to_string(n)) + u"# ";
  for (int k = 0; k < 12; ++k) text.push_back(static_cast<char16_t>(base + (n * 31 + k * 977) % characters));
  char item[768];
  std::snprintf(item, sizeof item,
                "{\"name\":\"comment\",\"arguments\":{\"comments\":[{\"user_name\":\"viewer%ld\",\"timestamp\":%ld000,"
                "\"encrypted_user_id\":\"b%ld\",\"orz_token\":\"5f2c0a9d7e1b3c4a6f8e0d2b4c6a8e0f1d3b5a7c\","
                "\"hash\":\"9e107d9d372bb6826bd81d3542a419d6\",\"comment\":\"%s\",\"color\":\"black\","
                "\"size\":\"middle\",\"lang\":\"ja\"}]}}",
                n, 1300000000L + n, n, Utf16ToUtf8(text).c_str());
  return item;
}

// Frames every 10 ms: E2E_CHANNEL_PER_10MS (default 10, about 1,000 a
// second; 1 gives 100 a second).
long FramesPer10Ms() {
  const char* v = std::getenv("E2E_CHANNEL_PER_10MS");
  const long n = v != nullptr ? std::atol(v) : 10;
  return n > 0 ? n : 10;
}

// The join as the service plays it, then a moment for the driver to take
// its first sample, then `count` comments numbered from `first`, one frame
// each, FramesPer10Ms() frames every 10 ms at most.
void AddChannelComments(std::vector<StandInStep>& steps, long first, long count, bool distinct = false) {
  steps.push_back(SendText(Json("initial_connect", "{\"publish\":1,\"subpublish\":0,\"server_time\":1300000000000}")));
  steps.push_back(SendText(Json("connect_complete", "{}")));
  steps.push_back(Pause(1500));
  const long per = distinct ? 10 : FramesPer10Ms();
  for (long i = 0; i < count; ++i) {
    steps.push_back(SendText(distinct ? DistinctChannelFrame(first + i) : ChannelFrame(first + i)));
    if (i % per == per - 1) steps.push_back(Pause(10));
  }
}

pid_t StartProgram(const char* binary, const std::string& site) {
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TOLVESK_FC2_SITE", site.c_str(), 1);
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Each thread's CPU seconds by its id: a thread that ends between two
// samples (Qt's painting threads expire when idle) is left out of the
// difference instead of taking its whole time with it.
struct ThreadTotals {
  int pid = 0;
  std::vector<std::pair<int, double>> byThread;  // sorted by thread id
};
ThreadTotals Totals(int pid) {
  ThreadTotals t;
  t.pid = pid;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(task.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      t.byThread.emplace_back(std::atoi(e->d_name), SchedCpuSeconds(task + "/" + e->d_name + "/schedstat"));
    }
    closedir(dir);
  }
  std::sort(t.byThread.begin(), t.byThread.end());
  return t;
}
struct CpuDelta {
  double ui = 0, all = 0;
};
CpuDelta Between(const ThreadTotals& a, const ThreadTotals& b) {
  CpuDelta d;
  for (const auto& [tid, cpu] : b.byThread) {
    const auto at = std::lower_bound(a.byThread.begin(), a.byThread.end(), std::make_pair(tid, -1.0));
    const double before = (at != a.byThread.end() && at->first == tid) ? at->second : 0.0;
    d.all += cpu - before;
    if (tid == b.pid) d.ui += cpu - before;
  }
  return d;
}

int RunChannel(int argc, char** argv) {
  const char* binary = argv[2];
  const long count = argc > 3 ? std::atol(argv[3]) : 5000;
  const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 60;
  const long memoryCount = argc > 5 ? std::atol(argv[5]) : 100000;

  Socket listener = Socket::CreateTcp();
  if (!listener.Bind("127.0.0.1", kSpeechPortFixed) || !listener.Listen(kSpeechBacklog)) {
    std::fprintf(stderr, "cannot listen on the speech port %u\n", kSpeechPortFixed);
    return 1;
  }
  Arrivals arrivals;
  arrivals.at.resize(2 * count + memoryCount + 1);
  std::atomic<bool> stop{false};
  std::thread server([&] { SpeechServer(listener, arrivals, stop); });

  // First socket: the comments, then quiet for the idle figure, then the
  // broadcast ends (1000, not live). Second socket, once the driver makes
  // the channel live again: the memory run.
  Fc2StandIn standIn("12345678");
  {
    std::vector<StandInStep> first;
    AddChannelComments(first, 0, count);
    first.push_back(Pause(idleSeconds * 1000 + 4000));
    first.push_back(SetLive(false));
    first.push_back(CloseWith(1000));
    standIn.AddSession(std::move(first));
    std::vector<StandInStep> second;
    AddChannelComments(second, 2 * count, memoryCount, true);
    second.push_back(Pause(3600 * 1000));
    standIn.AddSession(std::move(second));
  }
  {
    std::ofstream channel("tolvesk-channel.txt", std::ios::binary | std::ios::trunc);
    channel << "https://live.fc2.com/12345678/\n";
  }

  const BareFigures bare1000 = BareRequest(arrivals, 2000, 1000);
  const pid_t pid = StartProgram(binary, standIn.Site());
  std::printf("tolvesk (pid %d) reads the stand-in's channel at %s\n", static_cast<int>(pid), standIn.Site().c_str());

  // Through the reader.
  if (!standIn.WaitForSockets(1, std::chrono::seconds(30))) {
    std::printf("the program never opened the control socket\n");
    kill(pid, SIGKILL);
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ThreadTotals r0 = Totals(pid);
  const auto readerStart = Clock::now();
  const bool readerAll = WaitFor(arrivals, count, std::chrono::seconds(120 + count / 100));
  const ThreadTotals r1 = Totals(pid);
  // The pace the stand-in gave: from the first comment spoken to the last.
  Clock::time_point firstAt = Clock::time_point::max(), lastAt{};
  {
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    for (long i = 0; i < count; ++i) {
      if (arrivals.at[i] == Clock::time_point{}) continue;
      firstAt = std::min(firstAt, arrivals.at[i]);
      lastAt = std::max(lastAt, arrivals.at[i]);
    }
  }
  const double readerSeconds =
      lastAt > firstAt ? std::chrono::duration<double>(lastAt - firstAt).count()
                       : std::chrono::duration<double>(Clock::now() - readerStart).count();
  const CpuDelta reader = Between(r0, r1);
  const double readerUs = reader.all * 1e6 / count;
  const double readerUiUs = reader.ui * 1e6 / count;
  const double readerRate = count / (readerSeconds > 0 ? readerSeconds : 1);
  std::printf("channel reader: %ld comments, %ld spoken%s at about %.0f/s\n", count, arrivals.comments.load(),
              readerAll ? "" : " (TIMED OUT)", readerRate);
  std::printf("  CPU                %.1f us per comment (user-interface thread %.1f us), %.2f x the bare request\n",
              readerUs, readerUiUs, readerUs / bare1000.cpuUs);

  // Joined and idle: heartbeats only.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const ThreadTotals i0 = Totals(pid);
  const auto idleStart = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  const ThreadTotals i1 = Totals(pid);
  const double idleWall = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const double idleCpu = Between(i0, i1).all;
  const double idlePercent = idleCpu / idleWall * 100;
  std::printf("joined and idle for %d s: %.4f %% of a core (%.2f ms CPU)\n", idleSeconds, idlePercent, idleCpu * 1e3);

  // The same comments through the old socket, at the reader's pace.
  standIn.WaitForSocketEnded(0, std::chrono::seconds(30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const RunFigures socket = Run("old socket, same comments", pid, arrivals, count, count, readerRate, bare1000.cpuUs);
  std::printf("reader / old socket CPU per comment: %.2f (goal: within 1.3)\n", readerUs / socket.cpuUsPerComment);

  // Memory over many comments through the reader: the channel goes live
  // again; the reader sees it at its next check (every 30 s).
  long rssAt[4] = {0, 0, 0, 0};
  const long marks[4] = {1000, 10000, 30000, 100000};
  const long memoryBase = arrivals.comments.load();
  standIn.SetLive(true);
  bool memoryRan = false;
  if (memoryCount > 0 && standIn.WaitForSockets(2, std::chrono::seconds(60))) {
    memoryRan = true;
    const ProcSample m0 = Sample(pid);
    std::printf("memory run: rss %ld KiB when joined again\n", m0.rssKb);
    for (int k = 0; k < 4; ++k) {
      if (marks[k] > memoryCount) break;
      WaitFor(arrivals, memoryBase + marks[k], std::chrono::seconds(60 + marks[k] / 200));
      rssAt[k] = Sample(pid).rssKb;
      std::printf("  after %ld comments through the reader: rss %ld KiB\n", marks[k], rssAt[k]);
    }
  }
  if (memoryRan) WaitFor(arrivals, memoryBase + memoryCount, std::chrono::seconds(60));
  const long lost = 2 * count + (memoryRan ? memoryCount : 0) - arrivals.comments.load();

  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  stop = true;
  listener.ShutdownBoth();
  server.join();
  standIn.Stop();
  std::printf("SUMMARY bare1000_cpu_us %.1f reader_cpu_us %.1f reader_ui_us %.1f reader_rate %.0f socket_cpu_us %.1f "
              "reader_over_socket %.2f idle_percent %.4f idle_seconds %d rss_kb_1k %ld rss_kb_10k %ld rss_kb_30k %ld "
              "rss_kb_100k %ld lost %ld problems %zu\n",
              bare1000.cpuUs, readerUs, readerUiUs, readerRate, socket.cpuUsPerComment, readerUs / socket.cpuUsPerComment,
              idlePercent, idleSeconds, rssAt[0], rssAt[1], rssAt[2], rssAt[3], lost, standIn.problems().size());
  for (const std::string& p : standIn.problems()) std::printf("stand-in: %s\n", p.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Each figure shows as it is measured, also when the output is a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc == 5 && std::strcmp(argv[1], "--config") == 0) return WriteConfig(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc >= 3 && std::strcmp(argv[1], "--channel") == 0) return RunChannel(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <pid of tolvesk> [burst] [steady-100/s] [steady-1000/s]\n", argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const long burst = argc > 2 ? std::atol(argv[2]) : 20000;
  const long steady = argc > 3 ? std::atol(argv[3]) : 1000;
  const long fast = argc > 4 ? std::atol(argv[4]) : 5000;

  Socket listener = Socket::CreateTcp();
  if (!listener.Bind("127.0.0.1", kSpeechPortFixed) || !listener.Listen(kSpeechBacklog)) {
    std::fprintf(stderr, "cannot listen on the speech port %u\n", kSpeechPortFixed);
    return 1;
  }
  const long overflows0 = ListenOverflows();
  Arrivals arrivals;
  arrivals.at.resize(burst + steady + fast + 1);
  std::atomic<bool> stop{false};
  std::thread server([&] { SpeechServer(listener, arrivals, stop); });

  const BareFigures bare = BareRequest(arrivals, 5000, 0);
  const BareFigures bare100 = steady > 0 ? BareRequest(arrivals, 500, 100) : BareFigures{};
  const BareFigures bare1000 = fast > 0 ? BareRequest(arrivals, 2000, 1000) : BareFigures{};
  const ProcSample m0 = Sample(pid);
  std::printf("tolvesk before: rss %ld KiB\n", m0.rssKb);
  RunFigures b, s100, s1000;
  if (burst > 0) b = Run("burst", pid, arrivals, 0, burst, 0, bare.cpuUs);
  if (steady > 0) s100 = Run("steady 100/s", pid, arrivals, burst, steady, 100, bare100.cpuUs);
  if (fast > 0) s1000 = Run("steady 1000/s", pid, arrivals, burst + steady, fast, 1000, bare1000.cpuUs);

  stop = true;
  listener.ShutdownBoth();
  server.join();
  const long overflows1 = ListenOverflows();
  std::printf("listen overflows during the run: %ld\n", overflows1 - overflows0);
  // One line for scripts: bare rate and CPU, then per run rate, CPU ratio,
  // p50/p99/max, lost comments.
  std::printf("SUMMARY bare_rate %.0f bare_cpu_us %.1f burst_rate %.0f burst_of_bare %.2f burst_cpu_us %.1f burst_ratio %.2f "
              "bare100_cpu_us %.1f bare100_p99 %.3f s100_cpu_us %.1f s100_ratio %.2f s100_ui_us %.1f s100_p50 %.3f s100_p99 %.3f s100_max %.3f "
              "bare1000_cpu_us %.1f bare1000_p99 %.3f s1000_cpu_us %.1f s1000_ratio %.2f s1000_p50 %.3f s1000_p99 %.3f s1000_max %.3f "
              "rss_kb %ld lost %ld overflows %ld\n",
              bare.perSecond, bare.cpuUs, b.perSecond, b.perSecond / bare.perSecond, b.cpuUsPerComment,
              b.cpuUsPerComment / bare.cpuUs, bare100.cpuUs, bare100.p99, s100.cpuUsPerComment, s100.cpuUsPerComment / bare100.cpuUs,
              s100.uiUsPerComment, s100.p50, s100.p99, s100.max, bare1000.cpuUs, bare1000.p99, s1000.cpuUsPerComment,
              s1000.cpuUsPerComment / bare1000.cpuUs, s1000.p50, s1000.p99,
              s1000.max, std::max({b.rssKb, s100.rssKb, s1000.rssKb}),
              (b.count - b.spoken) + (s100.count - s100.spoken) + (s1000.count - s1000.spoken), overflows1 - overflows0);
  return 0;
}
