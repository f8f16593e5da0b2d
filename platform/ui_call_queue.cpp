#include "platform/ui_call_queue.h"

namespace tolvesk {

bool UiCallQueue::CallAndWait(const std::function<void()>& fn, const std::function<bool()>& wake) {
  auto call = std::make_shared<PendingCall>();
  call->fn = &fn;
  std::unique_lock<std::mutex> lock(mutex_);
  if (closed_) return false;
  queue_.push_back(call);
  if (!wake()) {
    // The call cannot reach the user-interface thread.
    queue_.pop_back();
    return false;
  }
  cv_.wait(lock, [&] { return call->state == CallState::Done || (closed_ && call->state == CallState::Queued); });
  return call->state == CallState::Done;
}

void UiCallQueue::RunQueued() {
  for (;;) {
    std::shared_ptr<PendingCall> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_ || queue_.empty()) return;
      call = std::move(queue_.front());
      queue_.pop_front();
      call->state = CallState::Running;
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
  }
  cv_.notify_all();
}

bool UiCallQueue::IsClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace tolvesk
