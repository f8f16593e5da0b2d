// The system clipboard as the copy action uses it: open without an owner
// window, empty it, hand over one block of Unicode text, close it. The
// window side implements it on the real clipboard; tests give their own.
#pragma once

#include <string>

namespace tolvesk {

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // False while another program holds the clipboard open.
  virtual bool Open() = 0;
  virtual void Empty() = 0;
  // Hands the text over as one block of UTF-16 with its terminating zero
  // unit; from then on the clipboard owns the block. False when the block
  // could not be allocated: the text did not reach the clipboard.
  virtual bool SetUnicodeText(const std::u16string& text) = 0;
  virtual void Close() = 0;
};

// The system clipboard, in the window library.
class SystemClipboard : public Clipboard {
 public:
  bool Open() override;
  void Empty() override;
  bool SetUnicodeText(const std::u16string& text) override;
  void Close() override;

 private:
  bool open_ = false;
};

}  // namespace tolvesk
