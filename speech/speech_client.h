// The client of the speech server: one TCP connection per text, a fixed
// 15-byte header, the text in UTF-16LE with its zero unit, then close.
// Nothing is read back, queued or retried.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvesk {

constexpr std::size_t kSpeechHeaderBytes = 15;
constexpr std::uint16_t kSpeechPort = 50001;

// 01 00 FF FF FF FF FF FF 00 00 01, then textBytes little-endian.
void BuildSpeechHeader(std::uint32_t textBytes, std::uint8_t out[kSpeechHeaderBytes]);

// L for a text: 2 x (code units before the first zero unit) + 2.
std::uint32_t SpeechTextBytes(const std::u16string& text);

class SpeechClient {
 public:
  explicit SpeechClient(std::string address = "127.0.0.1", std::uint16_t port = kSpeechPort)
      : address_(std::move(address)), port_(port) {}

  // Blocks until the connection is closed again. An empty text makes no
  // connection and leaves speechOnline as it was.
  void SendSpeech(const std::u16string& text);
  // The same request, from its own copy of the text.
  void Speak(std::u16string text) { SendSpeech(text); }

  bool Online() const { return speechOnline.load(); }

  // Whether the latest attempted request went through: connected, and the
  // header and the text both sent in full. When two overlap, the last wins.
  std::atomic<bool> speechOnline{false};

 private:
  std::string address_;
  std::uint16_t port_;
};

}  // namespace tolvesk
