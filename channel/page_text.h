// Text of the FC2 LIVE service as its chat page shows it. The service sends
// names and comments as HTML; the page strips the tags, then decodes the
// character references, and shows the rest as plain text. Tolvesk shows and
// speaks the same text, never interpreting it further.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvesk {

// The most of a comment's text and of a user name that reach the pipeline
// (UTF-16 units). The service's own limits are far lower; these only bound
// what a hostile answer could make the list and the speech server carry.
// 1023 is the most the old chat wire (1024-byte receives) could ever bring.
constexpr std::size_t kMaxChannelTextUnits = 1023;
constexpr std::size_t kMaxChannelNameUnits = 255;

// Removes what an HTML parser reads as markup: start and end tags (their
// quoted attribute values may hold '>'), comments, <!...> and <?...>. A '<'
// that opens no tag ("<3", "a < b") stays; a tag cut off by the end of the
// text is dropped, as a browser drops it. Works on UTF-8 bytes (markup is
// ASCII), so it never splits a character.
std::string StripTags(std::string_view html);

// Decodes character references in UTF-8 text: named ones from a common set
// (amp lt gt quot apos nbsp, the typographic and currency signs, arrows,
// card suits, ...; with their ';'), decimal "&#38;" and hexadecimal
// "&#x26;" (the ';' may be missing, as browsers allow). A reference to 0,
// to a surrogate or beyond U+10FFFF becomes U+FFFD; 0x80 to 0x9F are read
// as windows-1252, as browsers read them. Anything else stays as written.
std::string DecodeCharacterReferences(std::string_view text);

// Tags stripped, then references decoded, then UTF-8 to UTF-16 (invalid
// sequences and zero units become U+FFFD), cut to at most `maxUnits` units without
// splitting a surrogate pair.
std::u16string PageText(std::string_view html, std::size_t maxUnits);

}  // namespace tolvesk
