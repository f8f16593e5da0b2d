// The client of the speech server: one TCP connection per text, a fixed
// 15-byte header, the text in UTF-16LE with its zero unit, then close.
// Nothing is read back, queued or retried.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "speech/speech_output.h"

namespace tolvesk {

constexpr std::size_t kSpeechHeaderBytes = 15;
constexpr std::uint16_t kSpeechPort = 50001;
// A speech server on this machine that is alive takes a connection within a
// millisecond; one that has stopped accepting (its backlog full) would hold
// each request for minutes, the window with it. After this long the server
// counts as not reached.
constexpr int kSpeechConnectTimeoutMs = 1000;

// 01 00 FF FF FF FF FF FF 00 00 01, then textBytes little-endian.
void BuildSpeechHeader(std::uint32_t textBytes, std::uint8_t out[kSpeechHeaderBytes]);

// L for a text: 2 x (code units before the first zero unit) + 2.
std::uint32_t SpeechTextBytes(const std::u16string& text);

// The two sends of one request: the header, then L text bytes in UTF-16LE
// ending in the zero unit. On a little-endian machine the text bytes are the
// caller's string itself, so the string must outlive the request; elsewhere
// they are a converted copy held here.
struct SpeechRequest {
  std::uint8_t header[kSpeechHeaderBytes] = {};
  const void* text = nullptr;
  std::uint32_t textBytes = 0;
  std::vector<std::uint8_t> converted;
};

// False for an empty text (first unit zero): no request at all.
bool BuildSpeechRequest(const std::u16string& text, SpeechRequest& request);

// The output to the speech server: each utterance is one request of its
// prefix followed directly by its text, made at once on the calling thread.
class SpeechClient : public SpeechOutput {
 public:
  explicit SpeechClient(std::string address = "127.0.0.1", std::uint16_t port = kSpeechPort)
      : address_(std::move(address)), port_(port) {}

  // Blocks until the connection is closed again; a server that does not
  // take the connection within kSpeechConnectTimeoutMs counts as not
  // reached. An empty text makes no connection and leaves speechOnline as
  // it was.
  void SendSpeech(const std::u16string& text);
  // The same request, from its own copy of the text.
  void Speak(std::u16string text) { SendSpeech(text); }

  // Sends the prefix followed directly by the text, as one request.
  void Say(Utterance utterance) override;

  bool Online() const override { return speechOnline.load(); }

  // Whether the latest attempted request went through: connected, and the
  // header and the text both sent in full. When two overlap, the last wins.
  std::atomic<bool> speechOnline{false};

 private:
  std::string address_;
  std::uint16_t port_;
};

}  // namespace tolvesk
