// Calls onto the user-interface thread. The caller puts its call into a
// queue of our own, under our own mutex, and posts an empty message to a
// message-only window of that thread; the window's procedure takes the
// calls out of the queue and runs them. A posted window message reaches the
// window from every message loop of the thread, also the ones inside
// message boxes and the choosers, where thread messages would be lost; and
// nothing waits inside the window system, so Close always releases a
// caller that waits.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ui_call.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {
namespace {

enum class CallState { Queued, Running, Done };

struct PendingCall {
  const std::function<void()>* fn = nullptr;
  CallState state = CallState::Queued;
};

constexpr UINT kRunCallsMessage = WM_APP + 0x10;
constexpr wchar_t kWindowClass[] = L"TolveskUiCall";

// The user-interface thread is the process's first thread: the one that
// runs the static initialisation, the entry and every window.
const DWORD kUiThreadId = ::GetCurrentThreadId();

}  // namespace

struct UiCallData {
  std::mutex mutex;
  std::condition_variable cv;
  bool closed = false;
  HWND window = nullptr;  // posted to under the mutex, so never after Close
  std::deque<std::shared_ptr<PendingCall>> queue;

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

namespace {

LRESULT CALLBACK CallWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunCallsMessage) {
    // The message carries nothing: the calls come from the queue.
    if (auto* data = reinterpret_cast<UiCallData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) data->RunQueued();
    return 0;
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

void RegisterCallWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &CallWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

// The message-only window; destroying it drops the messages still posted
// to it.
struct UiCallContext {
  explicit UiCallContext(UiCallData& data) {
    RegisterCallWindowClass();
    window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
    if (window != nullptr) ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&data));
  }
  ~UiCallContext() {
    if (window != nullptr) {
      ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      ::DestroyWindow(window);
    }
  }
  UiCallContext(const UiCallContext&) = delete;
  UiCallContext& operator=(const UiCallContext&) = delete;
  HWND window = nullptr;
};

UiCall::UiCall() : data_(std::make_shared<UiCallData>()), context_(std::make_unique<UiCallContext>(*data_)) {
  data_->window = context_->window;
}

UiCall::~UiCall() { Close(); }

bool UiCall::OnUiThread() { return ::GetCurrentThreadId() == kUiThreadId; }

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
  std::unique_lock<std::mutex> lock(data.mutex);
  if (data.closed || data.window == nullptr) return false;
  data.queue.push_back(call);
  if (!::PostMessageW(data.window, kRunCallsMessage, 0, 0)) {
    // The thread's queue is full: the call cannot reach the window.
    data.queue.pop_back();
    return false;
  }
  data.cv.wait(lock, [&] {
    return call->state == CallState::Done || (data.closed && call->state == CallState::Queued);
  });
  return call->state == CallState::Done;
}

void UiCall::Close() {
  {
    std::lock_guard<std::mutex> lock(data_->mutex);
    data_->closed = true;
    data_->window = nullptr;
    data_->queue.clear();
  }
  data_->cv.notify_all();
}

bool UiCall::IsClosed() const {
  std::lock_guard<std::mutex> lock(data_->mutex);
  return data_->closed;
}

}  // namespace tolvesk
