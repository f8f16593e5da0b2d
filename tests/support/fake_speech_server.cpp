#include "tests/support/fake_speech_server.h"

#include <chrono>

namespace tolvesk {
namespace {

constexpr int kBacklog = 4096;                             // a busy server lets requests queue up
constexpr auto kSlowDelay = std::chrono::milliseconds(1);  // before each connection is read
constexpr std::size_t kSlowPiece = 3;                      // bytes per receive while busy

}  // namespace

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
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenListener()) return;
  port_ = listener_.LocalPort();
  thread_ = std::thread([this] { Serve(); });
}

FakeSpeechServer::~FakeSpeechServer() { Stop(); }

bool FakeSpeechServer::ok() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_ && port_ != 0;
}

bool FakeSpeechServer::OpenListener() {
  Socket s = std::move(held_);
  if (!s.Valid()) {
    s = Socket::CreateTcp();
    // Bind reuses the address, so the port is ours again after a close.
    if (s.Valid() && !s.Bind("127.0.0.1", port_)) s.Close();
  }
  if (!s.Valid() || !s.Listen(kBacklog)) {
    failed_ = true;
    return false;
  }
  listener_ = std::move(s);
  listening_ = true;
  return true;
}

void FakeSpeechServer::SetPhase(SpeechPhase phase) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_ || phase == phase_) return;
  const SpeechPhase before = phase_;
  phase_ = phase;
  if (phase == SpeechPhase::kDown) {
    // An empty connection marks the end: the ones queued before it were
    // made while the server ran and are read first.
    lock.unlock();
    { Socket wake = Socket::CreateTcp(); wake.Connect("127.0.0.1", port_); }
    lock.lock();
    cv_.wait(lock, [this] { return !listening_ || stopping_; });
    return;
  }
  if (before == SpeechPhase::kDown && !listening_) {
    OpenListener();
    cv_.notify_all();
  }
}

void FakeSpeechServer::Serve() {
  for (;;) {
    bool slow;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [this] { return listening_ || stopping_; });
      if (!listening_) return;  // stopping while down
      slow = phase_ == SpeechPhase::kSlow;
    }
    Socket client = listener_.Accept();
    std::vector<std::uint8_t> raw;
    if (client.Valid()) {
      if (slow) std::this_thread::sleep_for(kSlowDelay);
      std::uint8_t buf[4096];
      for (;;) {
        const long n = client.Receive(buf, slow ? kSlowPiece : sizeof buf);
        if (n <= 0) break;
        raw.insert(raw.end(), buf, buf + n);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (raw.empty() && (phase_ == SpeechPhase::kDown || stopping_ || !client.Valid())) {
      // The marker of SetPhase or Stop (or a listener that failed): close
      // the port; connections still queued behind the marker are refused.
      if (!client.Valid() && phase_ != SpeechPhase::kDown && !stopping_) failed_ = true;
      listener_.Close();
      listening_ = false;
      if (!stopping_) {
        held_ = Socket::CreateTcp();
        if (!held_.Bind("127.0.0.1", port_)) held_.Close();  // the next listen binds afresh
      }
      cv_.notify_all();
      if (stopping_) return;
    } else {
      // A connection that sent nothing is a request too (a malformed one).
      requests_.push_back(DecodeSpeechRequest(std::move(raw)));
      cv_.notify_all();
    }
  }
}

std::vector<SpeechRequestSeen> FakeSpeechServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t FakeSpeechServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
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
  bool wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    wake = listening_;
    cv_.notify_all();
  }
  if (wake) {
    Socket s = Socket::CreateTcp();
    s.Connect("127.0.0.1", port_);
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace tolvesk
