// Drawing on a QPainter with the platform's text rules: text from the top of
// its rectangle, clipped to it, wrapped at word breaks on request, and never
// any "&" taken as a mnemonic marker.
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <climits>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

int QtTextFlags(unsigned format) {
  int flags = Qt::AlignTop;
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  if (format & DT_SINGLELINE) {
    flags |= Qt::TextSingleLine;
  } else if (format & DT_WORDBREAK) {
    flags |= Qt::TextWordWrap;
    if (format & DT_EDITCONTROL) flags |= kTextBreakLongRuns;
  }
  return flags;
}

// The platform's own drawing knows no breaking of long runs alone (its
// flag for breaking breaks every word anywhere): the texts left to it wrap
// at word breaks only, in the measure as in the drawing.
int PlatformFlags(int flags) { return flags & ~kTextBreakLongRuns; }

}  // namespace

// One text laid out: its lines placed as the platform's text drawing places
// them (each line on a whole pixel below the one before, a font's leading
// apart), the widest line, and the height of them all.
struct TextLayoutCache::Entry {
  QTextLayout layout;
  qreal width = 0;
  qreal height = 0;
  bool empty = false;
  // Texts with length variants or right-to-left runs are left to the
  // platform's own drawing, which treats them in ways of its own.
  bool platformDraws = false;
};

namespace {

struct LayoutKey {
  int font = 0;  // index into the fonts seen
  int width = 0;
  int flags = 0;
  QString text;
  bool operator==(const LayoutKey& o) const {
    return font == o.font && width == o.width && flags == o.flags && text == o.text;
  }
};

size_t qHash(const LayoutKey& k, size_t seed = 0) {
  return ::qHash(k.text, seed) ^ (static_cast<size_t>(k.font) * 0x9E3779B97F4A7C15ull) ^
         (static_cast<size_t>(k.width) << 20) ^ static_cast<size_t>(k.flags);
}

bool RightToLeftOrEmbedding(QChar::Direction direction) {
  switch (direction) {
    case QChar::DirR:
    case QChar::DirAL:
    case QChar::DirAN:
    case QChar::DirRLE:
    case QChar::DirRLO:
    case QChar::DirLRE:
    case QChar::DirLRO:
    case QChar::DirPDF:
    case QChar::DirRLI:
    case QChar::DirLRI:
    case QChar::DirFSI:
    case QChar::DirPDI:
      return true;
    default:
      return false;
  }
}

// Entries kept per generation; two generations are kept, so the texts of
// every row drawn lately stay while ever new ones arrive. A generation also
// ends once its texts hold this many code units: a laid-out text keeps its
// shaping, tens of bytes a unit, and a few very long comments must not keep
// megabytes alive.
constexpr int kLayoutsPerGeneration = 512;
constexpr qsizetype kUnitsPerGeneration = 64 * 1024;

}  // namespace

struct TextLayoutCache::Data {
  std::vector<QFont> fonts;
  using Map = QHash<LayoutKey, std::shared_ptr<Entry>>;
  Map current;
  Map previous;
  qsizetype currentUnits = 0;  // the texts' length in current
  qsizetype previousUnits = 0;

  int FontIndex(const QFont& font) {
    for (std::size_t i = 0; i < fonts.size(); ++i) {
      if (fonts[i] == font) return static_cast<int>(i);
    }
    // Fonts change only with the settings; forget them all now and then.
    if (fonts.size() >= 16) {
      fonts.clear();
      current.clear();
      previous.clear();
      currentUnits = previousUnits = 0;
    }
    fonts.push_back(font);
    return static_cast<int>(fonts.size() - 1);
  }
};

TextLayoutCache::TextLayoutCache() : d_(std::make_unique<Data>()) {}
TextLayoutCache::~TextLayoutCache() = default;

int TextLayoutCache::size() const { return static_cast<int>(d_->current.size() + d_->previous.size()); }
qsizetype TextLayoutCache::units() const { return d_->currentUnits + d_->previousUnits; }

TextLayoutCache::Entry& TextLayoutCache::Find(const QFont& font, const QString& text, int width, int flags) {
  Data& d = *d_;
  const bool wordWrap = (flags & Qt::TextWordWrap) != 0;
  // Without wrapping the width only places the text: the layout is the same.
  LayoutKey key{d.FontIndex(font), wordWrap ? width : -1, flags, text};
  if (auto found = d.current.constFind(key); found != d.current.constEnd()) return **found;
  std::shared_ptr<Entry> entry;
  if (auto found = d.previous.find(key); found != d.previous.end()) {
    entry = std::move(*found);
    d.previous.erase(found);
    d.previousUnits -= text.size();
  } else {
    entry = std::make_shared<Entry>();
    // The text as the platform's drawing takes it: returns are spaces, line
    // feeds break lines (or are spaces on a single line), tabs are spaces.
    const bool singleLine = (flags & Qt::TextSingleLine) != 0;
    QString laid = text;
    for (qsizetype i = 0; i < laid.size(); ++i) {
      QChar& c = laid[i];
      if (c == u'\r' || (singleLine && c == u'\n') || c == u'\t') {
        c = u' ';
      } else if (c == u'\n') {
        c = QChar::LineSeparator;
      } else if (c.isHighSurrogate() && i + 1 < laid.size() && laid[i + 1].isLowSurrogate()) {
        const char32_t code = QChar::surrogateToUcs4(c, laid[i + 1]);
        if (RightToLeftOrEmbedding(QChar::direction(code))) entry->platformDraws = true;
        ++i;
      } else if (c == QChar(0x9C) || RightToLeftOrEmbedding(c.direction())) {
        entry->platformDraws = true;
      }
    }
    if (laid.isEmpty() || entry->platformDraws) {
      entry->empty = laid.isEmpty();
      entry->height = QFontMetricsF(font).height();
    } else {
      QTextLayout& layout = entry->layout;
      layout.setText(laid);
      layout.setFont(font);
      QTextOption option;
      option.setTextDirection(Qt::LeftToRight);
      option.setAlignment(Qt::AlignLeft);  // lines are aligned when drawn
      // A run too wide for a line is broken where the line ends; every
      // other line still ends at a word break.
      option.setWrapMode((flags & kTextBreakLongRuns) ? QTextOption::WrapAtWordBoundaryOrAnywhere
                                                       : QTextOption::WordWrap);
      layout.setTextOption(option);
      layout.setCacheEnabled(true);
      const qreal lineWidth = wordWrap ? qMax<qreal>(0, width) : 0x01000000;
      const qreal leading = QFontMetricsF(font).leading();
      qreal height = -leading;
      layout.beginLayout();
      for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(lineWidth);
        height += leading;
        height = qCeil(height);  // every line on a whole pixel
        line.setPosition(QPointF(0., height));
        height += line.ascent() + line.descent();
        entry->width = qMax(entry->width, line.naturalTextWidth());
      }
      layout.endLayout();
      entry->height = height;
    }
  }
  if (d.current.size() >= kLayoutsPerGeneration || d.currentUnits >= kUnitsPerGeneration) {
    d.previous = std::move(d.current);
    d.current = Data::Map();
    d.previousUnits = d.currentUnits;
    d.currentUnits = 0;
  }
  d.currentUnits += text.size();
  return **d.current.insert(key, std::move(entry));
}

QRect TextLayoutCache::Measure(const QFont& font, const QString& text, int width, int flags) {
  const Entry& e = Find(font, text, width, flags);
  if (e.platformDraws) return QFontMetrics(font).boundingRect(QRect(0, 0, width, INT_MAX / 4), PlatformFlags(flags), text);
  qreal x = 0;
  if (flags & Qt::AlignRight) x = width - e.width;
  else if (flags & Qt::AlignHCenter) x = (width - e.width) / 2;
  return QRectF(x, 0, e.empty ? 0 : e.width, e.height).toAlignedRect();
}

void TextLayoutCache::Draw(QPainter& painter, const QFont& font, const QString& text, const QRect& rect, int flags) {
  Entry& e = Find(font, text, rect.width(), flags);
  if (e.platformDraws) {
    painter.drawText(rect, PlatformFlags(flags), text);
    return;
  }
  if (e.empty) return;
  const QTextLayout& layout = e.layout;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    qreal x = 0;
    if (flags & Qt::AlignHCenter) x = (rect.width() - line.horizontalAdvance()) / 2;
    line.draw(&painter, QPointF(rect.x() + x, rect.y()));
  }
}

QtDrawContext::QtDrawContext(QPainter* painter, TextLayoutCache* cache)
    : painter_(painter), font_(painter != nullptr ? painter->font() : QFont()) {
  // Texts are always laid out by the one rule, remembered or not.
  if (cache == nullptr) {
    ownCache_ = std::make_unique<TextLayoutCache>();
    cache = ownCache_.get();
  }
  cache_ = cache;
}

QtDrawContext::~QtDrawContext() = default;

void QtDrawContext::SetTextColor(COLORREF color) { textColor_ = ToQColor(color); }

void QtDrawContext::SetBkMode(BackgroundMode mode) { mode_ = mode; }

void QtDrawContext::SelectFont(const Font& font) {
  font_ = QFontOf(font);
  if (painter_ != nullptr) painter_->setFont(font_);
}

void QtDrawContext::FillSolidRect(const Rect& rect, COLORREF color) {
  if (painter_ == nullptr || rect.Width() <= 0 || rect.Height() <= 0) return;
  painter_->fillRect(ToQRect(rect), ToQColor(color));
}

int QtDrawContext::DrawText(const std::u16string& text, Rect& rect, unsigned format) {
  const QString qtext = ToQString(text);
  const int flags = QtTextFlags(format);
  const int width = std::max(0, rect.Width());
  const QRect needed = cache_->Measure(font_, qtext, width, flags).translated(rect.left, rect.top);
  const int height = qtext.isEmpty() ? 0 : needed.height();
  if (format & DT_CALCRECT) {
    rect.bottom = rect.top + height;
    return height;
  }
  const QRect target = ToQRect(rect);
  if (painter_ == nullptr || target.isEmpty()) return height;
  QPainter& painter = *painter_;
  painter.save();
  painter.setClipRect(target, Qt::IntersectClip);
  painter.setFont(font_);
  if (mode_ == OPAQUE) painter.fillRect(needed.intersected(target), painter.background());
  painter.setPen(textColor_);
  cache_->Draw(painter, font_, qtext, target, flags);
  painter.restore();
  return height;
}

}  // namespace tolvesk
