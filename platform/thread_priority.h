// The calling thread's scheduling priority.
#pragma once

namespace tolvesk {

// Lowers the calling thread one step below normal, so that a busy worker
// never slows the user-interface thread down. Best effort: a platform that
// refuses leaves the priority as it is.
void LowerCurrentThreadPriority();

}  // namespace tolvesk
