// Builds the speech request for arbitrary UTF-16 text (the input's bytes in
// pairs, low byte first) with the builder SendSpeech sends from, puts the two
// sends together as the server receives them, and decodes them the way the
// speech server reads a request: eleven fixed bytes 01 00 FF FF FF FF FF FF
// 00 00 01, a 32-bit little-endian L, then L bytes of UTF-16LE ending in one
// zero unit. The decoded text must be the input up to its first zero unit,
// with L = 2 x its units + 2; an input whose first unit is zero (or no unit at
// all) must give no request.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "speech/speech_client.h"

namespace tolvesk {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The server's side: the text of one request, or nothing when the bytes are
// not exactly one well-formed request.
bool DecodeRequest(const std::vector<std::uint8_t>& wire, std::u16string& text) {
  static constexpr std::uint8_t kFixed[11] = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01};
  if (wire.size() < 15) return false;
  for (int i = 0; i < 11; ++i) {
    if (wire[i] != kFixed[i]) return false;
  }
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(wire[11 + i]) << (8 * i);
  if (wire.size() - 15 != length || length < 2 || length % 2 != 0) return false;
  text.clear();
  const std::size_t units = length / 2;
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t c = static_cast<char16_t>(wire[15 + 2 * i] | (wire[15 + 2 * i + 1] << 8));
    const bool last = i + 1 == units;
    if ((c == 0) != last) return false;  // one zero unit, at the end only
    if (!last) text.push_back(c);
  }
  return true;
}

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  std::u16string text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));

  SpeechRequest request;
  const bool built = BuildSpeechRequest(text, request);
  const std::u16string spoken = text.substr(0, text.find(u'\0'));
  Check(built == !spoken.empty());
  if (!built) return 0;

  // Nothing else than the caller's string goes out where no conversion is needed.
  if constexpr (std::endian::native == std::endian::little) {
    Check(request.text == static_cast<const void*>(text.c_str()));
  }
  std::vector<std::uint8_t> wire(request.header, request.header + kSpeechHeaderBytes);
  const auto* bytes = static_cast<const std::uint8_t*>(request.text);
  wire.insert(wire.end(), bytes, bytes + request.textBytes);

  std::u16string decoded;
  Check(DecodeRequest(wire, decoded));
  Check(decoded == spoken);
  Check(request.textBytes == 2 * spoken.size() + 2);
  Check(SpeechTextBytes(text) == request.textBytes);
  return 0;
}
