// Fonts on Qt: a LOGFONTW becomes a QFont with the same height, weight and
// styles; a face the machine lacks falls back to a Japanese sans-serif, and
// emoji come from the colour emoji face (fonts-noto-color-emoji).
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string FromQString(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
}

bool IsInstalledFamily(const QString& family) {
  // Not a look-up in QFontDatabase::families(): those are the names of the
  // desktop's language ("IPAゴシック" in a Japanese one), while the faces
  // are named here, and in a stored face, by any of their names. hasFamily
  // knows them all, and no substitute ("MS UI Gothic" is not installed
  // because the fonts' rules would draw something else for it); it learns
  // the other names as the database is filled, which families() does.
  static const bool filled = !QFontDatabase::families().isEmpty();
  static_cast<void>(filled);
  return QFontDatabase::hasFamily(family);
}

QColor ToQColor(COLORREF color) { return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF); }

namespace {

std::u16string FaceOf(const LOGFONTW& d) {
  std::u16string face;
  for (char16_t c : d.lfFaceName) {
    if (c == 0) break;
    face.push_back(c);
  }
  return face;
}

QStringList FamiliesFor(const QString& face) {
  // Japanese faces in the order we would rather have them, then the colour
  // emoji face: a character the text faces lack is looked for in this
  // order, so an emoji of a comment is drawn in colour and not from the
  // monochrome emoji some sans-serif faces carry (or as a box). It comes
  // after the text faces, which keep every character they have: digits,
  // letters and kana are never taken from it.
  static const char* const kFallbacks[] = {"IPAGothic",   "IPAPGothic",  "Noto Sans CJK JP",
                                           "VL Gothic",   "TakaoGothic", "Noto Color Emoji"};
  QStringList families;
  if (!face.isEmpty() && IsInstalledFamily(face)) families << face;
  for (const char* f : kFallbacks) {
    if (IsInstalledFamily(QString::fromLatin1(f))) families << QString::fromLatin1(f);
  }
  families << QStringLiteral("sans-serif");
  return families;
}

// The largest pixel size given to Qt: no row can be taller (the list takes
// row heights in 16 bits), and far larger sizes overflow Qt's own
// fixed-point text arithmetic. The description keeps the stored height.
constexpr std::int64_t kMaxFontPixels = 0xFFFF;

int BoundedPixels(std::int64_t pixels) { return static_cast<int>(std::clamp<std::int64_t>(pixels, 1, kMaxFontPixels)); }

}  // namespace

QFont ToQFont(const LOGFONTW& d) {
  QFont font;
  font.setFamilies(FamiliesFor(ToQString(FaceOf(d))));
  font.setStyleHint(QFont::SansSerif);
  if (d.lfHeight < 0) {
    font.setPixelSize(BoundedPixels(-static_cast<std::int64_t>(d.lfHeight)));
  } else if (d.lfHeight > 0) {
    // A positive height is the cell height, internal leading included:
    // scale the character height until the cell matches.
    const int wanted = BoundedPixels(d.lfHeight);
    font.setPixelSize(wanted);
    const int cell = QFontMetrics(font).height();
    if (cell > 0 && cell != wanted) {
      const double scaled = static_cast<double>(wanted) * wanted / cell;
      font.setPixelSize(BoundedPixels(std::llround(scaled)));
    }
  }
  if (d.lfWeight > 0) font.setWeight(static_cast<QFont::Weight>(std::clamp(d.lfWeight, 1, 1000)));
  font.setItalic(d.lfItalic != 0);
  font.setUnderline(d.lfUnderline != 0);
  font.setStrikeOut(d.lfStrikeOut != 0);
  return font;
}

QFont QFontOf(const Font& font) { return font.data() != nullptr ? font.data()->font : QFont(); }

Font::Font() = default;
Font::~Font() = default;
Font::Font(const Font&) = default;
Font& Font::operator=(const Font&) = default;

bool Font::CreateFontIndirect(const LOGFONTW& description) {
  auto data = std::make_shared<FontData>();
  data->description = description;
  data->font = ToQFont(description);
  data_ = std::move(data);
  return true;
}

int ScreenLogPixelsY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 96;
  return std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
}

const FontRecord& RecordOf(const FontData& data) { return data; }

}  // namespace tolvesk
