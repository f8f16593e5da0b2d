// Which comment items the reader hands on, and as what.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/comment_item.h"
#include "channel/page_text.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// Follows a comment from the service's JSON to what the reader hands on. ParseJson turns a text
// into a value, mending broken characters where it can, and ReadCommentItem judges one item
// against a ChannelNgList and a fallback time, returning a verdict and filling a ChannelComment.
// The list is the state that lasts between items: Apply changes it message by message, so the
// order of messages counts. The tests also cover the names given to anonymous viewers, the keyword
// search by itself, and the bounds on list size, nesting and length.
constexpr std::int32_t kNow = 1'800'000'000;
// This id does not have the "a" and digit that an account's id starts with, so it is used as it
// stands and not decoded.
const std::string kAnonId = "01HZX3K9Q8ABCDEFGHJKMNPQRS";  // 26 characters, as the service's

// The last three fields are compared only for rows expected to be kept; rows for dropped items
// leave them at their defaults.
struct ItemCase {
  const char* name;
  const char* item;
  ItemVerdict verdict;
  const char16_t* user = u"";
  const char16_t* text = u"";
  // In seconds, while the item's timestamp is in milliseconds. The rows' own times differ from
  // kNow, so a row shows whether the time was read or replaced by the fallback.
  std::int32_t time = 0;
};

TEST(ChannelItems, ItemRules) {
  const std::u16string anon = AnonymousName(kAnonId);
  // Milliseconds are cut, not rounded: 1790000000999 gives 1790000000. A time that is negative, of
  // the wrong type or too big for 32 bits becomes kNow; 99999999999999 ms is 99999999999 s, above
  // the limit of 2147483647. Tags are stripped before references are decoded, so a typed &lt;b&gt;
  // survives as the text <b>. A service NG mark of 0 hides as -1 does; only null counts as no
  // mark.
  const ItemCase cases[] = {
      {"named viewer", R"({"user_name":"taro","comment":"hello","timestamp":1790539323311,"encrypted_user_id":"a1"})",
       ItemVerdict::kKept, u"taro", u"hello", 1790539323},
      {"entities and tags in name and text",
       R"({"user_name":"<b>A&amp;B</b>","comment":"<span>1 &lt; 2</span> &#x3042;&#12354;<br>!","timestamp":1790000000999})",
       ItemVerdict::kKept, u"A&B", u"1 < 2 ああ!", 1790000000},
      {"escaped tag stays text", R"({"user_name":"x","comment":"&lt;b&gt;hi&lt;/b&gt;","timestamp":1790000000000})",
       ItemVerdict::kKept, u"x", u"<b>hi</b>", 1790000000},
      {"owner", R"({"user_name":"streamer","comment":"thanks","timestamp":1790000001000,"owner":1})",
       ItemVerdict::kKept, u"streamer", u"thanks", 1790000001},
      {"live item with history 0", R"({"user_name":"x","comment":"c","timestamp":1790000000000,"history":"0"})",
       ItemVerdict::kKept, u"x", u"c", 1790000000},
      {"no timestamp: now", R"({"user_name":"x","comment":"c"})", ItemVerdict::kKept, u"x", u"c", kNow},
      {"timestamp as text", R"({"user_name":"x","comment":"c","timestamp":"1790000000123"})", ItemVerdict::kKept,
       u"x", u"c", 1790000000},
      {"timestamp beyond 2038: now", R"({"user_name":"x","comment":"c","timestamp":99999999999999})",
       ItemVerdict::kKept, u"x", u"c", kNow},
      {"timestamp negative: now", R"({"user_name":"x","comment":"c","timestamp":-5000})", ItemVerdict::kKept, u"x",
       u"c", kNow},
      {"timestamp huge: now", R"({"user_name":"x","comment":"c","timestamp":1e300})", ItemVerdict::kKept, u"x", u"c",
       kNow},
      {"timestamp wrong type: now", R"({"user_name":"x","comment":"c","timestamp":[1]})", ItemVerdict::kKept, u"x",
       u"c", kNow},
      {"empty name", R"({"user_name":"","comment":"c","timestamp":1790000000000})", ItemVerdict::kKept, u"", u"c",
       1790000000},
      {"history", R"({"user_name":"x","comment":"old","timestamp":1790000000000,"history":1})",
       ItemVerdict::kHistory},
      {"history true", R"({"user_name":"x","comment":"old","history":true})", ItemVerdict::kHistory},
      {"tip", R"({"user_name":"x","system_comment":{"type":"tip","tip_amount":100},"timestamp":1790000000000})",
       ItemVerdict::kSystem},
      {"gift beside a text", R"({"user_name":"x","comment":"c","system_comment":{"type":"gift","gift_id":3}})",
       ItemVerdict::kSystem},
      {"service NG mark", R"({"user_name":"x","comment":"bad","ng_comment_keyword":-1})", ItemVerdict::kNgFlagged},
      {"service NG mark 0", R"({"user_name":"x","comment":"bad","ng_comment_keyword":0})", ItemVerdict::kNgFlagged},
      {"service NG mark null", R"({"user_name":"x","comment":"ok","ng_comment_keyword":null})", ItemVerdict::kKept,
       u"x", u"ok", kNow},
      {"no comment", R"({"user_name":"x","timestamp":1790000000000})", ItemVerdict::kMalformed},
      {"comment no string", R"({"user_name":"x","comment":5})", ItemVerdict::kMalformed},
      {"named without name", R"({"comment":"c"})", ItemVerdict::kMalformed},
      {"name no string", R"({"user_name":["x"],"comment":"c"})", ItemVerdict::kMalformed},
      {"no object", R"("text")", ItemVerdict::kMalformed},
  };
  // With an empty list, only what the item itself carries can drop it.
  const ChannelNgList noList;
  for (const ItemCase& c : cases) {
    ChannelComment out;
    const ItemVerdict v = ReadCommentItem(ParseJson(c.item), noList, kNow, out);
    EXPECT_EQ(v, c.verdict) << c.name;
    // After a wrong verdict the fields would only add noise to the failure already reported, and
    // for a dropped item nothing is expected of them.
    if (v != ItemVerdict::kKept || c.verdict != ItemVerdict::kKept) continue;
    EXPECT_EQ(out.user, c.user) << c.name;
    EXPECT_EQ(out.text, c.text) << c.name;
    EXPECT_EQ(out.time, c.time) << c.name;
    // The reader sees one item at a time and cannot know whether it is the sender's first, so it
    // must leave this unset.
    EXPECT_FALSE(out.firstSinceStart) << c.name;
  }
}

// An FC2 account's encrypted_user_id as the service writes it: "a", the
// digit d, then for each number n at place i (from 2) the character n + d - 3i.
std::string AccountId(int d, const std::vector<int>& numbers) {
  // d has to be a single digit, since the numbers start at place 2.
  std::string id = "a" + std::to_string(d);
  // k counts from 0, so the place is k + 2. For d = 1 and the numbers 100, 110, 120, 130 the codes
  // are 100+1-6 = 95, 110+1-9 = 102, 120+1-12 = 109 and 130+1-15 = 116, which spell _fmt.
  for (std::size_t k = 0; k < numbers.size(); ++k) id += static_cast<char>(numbers[k] + d - 3 * static_cast<int>(k + 2));
  return id;
}

const std::vector<int> kAccount = {100, 110, 120, 130};
// Differs from kAccount in the last number only, so a key that left out the final character would
// take the two for one account.
const std::vector<int> kOtherAccount = {100, 110, 120, 131};

TEST(ChannelItems, AnonymousViewersAreNamedTokumeiWithAStableTagOfTheirOwn) {
  const std::u16string a = AnonymousName(kAnonId);
  // Two characters for the name, a hyphen and a tag of four: seven units.
  ASSERT_EQ(a.size(), 2u + 1u + 4u);
  EXPECT_EQ(a.substr(0, 3), u"匿名-");
  EXPECT_EQ(AnonymousName(kAnonId), a);
  EXPECT_NE(AnonymousName("01HZX3K9Q8ABCDEFGHJKMNPQRT"), a);  // one character apart
  // With neither an id nor a token there is nothing to make a tag from, so the name stands without
  // hyphen or tag.
  EXPECT_EQ(AnonymousName(""), u"匿名");
  EXPECT_EQ(AnonymousName("", ""), u"匿名");

  // An account's id is encoded afresh on every comment: the tag comes from
  // what it decodes to, so it stays the sender's.
  ASSERT_EQ(AccountId(1, kAccount), "a1_fmt");
  // The same four numbers with d = 4: each code is 3 higher than with d = 1, so _fmt becomes bipw.
  ASSERT_EQ(AccountId(4, kAccount), "a4bipw");
  EXPECT_EQ(PageUserKey("a1_fmt"), PageUserKey("a4bipw"));
  EXPECT_EQ(AnonymousName("a1_fmt"), AnonymousName("a4bipw"));
  // An id that decodes takes precedence: the two different tokens have no effect on the name.
  EXPECT_EQ(AnonymousName("a1_fmt", "orz1"), AnonymousName("a4bipw", "orz2"));
  EXPECT_NE(AnonymousName(AccountId(1, kOtherAccount)), AnonymousName("a1_fmt"));
  EXPECT_EQ(PageUserKey(kAnonId), kAnonId);  // any other id is stable itself
  // Without an id to decode, the sender's orz_token (constant per sender).
  EXPECT_EQ(AnonymousName("", "5f2c0a9d"), AnonymousName("a7", "5f2c0a9d"));
  // The last character of the token alone is enough to give another tag.
  EXPECT_NE(AnonymousName("", "5f2c0a9d"), AnonymousName("", "5f2c0a9e"));
  EXPECT_EQ(AnonymousName("", "5f2c0a9d").size(), 7u);

  const ChannelNgList noList;
  // Four ways in which an anonymous viewer can arrive. The id is the same in all, so each must
  // yield the very name that AnonymousName gives for it.
  const std::string both[] = {
      R"({"user_name":"[anonymous]","anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // the page hides the name of anonymous = 1, whatever it is
      R"({"user_name":"someone","anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // the service's anonymous name without the flag
      R"({"user_name":"[anonymous]","encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
      // no name key at all
      R"({"anonymous":1,"encrypted_user_id":")" + kAnonId + R"(","comment":"hi &amp; bye"})",
  };
  for (const std::string& item : both) {
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(ParseJson(item), noList, kNow, out), ItemVerdict::kKept) << item;
    EXPECT_EQ(out.user, a) << item;
    EXPECT_EQ(out.text, u"hi & bye") << item;
  }
  ChannelComment out;
  // No id and no orz_token: the item is still kept, under the name without a tag.
  ASSERT_EQ(ReadCommentItem(ParseJson(R"({"user_name":"[anonymous]","anonymous":1,"comment":"x"})"), noList, kNow, out),
            ItemVerdict::kKept);
  EXPECT_EQ(out.user, u"匿名");
  // Only the exact name "[anonymous]" or the flag makes a viewer anonymous. "[anon]" with the flag
  // at 0 is a name like any other.
  ASSERT_EQ(ReadCommentItem(ParseJson(R"({"user_name":"[anon]","anonymous":0,"comment":"x"})"), noList, kNow, out),
            ItemVerdict::kKept);
  EXPECT_EQ(out.user, u"[anon]");
  // An anonymous comment with an account's id, encoded anew each time: one tag.
  std::u16string tags[2];
  // The account is encoded with two digits, giving two quite different ids; the tag for 2 goes to
  // the first slot and the one for 6 to the second.
  for (int d : {2, 6}) {
    const Json item{{"user_name", "[anonymous]"}, {"anonymous", 1}, {"encrypted_user_id", AccountId(d, kAccount)},
                    {"comment", "x"}};
    ASSERT_EQ(ReadCommentItem(item, noList, kNow, out), ItemVerdict::kKept);
    tags[d == 2 ? 0 : 1] = out.user;
  }
  EXPECT_EQ(tags[0], tags[1]);
  // Comparing with a third encoding ties the tag to the account, not just the two items to each
  // other.
  EXPECT_EQ(tags[0], AnonymousName(AccountId(1, kAccount)));
}

struct KeywordCase {
  const char* keyword;
  const char* text;
  bool caught;
};

// Builds the arguments of one ng_comment message that adds plain keywords. Ids count from 1, so
// keywords[i] can later be removed as id i + 1.
Json KeywordList(const std::vector<std::string>& keywords) {
  Json list = Json::array();
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    list.push_back({{"type", "keyword"}, {"mode", "add"}, {"ng_comment_id", std::to_string(i + 1)},
                    {"ng_keyword", keywords[i]}});
  }
  return Json{{"admin_ng", 1}, {"shared_ng_level", 2}, {"ng_comments", list}};
}

// Keywords whose start recurs inside them, where a one-pass search that
// slides the wrong distance after a partial match would miss or invent one.
TEST(ChannelItems, NgKeywordsAreFoundWhereverTheirPartsRecur) {
  // In "abaabab" a search for "abab" fails at the fourth character after matching "aba". It must
  // keep the last "a" as a new start, and then finds the keyword from index 3; starting again from
  // nothing would miss it. The row with a&amp;a shows that a match may not skip over a character
  // in between.
  const KeywordCase cases[] = {
      {"aab", "aaab", true},         {"abab", "abaabab", true},   {"abc", "ababc", true},
      {"aaa", "aa", false},          {"aba", "abba", false},      {"abcabd", "abcabcabd", true},
      {"abcabd", "abcabcab", false}, {"x", "x", true},            {"ああい", "あああい", true},
      {"😀😃", "😀😀😃", true},      {"aa", "a&amp;a", false},    {"abab", "ababa", true},
  };
  for (const KeywordCase& c : cases) {
    SCOPED_TRACE(std::string(c.keyword) + " in " + c.text);
    ChannelNgList ng;
    // The unrelated "zzz" goes in first, so the keyword under test is never alone in the search.
    ng.Apply(KeywordList({"zzz", c.keyword}));
    // Were the keyword not taken in, the rows that expect no match would pass for the wrong
    // reason.
    ASSERT_EQ(ng.keywordsInUse(), 2u);
    ChannelComment out;
    const Json item{{"user_name", "x"}, {"comment", c.text}};
    EXPECT_EQ(ReadCommentItem(item, ng, 0, out), c.caught ? ItemVerdict::kNgListed : ItemVerdict::kKept);
  }
}

// Many keywords in one automaton: keywords inside others, sharing their
// starts or their ends, where a search that follows one keyword at a time,
// or takes a wrong suffix after a miss, would lose one.
TEST(ChannelItems, OneSearchFindsEachOfManyKeywords) {
  KeywordSearch search;
  // Each keyword has a bit of its own, and Find returns the bits of those it met joined by OR.
  // "ushers" holds "she", "he" and "hers", which makes 2 | 1 | 8 = 11. In "abce" the search has
  // followed "abcd" for three letters when e fails; it must fall back to "bc" to find "bce".
  search.Build({{u"he", 1}, {u"she", 2}, {u"his", 4}, {u"hers", 8}, {u"abcd", 16}, {u"bce", 32}, {u"ＮＧ", 64}});
  const struct {
    const char16_t* text;
    std::uint8_t found;
  } cases[] = {
      {u"ushers", 1 | 2 | 8}, {u"his", 4},  {u"hi s", 0}, {u"abce", 32},     {u"abcd", 16},
      {u"xabcex", 32},        {u"HERS", 1 | 8}, {u"ｎｇ", 64}, {u"", 0}, {u"sh e", 0},
  };
  for (const auto& c : cases) {
    // 0xFF asks for all bits, so a keyword found by mistake shows up as well as one that was
    // missed.
    EXPECT_EQ(search.Find(c.text, 0xFF), c.found) << Utf16ToUtf8(c.text);
  }
  // The second argument picks the bits of interest: "he" and "she" are in the text too, but only 8
  // is asked for and returned. With 4 the result is 0, as "his" does not occur.
  EXPECT_EQ(search.Find(u"ushers", 8), 8);
  EXPECT_EQ(search.Find(u"ushers", 4), 0);
  // Keywords of any length: a long one that ends in a short one.
  const std::u16string longKeyword = std::u16string(400, u'a') + u'b';
  // The first keyword is 401 units long and the second 301; they share their first 300 units.
  search.Build({{longKeyword, 1}, {std::u16string(300, u'a') + u'c', 2}, {u"ab", 4}});
  // The last 400 of the 500 a's and the b complete the long keyword, and "ab" ends at the same
  // place, so both bits are due.
  EXPECT_EQ(search.Find(std::u16string(500, u'a') + u'b', 0xFF), 1 | 4);
  // One a short of the long keyword, so only "ab" is found.
  EXPECT_EQ(search.Find(std::u16string(399, u'a') + u'b', 0xFF), 4);
  // After 350 a's the search is deep inside the first keyword when c comes. It must fall back to
  // the 300 that the second keyword needs, not to the beginning.
  EXPECT_EQ(search.Find(std::u16string(350, u'a') + u'c', 0xFF), 2);
  // Built again, the old keywords are gone.
  search.Build({{u"x", 1}});
  EXPECT_EQ(search.Find(u"ushers", 0xFF), 0);
  // Building from nothing is allowed: the search is then empty and Find can still be called,
  // finding nothing.
  search.Build({});
  EXPECT_TRUE(search.empty());
  EXPECT_EQ(search.Find(u"x", 0xFF), 0);
}

// The page's rules for its NG list, case by case: each case applies its
// ng_comment messages in order to a fresh list, then reads one item.
struct NgCase {
  const char* name;
  // May be empty, for rows where the item's own marks decide.
  std::vector<std::string> messages;  // arguments of ng_comment messages
  std::string item;
  ItemVerdict verdict;
};

// An empty mode or id leaves its key out altogether, which is not the same as sending an empty
// string. The type has to stay first: one row replaces 9 characters from index 8, which is just
// the quoted word "keyword" after {"type":, and another inserts a numeric mode at index 1, right
// behind the brace.
std::string Entry(const std::string& type, const std::string& fields, const std::string& mode = "add",
                  const std::string& id = "1") {
  return R"({"type":")" + type + R"(")" + (mode.empty() ? "" : R"(,"mode":")" + mode + R"(")") +
         (id.empty() ? "" : R"(,"ng_comment_id":")" + id + R"(")") + "," + fields + "}";
}
// By default admin_ng is on and the level is 2, so a row has to pass its own values to see a list
// switched off.
std::string Message(const std::vector<std::string>& entries, int adminNg = 1, int level = 2) {
  std::string list;
  for (const std::string& e : entries) list += (list.empty() ? "" : ",") + e;
  return R"({"admin_ng":)" + std::to_string(adminNg) + R"(,"shared_ng_level":)" + std::to_string(level) +
         R"(,"ng_comments":[)" + list + "]}";
}
// The sender's fields are present but empty, so the entry can catch by its keyword alone.
std::string Keyword(const std::string& type, const std::string& keyword, const std::string& mode = "add",
                    const std::string& id = "1") {
  return Entry(type, R"("ng_keyword":")" + keyword + R"(","ng_encrypted_user_id":"","ng_orz_token":"")", mode, id);
}
// The counterpart of Keyword(): the keyword is empty, and the sender is given by user id, by
// orz_token or by both.
std::string Sender(const std::string& type, const std::string& userId, const std::string& orz,
                   const std::string& mode = "add", const std::string& id = "1") {
  return Entry(type, R"("ng_keyword":"","ng_encrypted_user_id":")" + userId + R"(","ng_orz_token":")" + orz + R"(")",
               mode, id);
}
// extra is pasted in just before the closing brace, so it must bring its own leading comma.
std::string Said(const std::string& name, const std::string& text, const std::string& extra = "") {
  return R"({"user_name":")" + name + R"(","comment":")" + text + R"(","timestamp":1790000000000)" + extra + "}";
}
// The name can be changed while the anonymous flag stays set; a row uses this to show that the
// sent name of an anonymous viewer is not searched.
std::string Anonymous(const std::string& text, const std::string& userId, const std::string& orz,
                      const std::string& name = "[anonymous]") {
  return R"({"user_name":")" + name + R"(","anonymous":1,"encrypted_user_id":")" + userId + R"(","orz_token":")" +
         orz + R"(","comment":")" + text + R"("})";
}

TEST(ChannelItems, TheNgListIsAppliedAsThePageAppliesIt) {
  // The first two are one account, encoded with the digits 1 and 5, so they differ as strings but
  // decode to the same key. The third is another account under the same digit as the first.
  const std::string one = AccountId(1, kAccount), same = AccountId(5, kAccount), other = AccountId(1, kOtherAccount);
  const ItemVerdict hidden = ItemVerdict::kNgListed, kept = ItemVerdict::kKept;
  // Keywords are sought in the decoded text with & and < escaped again. The item "&gt;_&lt;" is
  // shown as >_< and searched as >_&lt;, so the keyword "&gt;_&lt;" is not in it. Admin entries
  // count only while admin_ng is 1, share_low from level 1 and share_high from level 2; the other
  // known types count in any case. These switches apply when a comment is read, so an entry
  // already on the list stops hiding once a later message turns its list off.
  const NgCase cases[] = {
      // keywords compare in lower case
      {"upper case text", {Message({Keyword("keyword", "spam")})}, Said("x", "SPAM here"), hidden},
      {"upper case keyword", {Message({Keyword("keyword", "SpAm")})}, Said("x", "no spam"), hidden},
      {"full-width letters", {Message({Keyword("keyword", "ＳＰＡＭ")})}, Said("x", "ｓｐａｍ!"), hidden},
      {"Cyrillic and Latin-1", {Message({Keyword("keyword", "ÉTÉ СПАМ")})}, Said("x", "été спам"), hidden},
      {"a keyword not there", {Message({Keyword("keyword", "spam")})}, Said("x", "sp am"), kept},
      // on the text as shown, with & and < escaped again
      {"& escaped again", {Message({Keyword("keyword", "a &amp; b")})}, Said("x", "a &amp; b"), hidden},
      {"a bare & never matches", {Message({Keyword("keyword", "a & b")})}, Said("x", "a &amp; b"), kept},
      {"< escaped again", {Message({Keyword("keyword", "&lt;3")})}, Said("x", "I &lt;3 it"), hidden},
      {"> is not escaped", {Message({Keyword("keyword", "&gt;_&lt;")})}, Said("x", "&gt;_&lt;"), kept},
      {"tags stripped first", {Message({Keyword("keyword", "spameggs")})}, Said("x", "spam<b>eggs</b>"), hidden},
      {"references decoded first", {Message({Keyword("keyword", "spam")})}, Said("x", "&#x73;pam"), hidden},
      // in the name too, but not an anonymous viewer's
      {"keyword in a name", {Message({Keyword("keyword", "bot")})}, Said("SpamBot", "hello"), hidden},
      {"keyword in a name as shown", {Message({Keyword("keyword", "a&amp;b")})}, Said("A&amp;B", "hi"), hidden},
      {"keyword in an anonymous name", {Message({Keyword("keyword", "bot")})}, Anonymous("hello", "ANON", "o1", "bot"),
       kept},
      {"keyword in the service's anonymous name", {Message({Keyword("keyword", "anonymous")})},
       Anonymous("hello", "ANON", "o1"), kept},
      {"keyword in an anonymous text", {Message({Keyword("keyword", "hello")})}, Anonymous("hello", "ANON", "o1"),
       hidden},
      // mode: add (or none) adds, anything else removes, by id or as an equal entry
      {"added without a mode", {Message({Keyword("keyword", "spam", "")})}, Said("x", "spam"), hidden},
      {"added then removed",
       {Message({Keyword("keyword", "spam", "add", "7")}), Message({Keyword("keyword", "", "del", "7")})},
       Said("x", "spam"), kept},
      {"removed in the same message",
       {Message({Keyword("keyword", "spam", "add", "7"), Keyword("keyword", "spam", "remove", "7")})},
       Said("x", "spam"), kept},
      {"a numeric mode removes", {Message({Keyword("keyword", "spam", "add", "7")}),
                                  Message({Entry("keyword", R"("ng_keyword":"spam")", "", "7").insert(1, R"("mode":0,)")})},
       Said("x", "spam"), kept},
      {"removed without an id: the equal entry",
       {Message({Keyword("keyword", "spam", "add", "")}), Message({Keyword("keyword", "spam", "del", "")})},
       Said("x", "spam"), kept},
      {"removing another id leaves it",
       {Message({Keyword("keyword", "spam", "add", "7")}), Message({Keyword("keyword", "spam", "del", "8")})},
       Said("x", "spam"), hidden},
      {"a later message adds to the list",
       {Message({Keyword("keyword", "spam", "add", "7")}), Message({Keyword("keyword", "eggs", "add", "8")})},
       Said("x", "spam"), hidden},
      {"the same id added again replaces",
       {Message({Keyword("keyword", "spam", "add", "7")}), Message({Keyword("keyword", "eggs", "add", "7")})},
       Said("x", "spam"), kept},
      // admin_ng and shared_ng_level choose the lists
      {"admin keyword, admin_ng off", {Message({Keyword("admin_keyword", "spam")}, 0)}, Said("x", "spam"), kept},
      {"admin keyword, admin_ng on", {Message({Keyword("admin_keyword", "spam")}, 1)}, Said("x", "spam"), hidden},
      {"admin_ng switched off later",
       {Message({Keyword("admin_keyword", "spam")}, 1), Message({}, 0)}, Said("x", "spam"), kept},
      {"channel keyword, admin_ng off", {Message({Keyword("channel_keyword", "spam")}, 0, 0)}, Said("x", "spam"),
       hidden},
      {"admin user, admin_ng off", {Message({Sender("admin_user", "", "ORZ")}, 0)}, Anonymous("hi", "ANON", "ORZ"),
       kept},
      {"admin user, admin_ng on", {Message({Sender("admin_user", "", "ORZ")}, 1)}, Anonymous("hi", "ANON", "ORZ"),
       hidden},
      {"share_low at level 0", {Message({Sender("share_low", "", "ORZ")}, 1, 0)}, Anonymous("hi", "A", "ORZ"), kept},
      {"share_low at level 1", {Message({Sender("share_low", "", "ORZ")}, 1, 1)}, Anonymous("hi", "A", "ORZ"), hidden},
      {"share_high at level 1", {Message({Sender("share_high", "", "ORZ")}, 1, 1)}, Anonymous("hi", "A", "ORZ"), kept},
      {"share_high at level 2", {Message({Sender("share_high", "", "ORZ")}, 1, 2)}, Anonymous("hi", "A", "ORZ"),
       hidden},
      {"share_hyper at level 0", {Message({Sender("share_hyper", "", "ORZ")}, 0, 0)}, Anonymous("hi", "A", "ORZ"),
       hidden},
      {"user at level 0, admin_ng off", {Message({Sender("user", "", "ORZ")}, 0, 0)}, Anonymous("hi", "A", "ORZ"),
       hidden},
      {"channel user", {Message({Sender("channel_user", "", "ORZ")}, 0, 0)}, Anonymous("hi", "A", "ORZ"), hidden},
      // senders: an account by its decoded key, anyone else by orz_token
      {"account, encoded anew", {Message({Sender("user", one, "")})}, Said("taro", "hi", R"(,"encrypted_user_id":")" + same + R"(")"),
       hidden},
      {"another account", {Message({Sender("user", one, "")})}, Said("taro", "hi", R"(,"encrypted_user_id":")" + other + R"(")"),
       kept},
      {"anonymous with an account's id", {Message({Sender("user", one, "")})}, Anonymous("hi", same, "o9"), hidden},
      {"account not by orz_token", {Message({Sender("user", "", "ORZ")})},
       Said("taro", "hi", R"(,"encrypted_user_id":")" + same + R"(","orz_token":"ORZ")"), kept},
      {"viewer by orz_token", {Message({Sender("user", "", "ORZ")})}, Anonymous("hi", kAnonId, "ORZ"), hidden},
      {"viewer not by the raw id", {Message({Sender("user", kAnonId, "")})}, Anonymous("hi", kAnonId, "ORZ"), kept},
      {"another viewer's orz_token", {Message({Sender("user", "", "ORZ")})}, Anonymous("hi", kAnonId, "ORZ2"), kept},
      // the streamer's own comments: keyword entries only
      {"owner against keyword", {Message({Keyword("keyword", "spam")})}, Said("me", "spam", R"(,"owner":1)"), hidden},
      {"owner against channel keyword", {Message({Keyword("channel_keyword", "spam")})},
       Said("me", "spam", R"(,"owner":1)"), kept},
      {"owner against admin keyword", {Message({Keyword("admin_keyword", "spam")}, 1)},
       Said("me", "spam", R"(,"owner":1)"), kept},
      {"owner listed as a sender", {Message({Sender("user", "", "ORZ")})},
       Said("me", "hi", R"(,"owner":1,"orz_token":"ORZ")"), kept},
      {"owner's name against keyword", {Message({Keyword("keyword", "me")})}, Said("me", "hi", R"(,"owner":1)"),
       hidden},
      // what the page does not know
      {"unknown type", {Message({Keyword("word", "spam")})}, Said("x", "spam"), kept},
      {"numeric type", {Message({Entry("keyword", R"("ng_keyword":"spam")").replace(8, 9, "0")})}, Said("x", "spam"),
       kept},
      {"no type", {R"({"ng_comments":[{"ng_keyword":"spam"}]})"}, Said("x", "spam"), kept},
      {"empty keyword catches nothing", {Message({Keyword("keyword", "")})}, Said("x", "spam"), kept},
      {"a list of another shape", {R"({"ng_comments":{"a":1}})", "[]"}, Said("x", "spam"), kept},
      // the service's own mark still hides; history comes before both
      {"service mark", {}, Said("x", "fine", R"(,"ng_comment_keyword":-1)"), ItemVerdict::kNgFlagged},
      {"history first", {Message({Keyword("keyword", "spam")})}, Said("x", "spam", R"(,"history":1)"),
       ItemVerdict::kHistory},
  };
  for (const NgCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own list, as entries and switches would otherwise carry over into the next
    // one.
    ChannelNgList ng;
    for (const std::string& m : c.messages) {
      const Json arguments = ParseJson(m);
      // A slip in a row's JSON would look like a message that changes nothing, and a row that
      // expects "kept" would pass by accident.
      ASSERT_FALSE(arguments.is_discarded()) << m;
      ng.Apply(arguments);
    }
    const Json item = ParseJson(c.item);
    // For the same reason the item must at least be an object before its verdict says anything
    // about the list.
    ASSERT_TRUE(item.is_object()) << c.item;
    ChannelComment out;
    EXPECT_EQ(ReadCommentItem(item, ng, kNow, out), c.verdict) << c.item;
  }
}

// A hostile service cannot make the list hold more than its bound.
TEST(ChannelItems, TheNgListHoldsAtMostItsBound) {
  std::vector<std::string> keywords;
  // The closing x keeps one keyword from lying inside another: "k1" would be found in "k10", but
  // "k1x" is not.
  for (std::size_t i = 0; i < kMaxNgEntries + 10; ++i) keywords.push_back("k" + std::to_string(i) + "x");
  ChannelNgList ng;
  ng.Apply(KeywordList(keywords));
  // The surplus is refused and does not push out older entries, as the next two checks show: index
  // 1999 is still caught, while index 2000 is the first one left out.
  EXPECT_EQ(ng.entries(), kMaxNgEntries);
  ChannelComment out;
  EXPECT_EQ(ReadCommentItem(Json{{"user_name", "x"}, {"comment", "k1999x"}}, ng, 0, out), ItemVerdict::kNgListed);
  EXPECT_EQ(ReadCommentItem(Json{{"user_name", "x"}, {"comment", "k2000x"}}, ng, 0, out), ItemVerdict::kKept);
  // A keyword longer than the bound is not taken.
  ChannelNgList longOne;
  // One unit too many refuses the whole keyword. Cutting it to fit would make it catch texts it
  // was not meant for.
  longOne.Apply(KeywordList({std::string(kMaxNgKeywordUnits + 1, 'k')}));
  EXPECT_EQ(longOne.entries(), 0u);
  // Nor keywords past the bound on all of them together; a removal makes
  // room again.
  std::vector<std::string> longest;
  for (int i = 0; i < 300; ++i) {
    std::string k = std::to_string(i) + "-";
    // Each keyword is filled up to exactly the allowed length, and the number in front keeps them
    // all different.
    longest.push_back(k + std::string(kMaxNgKeywordUnits - k.size(), 'q'));
  }
  ChannelNgList full;
  full.Apply(KeywordList(longest));
  // As all have the full length, the total bound divided by that length is the number that fits.
  // longest[fit] is then the first keyword refused, which needs fit to be below 300.
  const std::size_t fit = kMaxNgKeywordTotalUnits / kMaxNgKeywordUnits;
  EXPECT_EQ(full.entries(), fit);
  EXPECT_EQ(ReadCommentItem(Json{{"user_name", "x"}, {"comment", longest[fit]}}, full, 0, out), ItemVerdict::kKept);
  // Id 1 is longest[0], so this frees room for exactly one keyword of full length.
  full.Apply(ParseJson(R"({"ng_comments":[{"type":"keyword","mode":"del","ng_comment_id":"1"}]})"));
  // The same list again: the freed id 1 comes first and takes the room. The ids still present are
  // replaced, not added twice, so the count ends at the same bound.
  full.Apply(KeywordList(longest));
  EXPECT_EQ(full.entries(), fit);
  EXPECT_EQ(ReadCommentItem(Json{{"user_name", "x"}, {"comment", longest[0]}}, full, 0, out), ItemVerdict::kNgListed);
}

TEST(ChannelItems, AFrameWithHalfASurrogatePairOrBadUtf8KeepsItsOtherComments) {
  struct Case {
    std::string frame;
    const char16_t* first;
  } cases[] = {
      {R"({"comments":[{"user_name":"a","comment":"cut \ud83d"},{"user_name":"b","comment":"ok"}]})", u"cut \ufffd"},
      {R"({"comments":[{"user_name":"a","comment":"\ude00 low"},{"user_name":"b","comment":"ok"}]})", u"\ufffd low"},
      {R"({"comments":[{"user_name":"a","comment":"pair \ud83d\ude00"},{"user_name":"b","comment":"ok"}]})",
       u"pair \U0001F600"},
      {R"({"comments":[{"user_name":"a","comment":"esc \\ud83d \" q"},{"user_name":"b","comment":"ok"}]})",
       u"esc \\ud83d \" q"},
      {"{\"comments\":[{\"user_name\":\"a\",\"comment\":\"bad \xff\xfe\"},{\"user_name\":\"b\",\"comment\":\"ok\"}]}",
       u"bad \ufffd\ufffd"},
  };
  for (const Case& c : cases) {
    const Json frame = ParseJson(c.frame);
    ASSERT_TRUE(frame.is_object()) << c.frame;
    const Json& items = frame["comments"];
    // Both items must have survived, as they are indexed below.
    ASSERT_EQ(items.size(), 2u) << c.frame;
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(items[0], ChannelNgList{}, kNow, out), ItemVerdict::kKept) << c.frame;
    EXPECT_EQ(out.text, c.first) << c.frame;
    // The neighbour of the damaged comment has to come through intact; refusing the whole frame
    // would lose it.
    ASSERT_EQ(ReadCommentItem(items[1], ChannelNgList{}, kNow, out), ItemVerdict::kKept) << c.frame;
    EXPECT_EQ(out.text, u"ok");
  }
  EXPECT_TRUE(ParseJson(R"({"a":"\ud83d")").is_discarded());  // still no JSON: refused
}

// The settings file keeps a restricted name up to its first zero unit: a
// zero inside a name would restrict, after the next start, whoever is
// named by the part before it ("" or another viewer). The old chat wire
// ends each message at a zero byte, so only the channel can bring one.
TEST(ChannelItems, AZeroUnitInANameOrTextIsShownAsAReplacementCharacter) {
  // The zero can come as a JSON escape or, in the third row, as the reference &#0;, which only
  // appears once the text is decoded. A check of the raw string alone would miss that one.
  const struct {
    const char* item;
    const char16_t* user;
    const char16_t* text;
  } cases[] = {
      {R"({"user_name":"taro\u0000hanako","comment":"a\u0000b"})", u"taro\ufffdhanako", u"a\ufffdb"},
      {R"({"user_name":"\u0000","comment":"\u0000"})", u"\ufffd", u"\ufffd"},
      {R"({"user_name":"&#0;x","comment":"<b>\u0000</b>"})", u"\ufffdx", u"\ufffd"},
  };
  for (const auto& c : cases) {
    ChannelComment out;
    ASSERT_EQ(ReadCommentItem(ParseJson(c.item), ChannelNgList{}, 0, out), ItemVerdict::kKept) << c.item;
    EXPECT_EQ(out.user, c.user) << c.item;
    EXPECT_EQ(out.text, c.text) << c.item;
  }
}

// No message of the service nests deeper than a few levels; one nested far
// deeper would take tens of times its size in memory to build.
TEST(ChannelItems, JsonNestedDeeperThanSixtyFourLevelsReadsAsNone) {
  // Repeats the opening depth times, adds the inner text and closes as often: depth 2 with { and 1
  // gives {"a":{"a":1}}. An object needs a key at every level, an array only its bracket.
  const auto nested = [](int depth, char open, const std::string& inner, char close) {
    std::string s;
    for (int i = 0; i < depth; ++i) s += open == '{' ? std::string("{\"a\":") : std::string(1, open);
    s += inner;
    s += std::string(depth, close);
    return s;
  };
  // The bound is exact and the same for arrays and objects: 64 levels are read, and the 65th makes
  // the whole text none.
  EXPECT_TRUE(ParseJson(nested(64, '[', "1", ']')).is_array());
  EXPECT_TRUE(ParseJson(nested(65, '[', "1", ']')).is_discarded());
  EXPECT_TRUE(ParseJson(nested(64, '{', "1", '}')).is_object());
  EXPECT_TRUE(ParseJson(nested(65, '{', "1", '}')).is_discarded());
  // Far past the bound the text must be refused without recursing level by level, which could
  // exhaust the stack.
  EXPECT_TRUE(ParseJson(nested(200000, '[', "", ']')).is_discarded());
  // Past the depth, a text the mending would otherwise take up stays none.
  EXPECT_TRUE(ParseJson(nested(65, '[', "\"\xff\"", ']')).is_discarded());
  // Within the bound, the same bad byte is mended and the value is read.
  EXPECT_TRUE(ParseJson(nested(63, '[', "\"\xff\"", ']')).is_array());
}

TEST(ChannelItems, LongNamesAndTextsAreCut) {
  // 5000 is meant to exceed both limits. The letters are ASCII, one unit each, so the sizes below
  // are exactly the limits.
  const std::string item = R"({"user_name":")" + std::string(5000, 'n') + R"(","comment":")" + std::string(5000, 'c') +
                           R"("})";
  ChannelComment out;
  // Excess length shortens the fields but is no reason to drop the comment.
  ASSERT_EQ(ReadCommentItem(ParseJson(item), ChannelNgList{}, kNow, out), ItemVerdict::kKept);
  EXPECT_EQ(out.user.size(), kMaxChannelNameUnits);
  EXPECT_EQ(out.text.size(), kMaxChannelTextUnits);
}

}  // namespace
}  // namespace tolvesk
