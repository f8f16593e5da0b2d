/*
 * Turns a fragment of the service's HTML into bounded plain UTF-16. PageText runs the stages in a
 * fixed order: tags go first and references are decoded after, so "&lt;b&gt;" ends up as the
 * visible text "<b>" instead of being stripped as a tag. StripTags and DecodeCharacterReferences
 * each make one forward pass, copying the runs between markup whole, and the skip helpers return
 * the index to go on from. The tables are constant and nothing is kept between calls.
 */
#include "channel/page_text.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/text.h"

namespace tolvesk {
namespace {

// These tests match ASCII only, so no byte of a multi-byte UTF-8 character is taken for a letter,
// digit or space.
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// From just after "<x" (a tag's first letter) to just past its '>', or the
// end. A quote right after '=' (spaces allowed between) opens an attribute
// value that runs to the same quote, '>' included, as the HTML tokenizer
// reads it.
std::size_t SkipTag(std::string_view in, std::size_t i) {
  const std::size_t n = in.size();
  // In <a title="x>y"> the first '>' lies inside the quoted value and is jumped over; in <a b"c>
  // the quote follows no '=' and the tag ends at the '>'.
  bool afterEquals = false;
  while (i < n) {
    const char c = in[i];
    if (c == '>') return i + 1;
    if (afterEquals && (c == '"' || c == '\'')) {
      const std::size_t close = in.find(c, i + 1);
      // A quote that is not closed takes the rest of the text with it.
      if (close == std::string_view::npos) return n;
      i = close + 1;
      afterEquals = false;
      continue;
    }
    if (c == '=') {
      afterEquals = true;
    } else if (!IsSpace(c)) {
      // Spaces leave the flag as it is, while other characters clear it: in a=b"c the quote is
      // part of an unquoted value and opens nothing.
      afterEquals = false;
    }
    ++i;
  }
  return n;
}

// Returns the index just past the end marker, or the end of the text when there is none, so an
// unclosed comment drops all that follows it.
std::size_t SkipTo(std::string_view in, std::size_t from, std::string_view end) {
  const std::size_t at = in.find(end, from);
  return at == std::string_view::npos ? in.size() : at + end.size();
}

// The name is held without '&' and ';' and is compared with its case: "Dagger" and "dagger" are
// different characters.
struct NamedReference {
  std::string_view name;
  char32_t cp;
};

// The references people and the service actually write; the full HTML list
// (over 2,000 names) would add nothing a chat shows.
constexpr NamedReference kNamed[] = {
    {"amp", U'&'},       {"AMP", U'&'},       {"lt", U'<'},         {"LT", U'<'},
    {"gt", U'>'},        {"GT", U'>'},        {"quot", U'"'},       {"QUOT", U'"'},
    {"apos", U'\''},     {"nbsp", 0xA0},      {"ensp", 0x2002},     {"emsp", 0x2003},
    {"thinsp", 0x2009},  {"zwnj", 0x200C},    {"zwj", 0x200D},      {"shy", 0xAD},
    {"iexcl", 0xA1},     {"cent", 0xA2},      {"pound", 0xA3},      {"curren", 0xA4},
    {"yen", 0xA5},       {"brvbar", 0xA6},    {"sect", 0xA7},       {"uml", 0xA8},
    {"copy", 0xA9},      {"COPY", 0xA9},      {"ordf", 0xAA},       {"laquo", 0xAB},
    {"not", 0xAC},       {"reg", 0xAE},       {"REG", 0xAE},        {"macr", 0xAF},
    {"deg", 0xB0},       {"plusmn", 0xB1},    {"sup2", 0xB2},       {"sup3", 0xB3},
    {"acute", 0xB4},     {"micro", 0xB5},     {"para", 0xB6},       {"middot", 0xB7},
    {"cedil", 0xB8},     {"sup1", 0xB9},      {"ordm", 0xBA},       {"raquo", 0xBB},
    {"frac14", 0xBC},    {"frac12", 0xBD},    {"frac34", 0xBE},     {"iquest", 0xBF},
    {"times", 0xD7},     {"divide", 0xF7},    {"euro", 0x20AC},     {"trade", 0x2122},
    {"TRADE", 0x2122},   {"hellip", 0x2026},  {"mldr", 0x2026},     {"ndash", 0x2013},
    {"mdash", 0x2014},   {"lsquo", 0x2018},   {"rsquo", 0x2019},    {"sbquo", 0x201A},
    {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},    {"dagger", 0x2020},
    {"Dagger", 0x2021},  {"bull", 0x2022},    {"prime", 0x2032},    {"Prime", 0x2033},
    {"lsaquo", 0x2039},  {"rsaquo", 0x203A},  {"oline", 0x203E},    {"larr", 0x2190},
    {"uarr", 0x2191},    {"rarr", 0x2192},    {"darr", 0x2193},     {"harr", 0x2194},
    {"lArr", 0x21D0},    {"rArr", 0x21D2},    {"hArr", 0x21D4},     {"infin", 0x221E},
    {"ne", 0x2260},      {"le", 0x2264},      {"ge", 0x2265},       {"minus", 0x2212},
    {"star", 0x2606},    {"starf", 0x2605},   {"spades", 0x2660},   {"clubs", 0x2663},
    {"hearts", 0x2665},  {"diams", 0x2666},   {"loz", 0x25CA},      {"check", 0x2713},
    {"sung", 0x266A},    {"flat", 0x266D},    {"natural", 0x266E},  {"sharp", 0x266F},
    {"alpha", 0x3B1},    {"beta", 0x3B2},     {"pi", 0x3C0},        {"omega", 0x3C9},
    {"Omega", 0x3A9},    {"mu", 0x3BC},
};

// Browsers read references to 0x80..0x9F as the windows-1252 characters.
constexpr std::array<char32_t, 32> kWindows1252{{
    0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178,
}};

constexpr char32_t kReplacementCharacter = 0xFFFD;

char32_t NumericReferenceValue(std::uint32_t value, bool overflow) {
  // Overflow has to be tested on its own, because value then holds only the leading digits of the
  // number.
  if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacementCharacter;
  }
  // "&#150;" is 0x96, so index 22, which gives U+2013.
  if (value >= 0x80 && value <= 0x9F) return kWindows1252[value - 0x80];
  return value;
}

}  // namespace

std::string StripTags(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t lt = in.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, lt - i));
    i = lt;
    // '\0' stands for the end of the text and matches none of the markup cases, so a final '<' is
    // kept.
    const char next = i + 1 < n ? in[i + 1] : '\0';
    if (IsAsciiAlpha(next)) {
      // SkipTag expects to start after the tag's first letter, hence i + 2 here and i + 3 for an
      // end tag.
      i = SkipTag(in, i + 2);
    } else if (next == '/') {
      const char after = i + 2 < n ? in[i + 2] : '\0';
      if (IsAsciiAlpha(after)) {
        i = SkipTag(in, i + 3);
      } else if (after == '>') {
        i += 3;  // "</>" is nothing
      } else if (i + 2 >= n) {
        out.append("</");  // cut off right after "</": the parser keeps it as text
        i = n;
      } else {
        i = SkipTo(in, i + 2, ">");  // "</ x>": a bogus comment
      }
    } else if (next == '!') {
      // A comment may hold '>', so it is told apart first and runs to "-->"; other declarations
      // end at the first '>'.
      i = in.substr(i).starts_with("<!--") ? SkipTo(in, i + 4, "-->") : SkipTo(in, i + 2, ">");
    } else if (next == '?') {
      i = SkipTo(in, i + 2, ">");
    } else {
      out.push_back('<');
      // Steps over the '<' alone, so the next character is examined afresh: "<<b>x" gives "<x".
      ++i;
    }
  }
  return out;
}

std::string DecodeCharacterReferences(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t amp = in.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(in.substr(i));
      break;
    }
    out.append(in.substr(i, amp - i));
    i = amp;
    // j looks ahead while i stays on the '&', so a failed reference can still be copied as plain
    // text.
    std::size_t j = i + 1;
    if (j < n && in[j] == '#') {
      ++j;
      const bool hex = j < n && (in[j] == 'x' || in[j] == 'X');
      if (hex) ++j;
      const std::size_t digitsAt = j;
      std::uint32_t value = 0;
      bool overflow = false;
      while (j < n && (hex ? IsHexDigit(in[j]) : IsAsciiDigit(in[j]))) {
        const char c = in[j];
        // Setting bit 0x20 lower-cases a letter: 'F' becomes 'f', which gives 15.
        const std::uint32_t d = IsAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        // Tested before multiplying, so value never exceeds 0x10FFFF * 16 + 15, well within 32
        // bits. A number that passes the limit with its last digit, such as 0x110000, leaves
        // overflow false and is caught by the range test in NumericReferenceValue.
        if (value > 0x10FFFF) {
          overflow = true;  // keep reading the digits, never the value
        } else {
          value = value * (hex ? 16 : 10) + d;
        }
        ++j;
      }
      if (j == digitsAt) {  // "&#" or "&#x" without digits: not a reference
        // Only the '&' is written here; the "#" or "#x" after it is copied as ordinary text in the
        // next pass.
        out.push_back('&');
        ++i;
        continue;
      }
      // The ';' is swallowed when present but not needed: "&#65B" gives "AB".
      if (j < n && in[j] == ';') ++j;
      AppendUtf8(out, NumericReferenceValue(value, overflow));
      i = j;
      continue;
    }
    while (j < n && j - i <= 8 && (IsAsciiAlpha(in[j]) || IsAsciiDigit(in[j]))) ++j;
    bool decoded = false;
    // The scan above takes at most 8 letters or digits, enough for the longest name in the table,
    // "natural". The ';' must follow directly, so "&copy 2" and "&;" stay as written.
    if (j < n && in[j] == ';' && j > i + 1) {
      const std::string_view name = in.substr(i + 1, j - i - 1);
      for (const NamedReference& ref : kNamed) {
        if (ref.name == name) {
          AppendUtf8(out, ref.cp);
          // Goes on behind the ';' and does not look at the decoded character again, so "&amp;lt;"
          // becomes "&lt;" and not "<". A second decoding pass would change what is shown.
          i = j + 1;
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

std::u16string PageText(std::string_view html, std::size_t maxUnits) {
  // The temporary strings live until the end of this statement, so the views passed between the
  // stages stay valid.
  std::u16string text = Utf8ToUtf16(DecodeCharacterReferences(StripTags(html)));
  // A zero unit (an escaped zero in the service's JSON) is shown as the
  // replacement character: the settings file keeps a name up to its first
  // zero, so a restriction of such a name would land on another viewer.
  std::replace(text.begin(), text.end(), u'\0', static_cast<char16_t>(kReplacementCharacter));
  // Counted in UTF-16 units after decoding, so markup and the spelling of references do not use up
  // the limit.
  if (text.size() > maxUnits) {
    std::size_t cut = maxUnits;
    // A high surrogate as the last kept unit would lose its partner, so it goes too: with a limit
    // of 3, "ab" and one emoji (4 units) is cut to "ab". The test for 0 keeps a limit of 0 from
    // reading before the text.
    if (cut > 0 && text[cut - 1] >= 0xD800 && text[cut - 1] <= 0xDBFF) --cut;
    text.resize(cut);
  }
  return text;
}

}  // namespace tolvesk
