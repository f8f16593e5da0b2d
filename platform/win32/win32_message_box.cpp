// The message box with one OK button, with the seam tests answer it through.
// The platform's box shows its text as plain text, whatever it holds.
#include "platform/message_box.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {

void ShowMessageBox(const std::u16string& text, const std::u16string& caption) {
  if (AnswerThroughMessageBoxSeam(text, caption)) return;
  // Owned by our active window, so that it takes no input while the box
  // is open.
  ::MessageBoxW(::GetActiveWindow(), Wide(text), Wide(caption), MB_OK);
}

}  // namespace tolvesk
