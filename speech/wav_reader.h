// Reading the WAV a synthesizer hands back (a VOICEVOX-type engine's
// answer, the file Open JTalk wrote) into samples for the player. Both come
// from outside the program, so every size in the header is checked against
// the bytes that are really there: a broken or lying header is refused,
// never played as noise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/audio_player.h"

namespace tolvesk {

// The most of a WAV that is read: 100 spoken characters at the slowest
// speed are well under a minute, even at 48 kHz stereo.
constexpr std::size_t kMaxWavBytes = 64 * 1024 * 1024;
constexpr int kMinWavSampleRate = 8000;
constexpr int kMaxWavSampleRate = 192000;
constexpr int kMaxWavSeconds = 600;

// RIFF/WAVE, PCM 16-bit (plain or in the extensible format), mono or
// stereo, a rate from kMinWavSampleRate to kMaxWavSampleRate. Chunks other
// than "fmt " and "data" are skipped. False with `error` (English, for the
// log) for anything else: not RIFF, another format, a chunk or the RIFF
// size running past the bytes, a "data" chunk before "fmt " or with a
// partial frame, no samples, more than kMaxWavBytes or kMaxWavSeconds.
bool ReadWav(std::string_view bytes, PcmSound& sound, std::string& error);

}  // namespace tolvesk
