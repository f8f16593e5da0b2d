// The audio player alone, heard at the null sink of a PulseAudio server of
// the bench's own (tests/support/pulse_sink.h): how long from Play to the
// first sample at the sink, and how much silence lies between two sounds
// when the second is started from the first one's `done`, as the speech
// queue does. The baseline beside the program's own figures (a comment's
// arrival to its first sample, the gap between two utterances): what the
// program adds is the difference.
//
//   build/bench/audio_bench [sounds]        (default 20)
//   PULSE_SERVER=unix:<fresh folder>/native wine build-mingw/bench/audio_bench.exe
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_player.h"
#include "tests/support/pulse_sink.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <QCoreApplication>
#include <QGuiApplication>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using tolvesk::test::PulseSink;

// Serves the event loop of this, the user-interface thread, for `ms`.
void Serve(int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  do {
#ifdef _WIN32
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
    ::Sleep(1);
#else
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
#endif
  } while (Clock::now() < end);
}

bool ServeUntil(const bool& flag, int limitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (!flag && Clock::now() < end) Serve(1);
  return flag;
}

tolvesk::PcmSound Tone(double frequency, double seconds, int rate) {
  tolvesk::PcmSound sound;
  sound.sampleRate = rate;
  sound.channels = 1;
  sound.samples = tolvesk::test::Tone(frequency, seconds, rate);
  return sound;
}

// Where the sound of a segment begins and ends, to the sample: the
// segments are found by 10 ms windows.
double Onset(const std::vector<std::int16_t>& samples, double around) {
  const auto from = static_cast<std::size_t>(std::max(0.0, around - 0.015) * PulseSink::kRate);
  for (std::size_t i = from; i < samples.size(); ++i) {
    if (std::abs(samples[i]) > 1500) return double(i) / PulseSink::kRate;
  }
  return around;
}
double Offset(const std::vector<std::int16_t>& samples, double around) {
  const auto to = std::min(samples.size(), static_cast<std::size_t>((around + 0.015) * PulseSink::kRate));
  for (std::size_t i = to; i-- > 0;) {
    if (std::abs(samples[i]) > 1500) return double(i + 1) / PulseSink::kRate;
  }
  return around;
}

struct Figures {
  std::vector<double> ms;
  void Print(const char* what) {
    if (ms.empty()) {
      std::printf("%s: no figures\n", what);
      return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.1f ms, min %.1f ms, max %.1f ms (%zu sounds)\n", what, ms[ms.size() / 2], ms.front(),
                ms.back(), ms.size());
  }
};

int Run(int sounds) {
  PulseSink* sink = PulseSink::Shared();
  if (sink == nullptr) {
    std::fprintf(stderr, "no sound server of the bench's own: %s\n", PulseSink::SkipReason().c_str());
    return 1;
  }
  std::unique_ptr<tolvesk::AudioPlayer> player = tolvesk::CreateAudioPlayer();
  // Until the player has reached the server (an audio library may look
  // for it a few seconds after it has started).
  for (int i = 0; i < 60; ++i) {
    bool done = false;
    std::string error;
    player->Play(Tone(300, 0.02, 48000), [&](const std::string& e) {
      error = e;
      done = true;
    });
    if (ServeUntil(done, 5000) && error.empty()) break;
    Serve(250);
  }
  Serve(300);

  Figures first, gap, doneAfter;
  for (int i = 0; i < sounds; ++i) {
    // One sound from silence: Play to its first sample at the sink.
    bool done = false;
    std::string error;
    const Clock::time_point played = Clock::now();
    const std::int64_t mark = sink->PositionAt(played);
    player->Play(Tone(800, 0.2, i % 2 == 0 ? 48000 : 24000), [&](const std::string& e) {
      error = e;
      done = true;
    });
    if (!ServeUntil(done, 5000) || !error.empty()) {
      std::fprintf(stderr, "sound %d: %s\n", i, done ? error.c_str() : "no done");
      return 1;
    }
    // Two in a row, the second from the first one's done.
    bool second = false;
    Clock::time_point firstDone{};
    player->Play(Tone(500, 0.2, 48000), [&](const std::string&) {
      firstDone = Clock::now();
      player->Play(Tone(1000, 0.2, 24000), [&](const std::string&) { second = true; });
    });
    if (!ServeUntil(second, 5000)) {
      std::fprintf(stderr, "sound %d: the pair did not end\n", i);
      return 1;
    }
    const Clock::time_point ended = Clock::now();
    sink->WaitForPosition(sink->PositionAt(ended) + PulseSink::kRate / 5);
    const std::vector<std::int16_t> recorded = sink->Since(mark);
    // Dropouts of a few tens of milliseconds (a loaded machine) bridged.
    const std::vector<tolvesk::test::SoundSegment> heard =
        tolvesk::test::FindSegments(recorded, PulseSink::kRate, 300, 0.06);
    if (heard.size() != 3) {
      std::fprintf(stderr, "sound %d: heard %zu segments, not 3\n", i, heard.size());
      continue;
    }
    first.ms.push_back(Onset(recorded, heard[0].start) * 1000);
    doneAfter.ms.push_back((double(sink->PositionAt(firstDone) - mark) / PulseSink::kRate -
                       Offset(recorded, heard[1].start + heard[1].length)) * 1000);
    gap.ms.push_back((Onset(recorded, heard[2].start) - Offset(recorded, heard[1].start + heard[1].length)) * 1000);
    Serve(200);
  }
  first.Print("audio player, Play to the first sample at the sink");
  doneAfter.Print("audio player, done after the last sample at the sink");
  gap.Print("audio player, silence between two sounds, the second started from the first one's done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int sounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  tolvesk::test::UseTestSoundServer();
#ifdef _WIN32
  return Run(sounds);
#else
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  return Run(sounds);
#endif
}
