// A PulseAudio server of the tests' own with one null sink, and a recording
// of everything played to it, for the tests that check what a listener
// hears: the sound came out, whole, in order and about as long as meant.
//
// One server per test process, at a path chosen before anything in the
// process talks to a sound server (PULSE_SERVER; UseTestSoundServer in
// the GUI tests' entry), so nothing ever plays on the machine's own
// speakers and an audio library that connected early finds the server
// once it runs. The server and its recorder (parec, 16 kHz mono) are
// started on first use and ended when the process ends.
//
// On Linux the fixture sets PULSE_SERVER itself. Under Wine a Windows
// program cannot change what its Linux side sees: the runner exports
// PULSE_SERVER=unix:<a path in a folder of its own> before starting the
// tests (scripts/quality.sh windows does), and the fixture starts the
// server at that path. Wine starts Linux programs but hands out no handle
// to them, so the server and recorder are driven through sh, their process
// ids and the recorder's file.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tolvesk::test {

// Points this process's sound at the tests' own server (not started yet).
// Call before anything else in the process talks to a sound server.
void UseTestSoundServer();

class PulseSink {
 public:
  static constexpr int kRate = 16000;  // of the recording, mono

  // The process's server, started on the first call; nullptr when it cannot
  // run here (SkipReason says why, for a skipped test).
  static PulseSink* Shared();
  static std::string SkipReason();
  // The tests' own server's address, "unix:<path>", as PULSE_SERVER has it.
  static std::string ServerString();

  // Where the recording is now, in samples, and the moment that position
  // corresponds to on the steady clock.
  std::int64_t Position() const;
  std::int64_t PositionAt(std::chrono::steady_clock::time_point when) const;
  // The recording from sample `from` to what has been recorded by now.
  std::vector<std::int16_t> Since(std::int64_t from) const;
  // Waits until the recording holds sample `until` (false after 10 s).
  bool WaitForPosition(std::int64_t until) const;

  ~PulseSink();

 private:
  PulseSink() = default;
  bool Start();
  void Stop();
  std::int64_t RecordedSamples() const;
  void RefineClock() const;

  std::string dir_;        // as Linux programs see it
  std::string localDir_;   // as this program opens it
  std::string why_;
  // A watcher ends the server once this process is gone: then nothing of
  // this process ends it, so that no sound client of the process (Qt's, say,
  // torn down at exit) ever sees it go away under its feet.
  bool watched_ = false;
  mutable std::chrono::steady_clock::time_point zero_{};  // the moment of sample 0
  mutable bool clockKnown_ = false;
};

// What a recording holds: runs of sound apart from silence.
struct SoundSegment {
  double start = 0;      // seconds from the recording's first sample
  double length = 0;     // seconds
  double frequency = 0;  // of its tone, by zero crossings
};

// Sound is any 10 ms window louder than `threshold` (RMS of 16-bit
// samples); gaps shorter than `bridge` seconds join the sound on both sides,
// and where three full windows in a row agree on a tone more than 6 % from
// the segment's, a new segment begins, so tones played back to back (or
// nearly) are told apart.
std::vector<SoundSegment> FindSegments(const std::vector<std::int16_t>& samples, int rate = PulseSink::kRate,
                                       double threshold = 300, double bridge = 0.03);

// A pure tone of `frequency` Hz, `seconds` long, at `rate` frames a second.
std::vector<std::int16_t> Tone(double frequency, double seconds, int rate, int channels = 1,
                               std::int16_t amplitude = 12000);

}  // namespace tolvesk::test
