// The message box on Qt, with the seam tests answer it through.
#include <QApplication>
#include <QMessageBox>
#include <QTextBoundaryFinder>

#include "platform/message_box.h"
#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

// A chat comment may be one long run with no place to break a line
// ("wwwwwwww..."); the box would then be as wide as the run and cut it off
// at the screen's edge. Runs longer than this get invisible break
// opportunities (zero-width spaces), so the box wraps them like any text.
constexpr qsizetype kLongestUnbrokenRun = 40;

QString WithBreakOpportunities(const QString& text) {
  QTextBoundaryFinder breaks(QTextBoundaryFinder::Line, text);
  QString out;
  out.reserve(text.size());
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = breaks.toNextBoundary();
    if (end < 0 || end > text.size()) end = text.size();
    qsizetype run = 0;
    for (qsizetype i = start; i < end; ++i) {
      // Never between the two halves of a surrogate pair.
      if (run >= kLongestUnbrokenRun && !text.at(i).isLowSurrogate()) {
        out.append(QChar(0x200B));
        run = 0;
      }
      out.append(text.at(i));
      ++run;
    }
    start = end;
  }
  return out;
}

}  // namespace

void ShowMessageBox(const std::u16string& text, const std::u16string& caption) {
  if (AnswerThroughMessageBoxSeam(text, caption)) return;
  QMessageBox box(QMessageBox::NoIcon, ToQString(caption), QString(), QMessageBox::Ok,
                  QApplication::activeWindow());
  // The text is often a chat user's: the toolkit must never guess markup
  // in it. The format is set before the text, so no guess is ever made.
  box.setTextFormat(Qt::PlainText);
  box.setText(WithBreakOpportunities(ToQString(text)));
  box.exec();
}

}  // namespace tolvesk
