#include "relay/origin_guard.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace tolvesk {
namespace {

constexpr std::string_view kSiteDomain = "fc2.com";
constexpr std::size_t kListBytesRead = 64 * 1024;  // a list is a few lines; no more is read

std::string_view Trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool IsHostChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

}  // namespace

bool IsSiteOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else {
    return false;
  }
  std::string_view host = rest;
  if (const std::size_t colon = rest.find(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    const std::string_view port = rest.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (const char c : port) {
      if (c < '0' || c > '9') return false;
    }
  }
  // Browsers write the host in lower case; anything else (a path, user
  // information, an upper-case letter) is not an origin of the site.
  for (const char c : host) {
    if (!IsHostChar(c)) return false;
  }
  if (host.find("..") != std::string_view::npos || host.starts_with('.')) return false;
  if (host == kSiteDomain) return true;
  return host.size() > kSiteDomain.size() + 1 && host.ends_with(kSiteDomain) &&
         host[host.size() - kSiteDomain.size() - 1] == '.';
}

bool IsListedOrigin(std::string_view origin, std::string_view listText) {
  if (listText.starts_with("\xEF\xBB\xBF")) listText.remove_prefix(3);
  const std::string_view wanted = Trim(origin);
  if (wanted.empty()) return false;
  while (!listText.empty()) {
    const std::size_t end = listText.find('\n');
    const std::string_view line = Trim(listText.substr(0, end));
    listText = end == std::string_view::npos ? std::string_view() : listText.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line == wanted) return true;
  }
  return false;
}

bool OriginGuard::Allows(std::string_view origin) const {
  if (IsSiteOrigin(origin)) return true;
  const std::string port = std::to_string(ownPort_);
  if (origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port) return true;
  if (listPath_.empty()) return false;
  // Only a regular file is read: a pipe or a device in its place would block
  // the relay.
  std::error_code error;
  if (!std::filesystem::is_regular_file(listPath_, error)) return false;
  std::ifstream file(listPath_, std::ios::binary);
  if (!file) return false;
  std::string text(kListBytesRead, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  return IsListedOrigin(origin, text);
}

}  // namespace tolvesk
