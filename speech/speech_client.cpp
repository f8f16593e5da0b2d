#include "speech/speech_client.h"

#include <bit>
#include <vector>

#include "platform/socket.h"

namespace tolvesk {

void BuildSpeechHeader(std::uint32_t textBytes, std::uint8_t out[kSpeechHeaderBytes]) {
  static constexpr std::uint8_t kFixed[11] = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01};
  for (int i = 0; i < 11; ++i) out[i] = kFixed[i];
  for (int i = 0; i < 4; ++i) out[11 + i] = static_cast<std::uint8_t>(textBytes >> (8 * i));
}

std::uint32_t SpeechTextBytes(const std::u16string& text) {
  return static_cast<std::uint32_t>(2 * std::char_traits<char16_t>::length(text.c_str()) + 2);
}

void SpeechClient::SendSpeech(const std::u16string& text) {
  if (text.empty() || text[0] == 0) return;
  const std::uint32_t length = SpeechTextBytes(text);
  std::uint8_t header[kSpeechHeaderBytes];
  BuildSpeechHeader(length, header);

  SocketLibraryStartup(1, 1);
  bool ok = false;
  {
    Socket s = Socket::CreateTcp();
    if (s.Valid() && s.Connect(address_.c_str(), port_)) {
      const long sentHeader = s.Send(header, sizeof header);
      long sentText;
      if constexpr (std::endian::native == std::endian::little) {
        // The string's own buffer is already UTF-16LE and ends in a zero unit.
        sentText = s.Send(text.c_str(), length);
      } else {
        std::vector<std::uint8_t> le(length);
        for (std::uint32_t i = 0; i < length / 2; ++i) {
          const char16_t c = text.c_str()[i];
          le[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
          le[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
        }
        sentText = s.Send(le.data(), length);
      }
      ok = sentHeader == static_cast<long>(kSpeechHeaderBytes) && sentText == static_cast<long>(length);
    }
  }  // closed here, right after the second send
  speechOnline.store(ok);
  SocketLibraryCleanup();
}

}  // namespace tolvesk
