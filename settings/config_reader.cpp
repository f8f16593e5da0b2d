// Reading "tolvesk2.cfg" from its bytes. The reader is tolerant: every read
// takes only what the file still holds, nothing is trusted, and a record can
// never write past the 1024-byte record limit or the list's 100 entries.
#include <algorithm>
#include <cstdio>
#include <string>

#include "moderation/restriction_list.h"
#include "state/app_state.h"
#include "state/config_window.h"
#include "platform/text.h"
#include "settings/config_file.h"

namespace tolvesk {
namespace {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::size_t Left() const { return size_ - pos_; }

  // Each read either takes all its bytes or, when the file ends among them,
  // consumes what is left and reports failure.
  bool Take(std::size_t n, const std::uint8_t** out) {
    if (Left() < n) {
      pos_ = size_;
      return false;
    }
    *out = data_ + pos_;
    pos_ += n;
    return true;
  }

  bool U8(std::uint8_t& v) {
    const std::uint8_t* p;
    if (!Take(1, &p)) return false;
    v = p[0];
    return true;
  }

  bool U16(std::uint16_t& v) {
    const std::uint8_t* p;
    if (!Take(2, &p)) return false;
    v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    return true;
  }

  bool U32(std::uint32_t& v) {
    const std::uint8_t* p;
    if (!Take(4, &p)) return false;
    v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return true;
  }

  bool I32(std::int32_t& v) {
    std::uint32_t u;
    if (!U32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The text of a record: its UTF-16LE units up to the first zero unit; an odd
// trailing byte is no unit and is ignored. A full record whose last unit is
// not zero still gives at most 511 units: that place belongs to the zero.
std::u16string RecordText(const std::uint8_t* p, std::size_t bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes && text.size() < kConfigRecordUnits; i += 2) {
    const auto unit = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

// A record's bytes after its length field. A length beyond the record limit
// counts as a record cut short, like one the file ends inside.
bool ReadRecordBody(ByteReader& in, std::uint32_t length, std::u16string& text) {
  if (length > kConfigRecordBytes) return false;
  const std::uint8_t* p;
  if (!in.Take(length, &p)) return false;
  text = RecordText(p, length);
  return true;
}

struct LoadOutcome {
  int status = kLoadShortCount;
  int countByte = 0;        // as stored, 0 when the file ends before it
  int lastRecordLength = 0; // length field of the last name or comment record read
};

LoadOutcome ParseConfig(AppState& app, ConfigWindow& window, ByteReader& in) {
  LoadOutcome out;
  SettingsValues& s = app.settings;
  RestrictionList& list = app.restrictions;

  std::uint16_t flags = 0;
  if (in.U16(flags)) {
    s.reverseOrder = (flags & 1) != 0;
    s.repeatGuard = (flags & 2) != 0;
  } else {
    s.reverseOrder = false;
    s.repeatGuard = false;
  }
  // A value the file ends inside is left alone: the defaults replace it,
  // since the count byte after it is then missing too.
  in.I32(app.main.windowWidth);
  in.I32(app.main.windowHeight);
  const std::uint8_t* font;
  if (in.Take(kLogFontBytes, &font)) s.listFont = ReadLogFont(font);
  std::uint32_t colour;
  if (in.U32(colour)) s.textColor = colour;
  if (in.U32(colour)) s.background1 = colour;
  if (in.U32(colour)) s.background2 = colour;

  std::uint8_t n = 0;
  if (!in.U8(n)) return out;
  out.status = kLoadValid;
  out.countByte = n;
  // Every stored entry is read so the fields after the list stay in step,
  // but the list keeps only as many as it can hold.
  const int kept = std::min<int>(n, kMaxRestricted);
  list.restrictedCount = static_cast<std::uint8_t>(kept);

  for (int i = 0; i < n; ++i) {
    std::int32_t t;
    if (!in.I32(t)) break;
    if (i < kept) list.restrictedTime[i] = t;
  }

  for (int i = 0; i < n; ++i) {
    std::uint16_t length;
    std::u16string name;
    if (!in.U16(length)) {
      out.status = kLoadShortName;
      break;
    }
    out.lastRecordLength = length;
    if (!ReadRecordBody(in, length, name)) {
      out.status = kLoadShortName;
      break;
    }
    if (i < kept) list.restrictedName[i] = std::move(name);
  }

  if (out.status == kLoadValid) {
    for (int i = 0; i < n; ++i) {
      // Slots 1 to n carry the restricted users' start-up rows, drawn as
      // restricted; the mark is set even for a record cut short and stays
      // whatever the outcome of the load.
      if (i < kept) app.store.ringMuted[i + 1] = true;
      std::uint16_t length;
      std::u16string comment;
      if (!in.U16(length)) {
        out.status = kLoadShortComment;
        break;
      }
      out.lastRecordLength = length;
      if (!ReadRecordBody(in, length, comment)) {
        out.status = kLoadShortComment;
        break;
      }
      if (i < kept) list.restrictedComment[i] = std::move(comment);
    }
  }
  if (out.status != kLoadValid) return out;

  // A file that ends before the whole rectangle is a complete older file:
  // the window stays where it is and the prefixes keep their values.
  Rect r;
  if (!in.I32(r.left) || !in.I32(r.top) || !in.I32(r.right) || !in.I32(r.bottom)) return out;
  window.MoveWindowTo(r);

  std::u16string* const prefixes[] = {&s.systemCommand, &s.handleCommand, &s.anonymousCommand};
  const int shortCodes[] = {kLoadShortSystemPrefix, kLoadShortHandlePrefix, kLoadShortAnonymousPrefix};
  for (int k = 0; k < 3; ++k) {
    std::uint32_t length;
    std::u16string text;
    if (!in.U32(length) || !ReadRecordBody(in, length, text)) {
      out.status = shortCodes[k];
      break;
    }
    *prefixes[k] = std::move(text);
  }
  return out;
}

// The one name every anonymous viewer of the channel shares when the
// service gives no id to tell them apart. Tagged names ("匿名-…", one per
// viewer) and the names of the chat page's viewers are one person each.
bool IsSharedAnonymousName(const std::u16string& name) { return name == u"匿名"; }

}  // namespace

void ApplyConfigDefaults(AppState& app, ConfigWindow& window) {
  SettingsValues& s = app.settings;
  s.textColor = 0x000000;
  s.background1 = 0xFF80F0;
  s.background2 = 0xDCF0F0;
  RestrictionList& list = app.restrictions;
  for (int i = 0; i < kMaxRestricted + 1; ++i) {
    list.restrictedName[i].clear();
    list.restrictedComment[i].clear();
    list.restrictedTime[i] = 0;
  }
  list.restrictedCount = 0;
  s.listFont = window.DialogFont();
  s.listFont.lfHeight = 30;
  s.listFont.lfWidth = 0;
  s.systemCommand = u"声(1)";
  s.handleCommand = u"声(2)";
  s.anonymousCommand = u"声(3)";
  app.main.windowWidth = 800;
  app.main.windowHeight = 200;
}

// LoadConfig runs before RelayThread exists, so it takes no exclusive access;
// it would otherwise have to drop it around every window call it makes.
int LoadConfigFromBytes(AppState& app, ConfigWindow& window, const std::uint8_t* data, std::size_t size) {
  app.main.configDirty = false;
  ByteReader in(data, size);
  const LoadOutcome out = ParseConfig(app, window, in);

  if (out.status == kLoadValid) {
    // The shared anonymous name is not kept from one run to the next: it is
    // not one person. Every other name stays restricted, an anonymous
    // viewer's own tag included.
    RestrictionList& list = app.restrictions;
    int i = 0;
    while (i < list.restrictedCount) {
      if (IsSharedAnonymousName(list.restrictedName[i])) {
        ReleaseRestriction(list, app.store, list.restrictedName[i]);
      } else {
        ++i;
      }
    }
    return out.status;
  }

  char numbers[64];
  std::snprintf(numbers, sizeof numbers, "%d %d %d ", out.status, out.countByte, out.lastRecordLength);
  window.MessageBox(u"無効な設定ファイルです。初期設定を適用しました。" + AsciiToUtf16(numbers), u"Tolvesk");
  ApplyConfigDefaults(app, window);
  return out.status;
}

}  // namespace tolvesk
