// Drawing on a QPainter with the platform's text rules: text from the top of
// its rectangle, clipped to it, wrapped at word breaks on request, and never
// any "&" taken as a mnemonic marker.
#include <QFontMetrics>
#include <QPainter>

#include <climits>

#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

int QtTextFlags(unsigned format) {
  int flags = Qt::AlignTop;
  flags |= (format & DT_CENTER) ? Qt::AlignHCenter : Qt::AlignLeft;
  if (format & DT_SINGLELINE) flags |= Qt::TextSingleLine;
  else if (format & DT_WORDBREAK) flags |= Qt::TextWordWrap;
  return flags;
}

}  // namespace

QRect TextMeasureCache::Measure(const QFont& font, const QString& text, int width, int flags) {
  QString key = font.key();
  key += QChar(0x1F);
  key += QString::number(width);
  key += QChar(0x1F);
  key += QString::number(flags);
  key += QChar(0x1F);
  key += text;
  const auto found = entries_.constFind(key);
  if (found != entries_.constEnd()) return *found;
  // Bounded: a long stream brings ever new texts; starting afresh now and
  // then costs one layout per visible text.
  if (entries_.size() >= 4096) entries_.clear();
  const QRect measured = QFontMetrics(font).boundingRect(QRect(0, 0, width, INT_MAX / 4), flags, text);
  entries_.insert(key, measured);
  return measured;
}

QtDrawContext::QtDrawContext(QPainter* painter, TextMeasureCache* cache)
    : painter_(painter), cache_(cache), font_(painter != nullptr ? painter->font() : QFont()) {}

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
  const QRect needed =
      cache_ != nullptr
          ? cache_->Measure(font_, qtext, width, flags).translated(rect.left, rect.top)
          : QFontMetrics(font_).boundingRect(QRect(rect.left, rect.top, width, INT_MAX / 4), flags, qtext);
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
  painter.drawText(target, flags, qtext);
  painter.restore();
  return height;
}

}  // namespace tolvesk
