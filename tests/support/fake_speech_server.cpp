#include "tests/support/fake_speech_server.h"

namespace tolvesk {

SpeechRequestSeen DecodeSpeechRequest(std::vector<std::uint8_t> raw) {
  SpeechRequestSeen seen;
  seen.raw = std::move(raw);
  const auto& b = seen.raw;
  static constexpr std::uint8_t kFixed[11] = {0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x01};
  if (b.size() < 15) return seen;
  for (int i = 0; i < 11; ++i) {
    if (b[i] != kFixed[i]) return seen;
  }
  const std::uint32_t L = b[11] | (b[12] << 8) | (b[13] << 16) | (static_cast<std::uint32_t>(b[14]) << 24);
  if (b.size() != 15 + static_cast<std::size_t>(L) || L < 2 || L % 2 != 0) return seen;
  if (b[15 + L - 2] != 0 || b[15 + L - 1] != 0) return seen;
  for (std::uint32_t i = 0; i + 2 < L; i += 2) {
    seen.text.push_back(static_cast<char16_t>(b[15 + i] | (b[15 + i + 1] << 8)));
  }
  seen.wellFormed = true;
  return seen;
}

FakeSpeechServer::FakeSpeechServer() {
  listener_ = Socket::CreateTcp();
  if (!listener_.Bind("127.0.0.1", 0) || !listener_.Listen(4096)) return;
  port_ = listener_.LocalPort();
  thread_ = std::thread([this] { AcceptLoop(); });
}

FakeSpeechServer::~FakeSpeechServer() { Stop(); }

void FakeSpeechServer::AcceptLoop() {
  for (;;) {
    Socket client = listener_.Accept();
    if (!client.Valid()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return;  // the wake-up connection of Stop
    }
    std::vector<std::uint8_t> raw;
    std::uint8_t buf[4096];
    for (;;) {
      const long n = client.Receive(buf, sizeof buf);
      if (n <= 0) break;
      raw.insert(raw.end(), buf, buf + n);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(DecodeSpeechRequest(std::move(raw)));
    cv_.notify_all();
  }
}

std::vector<SpeechRequestSeen> FakeSpeechServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<std::u16string> FakeSpeechServer::texts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::u16string> out;
  for (const auto& r : requests_) out.push_back(r.text);
  return out;
}

bool FakeSpeechServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void FakeSpeechServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  listener_.ShutdownBoth();
  // Winsock's shutdown does not wake a blocked accept; a connection does.
  if (thread_.joinable()) {
    Socket wake = Socket::CreateTcp();
    wake.Connect("127.0.0.1", port_);
  }
  if (thread_.joinable()) thread_.join();
  listener_.Close();
}

}  // namespace tolvesk
