// Fonts on Qt: a LOGFONTW becomes a QFont with the same height, weight and
// styles; a face the machine lacks falls back to a Japanese sans-serif.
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
  // Japanese faces in the order we would rather have them.
  static const char* const kFallbacks[] = {"IPAGothic", "IPAPGothic", "Noto Sans CJK JP", "VL Gothic", "TakaoGothic"};
  QStringList families;
  const QStringList installed = QFontDatabase::families();
  if (!face.isEmpty() && installed.contains(face, Qt::CaseInsensitive)) families << face;
  for (const char* f : kFallbacks) {
    if (installed.contains(QString::fromLatin1(f), Qt::CaseInsensitive)) families << QString::fromLatin1(f);
  }
  families << QStringLiteral("sans-serif");
  return families;
}

}  // namespace

QFont ToQFont(const LOGFONTW& d) {
  QFont font;
  font.setFamilies(FamiliesFor(ToQString(FaceOf(d))));
  font.setStyleHint(QFont::SansSerif);
  if (d.lfHeight < 0) {
    font.setPixelSize(std::max(1, -d.lfHeight));
  } else if (d.lfHeight > 0) {
    // A positive height is the cell height, internal leading included:
    // scale the character height until the cell matches.
    font.setPixelSize(d.lfHeight);
    const int cell = QFontMetrics(font).height();
    if (cell > 0 && cell != d.lfHeight) {
      const double scaled = static_cast<double>(d.lfHeight) * d.lfHeight / cell;
      font.setPixelSize(std::max(1, static_cast<int>(std::lround(scaled))));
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

void Font::DeleteObject() { data_.reset(); }

LOGFONTW Font::GetLogFont() const { return data_ != nullptr ? data_->description : LOGFONTW{}; }

int ScreenLogPixelsY() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 96;
  return std::max(1, static_cast<int>(std::lround(screen->logicalDotsPerInchY())));
}

}  // namespace tolvesk
