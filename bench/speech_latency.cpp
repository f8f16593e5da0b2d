// Speech end to end, the program's own code in this process (the main
// window on Qt's offscreen platform, the relay on a loopback port), the
// tests' own PulseAudio server with a null sink recording what is heard:
//
// 1. From a comment's arrival (its bytes sent to the relay's port) to its
//    first audio sample at the sink, with the VOICEVOX-type stand-in
//    answering at once, beside the baseline of the same run: the build's
//    audio player handed the same sound directly (the sound path's own
//    latency, which is not Tolvesk's). Tolvesk's own share is the
//    difference.
// 2. The gap between two queued utterances at the sink, beside two sounds
//    handed to the player back to back (next Play from the first's done).
// 3. With Open JTalk: a comment to its first sample, beside open_jtalk's
//    own synthesis time for the same text (run directly).
// 4. CPU while idle for 10 s with each output chosen, beside 棒読みちゃん's
//    (today's program).
//
// Usage: speech_latency [rounds]   (Linux; prints a table)
#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main_dialog.h"
#include "platform/audio_player.h"
#include "relay/chat_framing.h"
#include "relay/relay_thread.h"
#include "speech/open_jtalk_synthesizer.h"
#include "state/app_state.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/pulse_sink.h"
#include "tests/support/voicevox_stand_in.h"
#include "platform/socket.h"

namespace {

using Clock = std::chrono::steady_clock;
using tolvesk::test::PulseSink;

// Serves events for `ms` without spinning: the process is as idle as the
// program alone would be.
void RunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool RunUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end) {
    if (done()) return true;
    RunFor(2);
  }
  return done();
}

double Median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Max(const std::vector<double>& v) { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }

// Runs of sound in the recording, sample-exact: samples louder than the
// threshold, gaps shorter than 10 ms (a tone's zero crossings) bridged.
struct Run {
  std::int64_t start = 0, end = 0;  // samples
};
std::vector<Run> SoundRuns(const std::vector<std::int16_t>& samples) {
  constexpr int kThreshold = 500;  // the null sink is silent between sounds: 0
  constexpr std::int64_t kBridge = PulseSink::kRate / 100;
  std::vector<Run> runs;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i) {
    if (std::abs(samples[static_cast<std::size_t>(i)]) < kThreshold) continue;
    if (!runs.empty() && i - runs.back().end <= kBridge) {
      runs.back().end = i + 1;
    } else {
      runs.push_back({i, i + 1});
    }
  }
  return runs;
}

double Ms(std::int64_t samples) { return samples * 1000.0 / PulseSink::kRate; }

// Waits until the sink has been silent for `ms` (what was said before is over).
void WaitQuiet(PulseSink& sink, int ms) {
  RunUntil(
      [&] {
        const std::int64_t now = sink.Position();
        const std::int64_t span = static_cast<std::int64_t>(ms) * PulseSink::kRate / 1000;
        return now > span && SoundRuns(sink.Since(now - span)).empty();
      },
      30000);
}

// Milliseconds from `when` to the first sound at the sink after it (-1: none within 15 s).
double FirstSoundAfter(PulseSink& sink, Clock::time_point when) {
  const std::int64_t from = sink.PositionAt(when);
  double found = -1;
  RunUntil(
      [&] {
        const std::vector<Run> runs = SoundRuns(sink.Since(from));
        if (runs.empty()) return false;
        found = Ms(runs.front().start);
        return true;
      },
      15000);
  return found;
}

// The silence in milliseconds between the first two sounds after `from`.
double GapOfFirstTwo(PulseSink& sink, std::int64_t from) {
  double gap = -1;
  RunUntil(
      [&] {
        const std::vector<Run> runs = SoundRuns(sink.Since(from));
        if (runs.size() < 2) return false;
        gap = Ms(runs[1].start - runs[0].end);
        return true;
      },
      8000);
  return gap;
}

tolvesk::PcmSound Tone(int hz, int ms) {
  tolvesk::PcmSound sound;
  sound.sampleRate = 24000;
  sound.channels = 1;
  sound.samples = tolvesk::ToneSamples(24000, hz, ms, 0.4);
  return sound;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Program {
  std::unique_ptr<tolvesk::AppState> app;
  std::unique_ptr<tolvesk::MainDialog> dialog;
  tolvesk::Socket page;
};

std::unique_ptr<Program> Start(const std::filesystem::path& dir, const std::string& ini, std::uint16_t speechPort) {
  std::ofstream(dir / "tolvesk.ini", std::ios::trunc) << ini;
  auto p = std::make_unique<Program>();
  p->app = std::make_unique<tolvesk::AppState>();
  tolvesk::MainDialogOptions o;
  o.configPath = (dir / "tolvesk2.cfg").string();
  o.relayPort = 0;
  o.speechPort = speechPort;
  o.channelSite = "http://127.0.0.1:9";
  o.endProcess = [](int) {};
  p->dialog = std::make_unique<tolvesk::MainDialog>(*p->app, o);
  p->dialog->Create();
  const std::uint16_t port = p->dialog->relay()->WaitListening();
  RunFor(500);
  // The page's policy exchange, then its chat connection.
  {
    tolvesk::Socket policy = tolvesk::Socket::CreateTcp();
    policy.Connect("127.0.0.1", port);
    policy.SendAll(std::string_view("<policy-file-request/>\0", 23));
    char buf[512];
    RunUntil([&] { return policy.WaitReadable(0) && policy.Receive(buf, sizeof buf) <= 0; }, 3000);
  }
  p->page = tolvesk::Socket::CreateTcp();
  p->page.Connect("127.0.0.1", port);
  return p;
}

void SendComment(Program& p, const std::string& user, const std::string& text) {
  std::string m = R"({"ng_flg":"0","username":")" + user + R"(","comment":")" + text + R"(","time":"1"})";
  m.push_back('\0');
  p.page.SendAll(m);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  tolvesk::test::UseTestSoundServer();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication qapp(argc, argv);
  tolvesk::SocketLibraryStartup(2, 2);
  PulseSink* sink = PulseSink::Shared();
  if (sink == nullptr) {
    std::fprintf(stderr, "no sound server: %s\n", PulseSink::SkipReason().c_str());
    return 1;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tolvesk_speech_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  // Baseline: the player handed the sound directly.
  std::unique_ptr<tolvesk::AudioPlayer> player = tolvesk::CreateAudioPlayer();
  bool ok = false;
  RunUntil(
      [&] {
        bool done = false;
        std::string error;
        player->Play(Tone(300, 20), [&](const std::string& e) { done = true, error = e; });
        RunUntil([&] { return done; }, 3000);
        ok = done && error.empty();
        return ok;
      },
      15000);
  if (!ok) {
    std::fprintf(stderr, "the player never reached the sound server\n");
    return 1;
  }
  RunFor(300);
  std::vector<double> playerLatency, playerGap;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    bool done = false;
    player->Play(Tone(700, 300), [&](const std::string&) { done = true; });
    playerLatency.push_back(FirstSoundAfter(*sink, t0));
    RunUntil([&] { return done; }, 3000);
    RunFor(200);
  }
  for (int i = 0; i < std::max(3, rounds / 3); ++i) {
    const std::int64_t from = sink->Position();
    int left = 3;
    std::function<void(const std::string&)> next = [&](const std::string&) {
      if (--left > 0) player->Play(Tone(400 + 300 * left, 300), next);
    };
    player->Play(Tone(1300, 300), next);
    playerGap.push_back(GapOfFirstTwo(*sink, from));
    RunUntil([&] { return left == 0; }, 5000);
    RunFor(300);
  }
  player.reset();

  tolvesk::FakeSpeechServer bouyomi;
  tolvesk::VoicevoxStandIn engine;
  engine.SetToneMs(300);
  engine.SetPadMs(0);  // the tone from its first sample, as the player's baseline

  // The program with the engine.
  std::vector<double> engineLatency, engineGap;
  {
    auto p = Start(dir,
                   "[speech]\noutput=voicevox\nvoicevox_url=" + engine.Url() +
                       "\nvoicevox_speaker_system=2\nvoicevox_speaker_named=3\nvoicevox_speaker_anonymous=1\n",
                   bouyomi.port());
    RunUntil([&] { return engine.syntheses().size() >= 1; }, 10000);  // 接続中。
    RunFor(1500);
    for (int i = 0; i < rounds; ++i) {
      WaitQuiet(*sink, 300);
      const auto t0 = Clock::now();
      SendComment(*p, "alice", "comment " + std::to_string(i));
      engineLatency.push_back(FirstSoundAfter(*sink, t0));
      RunFor(700);
    }
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
      const std::int64_t from = sink->Position();
      SendComment(*p, "alice", "first " + std::to_string(i));
      SendComment(*p, "alice", "second " + std::to_string(i));
      SendComment(*p, "alice", "third " + std::to_string(i));
      engineGap.push_back(GapOfFirstTwo(*sink, from));
      RunFor(1500);
    }
    p->dialog.reset();
  }

  // Open JTalk, beside its own synthesis time for the same text.
  std::vector<double> jtalkLatency, jtalkSynthesis;
  const std::string sentence = "こんにちは、今日も配信を見に来てくれてありがとう";
  if (tolvesk::IsOpenJTalkInstalled()) {
    auto p = Start(dir, "[speech]\noutput=openjtalk\n", bouyomi.port());
    RunFor(500);
    const std::string program = tolvesk::FindOpenJTalk();
    for (int i = 0; i < std::max(3, rounds / 3); ++i) {
      std::ofstream(dir / "sentence.txt", std::ios::trunc) << sentence << i;
      WaitQuiet(*sink, 1500);  // the notices, the sentence before
      const auto t0 = Clock::now();
      // Another text each round: a comment the same as one before is not spoken again.
      const std::string text = sentence + std::to_string(i);
      SendComment(*p, "alice", text);
      jtalkLatency.push_back(FirstSoundAfter(*sink, t0));
      const auto s0 = Clock::now();
      const std::string command = program + " -x " + tolvesk::kDefaultOpenJTalkDictionary + " -m " +
                                  tolvesk::kDefaultOpenJTalkVoice + " -ow " + (dir / "out.wav").string() + " " +
                                  (dir / "sentence.txt").string() + " >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) {
        jtalkSynthesis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s0).count());
      }
    }
    p->dialog.reset();
  }

  // CPU while idle, each output chosen.
  struct Idle {
    const char* name;
    std::string ini;
    double cpuPercent = -1;
  };
  std::vector<Idle> idle = {
      {"棒読みちゃん (today's output)", "[speech]\noutput=bouyomi\n"},
      {"VOICEVOX互換エンジン", "[speech]\noutput=voicevox\nvoicevox_url=" + engine.Url() +
                                   "\nvoicevox_speaker_system=2\nvoicevox_speaker_named=3\nvoicevox_speaker_anonymous=1\n"},
      {"Open JTalk", "[speech]\noutput=openjtalk\n"},
  };
  for (Idle& i : idle) {
    auto p = Start(dir, i.ini, bouyomi.port());
    RunFor(8000);  // the notices are said and the output settles
    const double c0 = CpuSeconds();
    const auto w0 = Clock::now();
    RunFor(10000);
    const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    i.cpuPercent = (CpuSeconds() - c0) / wall * 100;
    p->dialog.reset();
  }

  std::printf("| measure | median | worst |\n|---|---|---|\n");
  std::printf("| player handed the sound → first sample at the sink (baseline) | %.1f ms | %.1f ms |\n",
              Median(playerLatency), Max(playerLatency));
  std::printf("| comment sent → first sample, VOICEVOX stand-in answering at once | %.1f ms | %.1f ms |\n",
              Median(engineLatency), Max(engineLatency));
  std::printf("| Tolvesk's own share (the difference of the medians) | %.1f ms | |\n",
              Median(engineLatency) - Median(playerLatency));
  std::printf("| gap between two sounds played back to back by the player (baseline) | %.1f ms | %.1f ms |\n",
              Median(playerGap), Max(playerGap));
  std::printf("| gap between two queued utterances, engine | %.1f ms | %.1f ms |\n", Median(engineGap),
              Max(engineGap));
  if (!jtalkLatency.empty()) {
    std::printf("| comment sent → first sample, Open JTalk (%zu chars) | %.1f ms | %.1f ms |\n",
                sentence.size() / 3, Median(jtalkLatency), Max(jtalkLatency));
    std::printf("| open_jtalk's own synthesis of the same text | %.1f ms | %.1f ms |\n", Median(jtalkSynthesis),
                Max(jtalkSynthesis));
  }
  for (const Idle& i : idle) std::printf("| CPU idle 10 s, %s | %.2f %% | |\n", i.name, i.cpuPercent);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::fflush(stdout);
  std::_Exit(0);
}
