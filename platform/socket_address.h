// The IPv4 address of a dotted address and a port, as both socket layers
// give it to the system. Included only by socket_posix.cpp and
// socket_win.cpp, after their system headers.
#pragma once

#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace tolvesk {

// False when ipv4 is no dotted IPv4 address.
inline bool MakeAddress(const char* ipv4, std::uint16_t port, sockaddr_in& addr) {
  addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return inet_pton(AF_INET, ipv4, &addr.sin_addr) == 1;
}

}  // namespace tolvesk
