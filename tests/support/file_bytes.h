// "tolvesk2.cfg" as the tests expect it, built field by field from the
// values they want, independently of the writer under test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win_types.h"

namespace tolvesk {

class FileBytes {
 public:
  FileBytes& u8(unsigned v) {
    bytes.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  FileBytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  FileBytes& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  FileBytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  FileBytes& units(const std::u16string& text) {
    for (char16_t c : text) u16(c);
    return *this;
  }
  // A restriction list record: 16-bit byte length with the zero unit counted.
  FileBytes& record16(const std::u16string& text) { return u16(2 * text.size() + 2).units(text).u16(0); }
  // A prefix record: the same with a 32-bit length.
  FileBytes& record32(const std::u16string& text) {
    return u32(static_cast<std::uint32_t>(2 * text.size() + 2)).units(text).u16(0);
  }
  FileBytes& font(const LOGFONTW& f) {
    i32(f.lfHeight).i32(f.lfWidth).i32(f.lfEscapement).i32(f.lfOrientation).i32(f.lfWeight);
    u8(f.lfItalic).u8(f.lfUnderline).u8(f.lfStrikeOut).u8(f.lfCharSet);
    u8(f.lfOutPrecision).u8(f.lfClipPrecision).u8(f.lfQuality).u8(f.lfPitchAndFamily);
    for (char16_t c : f.lfFaceName) u16(c);
    return *this;
  }

  std::vector<std::uint8_t> bytes;
};

}  // namespace tolvesk
