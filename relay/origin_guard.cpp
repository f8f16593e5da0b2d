#include "relay/origin_guard.h"

#include <cstdio>
#include <exception>
#include <string>

#include "platform/replace_file.h"

namespace tolvesk {
namespace {

constexpr std::string_view kSiteDomain = "fc2.com";
// A list is a few lines; no more than this is read, and a line that does
// not fit whole is not read at all (a cut "https://a.example.evil.example"
// must not become "https://a.example").
constexpr std::size_t kListBytesRead = kOriginsFileBytes;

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
  // Opened without blocking and kept only when the opened file is a plain
  // one: a pipe or a device in its place, even one put there after a look at
  // the name, would block the relay for good.
  std::string path;
  try {
    path = listPath_.string();
  } catch (const std::exception&) {
    return false;  // a name the narrow file calls cannot hold: no list
  }
  std::FILE* file = OpenPlainFileForReading(path);
  if (file == nullptr) return false;
  std::string text(kListBytesRead + 1, '\0');
  const std::size_t got = std::fread(text.data(), 1, text.size(), file);
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
  text.resize(got);
  if (text.size() > kListBytesRead) {
    // The line the limit cuts through is left out whole, unless the limit
    // falls right at its end.
    const bool endsAtLimit = text[kListBytesRead] == '\n' || text[kListBytesRead] == '\r';
    text.resize(kListBytesRead);
    if (!endsAtLimit) {
      const std::size_t lastBreak = text.find_last_of('\n');
      text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    }
  }
  return IsListedOrigin(origin, text);
}

}  // namespace tolvesk
