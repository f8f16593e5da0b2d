// Calls onto the user-interface thread. The caller puts its call into our
// own queue and posts an empty event to an object that lives on that
// thread; the event's handler takes the calls out of the queue and runs
// them. Nothing a call carries passes through Qt's event.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <memory>

#include "platform/records.h"
#include "platform/ui_call.h"
#include "platform/ui_call_queue.h"

namespace tolvesk {
namespace {

const QEvent::Type kRunCallsEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

struct UiCallData : UiCallRecord {
};

// The posted events' receiver. It touches neither the event nor anything the
// event carries: the calls come from the queue. Destroying it drops the
// events still posted to it.
struct UiCallContext {
  class Receiver : public QObject {
   public:
    explicit Receiver(UiCallData& data) : data_(data) {}

   protected:
    void customEvent(QEvent*) override { data_.queue.RunQueued(); }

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

bool UiCall::WakeUiThread() {
  QCoreApplication::postEvent(&context_->object, new QEvent(kRunCallsEvent));
  return true;
}

UiCallRecord& RecordOf(UiCallData& data) { return data; }

}  // namespace tolvesk
