#include "channel/comment_item.h"

#include <limits>

#include "channel/page_text.h"

namespace tolvesk {
namespace {

constexpr char16_t kAnonymous[] = u"匿名";
// The name the service gives anonymous viewers.
constexpr std::string_view kServiceAnonymousName = "[anonymous]";
constexpr std::size_t kMaxNgIdBytes = 128;

const std::string* NonEmptyString(const Json* v, std::size_t maxBytes) {
  const std::string* s = JsonString(v);
  return s != nullptr && !s->empty() && s->size() <= maxBytes ? s : nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string* value) {
  if (value == nullptr || value->empty()) return false;
  for (const std::string& v : list) {
    if (v == *value) return true;
  }
  return false;
}

std::vector<std::uint16_t> Borders(const std::u16string& keyword) {
  std::vector<std::uint16_t> border(keyword.size(), 0);
  std::size_t k = 0;
  for (std::size_t i = 1; i < keyword.size(); ++i) {
    while (k > 0 && keyword[i] != keyword[k]) k = border[k - 1];
    if (keyword[i] == keyword[k]) ++k;
    border[i] = static_cast<std::uint16_t>(k);
  }
  return border;
}

// Whether `text` contains `keyword`, in steps bounded by twice the text's
// length.
bool ContainsKeyword(std::u16string_view text, const std::u16string& keyword,
                     const std::vector<std::uint16_t>& border) {
  std::size_t k = 0;
  for (const char16_t c : text) {
    while (k > 0 && c != keyword[k]) k = border[k - 1];
    if (c == keyword[k] && ++k == keyword.size()) return true;
  }
  return false;
}

}  // namespace

ChannelNgList ReadNgList(const Json& arguments) {
  ChannelNgList ng;
  const Json* entries = JsonMember(&arguments, "ng_comments");
  if (entries == nullptr || !entries->is_array()) return ng;
  std::size_t taken = 0;
  for (const Json& entry : *entries) {
    if (taken == kMaxNgEntries) break;
    if (!entry.is_object()) continue;
    ++taken;
    if (const std::string* keyword = NonEmptyString(JsonMember(&entry, "ng_keyword"), 4 * kMaxNgKeywordUnits)) {
      std::u16string text = PageText(*keyword, kMaxNgKeywordUnits + 1);
      if (!text.empty() && text.size() <= kMaxNgKeywordUnits) {
        ng.keywordBorders.push_back(Borders(text));
        ng.keywords.push_back(std::move(text));
      }
    }
    if (const std::string* id = NonEmptyString(JsonMember(&entry, "ng_encrypted_user_id"), kMaxNgIdBytes)) {
      ng.userIds.push_back(*id);
    }
    if (const std::string* orz = NonEmptyString(JsonMember(&entry, "ng_orz_token"), kMaxNgIdBytes)) {
      ng.orzTokens.push_back(*orz);
    }
  }
  return ng;
}

std::u16string AnonymousName(std::string_view encryptedUserId) {
  std::u16string name = kAnonymous;
  if (encryptedUserId.empty()) return name;
  // FNV-1a: the same id gives the same tag in every run and on every machine.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : encryptedUserId) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  name += u'-';
  for (int shift = 20; shift >= 0; shift -= 4) name += kHex[(h >> shift) & 0xF];
  return name;
}

ItemVerdict ReadCommentItem(const Json& item, const ChannelNgList& ng, std::int32_t nowSeconds,
                            ChannelComment& out) {
  if (!item.is_object()) return ItemVerdict::kMalformed;
  // Replayed items carry history 1; live ones have no such key (another
  // client's record shows "history":"0" on live ones, which reads as false).
  if (JsonTruthy(JsonMember(&item, "history"))) return ItemVerdict::kHistory;
  const Json* system = JsonMember(&item, "system_comment");
  if (system != nullptr && !system->is_null()) return ItemVerdict::kSystem;
  // The service marks an item its NG list caught with this key (seen: -1);
  // its presence is the mark, whatever its value.
  const Json* ngMark = JsonMember(&item, "ng_comment_keyword");
  if (ngMark != nullptr && !ngMark->is_null()) return ItemVerdict::kNgFlagged;

  const std::string* html = JsonString(JsonMember(&item, "comment"));
  if (html == nullptr) return ItemVerdict::kMalformed;
  const std::string* userName = JsonString(JsonMember(&item, "user_name"));
  const std::string* userId = JsonString(JsonMember(&item, "encrypted_user_id"));
  const bool anonymous = JsonTruthy(JsonMember(&item, "anonymous")) ||
                         (userName != nullptr && *userName == kServiceAnonymousName);
  if (!anonymous && userName == nullptr) return ItemVerdict::kMalformed;

  std::u16string text = PageText(*html, kMaxChannelTextUnits);
  // The streamer's own comments are never caught by the channel's list:
  // the streamer keeps it for the viewers.
  if (!JsonTruthy(JsonMember(&item, "owner"))) {
    if (Contains(ng.userIds, userId) || Contains(ng.orzTokens, JsonString(JsonMember(&item, "orz_token")))) {
      return ItemVerdict::kNgListed;
    }
    for (std::size_t i = 0; i < ng.keywords.size(); ++i) {
      const std::u16string& keyword = ng.keywords[i];
      if (keyword.empty()) continue;
      const bool found = i < ng.keywordBorders.size() && ng.keywordBorders[i].size() == keyword.size()
                             ? ContainsKeyword(text, keyword, ng.keywordBorders[i])
                             : text.find(keyword) != std::u16string::npos;
      if (found) return ItemVerdict::kNgListed;
    }
  }

  out.user = anonymous ? AnonymousName(userId != nullptr ? std::string_view(*userId) : std::string_view())
                       : PageText(*userName, kMaxChannelNameUnits);
  out.text = std::move(text);
  const auto ms = JsonInteger(JsonMember(&item, "timestamp"));
  const std::int64_t seconds = ms ? *ms / 1000 : -1;
  out.time = seconds > 0 && seconds <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(seconds)
                                                                                 : nowSeconds;
  out.firstSinceStart = false;
  return ItemVerdict::kKept;
}

}  // namespace tolvesk
