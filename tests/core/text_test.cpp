/*
 * Checks text conversion between UTF-8 and UTF-16, ASCII-only case folding, the byte layout of a
 * font record and rounded scaling. The decoder is tested both on whole strings and on text that
 * arrives in pieces, where its state carries over from one call to the next. Expected bytes are
 * written as escapes, so the malformed input and the exact output stay visible.
 */
#include <gtest/gtest.h>

#include "platform/text.h"
#include "platform/win_types.h"

namespace tolvesk {
namespace {

struct Utf8Case {
  const char* name;
  std::string bytes;
  std::u16string expected;
};

// A cut-off but valid start counts as one sequence: E5 8C gives a single U+FFFD. A byte that
// cannot go on with the one before is judged anew, so ED A0 80 gives three, because after ED only
// 80 to 9F may follow.
TEST(Utf8ToUtf16, ConvertsValidAndReplacesEachInvalidSequence) {
  const Utf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"japanese", "\xE5\x8C\xBF\xE5\x90\x8D", u"匿名"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"lone continuation", "a\x80" "b", u"a\uFFFDb"},
      {"cut at the end", "a\xE5\x8C", u"a\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"surrogate encoded", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bad byte mid sequence", "\xE5" "x", u"\uFFFDx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.expected) << c.name;
  }
}

TEST(Utf8Decoder, ChecksATextCutIntoPiecesAsOne) {
  // 匿 = E5 8C BF, cut after each of its bytes in turn.
  Utf8Decoder whole;
  EXPECT_TRUE(whole.TakeAll("a\xE5"));
  EXPECT_TRUE(whole.inCharacter());
  EXPECT_TRUE(whole.TakeAll("\x8C"));
  EXPECT_TRUE(whole.TakeAll("\xBF" "b"));
  EXPECT_FALSE(whole.inCharacter());

  // The second piece's first byte cannot go on with what the first began.
  Utf8Decoder broken;
  EXPECT_TRUE(broken.TakeAll("\xED"));
  EXPECT_FALSE(broken.TakeAll("\xA0\x80"));  // a surrogate

  EXPECT_TRUE(IsWholeUtf8("\xF0\x9F\x98\x80"));
  // Utf8Decoder accepts an unfinished character, since more may come; here the text ends, so it is
  // an error.
  EXPECT_FALSE(IsWholeUtf8("\xF0\x9F\x98"));
  EXPECT_FALSE(IsWholeUtf8("\xC0\xAF"));
  EXPECT_TRUE(IsWholeUtf8(""));
}

TEST(AsciiCase, IgnoresTheCaseOfAsciiLettersOnly) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("Sec-WebSocket-Key", "sec-websocket-key"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("Upgrade", "Upgrades"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("\xC3\x89", "\xC3\xA9"));  // É and é are bytes apart, not a case
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));                 // 0x5B and 0x7B are no letters
  EXPECT_TRUE(StartsWithIgnoringAsciiCase("WSS://host", "wss://"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase("ws:", "wss://"));
  EXPECT_TRUE(StartsWithIgnoringAsciiCase(u"HTTPS://LIVE.fc2.com/1", u"https://live.fc2.com/"));
  EXPECT_FALSE(StartsWithIgnoringAsciiCase(u"ＨＴＴＰＳ://", u"https://"));  // full-width letters stay
}

TEST(Utf16ToUtf8, RoundTripsAndReplacesLoneSurrogates) {
  const std::u16string text = u"声(1)接続中。\U0001F600";
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(text)), text);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

TEST(LogFontBytes, WritesTheNinetyTwoByteLayoutFieldByField) {
  LOGFONTW f;
  f.lfHeight = -16;
  // Four different bytes, so that a wrong byte order shows at offsets 4 and 7.
  f.lfWidth = 0x01020304;
  f.lfWeight = 700;
  f.lfItalic = 1;
  f.lfStrikeOut = 1;
  f.lfCharSet = 128;
  f.lfPitchAndFamily = 0x31;
  SetFaceName(f, u"ＭＳ Ｐゴシック");
  std::uint8_t bytes[kLogFontBytes];
  WriteLogFont(f, bytes);
  // -16 is FFFFFFF0 in two's complement, stored low byte first: F0 at offset 0 and FF at offset 3.
  EXPECT_EQ(bytes[0], 0xF0);
  EXPECT_EQ(bytes[3], 0xFF);
  EXPECT_EQ(bytes[4], 0x04);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[16], 0xBC);  // 700 = 0x2BC
  EXPECT_EQ(bytes[17], 0x02);
  EXPECT_EQ(bytes[20], 1);     // italic
  EXPECT_EQ(bytes[22], 1);     // strike-out
  EXPECT_EQ(bytes[23], 128);   // charset
  EXPECT_EQ(bytes[27], 0x31);  // pitch and family
  EXPECT_EQ(bytes[28], 0x2D);  // Ｍ = U+FF2D, low byte first
  EXPECT_EQ(bytes[29], 0xFF);
  EXPECT_EQ(ReadLogFont(bytes), f);
}

TEST(MulDiv, RoundsToNearest) {
  EXPECT_EQ(MulDiv(16, 96, 72), 21);  // 21.33
  EXPECT_EQ(MulDiv(30, 96, 72), 40);
  EXPECT_EQ(MulDiv(3, 1, 2), 2);      // halves away from zero
  EXPECT_EQ(MulDiv(-3, 1, 2), -2);
  // A zero divisor gives -1 and is never divided by.
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

}  // namespace
}  // namespace tolvesk
