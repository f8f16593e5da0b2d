// Arbitrary bytes as the WAV a synthesizer hands back (an engine's answer,
// the file open_jtalk wrote), through ReadWav. A sound it accepts must be
// one the player can play as it is: 16-bit mono or stereo at a rate within
// the bounds, whole frames, no more samples than the bytes hold, no longer
// than the most that is played; and the same samples written as a plain
// WAV must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "speech/wav_reader.h"

namespace tolvesk {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void Put(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string PlainWav(const PcmSound& s) {
  const auto dataBytes = static_cast<std::uint32_t>(s.samples.size() * 2);
  const auto align = static_cast<std::uint32_t>(s.channels * 2);
  std::string out = "RIFF";
  Put(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  Put(out, 16, 4);
  Put(out, 1, 2);
  Put(out, static_cast<std::uint32_t>(s.channels), 2);
  Put(out, static_cast<std::uint32_t>(s.sampleRate), 4);
  Put(out, static_cast<std::uint32_t>(s.sampleRate) * align, 4);
  Put(out, align, 2);
  Put(out, 16, 2);
  out += "data";
  Put(out, dataBytes, 4);
  for (std::int16_t v : s.samples) Put(out, static_cast<std::uint16_t>(v), 2);
  return out;
}

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  PcmSound sound;
  std::string error;
  const bool ok = ReadWav(bytes, sound, error);
  if (!ok) {
    Check(!error.empty());
    Check(sound.samples.empty());
    return 0;
  }
  Check(sound.channels == 1 || sound.channels == 2);
  Check(sound.sampleRate >= kMinWavSampleRate && sound.sampleRate <= kMaxWavSampleRate);
  Check(!sound.samples.empty());
  Check(sound.samples.size() % static_cast<std::size_t>(sound.channels) == 0);
  Check(sound.samples.size() * 2 + 44 <= size);
  const std::size_t frames = sound.samples.size() / static_cast<std::size_t>(sound.channels);
  Check(frames <= static_cast<std::size_t>(sound.sampleRate) * kMaxWavSeconds);

  PcmSound again;
  Check(ReadWav(PlainWav(sound), again, error));
  Check(again.sampleRate == sound.sampleRate && again.channels == sound.channels && again.samples == sound.samples);
  return 0;
}
