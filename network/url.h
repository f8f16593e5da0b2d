// The program's one reader of web addresses: the grant requests', the
// control socket's (it comes from the service's answer), the site of
// TOLVESK_FC2_SITE and a speech engine's. Anything odd is refused rather
// than guessed at, so what is checked is what is used: spaces, controls,
// bytes outside ASCII, a backslash, a user part, a bad port, a host with
// characters no host name has.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvesk {

struct WebAddress {
  std::string scheme;         // in lower case: http, https, ws or wss
  std::string host;           // as written; an IPv6 address without its brackets
  bool ipv6 = false;          // the host was written in brackets
  std::uint16_t port = 0;     // the one written, else the scheme's own
  bool portWritten = false;
  std::string pathAndQuery;   // from the first "/" or "?" on ("/" when none), the fragment left out
  bool hasPath = false;       // anything followed the authority (a "/" alone included)
  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // "host" or "host:port" as a Host header carries it (the port only
  // when it is not the scheme's own).
  std::string Authority() const;
};

// http, https, ws and wss addresses; nothing for anything else.
std::optional<WebAddress> ParseWebAddress(std::string_view url);

}  // namespace tolvesk
