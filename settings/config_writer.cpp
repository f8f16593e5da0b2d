// Writing "tolvesk2.cfg": the whole file is assembled in memory in the order
// and widths the reader expects, so a file written here always loads valid.
#include <string_view>

#include "state/app_state.h"
#include "settings/config_file.h"

namespace tolvesk {
namespace {

class ByteWriter {
 public:
  explicit ByteWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void U8(std::uint8_t v) { out_.push_back(v); }
  void U16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
  void Units(std::u16string_view text) {
    for (char16_t c : text) U16(c);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

// A record holds at most 511 units before its zero unit. A longer string is
// cut there, one unit earlier when the cut would split a surrogate pair.
std::u16string_view RecordText(const std::u16string& text) {
  std::size_t n = text.size();
  if (n > kConfigRecordUnits) {
    n = kConfigRecordUnits;
    const char16_t last = text[n - 1];
    const char16_t next = text[n];
    if (last >= 0xD800 && last <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) --n;
  }
  return std::u16string_view(text).substr(0, n);
}

void ListRecord(ByteWriter& w, const std::u16string& text) {
  const std::u16string_view t = RecordText(text);
  w.U16(static_cast<std::uint16_t>(2 * t.size() + 2));
  w.Units(t);
  w.U16(0);
}

void PrefixRecord(ByteWriter& w, const std::u16string& text) {
  const std::u16string_view t = RecordText(text);
  w.U32(static_cast<std::uint32_t>(2 * t.size() + 2));
  w.Units(t);
  w.U16(0);
}

}  // namespace

std::vector<std::uint8_t> EncodeConfig(const AppState& app, const Rect& windowRect) {
  const SettingsValues& s = app.settings;
  const RestrictionList& list = app.restrictions;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(173 + list.restrictedCount * (4 + 2 * 64));
  ByteWriter w(bytes);

  w.U16(static_cast<std::uint16_t>((s.reverseOrder ? 1 : 0) | (s.repeatGuard ? 2 : 0)));
  w.I32(app.main.windowWidth);
  w.I32(app.main.windowHeight);
  std::uint8_t font[kLogFontBytes];
  WriteLogFont(s.listFont, font);
  bytes.insert(bytes.end(), font, font + kLogFontBytes);
  w.U32(s.textColor);
  w.U32(s.background1);
  w.U32(s.background2);

  const int n = list.restrictedCount <= kMaxRestricted ? list.restrictedCount : kMaxRestricted;
  w.U8(static_cast<std::uint8_t>(n));
  for (int i = 0; i < n; ++i) w.I32(list.restrictedTime[i]);
  for (int i = 0; i < n; ++i) ListRecord(w, list.restrictedName[i]);
  for (int i = 0; i < n; ++i) ListRecord(w, list.restrictedComment[i]);

  w.I32(windowRect.left);
  w.I32(windowRect.top);
  w.I32(windowRect.right);
  w.I32(windowRect.bottom);

  PrefixRecord(w, s.systemCommand);
  PrefixRecord(w, s.handleCommand);
  PrefixRecord(w, s.anonymousCommand);
  return bytes;
}

}  // namespace tolvesk
