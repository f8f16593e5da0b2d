// The carrier of calls, the same on every back end: its queue decides;
// each back end only wakes the user-interface thread.
#include "platform/ui_call.h"

#include <utility>

#include "platform/records.h"

namespace tolvesk {

bool UiCall::Run(const std::function<void()>& fn) {
  if (OnUiThread()) {
    if (IsClosed()) return false;
    fn();
    return true;
  }
  return RecordOf(*data_).queue.CallAndWait(fn, [this] { return WakeUiThread(); });
}

bool UiCall::Post(std::function<void()> fn) {
  return RecordOf(*data_).queue.Post(std::move(fn), [this] { return WakeUiThread(); });
}

void UiCall::Close() { RecordOf(*data_).queue.Close(); }

bool UiCall::IsClosed() const { return RecordOf(*data_).queue.IsClosed(); }

}  // namespace tolvesk
