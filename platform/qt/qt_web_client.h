// The Qt network host's own settings, beyond what CreateNetworkHost gives.
// The program uses CreateNetworkHost only; the hosts' tests use these to
// trust a test certificate authority and to shorten the request time-out.
#pragma once

#include <memory>
#include <string>

#include "platform/web_client.h"

namespace tolvesk {

struct QtNetworkHostOptions {
  // More certificate authorities (PEM) trusted beside the system's store.
  // For tests only: the program always trusts the system's store alone.
  std::string extraAuthoritiesPem;
  // No request lasts longer than this, whatever it asks (reached = false).
  int requestTimeoutMs = 20000;
};

std::unique_ptr<NetworkHost> CreateQtNetworkHost(const QtNetworkHostOptions& options);

// Whether this Qt can speak TLS at all: its TLS back end is installed and
// found the system's OpenSSL. Without it every https and wss address fails.
bool QtTlsAvailable();

}  // namespace tolvesk
