/*
 * Decodes a WAV held in memory into 16-bit mono or stereo samples. ReadWav checks the RIFF frame,
 * then walks the chunks: the format chunk sets the channels and rate that the data chunk is
 * measured by, so it has to come first, and other chunks are skipped. The first acceptable data
 * chunk ends the walk. `sound` is written only after the last check, so a failure leaves it as it
 * was.
 */
#include "speech/wav_reader.h"

#include <cstdint>

namespace tolvesk {
namespace {

std::uint32_t Le32(std::string_view b, std::size_t at) {
  // The casts through unsigned char keep a byte of 0x80 or more from being sign-extended over the
  // other bytes.
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

std::uint16_t Le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
// The tail of KSDATAFORMAT_SUBTYPE_PCM after its first two bytes (01 00).
constexpr char kPcmSubFormatTail[] = "\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71";

bool Fail(std::string& error, const char* why) {
  error = why;
  return false;
}

}  // namespace

bool ReadWav(std::string_view bytes, PcmSound& sound, std::string& error) {
  if (bytes.size() > kMaxWavBytes) return Fail(error, "WAV: larger than the most that is read");
  if (bytes.size() < 12 || bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") {
    return Fail(error, "WAV: no RIFF/WAVE header");
  }
  const std::uint64_t riffSize = Le32(bytes, 4);
  // The RIFF size counts from offset 8, so a 144-byte file states 136. The check above for 12
  // bytes keeps the subtraction from wrapping.
  if (riffSize < 4 || riffSize > bytes.size() - 8) return Fail(error, "WAV: the RIFF size runs past the bytes");
  // Bytes after the RIFF chunk are not the sound's.
  const std::string_view riff = bytes.substr(0, static_cast<std::size_t>(8 + riffSize));

  bool haveFormat = false;
  int channels = 0;
  int rate = 0;
  std::size_t at = 12;
  // `at` never exceeds riff.size() here, which keeps this unsigned subtraction from wrapping; a
  // tail of fewer than 8 bytes is ignored.
  while (riff.size() - at >= 8) {
    const std::string_view id = riff.substr(at, 4);
    const std::uint64_t size = Le32(riff, at + 4);
    const std::size_t body = at + 8;
    // Compared with what is left, not added to the offset, so a huge size cannot overflow.
    if (size > riff.size() - body) return Fail(error, "WAV: a chunk runs past the RIFF size");
    const std::string_view chunk = riff.substr(body, static_cast<std::size_t>(size));
    if (id == "fmt ") {
      if (haveFormat) return Fail(error, "WAV: two format chunks");
      if (chunk.size() < 16) return Fail(error, "WAV: format chunk too short");
      std::uint16_t tag = Le16(chunk, 0);
      const std::uint16_t chunkChannels = Le16(chunk, 2);
      const std::uint32_t chunkRate = Le32(chunk, 4);
      const std::uint32_t byteRate = Le32(chunk, 8);
      const std::uint16_t blockAlign = Le16(chunk, 12);
      const std::uint16_t bits = Le16(chunk, 14);
      if (tag == kFormatExtensible) {
        if (chunk.size() < 40 || Le16(chunk, 16) < 22) return Fail(error, "WAV: extensible format chunk too short");
        if (Le16(chunk, 18) != 16) return Fail(error, "WAV: not 16 valid bits a sample");
        // The length is given because the tail contains zero bytes, at which a plain string
        // comparison would stop.
        if (chunk.substr(26, 14) != std::string_view(kPcmSubFormatTail, 14)) {
          return Fail(error, "WAV: extensible format that is not PCM");
        }
        // The sub-format's first two bytes take the tag's place, so the PCM check below serves
        // both forms.
        tag = Le16(chunk, 24);
      }
      if (tag != kFormatPcm) return Fail(error, "WAV: not PCM");
      if (bits != 16) return Fail(error, "WAV: not 16 bits a sample");
      if (chunkChannels != 1 && chunkChannels != 2) return Fail(error, "WAV: neither mono nor stereo");
      if (chunkRate < kMinWavSampleRate || chunkRate > kMaxWavSampleRate) return Fail(error, "WAV: sample rate out of range");
      // Stereo at 44100 must state a block align of 4 and a byte rate of 176400.
      if (blockAlign != chunkChannels * 2 || byteRate != chunkRate * blockAlign) {
        return Fail(error, "WAV: block align or byte rate does not fit the format");
      }
      channels = chunkChannels;
      rate = static_cast<int>(chunkRate);
      haveFormat = true;
    } else if (id == "data") {
      if (!haveFormat) return Fail(error, "WAV: data before the format");
      const std::size_t frameBytes = static_cast<std::size_t>(channels) * 2;
      if (chunk.empty()) return Fail(error, "WAV: no samples");
      // A frame is one sample for each channel: 2 bytes in mono, 4 in stereo.
      if (chunk.size() % frameBytes != 0) return Fail(error, "WAV: data ends inside a frame");
      const std::size_t frames = chunk.size() / frameBytes;
      if (frames > static_cast<std::size_t>(rate) * kMaxWavSeconds) return Fail(error, "WAV: longer than the most that is played");
      sound.sampleRate = rate;
      sound.channels = channels;
      sound.samples.resize(chunk.size() / 2);
      for (std::size_t i = 0; i < sound.samples.size(); ++i) {
        sound.samples[i] = static_cast<std::int16_t>(Le16(chunk, 2 * i));
      }
      return true;
    }
    // Chunks are padded to an even size; a pad byte missing at the very end
    // ends the walk.
    at = body + static_cast<std::size_t>(size) + (size & 1);
    // A 5-byte chunk with its body at 20 moves `at` to 26; if the RIFF chunk ends at 25, without
    // the pad byte, the loop's subtraction would wrap.
    if (at > riff.size()) break;
  }
  return Fail(error, haveFormat ? "WAV: no data chunk" : "WAV: no format chunk");
}

}  // namespace tolvesk
