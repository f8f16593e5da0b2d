// Which web pages may feed the relay over WebSocket. Any page in the user's
// browser can open ws://127.0.0.1:8888, and whatever reaches the relay is
// read aloud, so a handshake that names its page (the Origin header, which
// browsers set and pages cannot forge) is taken only from the FC2ライブ
// site, from Tolvesk's own test page, and from pages the user lists one per
// line in a text file beside tolvesk2.cfg. A handshake without Origin comes
// from a program on this machine, not from a page, and is taken as the old
// raw socket always was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace tolvesk {

constexpr char kOriginsFileName[] = "tolvesk-origins.txt";
// The most of the list that is read; a line reaching past it is ignored whole.
constexpr std::size_t kOriginsFileBytes = 64 * 1024;

// The site's own origins: http or https, fc2.com or any name under it (the
// host equal to it or ending in ".fc2.com"), with or without a port.
bool IsSiteOrigin(std::string_view origin);

// True when `origin` appears in the list text: lines compared exactly after
// spaces, tabs and carriage returns are trimmed from both ends; blank lines
// and lines beginning with '#' are skipped; a UTF-8 byte-order mark at the
// start is ignored.
bool IsListedOrigin(std::string_view origin, std::string_view listText);

class OriginGuard {
 public:
  // `ownPort` is the listener's port; `listPath` the user's list, read at
  // each handshake that needs it, so an edit counts from the next connection.
  // An empty path means no list.
  OriginGuard(std::uint16_t ownPort, std::filesystem::path listPath) : ownPort_(ownPort), listPath_(std::move(listPath)) {}

  // The site, http://127.0.0.1:<port> and http://localhost:<port> (the test
  // page Tolvesk serves), or a listed origin. "null" only when listed.
  bool Allows(std::string_view origin) const;

 private:
  std::uint16_t ownPort_;
  std::filesystem::path listPath_;
};

}  // namespace tolvesk
