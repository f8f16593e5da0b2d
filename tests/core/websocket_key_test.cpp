// The handshake's SHA-1 and base64 against the published vectors.
#include <gtest/gtest.h>

#include <string>

#include "relay/websocket_key.h"

namespace tolvesk {
namespace {

// Checks SHA-1, base64 in both directions and the accept key that a WebSocket handshake builds
// from the two, with Hex turning a raw digest into lowercase text, high half of each byte first
// (0xa9 gives "a9"), to compare with the listed digests.
std::string Hex(const std::array<std::uint8_t, 20>& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

TEST(WebSocketKeyTest, Sha1MatchesTheStandardVectors) {
  struct {
    std::string message;
    const char* digest;
  } const cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrst"
       "nopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
      // 55 and 56 bytes: the length still fits the last block, or needs one more.
      {std::string(55, 'x'), "cef734ba81a024479e09eb5a75b6ddae62e6abf1"},
      {std::string(56, 'x'), "901305367c259952f4e7af8323f480d59f81335b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Hex(Sha1(c.message)), c.digest) << c.message.size() << " bytes";
  }
}

TEST(WebSocketKeyTest, Base64EncodesAndDecodesTheStandardVectors) {
  struct {
    const char* bytes;
    const char* text;
  } const cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
                     {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.bytes), c.text);
    // Empty text must decode to a present, empty string, which differs from the nullopt that marks
    // a failure.
    EXPECT_EQ(Base64Decode(c.text), std::optional<std::string>(c.bytes)) << c.text;
  }
  // The explicit length keeps the trailing zero byte, which would otherwise end the literal. The
  // 24 bits split into 62, 63, 60 and 0, so both "+" and "/" appear.
  EXPECT_EQ(Base64Encode(std::string("\xFB\xFF\x00", 3)), "+/8A");
  // Wrong padding lengths, a lone character (6 bits, less than a byte), a space, the URL
  // alphabet's "-", leading padding and data after padding must each be refused.
  for (const char* bad : {"Zg=", "Zg===", "Z===", "Zm9v YmFy", "Zm-v", "=Zm9", "Zg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(bad).has_value()) << bad;
  }
}

TEST(WebSocketKeyTest, AcceptKeyOfTheProtocolsExample) {
  EXPECT_EQ(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace tolvesk
