/*
 * Splits the text of a web address into its parts, or gives nothing as soon as a check fails. The
 * characters of the whole text are checked first, then the scheme, then host and port, and last
 * the path and query, with no escapes decoded. The default port depends on the scheme, so the
 * scheme has to be known before the port is filled in.
 */
#include "network/url.h"

#include "platform/text.h"

namespace tolvesk {
namespace {

// "@" is not among these, which is how an address with a user part ends up refused.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

bool IsIpv6Character(char c) {
  return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' || c == '.';
}

std::uint16_t DefaultPort(const std::string& scheme) {
  return scheme == "https" || scheme == "wss" ? 443 : 80;
}

}  // namespace

std::string WebAddress::Authority() const {
  std::string out = ipv6 ? "[" + host + "]" : host;
  if (port != DefaultPort(scheme)) out += ":" + std::to_string(port);
  return out;
}

std::optional<WebAddress> ParseWebAddress(std::string_view url) {
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    // Line breaks go here too, so the path can later stand in a request line as it is.
    if (c <= 0x20 || c >= 0x7F || c == '\\') return std::nullopt;
  }
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  WebAddress out;
  for (const char c : url.substr(0, schemeEnd)) out.scheme.push_back(AsciiLower(c));
  if (out.scheme != "http" && out.scheme != "https" && out.scheme != "ws" && out.scheme != "wss") return std::nullopt;

  const std::size_t authorityStart = schemeEnd + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  const std::string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.empty()) return std::nullopt;
  std::string_view host = authority;
  std::string_view port;
  bool portGiven = false;
  if (authority.front() == '[') {
    const std::size_t close = authority.find(']');
    // "[]" has its bracket at 1 and is refused; "[::1]" has it at 4, which leaves "::1".
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    host = authority.substr(1, close - 1);
    for (const char c : host) {
      if (!IsIpv6Character(c)) return std::nullopt;
    }
    out.ipv6 = true;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return std::nullopt;
      port = authority.substr(close + 2);
      portGiven = true;
    }
  } else {
    if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
      portGiven = true;
    }
    if (host.empty()) return std::nullopt;
    for (const char c : host) {
      if (!IsNameCharacter(c)) return std::nullopt;
    }
  }
  out.host = std::string(host);
  out.port = DefaultPort(out.scheme);
  if (portGiven) {
    // Five digits at most keep the sum small: 65535 passes, 65536 fails below.
    if (port.empty() || port.size() > 5) return std::nullopt;
    unsigned long value = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(value);
    out.portWritten = true;
  }

  std::string_view rest = url.substr(authorityEnd);
  out.hasPath = !rest.empty();
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  out.pathAndQuery = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  return out;
}

}  // namespace tolvesk
