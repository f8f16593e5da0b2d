// Calls onto the user-interface thread. The caller puts its call into a
// queue of our own, under our own mutex, and posts an empty message to a
// message-only window of that thread; the window's procedure takes the
// calls out of the queue and runs them. A posted window message reaches the
// window from every message loop of the thread, also the ones inside
// message boxes and the choosers, where thread messages would be lost; and
// nothing waits inside the window system, so Close always releases a
// caller that waits.
#include <memory>

#include "platform/records.h"
#include "platform/ui_call.h"
#include "platform/ui_call_queue.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {
namespace {

constexpr UINT kRunCallsMessage = WM_APP + 0x10;
constexpr wchar_t kWindowClass[] = L"TolveskUiCall";

// The user-interface thread is the process's first thread: the one that
// runs the static initialisation, the entry and every window.
const DWORD kUiThreadId = ::GetCurrentThreadId();

}  // namespace

struct UiCallData : UiCallRecord {
  HWND window = nullptr;  // the message-only window, posted to only while the queue is open
};

namespace {

LRESULT CALLBACK CallWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunCallsMessage) {
    // The message carries nothing: the calls come from the queue.
    if (auto* data = reinterpret_cast<UiCallData*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) data->queue.RunQueued();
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

bool UiCall::WakeUiThread() {
  // A full thread queue refuses the message: the call cannot reach the window.
  return data_->window != nullptr && ::PostMessageW(data_->window, kRunCallsMessage, 0, 0) != 0;
}

UiCallRecord& RecordOf(UiCallData& data) { return data; }

}  // namespace tolvesk
