// The channel as the user types it into the settings: a channel page's
// address or the bare number.
#include <array>
#include <string_view>

#include "channel/channel_reader.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// The site's language parts of a page address.
constexpr std::array<std::u16string_view, 13> kLanguages{
    u"en", u"es", u"de", u"fr", u"id", u"ja", u"ko", u"pt", u"ru", u"th", u"tw", u"vi", u"zh"};

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000; }

// Consumes `prefix` (ASCII, lower case) at the start of `s`, ignoring the
// letter case as browsers do in the scheme and host.
bool EatNoCase(std::u16string_view& s, std::u16string_view prefix) {
  if (!StartsWithIgnoringAsciiCase(s, prefix)) return false;
  s.remove_prefix(prefix.size());
  return true;
}

// A channel id: ^[1-9][0-9]{0,11}$.
bool IsChannelId(std::u16string_view s) {
  if (s.empty() || s.size() > 12 || s[0] < u'1' || s[0] > u'9') return false;
  for (const char16_t c : s) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

std::string Ascii(std::u16string_view digits) { return std::string(digits.begin(), digits.end()); }

}  // namespace

std::string ParseChannelText(const std::u16string& text) {
  std::u16string_view s = text;
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  if (IsChannelId(s)) return Ascii(s);
  // A number typed with the input method on is in full-width digits: the
  // same number to the user, so it is taken as one.
  std::u16string narrow(s);
  for (char16_t& c : narrow) {
    if (c >= 0xFF10 && c <= 0xFF19) c = static_cast<char16_t>(u'0' + (c - 0xFF10));
  }
  if (narrow != s && IsChannelId(narrow)) return Ascii(narrow);

  if (!EatNoCase(s, u"https://") && !EatNoCase(s, u"http://")) return {};
  EatNoCase(s, u"www.");
  if (!EatNoCase(s, u"live.fc2.com/")) return {};
  // An optional language part, then the id, then the end or anything after
  // a '/', '?' or '#' (the page's own trailing parts).
  for (const std::u16string_view lang : kLanguages) {
    if (s.size() > lang.size() && s.substr(0, lang.size()) == lang && s[lang.size()] == u'/') {
      s.remove_prefix(lang.size() + 1);
      break;
    }
  }
  const std::size_t end = s.find_first_of(u"/?#");
  const std::u16string_view id = s.substr(0, end);
  return IsChannelId(id) ? Ascii(id) : std::string();
}

}  // namespace tolvesk
