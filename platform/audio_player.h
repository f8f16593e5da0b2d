// Playing one sound at a time on the system's default audio output, for the
// speech outputs Tolvesk plays itself. The back end only moves samples
// (Qt Multimedia on Linux, winmm on Windows); what is played, when, and
// what follows is decided by the core.
//
// Threading: made, called and answered on the user-interface thread; every
// callback comes later from its event loop, never from inside the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvesk {

// 16-bit signed PCM, channels interleaved.
struct PcmSound {
  int sampleRate = 0;  // frames per second
  int channels = 0;    // 1 or 2
  std::vector<std::int16_t> samples;
};

class AudioPlayer {
 public:
  virtual ~AudioPlayer() = default;
  // Starts playing `sound`, ending whatever plays now without its `done`.
  // `done` is called once: with an empty error once the sound has been
  // heard to its end (not merely handed to the device), or with what went
  // wrong (no audio device, the device failed, a format it cannot play),
  // in English for the log; the status line's Japanese text is the core's.
  // A back end may say `done` up to the moments a new sound takes to start
  // before the end is heard, so the next sound follows without a pause; the
  // end then still plays, and a Play from `done` does not cut it.
  virtual void Play(PcmSound sound, std::function<void(const std::string& error)> done) = 0;
  // Ends what plays now at once (an end still playing after `done` too);
  // its `done` is not called.
  virtual void Stop() = 0;
};

// The build's own player: Qt Multimedia's audio sink on the default output
// device on Linux, waveOut on Windows.
std::unique_ptr<AudioPlayer> CreateAudioPlayer();

}  // namespace tolvesk
