// Calls onto the user-interface thread: the call is queued to an object that
// lives there, and the caller waits until it has run or the door is closed.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include "platform/ui_call.h"

namespace tolvesk {

struct UiCallData {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
};

// The queued calls' receiver. Destroying it drops the calls still queued.
struct UiCallContext {
  QObject object;
};

UiCall::UiCall() : data_(std::make_shared<UiCallData>()), context_(std::make_unique<UiCallContext>()) {}

UiCall::~UiCall() { Close(); }

bool UiCall::OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool UiCall::Run(const std::function<void()>& fn) {
  std::shared_ptr<UiCallData> data = data_;
  if (OnUiThread()) {
    if (data->closed) return false;
    fn();
    return true;
  }
  // Queued: not started, given up at once when the door closes. Running: on
  // the user-interface thread now; the caller waits for its end even after a
  // close, because fn and what it refers to live in the caller's frame.
  enum class State { Queued, Running, Done };
  auto state = std::make_shared<State>(State::Queued);
  {
    std::lock_guard<std::mutex> lock(data->mutex);
    if (data->closed) return false;
  }
  const std::function<void()>* call = &fn;
  std::weak_ptr<UiCallData> weak = data;
  QMetaObject::invokeMethod(
      &context_->object,
      [weak, state, call] {
        const std::shared_ptr<UiCallData> data = weak.lock();
        if (data == nullptr) return;
        {
          std::lock_guard<std::mutex> lock(data->mutex);
          if (data->closed || *state != State::Queued) return;
          *state = State::Running;
        }
        (*call)();
        std::lock_guard<std::mutex> lock(data->mutex);
        *state = State::Done;
        data->cv.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(data->mutex);
  data->cv.wait(lock, [&] { return *state == State::Done || (data->closed && *state == State::Queued); });
  return *state == State::Done;
}

void UiCall::Close() {
  std::lock_guard<std::mutex> lock(data_->mutex);
  data_->closed = true;
  data_->cv.notify_all();
}

bool UiCall::IsClosed() const {
  std::lock_guard<std::mutex> lock(data_->mutex);
  return data_->closed;
}

}  // namespace tolvesk
