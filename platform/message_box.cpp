// The seam tests answer message boxes through, the same on every back end.
#include "platform/message_box.h"

#include <mutex>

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

bool AnswerThroughMessageBoxSeam(const std::u16string& text, const std::u16string& caption) {
  MessageBoxSeam seam;
  {
    std::lock_guard<std::mutex> lock(Holder().mutex);
    seam = Holder().seam;
  }
  if (!seam) return false;
  seam(text, caption);
  return true;
}

}  // namespace tolvesk
