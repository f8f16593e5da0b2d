// The system clipboard: opened without an owner window, one block of
// Unicode text handed over, which the clipboard owns from then on.
#include <cstring>

#include "platform/clipboard.h"
#include "platform/win32/win32_platform.h"

namespace tolvesk {

bool SystemClipboard::Open() {
  open_ = ::OpenClipboard(nullptr) != FALSE;
  return open_;
}

void SystemClipboard::Empty() {
  if (open_) ::EmptyClipboard();
}

bool SystemClipboard::SetUnicodeText(const std::u16string& text) {
  if (!open_) return false;
  const std::size_t bytes = (text.size() + 1) * sizeof(char16_t);
  // Movable memory, as the clipboard expects of the blocks it is given.
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (block == nullptr) return false;
  void* p = ::GlobalLock(block);
  if (p == nullptr) {
    ::GlobalFree(block);
    return false;
  }
  std::memcpy(p, text.c_str(), bytes);
  ::GlobalUnlock(block);
  if (::SetClipboardData(CF_UNICODETEXT, block) == nullptr) {
    ::GlobalFree(block);  // not taken: still ours
    return false;
  }
  return true;
}

void SystemClipboard::Close() {
  if (open_) ::CloseClipboard();
  open_ = false;
}

}  // namespace tolvesk
