/*
 * Computes the answer to a WebSocket handshake key and provides the hash and the text coding it
 * needs. WebSocketAcceptKey joins the key and the fixed GUID, passes them through Sha1 and encodes
 * the 20 raw bytes with Base64Encode. Base64Decode stands apart from that path and serves to check
 * input. The functions keep no state between calls.
 */
#include "relay/websocket_key.h"

#include <cstddef>

namespace tolvesk {
namespace {

// n must be 1 to 31: at 0 the right shift would be by 32, which is undefined for this type.
constexpr std::uint32_t RotateLeft(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns -1 for '=' as well, so padding has to be recognised by the caller.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::array<std::uint8_t, 20> Sha1(std::string_view bytes) {
  std::uint32_t h[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};
  // The message, a one bit, zeros up to 56 mod 64, then its length in bits.
  std::string padded(bytes);
  // "abc" becomes 3 bytes, the 0x80, 52 zeros and 8 length bytes, one block of 64. An input of 56
  // bytes no longer leaves room for the length and takes two blocks.
  padded.push_back(static_cast<char>(0x80));
  while (padded.size() % 64 != 56) padded.push_back('\0');
  const std::uint64_t bits = static_cast<std::uint64_t>(bytes.size()) * 8;
  for (int i = 7; i >= 0; --i) padded.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));

  for (std::size_t block = 0; block < padded.size(); block += 64) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t) {
      w[t] = 0;
      for (int k = 0; k < 4; ++k) w[t] = (w[t] << 8) | static_cast<std::uint8_t>(padded[block + 4 * t + k]);
    }
    for (int t = 16; t < 80; ++t) w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
      std::uint32_t f, k;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5A827999u;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ED9EBA1u;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8F1BBCDCu;
      } else {
        f = b ^ c ^ d;
        k = 0xCA62C1D6u;
      }
      // The sums rely on unsigned wrap-around at 32 bits.
      const std::uint32_t temp = RotateLeft(a, 5) + f + e + k + w[t];
      e = d;
      d = c;
      c = RotateLeft(b, 30);
      b = a;
      a = temp;
    }
    // Each block's result is added to the state so far, so the blocks must be taken in order.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
  }
  std::array<std::uint8_t, 20> digest{};
  // Each word is written high byte first: byte 5 is h[1] >> 16.
  for (int i = 0; i < 20; ++i) digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return digest;
}

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = bytes.size() - i < 3 ? bytes.size() - i : 3;
    std::uint32_t v = 0;
    // Missing bytes count as zero. "M" gives v = 0x4D0000, whose first two groups are 19 and 16,
    // so the result is "TQ==".
    for (std::size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    }
    out.push_back(kBase64Alphabet[(v >> 18) & 63]);
    out.push_back(kBase64Alphabet[(v >> 12) & 63]);
    out.push_back(n > 1 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    out.push_back(n > 2 ? kBase64Alphabet[v & 63] : '=');
  }
  return out;
}

// Empty text decodes to an empty string, not to nothing.
std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  std::string out;
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // At most two '=' count as padding; a third, or one further forward, reaches Base64Value and
    // is refused.
    const bool pad = i >= text.size() - padding;
    const int value = pad ? 0 : Base64Value(text[i]);
    if (value < 0) return std::nullopt;
    v = (v << 6) | static_cast<std::uint32_t>(value);
    if (i % 4 == 3) {
      out.push_back(static_cast<char>((v >> 16) & 0xFF));
      out.push_back(static_cast<char>((v >> 8) & 0xFF));
      out.push_back(static_cast<char>(v & 0xFF));
      v = 0;
    }
  }
  // Padding was decoded as zero bits, one surplus byte for each '='. "TQ==" makes three bytes and
  // keeps one.
  out.resize(out.size() - padding);
  return out;
}

std::string WebSocketAcceptKey(std::string_view clientKey) {
  // The key's text is hashed as the client sent it, not the bytes it decodes to.
  std::string keyed(clientKey);
  keyed += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  const std::array<std::uint8_t, 20> digest = Sha1(keyed);
  return Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace tolvesk
