// End-to-end benchmark driver: plays the chat page on port 8888 and a
// recording speech server on port 50001 against a running tolvesk, and
// prints throughput, latency, CPU and memory figures.
//
//   e2e_driver <pid of tolvesk> [comments] [steady-comments]
#include <sys/resource.h>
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

using namespace tolvesk;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kChatPort = 8888;
constexpr std::uint16_t kSpeechPortFixed = 50001;

struct Arrivals {
  std::mutex mutex;
  std::vector<Clock::time_point> at;  // by comment number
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

// One run: `count` comments starting at number `first`, at `perSecond`
// (0 = as fast as the program takes them).
void Run(const char* label, int pid, Arrivals& arrivals, long first, long count, double perSecond) {
  std::vector<Clock::time_point> sent(count);
  Socket chat;
  if (!Connect(chat)) {
    std::printf("%s: cannot connect to the chat port\n", label);
    return;
  }
  const long before = arrivals.comments.load();
  const ProcSample cpu0 = Sample(pid);
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    if (perSecond > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / perSecond));
      std::this_thread::sleep_until(due);
    }
    const std::string m = Message(first + i);
    if (i == 1000) {
      WaitFor(arrivals, before + 1000, std::chrono::seconds(30));
      std::printf("  after 1000 comments: rss %ld KiB\n", Sample(pid).rssKb);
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
  std::printf("%s: %ld comments, %zu spoken%s\n", label, count, latencyMs.size(), all ? "" : " (TIMED OUT)");
  std::printf("  sustained          %.0f comments/s\n", latencyMs.size() / seconds);
  std::printf("  latency send->speech  p50 %.3f ms  p99 %.3f ms  max %.3f ms\n", Percentile(latencyMs, 0.5),
              Percentile(latencyMs, 0.99), latencyMs.empty() ? 0 : *std::max_element(latencyMs.begin(), latencyMs.end()));
  std::printf("  CPU                %.3f s per 1000 comments\n", (cpu1.cpuSeconds - cpu0.cpuSeconds) * 1000 / count);
  std::printf("  memory             rss %ld KiB, peak %ld KiB\n", cpu1.rssKb, cpu1.peakKb);
}

double ThreadCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The cost of one bare speech request (connect, two sends, close) to our own
// server, measured in this process.
void BareRequest(Arrivals& arrivals) {
  constexpr int kRequests = 5000;
  std::uint8_t header[15] = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 8, 0, 0, 0};
  const char16_t text[4] = u"abc";
  const long before = arrivals.requests.load();
  const double cpu0 = ThreadCpuSeconds();
  const auto t0 = Clock::now();
  for (int i = 0; i < kRequests; ++i) {
    Socket s = Socket::CreateTcp();
    if (!s.Connect("127.0.0.1", kSpeechPortFixed)) break;
    s.Send(header, sizeof header);
    s.Send(text, sizeof text);
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  while (arrivals.requests.load() < before + kRequests) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::printf("bare speech request: %.1f us wall, %.1f us CPU (client side) each, over %d\n", wall * 1e6 / kRequests,
              cpu * 1e6 / kRequests, kRequests);
  std::printf("BARE_CPU_US %.3f\n", cpu * 1e6 / kRequests);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <pid of tolvesk> [comments] [steady-comments]\n", argv[0]);
    return 2;
  }
  const int pid = std::atoi(argv[1]);
  const long burst = argc > 2 ? std::atol(argv[2]) : 20000;
  const long steady = argc > 3 ? std::atol(argv[3]) : 2000;

  Socket listener = Socket::CreateTcp();
  if (!listener.Bind("127.0.0.1", kSpeechPortFixed) || !listener.Listen(128)) {
    std::fprintf(stderr, "cannot listen on the speech port %u\n", kSpeechPortFixed);
    return 1;
  }
  Arrivals arrivals;
  arrivals.at.resize(burst + steady + 1);
  std::atomic<bool> stop{false};
  std::thread server([&] { SpeechServer(listener, arrivals, stop); });

  BareRequest(arrivals);
  const ProcSample m0 = Sample(pid);
  std::printf("tolvesk before: rss %ld KiB\n", m0.rssKb);
  Run("burst", pid, arrivals, 0, burst, 0);
  Run("steady 100/s", pid, arrivals, burst, steady, 100);

  stop = true;
  listener.ShutdownBoth();
  server.join();
  return 0;
}
