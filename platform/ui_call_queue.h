// The calls waiting for the user-interface thread, under a mutex of our own.
// Each back end wakes its user-interface thread in its own way (a posted
// event, a posted window message) and runs RunQueued there; everything a
// call carries passes through this queue's mutex, so its hand-over is plain
// to see (and to ThreadSanitizer, which cannot look into the toolkit's locks).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tolvesk {

class UiCallQueue {
 public:
  // From a thread other than the user-interface thread: queues fn, has
  // `wake` tell the user-interface thread (under the queue's mutex, so never
  // once closed; false when the wake-up cannot be sent), and waits until fn
  // has run (true) or was given up by Close (false).
  bool CallAndWait(const std::function<void()>& fn, const std::function<bool()>& wake);
  // From any thread: queues fn to run later on the user-interface thread
  // and returns at once (true), never running it inside this call; false,
  // dropping fn, once closed or when the wake-up cannot be sent.
  bool Post(std::function<void()> fn, const std::function<bool()>& wake);
  // On the user-interface thread: runs every call queued so far.
  void RunQueued();
  // Calls not started are given up and their callers return false; a call
  // running now is waited for by its caller, since it lives in that
  // caller's frame.
  void Close();
  bool IsClosed() const;

 private:
  // Queued: not started, given up at once on Close. Running: on the
  // user-interface thread now.
  enum class CallState { Queued, Running, Done };
  struct PendingCall {
    const std::function<void()>* fn = nullptr;  // a waiting caller's, in its frame
    std::function<void()> posted;               // or a posted call's own
    CallState state = CallState::Queued;
  };

  // Under mutex_: has the user-interface thread serve the queue, unless a
  // wake-up already sent has not been served yet. A burst of posts is one
  // wake-up, so the window system's queue never fills with ours.
  bool WakeLocked(const std::function<bool()>& wake);

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool closed_ = false;
  bool wakePending_ = false;  // a wake-up sent that RunQueued has not yet begun to serve
  std::deque<std::shared_ptr<PendingCall>> queue_;
};

}  // namespace tolvesk
