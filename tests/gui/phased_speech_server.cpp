#include "tests/gui/phased_speech_server.h"

#include <chrono>

namespace tolvesk {
namespace {

constexpr int kBacklog = 1024;                          // a busy server lets requests queue up
constexpr auto kSlowDelay = std::chrono::milliseconds(1);  // before each connection is read
constexpr std::size_t kSlowPiece = 3;                   // bytes per receive while busy

}  // namespace

PhasedSpeechServer::PhasedSpeechServer() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!OpenListener()) return;
  port_ = listener_.LocalPort();
  thread_ = std::thread([this] { Serve(); });
}

PhasedSpeechServer::~PhasedSpeechServer() { Stop(); }

bool PhasedSpeechServer::ok() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !failed_ && port_ != 0;
}

bool PhasedSpeechServer::OpenListener() {
  Socket s = Socket::CreateTcp();
  // Bind reuses the address, so the port is ours again after a close.
  if (!s.Valid() || !s.Bind("127.0.0.1", port_) || !s.Listen(kBacklog)) {
    failed_ = true;
    return false;
  }
  listener_ = std::move(s);
  listening_ = true;
  return true;
}

void PhasedSpeechServer::SetPhase(SpeechPhase phase) {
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

void PhasedSpeechServer::Serve() {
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
    if (!raw.empty()) {
      requests_.push_back(DecodeSpeechRequest(std::move(raw)));
    } else if (phase_ == SpeechPhase::kDown || stopping_ || !client.Valid()) {
      // The marker of SetPhase or Stop (or a listener that failed): close
      // the port; connections still queued behind the marker are refused.
      if (!client.Valid() && phase_ != SpeechPhase::kDown && !stopping_) failed_ = true;
      listener_.Close();
      listening_ = false;
      cv_.notify_all();
      if (stopping_) return;
    }
  }
}

std::vector<SpeechRequestSeen> PhasedSpeechServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t PhasedSpeechServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void PhasedSpeechServer::Stop() {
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
