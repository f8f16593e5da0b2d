// Carries a call from any thread out on the user-interface thread, while
// the caller waits (Run) or without waiting (Post). Once closed, calls
// neither run nor wait: the caller gets false at once, so a thread that
// still calls after the window has ended can never hang on it.
#pragma once

#include <functional>
#include <memory>

namespace tolvesk {

struct UiCallData;
struct UiCallContext;

class UiCall {
 public:
  UiCall();   // on the user-interface thread
  ~UiCall();  // closes; on the user-interface thread, once no caller is inside Run
  UiCall(const UiCall&) = delete;
  UiCall& operator=(const UiCall&) = delete;

  // Runs fn on the user-interface thread (directly when already on it) and
  // returns true when it ran; false, without running it, once closed.
  bool Run(const std::function<void()>& fn);
  // From any thread, the user-interface thread too: queues fn to run later
  // from the user-interface thread's event loop, in the order posted, and
  // returns at once, never waiting for that thread nor running fn inside
  // the call. False once closed (or when the window system refuses the
  // wake-up): fn is dropped. Posted calls not run by Close are dropped, and
  // what they hold is let go on the thread that closes.
  bool Post(std::function<void()> fn);
  // From now on calls do nothing; callers waiting now return false. On the
  // user-interface thread, so a call is never cut in the middle.
  void Close();
  bool IsClosed() const;

  static bool OnUiThread();

 private:
  // Has the user-interface thread serve the queued calls soon; false when
  // the window system refuses.
  bool WakeUiThread();

  std::shared_ptr<UiCallData> data_;
  std::unique_ptr<UiCallContext> context_;  // lives and dies on the user-interface thread
};

}  // namespace tolvesk
