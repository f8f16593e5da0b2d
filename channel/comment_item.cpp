#include "channel/comment_item.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "channel/page_text.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

constexpr char16_t kAnonymous[] = u"匿名";
// The name the service gives anonymous viewers.
constexpr std::string_view kServiceAnonymousName = "[anonymous]";
constexpr std::size_t kMaxNgIdBytes = 128;
// An anonymous viewer's tag: four characters of 32 (digits and the lower
// case letters but the wide m and w and the l and o that read as 1 and 0),
// some million tags, so that two of the few hundred anonymous viewers of a
// channel rarely share one, and short enough to show whole beside "匿名" in
// the user column, in a proportional face too.
constexpr char16_t kTagAlphabet[] = u"0123456789abcdefghijknpqrstuvxyz";
constexpr int kTagCharacters = 4;
static_assert(std::size(kTagAlphabet) == 33);

// The bits a keyword carries in the search: `keyword` entries are the only
// ones the streamer's own comments are held against.
constexpr std::uint8_t kPlainKeyword = 1;
constexpr std::uint8_t kOtherKeyword = 2;

const std::string* NonEmptyString(const Json* v, std::size_t maxBytes) {
  const std::string* s = JsonString(v);
  return s != nullptr && !s->empty() && s->size() <= maxBytes ? s : nullptr;
}

// Lower case as the page's toLowerCase gives it for the letters a chat
// has: Latin (ASCII, Latin-1, Latin Extended-A), Greek, Cyrillic and the
// full-width Latin letters.
char16_t Lower(char16_t c) {
  if (c < 0x80) return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) ||
      (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A)) {
    return static_cast<char16_t>(c + 32);
  }
  if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 80);
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    if (c == 0x178) return 0xFF;
    const bool evenUpper = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
    if (evenUpper) return c % 2 == 0 ? static_cast<char16_t>(c + 1) : c;
    return c % 2 == 1 ? static_cast<char16_t>(c + 1) : c;  // 0x139-0x148, 0x179-0x17E
  }
  return c;
}

// Calls `unit` with each unit of `text` as the page compares it: in lower
// case, `&` and `<` escaped again. Stops when `unit` returns true.
template <typename Unit>
bool ForEachComparedUnit(std::u16string_view text, Unit&& unit) {
  for (const char16_t c : text) {
    if (c == u'&') {
      for (const char16_t e : std::u16string_view(u"&amp;")) {
        if (unit(e)) return true;
      }
    } else if (c == u'<') {
      for (const char16_t e : std::u16string_view(u"&lt;")) {
        if (unit(e)) return true;
      }
    } else if (unit(Lower(c))) {
      return true;
    }
  }
  return false;
}

bool IsAccountId(std::string_view id) {
  return id.size() >= 2 && id.size() <= 12 && id[0] == 'a' && id[1] >= '0' && id[1] <= '9';
}

}  // namespace

// --- the keyword automaton

std::int32_t KeywordSearch::Next(std::int32_t state, char16_t unit) const {
  if (state == 0) return fromStart_.empty() ? -1 : fromStart_[unit];
  if (edges_.empty()) return -1;
  const std::uint64_t key = ((static_cast<std::uint64_t>(state) << 16) | unit) + 1;
  for (std::uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> edgeShift_;; i = (i + 1) & edgeMask_) {
    const Edge& e = edges_[i];
    if (e.key == key) return e.to;
    if (e.key == 0) return -1;
  }
}

void KeywordSearch::Link(std::int32_t state, char16_t unit, std::int32_t next) {
  if (state == 0) {
    fromStart_[unit] = next;
    return;
  }
  const std::uint64_t key = ((static_cast<std::uint64_t>(state) << 16) | unit) + 1;
  std::uint64_t i = (key * 0x9E3779B97F4A7C15ull) >> edgeShift_;
  while (edges_[i].key != 0) i = (i + 1) & edgeMask_;
  edges_[i] = Edge{key, next};
}

void KeywordSearch::Build(const std::vector<std::pair<std::u16string, std::uint8_t>>& keywords) {
  fromStart_.clear();
  edges_.clear();
  fail_.assign(1, 0);
  found_.assign(1, 0);
  std::size_t units = 0;
  for (const auto& [keyword, bits] : keywords) units += bits != 0 ? keyword.size() : 0;
  if (units == 0) return;
  // Every state but the first has one way in; the ways on from states
  // past the first go in a table at most half full.
  int bitsOfTable = 4;
  while ((std::size_t{1} << bitsOfTable) < 2 * units) ++bitsOfTable;
  edges_.assign(std::size_t{1} << bitsOfTable, Edge{});
  edgeMask_ = edges_.size() - 1;
  edgeShift_ = 64 - bitsOfTable;
  fromStart_.assign(std::size_t{1} << 16, -1);
  fail_.reserve(units + 1);
  found_.reserve(units + 1);
  // Each state's way in and depth, for the breadth-first pass below.
  std::vector<std::int32_t> parent(1, 0);
  std::vector<char16_t> unitIn(1, 0);
  std::vector<std::int32_t> depth(1, 0);
  for (const auto& [keyword, bits] : keywords) {
    if (bits == 0 || keyword.empty()) continue;
    std::int32_t state = 0;
    for (const char16_t raw : keyword) {
      const char16_t c = Lower(raw);
      std::int32_t next = Next(state, c);
      if (next < 0) {
        next = static_cast<std::int32_t>(fail_.size());
        fail_.push_back(0);
        found_.push_back(0);
        parent.push_back(state);
        unitIn.push_back(c);
        depth.push_back(depth[state] + 1);
        Link(state, c, next);
      }
      state = next;
    }
    found_[state] |= bits;
  }
  // States by depth: a state's suffix link goes to a shallower state, which
  // then has its own already.
  const std::int32_t deepest = *std::max_element(depth.begin(), depth.end());
  std::vector<std::int32_t> firstOfDepth(static_cast<std::size_t>(deepest) + 1, 0);
  for (std::size_t i = 1; i < depth.size(); ++i) ++firstOfDepth[static_cast<std::size_t>(depth[i])];
  std::int32_t at = 0;
  for (std::int32_t& n : firstOfDepth) at += std::exchange(n, at);
  std::vector<std::int32_t> order(fail_.size() - 1);
  for (std::size_t i = 1; i < depth.size(); ++i) {
    order[static_cast<std::size_t>(firstOfDepth[static_cast<std::size_t>(depth[i])]++)] = static_cast<std::int32_t>(i);
  }
  for (const std::int32_t s : order) {
    const std::int32_t p = parent[s];
    std::int32_t f = 0;
    if (p != 0) {
      std::int32_t back = fail_[p];
      for (;;) {
        const std::int32_t next = Next(back, unitIn[s]);
        if (next >= 0) {
          f = next;
          break;
        }
        if (back == 0) break;
        back = fail_[back];
      }
    }
    fail_[s] = f;
    found_[s] |= found_[f];
  }
}

std::uint8_t KeywordSearch::Find(std::u16string_view text, std::uint8_t wanted) const {
  if (empty() || wanted == 0) return 0;
  std::int32_t state = 0;
  std::uint8_t seen = 0;
  ForEachComparedUnit(text, [&](char16_t c) {
    for (;;) {
      const std::int32_t next = Next(state, c);
      if (next >= 0) {
        state = next;
        break;
      }
      if (state == 0) break;
      state = fail_[state];
    }
    seen |= found_[state] & wanted;
    return seen == wanted;
  });
  return seen;
}

// --- senders

std::string PageUserKey(std::string_view id) {
  if (!IsAccountId(id)) return std::string(id);
  if (id.size() == 2) return {};
  const int d = id[1] - '0';
  std::string key = "account";
  for (std::size_t i = 2; i < id.size(); ++i) {
    key += ' ';
    key += std::to_string(static_cast<int>(static_cast<unsigned char>(id[i])) - d + 3 * static_cast<int>(i));
  }
  return key;
}

std::u16string AnonymousName(std::string_view encryptedUserId, std::string_view orzToken) {
  std::u16string name = kAnonymous;
  std::string key = PageUserKey(encryptedUserId);
  if (!key.empty()) {
    key.insert(0, "user ");
  } else if (!orzToken.empty()) {
    key = "orz " + std::string(orzToken);
  } else {
    return name;
  }
  // FNV-1a: the same key gives the same tag in every run and on every machine.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  name += u'-';
  for (int i = 0; i < kTagCharacters; ++i) {
    name += kTagAlphabet[h & 31];
    h >>= 5;
  }
  return name;
}

// --- the NG list

bool ChannelNgList::InUse(Kind kind) const {
  switch (kind) {
    case Kind::kAdminKeyword:
    case Kind::kAdminUser: return adminNg_;
    case Kind::kShareLow: return sharedLevel_ >= 1;
    case Kind::kShareHigh: return sharedLevel_ >= 2;
    default: return true;
  }
}

void ChannelNgList::Apply(const Json& arguments) {
  bool changed = false;
  if (const Json* admin = JsonMember(&arguments, "admin_ng"); admin != nullptr && !admin->is_null()) {
    changed |= std::exchange(adminNg_, JsonTruthy(admin)) != adminNg_;
  }
  if (const auto level = JsonInteger(JsonMember(&arguments, "shared_ng_level"))) {
    changed |= std::exchange(sharedLevel_, *level) != sharedLevel_;
  }
  const Json* list = JsonMember(&arguments, "ng_comments");
  if (list != nullptr && list->is_array()) {
    static constexpr std::pair<std::string_view, Kind> kKinds[] = {
        {"keyword", Kind::kKeyword},     {"channel_keyword", Kind::kChannelKeyword},
        {"admin_keyword", Kind::kAdminKeyword}, {"user", Kind::kUser},
        {"channel_user", Kind::kChannelUser},   {"admin_user", Kind::kAdminUser},
        {"share_low", Kind::kShareLow},  {"share_high", Kind::kShareHigh},
        {"share_hyper", Kind::kShareHyper},
    };
    for (const Json& item : *list) {
      if (!item.is_object()) continue;
      const std::string* type = JsonString(JsonMember(&item, "type"));
      if (type == nullptr) continue;
      const auto kind = std::find_if(std::begin(kKinds), std::end(kKinds), [type](const auto& k) { return k.first == *type; });
      if (kind == std::end(kKinds)) continue;  // a type the page does not know
      Entry entry{kind->second, {}, {}, {}};
      std::string id;
      if (const std::string* text = NonEmptyString(JsonMember(&item, "ng_comment_id"), kMaxNgIdBytes)) {
        id = *text;
      } else if (const auto n = JsonInteger(JsonMember(&item, "ng_comment_id"))) {
        id = std::to_string(*n);
      }
      const bool keywordKind = entry.kind <= Kind::kAdminKeyword;
      if (keywordKind) {
        const std::string* keyword = NonEmptyString(JsonMember(&item, "ng_keyword"), 4 * kMaxNgKeywordUnits);
        if (keyword != nullptr) entry.keyword = Utf8ToUtf16(*keyword);
        if (entry.keyword.size() > kMaxNgKeywordUnits) entry.keyword.clear();
      } else {
        if (const std::string* user = NonEmptyString(JsonMember(&item, "ng_encrypted_user_id"), kMaxNgIdBytes)) {
          entry.userId = *user;
        }
        if (const std::string* orz = NonEmptyString(JsonMember(&item, "ng_orz_token"), kMaxNgIdBytes)) {
          entry.orzToken = *orz;
        }
      }
      // An entry without an id is known by all it holds.
      std::string key;
      if (!id.empty()) {
        key = "id " + id;
      } else {
        key = "entry " + std::to_string(static_cast<int>(entry.kind)) + ' ' + Utf16ToUtf8(entry.keyword) + '\n' +
              entry.userId + '\n' + entry.orzToken;
      }
      const Json* mode = JsonMember(&item, "mode");
      const std::string* modeText = JsonString(mode);
      const bool add = mode == nullptr || mode->is_null() || (modeText != nullptr && *modeText == "add");
      // An entry that can catch nothing is not kept, but still replaces
      // the one of its id.
      const bool catches = keywordKind ? !entry.keyword.empty() : !entry.userId.empty() || !entry.orzToken.empty();
      const auto it = entries_.find(key);
      const std::size_t before = it != entries_.end() ? it->second.keyword.size() : 0;
      if (!add || !catches) {
        if (it == entries_.end()) continue;
        keywordUnits_ -= before;
        entries_.erase(it);
      } else if (keywordUnits_ - before + entry.keyword.size() > kMaxNgKeywordTotalUnits) {
        // Past what the list holds: not taken, and the entry it was to
        // replace is no longer the service's either.
        if (it == entries_.end()) continue;
        keywordUnits_ -= before;
        entries_.erase(it);
      } else if (it != entries_.end()) {
        keywordUnits_ = keywordUnits_ - before + entry.keyword.size();
        it->second = std::move(entry);
      } else if (entries_.size() < kMaxNgEntries) {
        keywordUnits_ += entry.keyword.size();
        entries_.emplace(std::move(key), std::move(entry));
      } else {
        continue;
      }
      changed = true;
    }
  }
  // A message that changes nothing (the list sent again as it stands) leaves
  // the search as it is.
  if (changed) Rebuild();
}

void ChannelNgList::Rebuild() {
  std::vector<std::pair<std::u16string, std::uint8_t>> keywords;
  accountKeys_.clear();
  orzTokens_.clear();
  for (const auto& [key, e] : entries_) {
    if (!InUse(e.kind)) continue;
    if (e.kind <= Kind::kAdminKeyword) {
      keywords.emplace_back(e.keyword, e.kind == Kind::kKeyword ? kPlainKeyword : kOtherKeyword);
      continue;
    }
    if (IsAccountId(e.userId)) {
      if (std::string key = PageUserKey(e.userId); !key.empty()) accountKeys_.insert(std::move(key));
    }
    if (!e.orzToken.empty()) orzTokens_.insert(e.orzToken);
  }
  keywordsInUse_ = keywords.size();
  keywords_.Build(keywords);
}

bool ChannelNgList::Hides(std::u16string_view text, std::u16string_view name, const std::string* userId,
                          const std::string* orzToken, bool owner) const {
  const std::uint8_t wanted = owner ? kPlainKeyword : kPlainKeyword | kOtherKeyword;
  if (keywords_.Find(text, wanted) != 0 || keywords_.Find(name, wanted) != 0) return true;
  if (owner) return false;
  if (userId != nullptr && IsAccountId(*userId)) {
    const std::string key = PageUserKey(*userId);
    return !key.empty() && accountKeys_.contains(key);
  }
  return orzToken != nullptr && !orzToken->empty() && orzTokens_.contains(*orzToken);
}

// --- one item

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
  const std::string* orzToken = JsonString(JsonMember(&item, "orz_token"));
  const bool anonymous = JsonTruthy(JsonMember(&item, "anonymous")) ||
                         (userName != nullptr && *userName == kServiceAnonymousName);
  if (!anonymous && userName == nullptr) return ItemVerdict::kMalformed;
  const bool owner = JsonTruthy(JsonMember(&item, "owner"));

  std::u16string text = PageText(*html, kMaxChannelTextUnits);
  std::u16string user;
  if (anonymous) {
    const std::string_view id = userId != nullptr && userId->size() <= kMaxNgIdBytes ? *userId : std::string_view();
    const std::string_view orz =
        orzToken != nullptr && orzToken->size() <= kMaxNgIdBytes ? *orzToken : std::string_view();
    user = AnonymousName(id, orz);
  } else {
    user = PageText(*userName, kMaxChannelNameUnits);
  }
  // The page never holds an anonymous viewer's name against the list: it
  // does not show it.
  if (ng.Hides(text, anonymous ? std::u16string_view() : std::u16string_view(user), userId, orzToken, owner)) {
    return ItemVerdict::kNgListed;
  }

  out.user = std::move(user);
  out.text = std::move(text);
  const auto ms = JsonInteger(JsonMember(&item, "timestamp"));
  const std::int64_t seconds = ms ? *ms / 1000 : -1;
  out.time = seconds > 0 && seconds <= std::numeric_limits<std::int32_t>::max() ? static_cast<std::int32_t>(seconds)
                                                                                 : nowSeconds;
  out.firstSinceStart = false;
  out.owner = owner;
  return ItemVerdict::kKept;
}

}  // namespace tolvesk
