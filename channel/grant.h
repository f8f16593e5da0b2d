// The grant: the two requests the chat page makes before it opens the
// control socket, and what their answers say. memberApi.php tells whether
// the channel exists, whether an anonymous visitor may watch it and whether
// it is live (and its current version); getControlServer.php, asked only
// while it is live, gives the socket's address, a token for one connection
// and the value of the l_ortkn cookie.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/web_client.h"

namespace tolvesk {

// The service's own site; TOLVESK_FC2_SITE replaces it in tests only.
constexpr char kFc2Site[] = "https://live.fc2.com";
// What the page's requests and the socket's handshake name as their origin,
// whichever site the requests go to.
constexpr char kFc2Origin[] = "https://live.fc2.com";
// A current desktop browser, as the page's own requests carry one.
constexpr char kBrowserUserAgent[] =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/142.0.0.0 Safari/537.36";

// One form value as the page's script encodes it (encodeURIComponent, with
// a space as '+'): letters, digits and - _ . ! ~ * ' ( ) stay, every other
// byte becomes %XX.
std::string FormValue(std::string_view value);

std::string MemberApiUrl(const std::string& site);
std::string ControlServerUrl(const std::string& site);
std::string MemberApiForm(const std::string& channelId);
// The version is the one memberApi.php gave; client_version holds a real
// newline, as the page sends it.
std::string ControlServerForm(const std::string& channelId, const std::string& channelVersion);
// The headers of both requests, as the page's XMLHttpRequest sends them.
std::vector<HttpField> GrantHeaders();

enum class ChannelAccess {
  kLive,
  kNotLive,
  kNoSuchChannel,
  kLoginOnly,   // login_only
  kPaid,        // fee
  kTicket,      // ticketid, ticket_only
  kLimited,     // is_limited
  kBadAnswer,   // no JSON, status other than 1, or the parts missing
};

struct MemberAnswer {
  ChannelAccess access = ChannelAccess::kBadAnswer;
  std::string version;  // channel_data.version while live
  std::string title;    // channel_data.title as UTF-8 plain text, for the check report
};

MemberAnswer ReadMemberAnswer(std::string_view body);

struct ControlGrant {
  bool ok = false;
  std::string url;           // checked: see IsControlSocketUrl
  std::string controlToken;  // never empty when ok
  std::string orzRaw;        // may be empty: then no cookie is sent
  std::string error;         // why not ok, in English, for the check report
};

// `testSite`: the requests go to a stand-in (TOLVESK_FC2_SITE), whose
// socket may be plain ws:// on any host.
ControlGrant ReadControlServerAnswer(std::string_view body, bool testSite);

// A socket address the reader will connect to: wss:// (or ws:// for a
// stand-in) with a host of live.fc2.com or under it (any host for a
// stand-in), an optional port, no user part, no fragment, and printable
// ASCII only.
bool IsControlSocketUrl(std::string_view url, bool testSite);

// url + "?control_token=" + the token ("&" when the url has a query already).
std::string ControlSocketAddress(const std::string& url, const std::string& controlToken);
// Origin, Cookie (when orz_raw is given) and User-Agent of the handshake.
std::vector<HttpField> ControlSocketHeaders(const std::string& orzRaw);

}  // namespace tolvesk
