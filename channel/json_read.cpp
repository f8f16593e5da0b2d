#include "channel/json_read.h"

#include <cmath>
#include <limits>

namespace tolvesk {

Json ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  } catch (const std::exception&) {
    // Only memory running out gets here; the text is then as good as none.
    return Json(Json::value_t::discarded);
  }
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
