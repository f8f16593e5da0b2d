// One item of a `comment` message, and the channel's own NG list from its
// `ng_comment` message: what the page lists, and as what.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "channel/channel_reader.h"
#include "channel/json_read.h"

namespace tolvesk {

// The channel's NG list as the reader applies it. The service does not say
// what an entry's `type` and `mode` mean, so every entry counts: a
// non-empty `ng_keyword` catches a comment whose text (both as the page
// shows them) contains it; `ng_encrypted_user_id` catches the sender with
// that encrypted_user_id (stable only for anonymous viewers) and
// `ng_orz_token` the sender with that orz_token. `ng_comment_id` is not
// used: an item carries no id to compare with.
struct ChannelNgList {
  std::vector<std::u16string> keywords;
  // For each keyword, the length of its longest proper prefix that is also
  // a suffix of its first i + 1 units: with it, a text is searched for a
  // keyword in one pass, whatever the two hold (a plain search can take
  // text length × keyword length steps per keyword, and a list of such
  // keywords would stall the reader on every comment).
  std::vector<std::vector<std::uint16_t>> keywordBorders;
  std::vector<std::string> userIds;
  std::vector<std::string> orzTokens;
};

// Bounds on what one ng_comment message can make the reader keep and test
// per comment (340 entries were seen on a real channel).
constexpr std::size_t kMaxNgEntries = 2000;
constexpr std::size_t kMaxNgKeywordUnits = 255;

// Reads `arguments` of an ng_comment message; entries that are no object,
// empty or too long are skipped.
ChannelNgList ReadNgList(const Json& arguments);

enum class ItemVerdict {
  kKept,       // a comment for the pipeline
  kHistory,    // replayed on joining: said before Tolvesk joined
  kSystem,     // a tip, gift or notice (system_comment)
  kNgFlagged,  // caught by the service's NG list (ng_comment_keyword)
  kNgListed,   // caught by the channel's ng_comment list
  kMalformed,  // no object, or no comment text, or a named viewer with no name
};

// The verdict on one item; for kKept, `out` holds its user, text and time
// (firstSinceStart is the reader's to set). `nowSeconds` is the time for an
// item without a usable timestamp.
ItemVerdict ReadCommentItem(const Json& item, const ChannelNgList& ng, std::int32_t nowSeconds,
                            ChannelComment& out);

// The name an anonymous viewer is listed under: "匿名-" and six hexadecimal
// digits of a hash of their encrypted_user_id, stable for a visitor, so one
// can be restricted without the others; just "匿名" without an id. Every
// such name begins with "匿名", as the anonymous speech prefix and the
// release of anonymous restrictions at start expect.
std::u16string AnonymousName(std::string_view encryptedUserId);

}  // namespace tolvesk
