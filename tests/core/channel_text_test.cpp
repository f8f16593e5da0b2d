// The channel as typed into the settings, and the service's HTML text as
// the chat page shows it.
#include <gtest/gtest.h>

#include <string>

#include "channel/channel_reader.h"
#include "channel/page_text.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// Takes the text as UTF-16 and expects the id as plain ASCII digits, even where the input has
// full-width ones.
struct ChannelTextCase {
  const char16_t* text;
  const char* id;  // "" when refused
};

// A bare number is accepted with 1 to 12 digits and no leading zero: 999999999999 passes, while
// thirteen digits, "0" and "012345" are refused. White space around it is trimmed, including the
// ideographic space U+3000, but a space inside refuses the text.
TEST(ChannelText, PageAddressesAndNumbersGiveTheIdAndAnythingElseIsRefused) {
  const ChannelTextCase cases[] = {
      {u"12345678", "12345678"},
      {u"  12345678\t", "12345678"},
      {u"\u300012345678\u3000", "12345678"},
      {u"1", "1"},
      {u"999999999999", "999999999999"},
      {u"https://live.fc2.com/12345678/", "12345678"},
      {u"https://live.fc2.com/12345678", "12345678"},
      {u"http://live.fc2.com/12345678/", "12345678"},
      {u"https://www.live.fc2.com/12345678/", "12345678"},
      {u"HTTPS://Live.FC2.com/12345678/", "12345678"},
      {u"https://live.fc2.com/ja/12345678/", "12345678"},
      {u"https://live.fc2.com/en/12345678", "12345678"},
      {u"https://live.fc2.com/zh/12345678/", "12345678"},
      {u"https://live.fc2.com/tw/12345678/", "12345678"},
      {u"https://live.fc2.com/12345678/?utm_source=x", "12345678"},
      {u"https://live.fc2.com/12345678?x=1", "12345678"},
      {u"https://live.fc2.com/12345678#chat", "12345678"},
      {u"https://live.fc2.com/12345678/anything/more", "12345678"},
      {u"http://www.live.fc2.com/vi/1/", "1"},
      {u"１２３４５", "12345"},     // full-width digits from the input method
      {u" ９８７６５４３２１０１２\u3000", "987654321012"},
      // refused
      {u"", ""},
      {u"   ", ""},
      {u"0", ""},
      {u"012345", ""},
      {u"1234567890123", ""},
      {u"-12345", ""},
      {u"12345 6", ""},
      {u"０１２３", ""},
      {u"１２３4５x", ""},
      {u"2_12345678", ""},
      {u"live.fc2.com/12345678/", ""},
      {u"ftp://live.fc2.com/12345678/", ""},
      {u"https://live.fc2.com/", ""},
      {u"https://live.fc2.com/xx/12345678/", ""},
      {u"https://live.fc2.com/JA/12345678/", ""},
      {u"https://live.fc2.com/ja/ja/12345678/", ""},
      {u"https://live.fc2.com/2_12345678/", ""},
      {u"https://live.fc2.com/12345678abc/", ""},
      {u"https://live.fc2.com/0123/", ""},
      {u"https://live.fc2.com.evil.example/12345678/", ""},
      {u"https://evil.example/live.fc2.com/12345678/", ""},
      {u"https://fc2.com/12345678/", ""},
      {u"https://live.fc2.com:8080/12345678/", ""},
      {u"https://user@live.fc2.com/12345678/", ""},
      {u"https://www.www.live.fc2.com/12345678/", ""},
  };
  for (const ChannelTextCase& c : cases) {
    EXPECT_EQ(ParseChannelText(c.text), c.id) << Utf16ToUtf8(c.text);
  }
}

struct PageTextCase {
  const char* html;
  const char16_t* shown;
};

// The order matters: decoding first would turn "&lt;b&gt;" into a tag and strip it. A '<' opens a
// tag only before certain characters, so "<3" and "a < b" stay. A '>' inside a quoted attribute
// does not close the tag, and an unclosed "<b" is dropped up to the end.
TEST(PageText, TagsAreStrippedThenReferencesDecoded) {
  // Named references need their ';', numeric ones do not: "&amp " stays while "&#65 " becomes "A
  // ". Zero, surrogates and numbers above 0x10FFFF each give one U+FFFD, however many digits there
  // are.
  const PageTextCase cases[] = {
      {"plain text", u"plain text"},
      {"hi &amp; bye", u"hi & bye"},
      {"&lt;b&gt;not bold&lt;/b&gt;", u"<b>not bold</b>"},  // decoded after stripping: stays text
      {"<b>bold</b> and <i>it</i>", u"bold and it"},
      {"<a href=\"x>y\">link</a>", u"link"},
      {"<img src='a>b' onerror=alert(1)>x", u"x"},
      {"a<br>b<br/>c", u"abc"},
      {"<!-- hidden -> still -->shown", u"shown"},
      {"<!doctype html>ok", u"ok"},
      {"<?xml x?>ok", u"ok"},
      {"</>gone</ x>ok", u"gone" "ok"},
      {"I <3 you", u"I <3 you"},
      {"a < b > c", u"a < b > c"},
      {"cut <b", u"cut "},
      {"cut </", u"cut </"},
      {"<", u"<"},
      {"&quot;q&quot; &apos;a&apos; &nbsp;", u"\"q\" 'a' \u00a0"},
      {"&AMP;&LT;&GT;", u"&<>"},
      {"&hellip;&mdash;&yen;&euro;&hearts;&starf;", u"\u2026\u2014\u00a5\u20ac\u2665\u2605"},
      {"&#38;&#x26;&#X26;", u"&&&"},
      {"&#12354;&#x3042;", u"ああ"},
      {"&#x1F600;", u"\U0001F600"},
      {"&#65 &#x41x", u"A Ax"},  // a missing ';' as browsers take it
      {"&#0;&#xD800;&#x110000;&#99999999999999999999;", u"\ufffd\ufffd\ufffd\ufffd"},
      {"&#128;&#x99;", u"\u20ac\u2122"},
      {"&#;&#x;&", u"&#;&#x;&"},
      {"&unknown; &amp &ampx;", u"&unknown; &amp &ampx;"},
      {"&amp;lt;", u"&lt;"},  // decoded once only
      {"&lt;script&gt;", u"<script>"},
      {"\xe3\x81\x82\xff", u"あ\ufffd"},
      {"", u""},
  };
  for (const PageTextCase& c : cases) {
    EXPECT_EQ(PageText(c.html, kMaxChannelTextUnits), c.shown) << c.html;
  }
}

// The limit counts UTF-16 units, not bytes or characters: the emoji is four bytes of UTF-8 but two
// units.
TEST(PageText, LongTextIsCutWithoutSplittingASurrogatePair) {
  EXPECT_EQ(PageText("abcdef", 4), u"abcd");
  // 3 units wanted: "ab" and the pair would need 4, so the pair goes whole.
  EXPECT_EQ(PageText("ab\xf0\x9f\x98\x80", 3), u"ab");
  EXPECT_EQ(PageText("ab\xf0\x9f\x98\x80", 4), u"ab\U0001F600");
  // Works only while the constant is no larger than 5000, since the input must be long enough to
  // be cut.
  EXPECT_EQ(PageText(std::string(5000, 'x'), kMaxChannelTextUnits).size(), kMaxChannelTextUnits);
}

}  // namespace
}  // namespace tolvesk
