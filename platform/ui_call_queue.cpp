#include "platform/ui_call_queue.h"

namespace tolvesk {

bool UiCallQueue::CallAndWait(const std::function<void()>& fn, const std::function<bool()>& wake) {
  auto call = std::make_shared<PendingCall>();
  call->fn = &fn;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  queue_.push_back(call);
  if (!WakeLocked(wake)) {
    // The call cannot reach the user-interface thread.
    queue_.pop_back();
    return false;
  }
  cv_.wait(lock, [&] { return call->state == CallState::Done || (closed_ && call->state == CallState::Queued); });
  return call->state == CallState::Done;
}

bool UiCallQueue::Post(std::function<void()> fn, const std::function<bool()>& wake) {
  auto call = std::make_shared<PendingCall>();
  call->posted = std::move(fn);
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  queue_.push_back(call);
  if (!WakeLocked(wake)) {
    queue_.pop_back();
    lock.unlock();  // what the call holds is let go outside the mutex
    return false;
  }
  return true;
}

bool UiCallQueue::WakeLocked(const std::function<bool()>& wake) {
  if (wakePending_) return true;
  if (!wake()) return false;
  wakePending_ = true;
  return true;
}

void UiCallQueue::RunQueued() {
  {
    // Whatever is queued from now on is either taken by the loop below or
    // sends a wake-up of its own.
    std::lock_guard<std::mutex> lock(mutex_);
    wakePending_ = false;
  }
  for (;;) {
    std::shared_ptr<PendingCall> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
      call->state = CallState::Running;
    }
    if (call->fn == nullptr) {
      // A posted call: nobody waits for it, and what it holds is let go
      // here, on the user-interface thread.
      std::function<void()> posted = std::move(call->posted);
      posted();
      continue;
    }
    (*call->fn)();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call->state = CallState::Done;
    }
    cv_.notify_all();
  }
}

void UiCallQueue::Close() {
  std::deque<std::shared_ptr<PendingCall>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
  }
  cv_.notify_all();
  // The posted calls not run are let go here, outside the mutex: what they
  // hold may post or call again, and is refused.
  dropped.clear();
}

bool UiCallQueue::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace tolvesk
