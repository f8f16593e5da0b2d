// The message box with one OK button, with the seam tests answer it through.
// The platform's box shows its text as plain text, whatever it holds.
#include <mutex>

#include "platform/message_box.h"
#include "platform/win32/win32_platform.h"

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
  // Owned by our active window, so that it takes no input while the box
  // is open.
  ::MessageBoxW(::GetActiveWindow(), Wide(text), Wide(caption), MB_OK);
}

}  // namespace tolvesk
