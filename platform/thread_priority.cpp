/*
 * Lowers the calling thread's priority through Win32 or Linux calls; elsewhere it does nothing.
 */
#include "platform/thread_priority.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace tolvesk {

void LowerCurrentThreadPriority() {
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  const pid_t tid = gettid();
  // A nice value of -1 is valid, so only errno, cleared first, reveals a failed getpriority.
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, tid);
  // Relative to the current value: nice 0 becomes 1, and a second call makes it 2.
  if (current != -1 || errno == 0) setpriority(PRIO_PROCESS, tid, current + 1);
#endif
}

}  // namespace tolvesk
