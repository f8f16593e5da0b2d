// Holds the platform's socket library open for one test, as the program's
// start-up does for the process; without it Winsock refuses every socket.
// A no-op where the platform needs no start-up.
#pragma once

#include "platform/socket.h"

namespace tolvesk {

class ScopedSocketLibrary {
 public:
  ScopedSocketLibrary() { SocketLibraryStartup(2, 2); }
  ~ScopedSocketLibrary() { SocketLibraryCleanup(); }
  ScopedSocketLibrary(const ScopedSocketLibrary&) = delete;
  ScopedSocketLibrary& operator=(const ScopedSocketLibrary&) = delete;
};

}  // namespace tolvesk
