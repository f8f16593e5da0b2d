/*
 * Frames a text as one request to the speech server, sends it over TCP and records whether it went
 * out whole. Say joins prefix and text and hands them to SendSpeech, which has BuildSpeechRequest
 * fill a SpeechRequest and then sends its header and its text in turn. The text is measured first,
 * because the header carries its byte count.
 */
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

// Counting stops at the first zero unit: "AB" gives 2 x 2 + 2 = 6, and whatever follows an
// embedded zero is neither counted nor sent.
std::uint32_t SpeechTextBytes(const std::u16string& text) {
  return static_cast<std::uint32_t>(2 * std::char_traits<char16_t>::length(text.c_str()) + 2);
}

bool BuildSpeechRequest(const std::u16string& text, SpeechRequest& request) {
  if (text.empty() || text[0] == 0) return false;
  request.textBytes = SpeechTextBytes(text);
  BuildSpeechHeader(request.textBytes, request.header);
  if constexpr (std::endian::native == std::endian::little) {
    // The string's own buffer is already UTF-16LE and ends in a zero unit.
    request.converted.clear();
    request.text = text.c_str();
  } else {
    request.converted.resize(request.textBytes);
    // textBytes / 2 is one more than the text's length, so the last pass copies the zero unit that
    // c_str() guarantees.
    for (std::uint32_t i = 0; i < request.textBytes / 2; ++i) {
      const char16_t c = text.c_str()[i];
      request.converted[2 * i] = static_cast<std::uint8_t>(c & 0xFF);
      request.converted[2 * i + 1] = static_cast<std::uint8_t>(c >> 8);
    }
    request.text = request.converted.data();
  }
  return true;
}

void SpeechClient::SendSpeech(const std::u16string& text) {
  SpeechRequest request;
  if (!BuildSpeechRequest(text, request)) return;

  SocketLibraryStartup(1, 1);
  bool ok = false;
  {
    // The inner block makes sure the socket is destroyed before SocketLibraryCleanup runs.
    Socket s = Socket::CreateTcp();
    if (s.Valid() && s.ConnectWithin(address_.c_str(), port_, kSpeechConnectTimeoutMs)) {
      const long sentHeader = s.Send(request.header, sizeof request.header);
      const long sentText = s.Send(request.text, request.textBytes);
      // A partial send counts as a failure, just like a failed one.
      ok = sentHeader == static_cast<long>(kSpeechHeaderBytes) && sentText == static_cast<long>(request.textBytes);
    }
  }  // closed here, right after the second send
  speechOnline.store(ok);
  SocketLibraryCleanup();
}

void SpeechClient::Say(Utterance utterance) {
  if (utterance.prefix.empty()) {
    SendSpeech(utterance.text);
    return;
  }
  std::u16string text;
  text.reserve(utterance.prefix.size() + utterance.text.size());
  text.append(utterance.prefix).append(utterance.text);
  SendSpeech(text);
}

}  // namespace tolvesk
