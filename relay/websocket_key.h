// The WebSocket opening handshake's key arithmetic: SHA-1 and base64, small
// enough to keep here, so the Linux and the Windows build share one tested
// copy instead of two crypto libraries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvesk {

std::array<std::uint8_t, 20> Sha1(std::string_view bytes);

// Standard base64 with '=' padding.
std::string Base64Encode(std::string_view bytes);
// Strict decoding: the standard alphabet, the length a multiple of four, at
// most two '=' and only at the end; nothing for anything else.
std::optional<std::string> Base64Decode(std::string_view text);

// Sec-WebSocket-Accept for a client's Sec-WebSocket-Key: base64 of the SHA-1
// of the key followed by the protocol's fixed GUID.
std::string WebSocketAcceptKey(std::string_view clientKey);

}  // namespace tolvesk
