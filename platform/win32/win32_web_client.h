// The Windows program's network host (WinHTTP), made on the thread that
// will own it: the user-interface thread, or the main thread of a run
// without a window. Its callbacks come from that thread's message loop.
#pragma once

#include <memory>

#include "platform/web_client.h"

namespace tolvesk {

std::unique_ptr<NetworkHost> CreateNetworkHost();

}  // namespace tolvesk
