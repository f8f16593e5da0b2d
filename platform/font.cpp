// What a font object does the same on every back end: it releases its font
// and gives back the description it was made from.
#include "platform/font.h"

#include "platform/records.h"

namespace tolvesk {

void Font::DeleteObject() { data_.reset(); }

LOGFONTW Font::GetLogFont() const { return data_ != nullptr ? RecordOf(*data_).description : LOGFONTW{}; }

}  // namespace tolvesk
