/*
 * Covers the steps from a channel id to a socket handshake, as functions that keep no state
 * between calls. The form builders encode each caller-given value through FormValue.
 * ReadMemberAnswer turns the first answer into an access verdict, and its version, set only for a
 * live channel, goes into ControlServerForm. ReadControlServerAnswer then checks the url, token
 * and cookie before handing out any of them, and ControlSocketAddress and ControlSocketHeaders
 * build the handshake from those checked values.
 */
#include "channel/grant.h"

#include <optional>

#include "channel/json_read.h"
#include "channel/page_text.h"
#include "network/url.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// Plain range tests do not depend on the locale. Bytes from 0x80 up fail, so each byte of a UTF-8
// character gets its own %XX.
bool IsUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' || c == ')';
}

// What RFC 6265 allows in a cookie's value: no space, quote, comma,
// semicolon, backslash or control character.
bool IsCookieValue(std::string_view v) {
  for (const char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    // CR and LF lie below 0x21, so a value that passes cannot end the Cookie header line. An empty
    // value passes, as the loop never runs.
    if (c < 0x21 || c > 0x7E || c == '"' || c == ',' || c == ';' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string FormValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    // Without the cast, a byte from 0x80 up could be negative where char is signed, and c >> 4
    // would index before kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (IsUnreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      // High half first: a newline, 0x0A, gives indexes 0 and 10 and so %0A.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string MemberApiUrl(const std::string& site) { return site + "/api/memberApi.php"; }
std::string ControlServerUrl(const std::string& site) { return site + "/api/getControlServer.php"; }

std::string MemberApiForm(const std::string& channelId) {
  return "channel=1&profile=1&user=1&streamid=" + FormValue(channelId);
}

std::string ControlServerForm(const std::string& channelId, const std::string& channelVersion) {
  // The literal parts are already in form syntax; only the values are encoded. The client_version
  // goes out as 2.1.0%0A+%5B1%5D.
  return "channel_id=" + FormValue(channelId) + "&mode=play&orz=&channel_version=" + FormValue(channelVersion) +
         "&client_version=" + FormValue("2.1.0\n [1]") + "&client_type=pc&client_app=browser_hls&ipv6=";
}

std::vector<HttpField> GrantHeaders() {
  return {
      {"Origin", kFc2Origin},
      {"Referer", std::string(kFc2Origin) + "/"},
      {"X-Requested-With", "XMLHttpRequest"},
      {"Accept", "application/json, text/javascript, */*; q=0.01"},
      {"User-Agent", kBrowserUserAgent},
  };
}

MemberAnswer ReadMemberAnswer(std::string_view body) {
  // Starts as kBadAnswer, so the early returns below need not set it.
  MemberAnswer answer;
  const Json root = ParseJson(body);
  if (!root.is_object()) return answer;
  // A missing status is an empty optional, which is unequal to 1 and fails here too. The string
  // "1" passes, as JsonInteger reads digits.
  if (JsonInteger(JsonMember(&root, "status")) != 1) return answer;
  // JsonMember hands null through, so a missing data object shows up as null in both parts below.
  // The pointers point into root and are valid only while it lives.
  const Json* data = JsonMember(&root, "data");
  const Json* channel = JsonMember(data, "channel_data");
  const Json* profile = JsonMember(data, "profile_data");
  if (channel == nullptr || !channel->is_object() || profile == nullptr || !profile->is_object()) return answer;

  // Read before the access checks, so the title is there for a restricted or offline channel as
  // well.
  if (const std::string* title = JsonString(JsonMember(channel, "title"))) {
    answer.title = Utf16ToUtf8(PageText(*title, kMaxChannelTextUnits));
  }
  // A channel that does not exist still gets status 1, with an empty user id.
  const Json* userId = JsonMember(profile, "userid");
  if (!JsonTruthy(userId)) {
    answer.access = ChannelAccess::kNoSuchChannel;
    return answer;
  }
  // Live needs both: the publishing flag and a version to ask the control
  // server with. A number as version is taken as its digits.
  const Json* version = JsonMember(channel, "version");
  if (const std::string* s = JsonString(version)) {
    answer.version = *s;
  } else if (const auto n = JsonInteger(version); n && version->is_number()) {
    // A fraction is cut off: 7.9 gives "7".
    answer.version = std::to_string(*n);
  }
  if (!JsonTruthy(JsonMember(channel, "is_publish")) || answer.version.empty()) {
    // Not on air, whatever the restriction flags say: the service leaves
    // is_limited set on a channel off the air, and the page counts the
    // flags only for a live one. Checked every 30 s, the broadcast is
    // joined soon after it starts.
    answer.version.clear();
    answer.access = ChannelAccess::kNotLive;
    return answer;
  }
  // The first flag set decides: a channel with both login_only and fee is reported as kLoginOnly.
  if (JsonTruthy(JsonMember(channel, "login_only"))) {
    answer.access = ChannelAccess::kLoginOnly;
  } else if (JsonTruthy(JsonMember(channel, "fee"))) {
    answer.access = ChannelAccess::kPaid;
  } else if (JsonTruthy(JsonMember(channel, "ticketid")) || JsonTruthy(JsonMember(channel, "ticket_only"))) {
    answer.access = ChannelAccess::kTicket;
  } else if (JsonTruthy(JsonMember(channel, "is_limited"))) {
    answer.access = ChannelAccess::kLimited;
  } else {
    answer.access = ChannelAccess::kLive;
  }
  // Keeps the rule that version is non-empty exactly when access is kLive.
  if (answer.access != ChannelAccess::kLive) answer.version.clear();
  return answer;
}

ControlGrant ReadControlServerAnswer(std::string_view body, bool testSite) {
  ControlGrant grant;
  const Json root = ParseJson(body);
  if (!root.is_object()) {
    grant.error = "getControlServer.php: the answer is no JSON object";
    return grant;
  }
  const auto status = JsonInteger(JsonMember(&root, "status"));
  // Success is 0 here, not 1 as for memberApi.php. An empty optional is unequal to 0, so a status
  // that is no number is reported as "missing", just like an absent one.
  if (status != 0) {
    grant.error = "getControlServer.php: status " + (status ? std::to_string(*status) : std::string("missing"));
    return grant;
  }
  const std::string* url = JsonString(JsonMember(&root, "url"));
  const std::string* token = JsonString(JsonMember(&root, "control_token"));
  const std::string* orzRaw = JsonString(JsonMember(&root, "orz_raw"));
  if (url == nullptr || !IsControlSocketUrl(*url, testSite)) {
    grant.error = "getControlServer.php: no acceptable socket url";
    return grant;
  }
  if (token == nullptr || token->empty()) {
    grant.error = "getControlServer.php: no control_token";
    return grant;
  }
  // An absent orz_raw is accepted, but a malformed one refuses the whole grant instead of just
  // losing the cookie.
  if (orzRaw != nullptr && !IsCookieValue(*orzRaw)) {
    grant.error = "getControlServer.php: orz_raw is no cookie value";
    return grant;
  }
  // Set only after all checks, so a refused grant carries nothing but its error. The strings are
  // copied because the pointers lead into root, which ends with this function.
  grant.ok = true;
  grant.url = *url;
  grant.controlToken = *token;
  if (orzRaw != nullptr) grant.orzRaw = *orzRaw;
  return grant;
}

bool IsControlSocketUrl(std::string_view url, bool testSite) {
  // The reader adds the token as a query: a fragment would swallow it.
  if (url.find('#') != std::string_view::npos) return false;
  const std::optional<WebAddress> address = ParseWebAddress(url);
  if (!address || (address->scheme != "wss" && !(testSite && address->scheme == "ws"))) return false;
  // Returns before the host checks, so a test site may also use an IPv6 address.
  if (testSite) return true;
  if (address->ipv6) return false;
  std::string lower;
  for (const char c : address->host) lower.push_back(AsciiLower(c));
  constexpr std::string_view kDomain = "live.fc2.com";
  if (lower == kDomain) return true;
  // The length test asks for at least one character before the dot and keeps the index below from
  // wrapping. "a.live.fc2.com" (14 > 13) passes; "notlive.fc2.com" has 't' where the dot must be
  // and fails.
  return lower.size() > kDomain.size() + 1 && lower.ends_with(kDomain) &&
         lower[lower.size() - kDomain.size() - 1] == '.' && lower[0] != '.' &&
         lower.find("..") == std::string::npos;
}

std::string ControlSocketAddress(const std::string& url, const std::string& controlToken) {
  // The token is encoded, so a '+' in it travels as %2B and is not read back as a space.
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "control_token=" + FormValue(controlToken);
}

std::vector<HttpField> ControlSocketHeaders(const std::string& orzRaw) {
  std::vector<HttpField> headers{{"Origin", kFc2Origin}};
  // The value is sent unencoded and relies on the IsCookieValue check made in
  // ReadControlServerAnswer.
  if (!orzRaw.empty()) headers.push_back({"Cookie", "l_ortkn=" + orzRaw});
  headers.push_back({"User-Agent", kBrowserUserAgent});
  return headers;
}

}  // namespace tolvesk
