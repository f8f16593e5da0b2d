#include "channel/json_read.h"

#include <cmath>
#include <limits>
#include <string>

#include "platform/text.h"

namespace tolvesk {

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of a "\uXXXX" escape starting at `at`, or -1.
long EscapedUnit(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!IsHex(s[i])) return -1;
    const char c = s[i];
    unit = unit * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// A browser's JSON.parse takes what the library refuses: invalid UTF-8 and
// a "\uD800"-style escape of half a surrogate pair (which a service that
// cuts text by UTF-16 units can send). Either would lose a whole frame of
// comments, so such a text is mended the way the page would show it: every
// invalid sequence and every lone half becomes U+FFFD.
std::string Mended(std::string_view text) {
  const std::string valid = Utf16ToUtf8(Utf8ToUtf16(text));
  std::string out;
  out.reserve(valid.size());
  bool inString = false;
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    if (!inString) {
      if (c == '"') inString = true;
      out.push_back(c);
      continue;
    }
    if (c == '"') {
      inString = false;
      out.push_back(c);
      continue;
    }
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    const long unit = EscapedUnit(valid, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long next = EscapedUnit(valid, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(valid, i, 12);
        i += 11;
      } else {
        out.append("\\uFFFD");
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\uFFFD");
      i += 5;
    } else if (i + 1 < valid.size()) {
      out.append(valid, i, 2);  // any other escape, kept whole so an escaped quote stays one
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The service's messages nest four or five levels deep. A text nested far
// deeper is none of them, and building it would cost some seventy times its
// size in memory (a 4 MB message of brackets, some 280 MB): such a text
// reads as no JSON, found before anything of it is built.
constexpr int kMaxJsonDepth = 64;

// Whether the text opens arrays and objects more than kMaxJsonDepth deep,
// counted as JSON reads them (brackets within strings are text): one pass,
// each byte looked at once. Where the text is no JSON, the parser stops at
// its first fault, and the part before it is nested as counted here.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

Json TryParse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    // Only memory running out gets here; the text is then as good as none.
    return Json(Json::value_t::discarded);
  }
}

}  // namespace

Json ParseJson(std::string_view text) {
  // The mending below keeps every bracket where it is: one check serves both.
  if (NestsTooDeep(text)) return Json(Json::value_t::discarded);
  Json value = TryParse(text);
  if (!value.is_discarded()) return value;
  const std::string mended = Mended(text);
  if (mended == text) return value;
  return TryParse(mended);
}

const Json* JsonMember(const Json* value, const char* key) {
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto it = value->find(key);
  return it == value->end() ? nullptr : &*it;
}

bool JsonTruthy(const Json* value) {
  if (value == nullptr || value->is_null() || value->is_discarded()) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
  if (value->is_number_float()) {
    const double d = value->get<double>();
    return d != 0 && !std::isnan(d);
  }
  if (value->is_string()) {
    const std::string& s = value->get_ref<const std::string&>();
    return !s.empty() && s != "0";
  }
  return true;  // an object or an array
}

std::optional<std::int64_t> JsonInteger(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    const std::uint64_t u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) {
    const double d = value->get<double>();
    // Within ±2^62: far beyond any value the service sends, and safe to convert.
    if (!std::isfinite(d) || std::fabs(d) > 4.6e18) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (value->is_string()) {
    const std::string& s = value->get_ref<const std::string&>();
    const bool negative = !s.empty() && s[0] == '-';
    const std::size_t from = negative ? 1 : 0;
    if (s.size() == from || s.size() - from > 18) return std::nullopt;
    std::int64_t n = 0;
    for (std::size_t i = from; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      n = n * 10 + (s[i] - '0');
    }
    return negative ? -n : n;
  }
  return std::nullopt;
}

const std::string* JsonString(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

}  // namespace tolvesk
