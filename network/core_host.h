// The network host of the program, on any back end: the NetworkHost the
// reader and the speech engine's client use, over a back end's Transport.
// Here, once for every back end: which addresses and header values are
// sent at all, the Content-Type of a POST, a request's reply cap and its
// one time-out over the whole request, the size of a message, how much
// may wait to be written on a socket, the close codes (an empty close is
// 1005, a connection that ends without one 1006, an unanswered close is
// over after a second), the error texts, and that every callback comes
// from the event loop, never from inside a call of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <memory>

#include "network/transport.h"
#include "platform/web_client.h"

namespace tolvesk {

// The most that may wait to be written on one socket (the caller's texts,
// pongs, close frames): a peer that sends faster than it reads, pings
// above all, would otherwise grow the program's memory without end. Past
// it the connection ends with 1008.
constexpr std::size_t kMaxSocketWaitingBytes = 1024 * 1024;
// After a close frame of ours, how long the peer has to answer it.
constexpr std::int64_t kCloseAnswerMs = 1000;

struct CoreHostOptions {
  // No request lasts longer than this, whatever it asks (tests shorten it).
  int requestTimeoutCapMs = 24 * 3600 * 1000;
};

std::unique_ptr<NetworkHost> CreateCoreNetworkHost(std::unique_ptr<Transport> transport, CoreHostOptions options = {});

// Milliseconds on the steady clock, for the back ends' transports.
std::int64_t SteadyNowMs();

// The code a peer's close frame is answered with: its own, where a frame
// may carry it.
int CloseAnswerCode(int peerCode);

// What a failure says in a reply's error or a close's reason: one text per
// kind for every back end, the back end's own words after it.
std::string NetFailureText(NetFailure why, const std::string& detail);

// Whether a header may go on the wire: a token for a name, a value without
// controls (a line break would start a header of its own, and values such
// as the cookie come from the service's answers).
bool IsSendableHeader(const HttpField& field);
// Whether the header has that name (names are compared without case).
bool IsHeaderNamed(const HttpField& field, std::string_view name);

}  // namespace tolvesk
