// The system clipboard on Qt. Qt has no open/close protocol of its own: the
// clipboard counts as open whenever the application has one, and setting
// the text hands Qt its own copy, so no block outlives the call.
#include <QClipboard>
#include <QGuiApplication>
#include <QString>

#include "platform/clipboard.h"

namespace tolvesk {

bool SystemClipboard::Open() {
  open_ = QGuiApplication::clipboard() != nullptr;
  return open_;
}

void SystemClipboard::Empty() {
  if (open_) QGuiApplication::clipboard()->clear();
}

bool SystemClipboard::SetUnicodeText(const std::u16string& text) {
  if (!open_) return false;
  QGuiApplication::clipboard()->setText(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
  return true;
}

void SystemClipboard::Close() { open_ = false; }

}  // namespace tolvesk
