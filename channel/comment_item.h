// One item of a `comment` message, and the channel's own NG list from its
// `ng_comment` message: what the page lists, and as what.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "channel/channel_reader.h"
#include "channel/json_read.h"

namespace tolvesk {

// A search for many keywords at once: one automaton over all of them, so
// that a text is searched in steps bounded by a few times its length,
// whatever the keywords hold and however many there are. Each keyword
// carries bits saying what kind it is; a search asks for some of them.
// Texts are compared as the page compares them: in lower case, with `&` and
// `<` written as `&amp;` and `&lt;` again.
class KeywordSearch {
 public:
  // Keywords as the service sends them, each with its bits (not 0); empty
  // ones are left out.
  void Build(const std::vector<std::pair<std::u16string, std::uint8_t>>& keywords);
  // The bits among `wanted` of the keywords that `text` contains.
  std::uint8_t Find(std::u16string_view text, std::uint8_t wanted) const;
  bool empty() const { return fail_.size() <= 1; }
  std::size_t states() const { return fail_.size(); }

 private:
  std::int32_t Next(std::int32_t state, char16_t unit) const;  // -1: no way on
  void Link(std::int32_t state, char16_t unit, std::int32_t next);

  struct Edge {
    std::uint64_t key = 0;  // (state, unit) + 1; 0 when free
    std::int32_t to = 0;
  };
  std::vector<std::int32_t> fromStart_;  // the first state's ways on, by unit
  std::vector<Edge> edges_;              // the others: an open hash, key and state side by side
  std::uint64_t edgeMask_ = 0;
  int edgeShift_ = 64;
  std::vector<std::int32_t> fail_;       // the longest proper suffix that is a state too
  std::vector<std::uint8_t> found_;      // bits of the keywords ending here, or at a suffix
};

// The key by which the page tells senders apart (its decryptUserId): an FC2
// account's id ("a", a digit d, then up to ten characters) is encoded
// afresh on every comment, and decodes, character by character from the
// third, to the code minus d plus three times the place: a list stable per
// account. Any other id is the viewer's stable id itself. Empty for an
// empty id and for an account id with nothing after its digit.
std::string PageUserKey(std::string_view encryptedUserId);

// The channel's NG list as the page keeps it: ng_comment messages change it
// entry by entry (`mode` "add" or absent adds or replaces the entry of its
// `ng_comment_id`, any other mode removes it, or an equal entry when it has
// no id). Keyword entries (`keyword`, `channel_keyword`, `admin_keyword`)
// catch a comment whose text, or whose name unless it is anonymous,
// contains the keyword as the page compares it; sender entries (`user`,
// `channel_user`, `admin_user`, `share_low`, `share_high`, `share_hyper`)
// catch an FC2 account by its decoded key and anyone else by `orz_token`.
// `admin_ng` switches FC2's own lists (admin_*) on or off; `shared_ng_level`
// 1 adds share_low, 2 also share_high. The streamer's own comments are held
// against `keyword` entries only.
class ChannelNgList {
 public:
  // Applies the `arguments` of one ng_comment message.
  void Apply(const Json& arguments);
  // Whether the page hides the comment: `name` is empty for an anonymous
  // viewer's, `userId` and `orzToken` may be null.
  bool Hides(std::u16string_view text, std::u16string_view name, const std::string* userId,
             const std::string* orzToken, bool owner) const;

  std::size_t entries() const { return entries_.size(); }
  std::size_t keywordsInUse() const { return keywordsInUse_; }
  std::size_t sendersInUse() const { return accountKeys_.size() + orzTokens_.size(); }

 private:
  enum class Kind : std::uint8_t {
    kKeyword, kChannelKeyword, kAdminKeyword,
    kUser, kChannelUser, kAdminUser, kShareLow, kShareHigh, kShareHyper,
  };
  struct Entry {
    Kind kind;
    std::u16string keyword;
    std::string userId;
    std::string orzToken;
  };
  bool InUse(Kind kind) const;
  void Rebuild();

  // By ng_comment_id, or, for an entry without one, by all it holds: a
  // message of many changes costs one look-up each.
  std::unordered_map<std::string, Entry> entries_;
  std::size_t keywordUnits_ = 0;  // of all entries' keywords
  bool adminNg_ = false;
  std::int64_t sharedLevel_ = 0;
  KeywordSearch keywords_;
  std::size_t keywordsInUse_ = 0;
  std::unordered_set<std::string> accountKeys_;
  std::unordered_set<std::string> orzTokens_;
};

// Bounds on what ng_comment messages can make the reader keep and test per
// comment (340 entries of short words were seen on a real channel): an
// entry past kMaxNgEntries held, or whose keyword would bring all of them
// past kMaxNgKeywordTotalUnits, is not taken. The total bounds the search's
// size, built anew on the user-interface thread at each change of the list.
constexpr std::size_t kMaxNgEntries = 2000;
constexpr std::size_t kMaxNgKeywordUnits = 255;
constexpr std::size_t kMaxNgKeywordTotalUnits = 65536;

enum class ItemVerdict {
  kKept,       // a comment for the pipeline
  kHistory,    // replayed on joining: said before Tolvesk joined
  kSystem,     // a tip, gift or notice (system_comment)
  kNgFlagged,  // caught by the service's NG list (ng_comment_keyword)
  kNgListed,   // caught by the channel's ng_comment list
  kMalformed,  // no object, or no comment text, or a named viewer with no name
};

// The verdict on one item; for kKept, `out` holds its user, text, time and
// whether the streamer said it (firstSinceStart is the reader's to set). `nowSeconds` is the time for an
// item without a usable timestamp.
ItemVerdict ReadCommentItem(const Json& item, const ChannelNgList& ng, std::int32_t nowSeconds,
                            ChannelComment& out);

// The name an anonymous viewer is listed under: "匿名-" and a tag of four
// digits and letters from the page's user key of their encrypted_user_id (or, without one,
// their orz_token), the same for a viewer on every comment and in every
// run, so one can be restricted without the others, and short enough to
// show whole in the list's user column; just "匿名" when neither is given.
// Every such name begins with "匿名", as the anonymous speech prefix
// expects.
std::u16string AnonymousName(std::string_view encryptedUserId, std::string_view orzToken = {});

}  // namespace tolvesk
