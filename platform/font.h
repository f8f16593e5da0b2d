// A font object made from a LOGFONTW description, as the drawing selects it.
// The object remembers the description it was made from, so the description
// of a font in use can always be read back from the font itself.
#pragma once

#include <memory>

#include "platform/win_types.h"

namespace tolvesk {

struct FontData;  // the window system's font, defined by the back end

class Font {
 public:
  Font();
  ~Font();
  Font(const Font&);
  Font& operator=(const Font&);

  // Makes the font from the description; any font made before is released.
  // A face the machine lacks falls back to an installed Japanese sans-serif.
  bool CreateFontIndirect(const LOGFONTW& description);
  void DeleteObject();
  bool IsNull() const { return data_ == nullptr; }
  // The description the font was made from; all zero for a null font.
  LOGFONTW GetLogFont() const;

  const FontData* data() const { return data_.get(); }

 private:
  std::shared_ptr<const FontData> data_;
};

// The screen's vertical resolution in dots per inch (LOGPIXELSY).
int ScreenLogPixelsY();

}  // namespace tolvesk
