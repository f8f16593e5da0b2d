/*
 * Checks ReadWav against WAV files put together in memory. The chunk helpers each return the bytes
 * of one chunk, the tests join these in the order they want, and Riff wraps them in the outer
 * header. The delta arguments change a size or rate field without touching the bytes it describes,
 * which is how a header is made to lie. A good file must give its rate, channels and samples, and
 * a refused one an error text and no samples.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "speech/wav_reader.h"

namespace tolvesk {
namespace {

// Low byte first, as WAV stores numbers; bits above the lowest 16 are dropped.
void Put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first: 48000 is 0xBB80 and becomes 80 BB 00 00.
void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// The defaults describe a good file. The tests fill the fields by position, as in {1, 2, 44100}
// for tag, channels and rate, so a change of their order would silently change the cases.
struct Format {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 24000;
  std::uint16_t bits = 16;
  // Added to the right value: with {1, 1, 24000, 16, 2} the block align is written as 4 where 2
  // would be true.
  int blockAlignDelta = 0;
  int byteRateDelta = 0;
};

std::string FmtChunk(const Format& f) {
  std::string c = "fmt ";
  Put32(c, 16);
  Put16(c, f.tag);
  Put16(c, f.channels);
  Put32(c, f.rate);
  // Bytes in one frame over all channels: 2 channels of 16 bits give 4, one channel of 24 bits
  // gives 3.
  const std::uint32_t align = static_cast<std::uint32_t>(f.channels * f.bits / 8 + f.blockAlignDelta);
  Put32(c, f.rate * (f.channels * f.bits / 8) + static_cast<std::uint32_t>(f.byteRateDelta));
  Put16(c, align);
  Put16(c, f.bits);
  return c;
}

// WAVE_FORMAT_EXTENSIBLE with the PCM subformat (or another one's first bytes).
std::string ExtensibleFmtChunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t subFormat) {
  std::string c = "fmt ";
  // The 16 bytes of the plain format, 2 for the size of the extension and 22 for the extension.
  Put32(c, 40);
  Put16(c, 0xFFFE);
  Put16(c, channels);
  Put32(c, rate);
  Put32(c, rate * channels * 2);
  Put16(c, static_cast<std::uint16_t>(channels * 2));
  Put16(c, 16);
  // The extension's size: 2 bytes of valid bits, 4 of channel mask and 16 of subformat.
  Put16(c, 22);
  Put16(c, 16);
  // The channel mask: front left and front right for two channels, front centre otherwise.
  Put32(c, channels == 2 ? 3 : 4);
  Put16(c, subFormat);
  // The length is given because the bytes contain zeros, at the first of which a plain C string
  // would end.
  c += std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return c;
}

// Eight samples with a sizeDelta of -2 claim 14 bytes while 16 follow.
std::string DataChunk(const std::vector<std::int16_t>& samples, int sizeDelta = 0) {
  std::string c = "data";
  // A negative delta wraps around as an unsigned number, and so does the sum, which brings it back
  // to the wanted size.
  Put32(c, static_cast<std::uint32_t>(samples.size() * 2 + static_cast<std::size_t>(sizeDelta)));
  for (std::int16_t s : samples) Put16(c, static_cast<std::uint16_t>(s));
  return c;
}

// The size counts "WAVE" and the chunks but not the 8 bytes before them: 52 for a plain format
// chunk with the eight samples, in a file of 60 bytes.
std::string Riff(const std::string& chunks, int sizeDelta = 0) {
  std::string out = "RIFF";
  Put32(out, static_cast<std::uint32_t>(4 + chunks.size() + static_cast<std::size_t>(sizeDelta)));
  return out + "WAVE" + chunks;
}

// Holds both ends of the 16-bit range and both signs, so a wrong sign or byte order would show.
// The count is even, so the same samples also make four whole stereo frames.
const std::vector<std::int16_t> kSamples = {0, 1000, -1000, 32767, -32768, 7, -7, 12345};

TEST(WavReaderTest, GoodFilesGiveTheirSamples) {
  std::string list = "LIST";
  // The size says 5 without the pad byte. A reader that stepped on by 5 and not 6 would look for
  // the data chunk one byte too early.
  Put32(list, 5);
  list += "INFOx";
  list.push_back('\0');  // the pad byte of an odd-sized chunk
  struct {
    const char* name;
    std::string bytes;
    int rate, channels;
  } const cases[] = {
      {"mono 24 kHz, as the engine answers", Riff(FmtChunk({}) + DataChunk(kSamples)), 24000, 1},
      {"stereo 44.1 kHz", Riff(FmtChunk({1, 2, 44100}) + DataChunk(kSamples)), 44100, 2},
      {"mono 48 kHz, as open_jtalk writes", Riff(FmtChunk({1, 1, 48000}) + DataChunk(kSamples)), 48000, 1},
      {"the lowest and the highest rate", Riff(FmtChunk({1, 1, 8000}) + DataChunk(kSamples)), 8000, 1},
      {"192 kHz", Riff(FmtChunk({1, 1, 192000}) + DataChunk(kSamples)), 192000, 1},
      {"an odd-sized chunk with its pad byte before the data",
       Riff(FmtChunk({}) + list + DataChunk(kSamples)), 24000, 1},
      {"the extensible format with PCM", Riff(ExtensibleFmtChunk(2, 48000, 1) + DataChunk(kSamples)), 48000, 2},
      {"bytes after the RIFF chunk are not read", Riff(FmtChunk({}) + DataChunk(kSamples)) + "junk", 24000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcmSound sound;
    std::string error;
    ASSERT_TRUE(ReadWav(c.bytes, sound, error)) << error;
    EXPECT_EQ(sound.sampleRate, c.rate);
    EXPECT_EQ(sound.channels, c.channels);
    // Stereo samples stay interleaved as in the file, so the same list is expected for one channel
    // and for two.
    EXPECT_EQ(sound.samples, kSamples);
  }
}

TEST(WavReaderTest, BrokenOrLyingHeadersAreRefused) {
  const std::string good = Riff(FmtChunk({}) + DataChunk(kSamples));
  // Takes a good format chunk without its 8-byte header and leaves out the last two of its 16
  // bytes, the bits per sample; the size of 14 is true.
  std::string fmtTooShort = "fmt ";
  Put32(fmtTooShort, 14);
  fmtTooShort += FmtChunk({}).substr(8, 14);
  // Sizes close to the 32-bit limit catch sums that overflow: the data would start at byte 44, and
  // 44 + 0xFFFFFFE0 wraps to 12 in 32 bits, which would seem to lie inside the file.
  std::string huge = "RIFF";
  Put32(huge, 0xFFFFFFF0u);
  huge += "WAVE" + FmtChunk({}) + "data";
  Put32(huge, 0xFFFFFFE0u);
  // Where a case changes the data size and the RIFF size together, the two agree, so that the size
  // itself is what is refused: 14 bytes are no whole number of 4-byte stereo frames, and 15 are no
  // whole number of 2-byte samples.
  struct {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"empty", ""},
      {"not RIFF", "RIFX" + good.substr(4)},
      {"RIFF but not WAVE", good.substr(0, 8) + "AVI " + good.substr(12)},
      {"cut inside the RIFF header", good.substr(0, 10)},
      {"cut inside the format chunk", good.substr(0, 30)},
      {"cut inside the data", good.substr(0, good.size() - 3)},
      {"a RIFF size past the end", Riff(FmtChunk({}) + DataChunk(kSamples), 2)},
      {"a RIFF size of nearly 4 GiB", huge},
      {"a data size past the end", Riff(FmtChunk({}) + DataChunk(kSamples, 2), 0)},
      {"a data size past the RIFF size", Riff(FmtChunk({}) + DataChunk(kSamples, 1000), 0)},
      {"a data size ending inside a frame", Riff(FmtChunk({1, 2, 24000}) + DataChunk(kSamples, -2), -2)},
      {"an odd data size", Riff(FmtChunk({}) + DataChunk(kSamples, -1), -1)},
      {"no samples", Riff(FmtChunk({}) + DataChunk({}))},
      {"data before the format", Riff(DataChunk(kSamples) + FmtChunk({}))},
      {"no format chunk", Riff(DataChunk(kSamples))},
      {"no data chunk", Riff(FmtChunk({}))},
      {"two format chunks", Riff(FmtChunk({}) + FmtChunk({}) + DataChunk(kSamples))},
      {"a format chunk too short", Riff(fmtTooShort + DataChunk(kSamples))},
      {"8-bit PCM", Riff(FmtChunk({1, 1, 24000, 8}) + DataChunk(kSamples))},
      {"24-bit PCM", Riff(FmtChunk({1, 1, 24000, 24}) + DataChunk(kSamples))},
      {"32-bit float", Riff(FmtChunk({3, 1, 24000, 32}) + DataChunk(kSamples))},
      {"A-law", Riff(FmtChunk({6, 1, 8000, 8}) + DataChunk(kSamples))},
      {"the extensible format with float", Riff(ExtensibleFmtChunk(1, 24000, 3) + DataChunk(kSamples))},
      {"three channels", Riff(FmtChunk({1, 3, 24000}) + DataChunk(kSamples))},
      {"no channels", Riff(FmtChunk({1, 0, 24000}) + DataChunk(kSamples))},
      {"a rate of 0", Riff(FmtChunk({1, 1, 0}) + DataChunk(kSamples))},
      {"a rate too low", Riff(FmtChunk({1, 1, 4000}) + DataChunk(kSamples))},
      {"a rate too high", Riff(FmtChunk({1, 1, 384000}) + DataChunk(kSamples))},
      {"a block align that lies", Riff(FmtChunk({1, 1, 24000, 16, 2}) + DataChunk(kSamples))},
      {"a byte rate that lies", Riff(FmtChunk({1, 1, 24000, 16, 0, 100}) + DataChunk(kSamples))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PcmSound sound;
    std::string error;
    EXPECT_FALSE(ReadWav(c.bytes, sound, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(sound.samples.empty());
  }
}

// The limits on bytes and on seconds are separate, and each is passed here while the other is
// kept. One channel means one sample a frame, so rate times seconds is the number of samples.
TEST(WavReaderTest, ASoundPastItsBoundsIsRefused) {
  // Eleven minutes at the lowest rate: within the byte limit, past the time.
  const std::vector<std::int16_t> long_(static_cast<std::size_t>(kMinWavSampleRate) * 660, 1);
  PcmSound sound;
  std::string error;
  EXPECT_FALSE(ReadWav(Riff(FmtChunk({1, 1, kMinWavSampleRate}) + DataChunk(long_)), sound, error));
  std::string tooBig = Riff(FmtChunk({}) + DataChunk(kSamples));
  // Bytes after the RIFF chunk are otherwise ignored, so only the total length, one past the
  // limit, can be the reason here.
  tooBig.resize(kMaxWavBytes + 1);
  EXPECT_FALSE(ReadWav(tooBig, sound, error));
  // Ten minutes exactly is still a sound.
  const std::vector<std::int16_t> ten(static_cast<std::size_t>(kMinWavSampleRate) * kMaxWavSeconds, 1);
  // The limit is inclusive: a sound of exactly kMaxWavSeconds passes.
  EXPECT_TRUE(ReadWav(Riff(FmtChunk({1, 1, kMinWavSampleRate}) + DataChunk(ten)), sound, error)) << error;
}

}  // namespace
}  // namespace tolvesk
