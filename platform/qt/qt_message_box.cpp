// The message box on Qt, with the seam tests answer it through.
#include <QApplication>
#include <QMessageBox>

#include <mutex>

#include "platform/message_box.h"
#include "platform/qt/qt_platform.h"

namespace tolvesk {

namespace {

struct SeamHolder {
  std::mutex mutex;
  MessageBoxSeam seam;
};

SeamHolder& Holder() {
  static SeamHolder holder;
  return holder;
}

}  // namespace

void SetMessageBoxSeam(MessageBoxSeam seam) {
  std::lock_guard<std::mutex> lock(Holder().mutex);
  Holder().seam = std::move(seam);
}

void ShowMessageBox(const std::u16string& text, const std::u16string& caption) {
  MessageBoxSeam seam;
  {
    std::lock_guard<std::mutex> lock(Holder().mutex);
    seam = Holder().seam;
  }
  if (seam) {
    seam(text, caption);
    return;
  }
  QMessageBox box(QMessageBox::NoIcon, ToQString(caption), ToQString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

}  // namespace tolvesk
