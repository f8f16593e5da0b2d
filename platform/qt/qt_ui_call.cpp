// Calls onto the user-interface thread. The caller puts its call into a
// queue of our own, under our own mutex, and posts an empty event to an
// object that lives on that thread; the event's handler takes the calls out
// of the queue and runs them. Everything a call carries passes through our
// mutex, not through Qt's event, so its hand-over is plain to see (and to
// ThreadSanitizer, which cannot look into Qt's own locks).
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ui_call.h"

namespace tolvesk {
namespace {

// Queued: not started, given up at once when the door closes. Running: on
// the user-interface thread now; its caller waits for the end even after a
// close, because the call and what it refers to live in the caller's frame.
enum class CallState { Queued, Running, Done };

struct PendingCall {
  const std::function<void()>* fn = nullptr;
  CallState state = CallState::Queued;
};

const QEvent::Type kRunCallsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

struct UiCallData {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
  std::deque<std::shared_ptr<PendingCall>> queue;

  // On the user-interface thread: runs every call queued so far.
  void RunQueued() {
    for (;;) {
      std::shared_ptr<PendingCall> call;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || queue.empty()) return;
        call = std::move(queue.front());
        queue.pop_front();
        call->state = CallState::Running;
      }
      (*call->fn)();
      {
        std::lock_guard<std::mutex> lock(mutex);
        call->state = CallState::Done;
      }
      cv.notify_all();
    }
  }
};

// The posted events' receiver. It touches neither the event nor anything the
// event carries: the calls come from the queue. Destroying it drops the
// events still posted to it.
struct UiCallContext {
  class Receiver : public QObject {
   public:
    explicit Receiver(UiCallData& data) : data_(data) {}

   protected:
    void customEvent(QEvent*) override { data_.RunQueued(); }

   private:
    UiCallData& data_;
  };

  explicit UiCallContext(UiCallData& data) : object(data) {}
  Receiver object;
};

UiCall::UiCall() : data_(std::make_shared<UiCallData>()), context_(std::make_unique<UiCallContext>(*data_)) {}

UiCall::~UiCall() { Close(); }

bool UiCall::OnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

bool UiCall::Run(const std::function<void()>& fn) {
  UiCallData& data = *data_;
  if (OnUiThread()) {
    {
      std::lock_guard<std::mutex> lock(data.mutex);
      if (data.closed) return false;
    }
    fn();
    return true;
  }
  auto call = std::make_shared<PendingCall>();
  call->fn = &fn;
  {
    std::lock_guard<std::mutex> lock(data.mutex);
    if (data.closed) return false;
    data.queue.push_back(call);
  }
  QCoreApplication::postEvent(&context_->object, new QEvent(kRunCallsEvent));
  std::unique_lock<std::mutex> lock(data.mutex);
  data.cv.wait(lock, [&] {
    return call->state == CallState::Done || (data.closed && call->state == CallState::Queued);
  });
  return call->state == CallState::Done;
}

void UiCall::Close() {
  {
    std::lock_guard<std::mutex> lock(data_->mutex);
    data_->closed = true;
    // Calls not started are given up; their callers return false.
    data_->queue.clear();
  }
  data_->cv.notify_all();
}

bool UiCall::IsClosed() const {
  std::lock_guard<std::mutex> lock(data_->mutex);
  return data_->closed;
}

}  // namespace tolvesk
