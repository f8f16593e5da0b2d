// Reading the service's JSON defensively: nothing here throws, a missing
// key, a wrong type or a number out of range reads as absent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tolvesk {

using Json = nlohmann::json;

// The parsed text, or a discarded value when it is no JSON at all.
Json ParseJson(std::string_view text);

// The member `key` of an object; null when `value` is none or no object or
// has no such member.
const Json* JsonMember(const Json* value, const char* key);

// A flag as the page's script would test it: false for absent, null,
// false, 0, "" and "0"; true for anything else.
bool JsonTruthy(const Json* value);

// A whole number from a JSON number (a fraction is cut off) or a string of
// decimal digits; absent when out of the range of int64 or of another type.
std::optional<std::int64_t> JsonInteger(const Json* value);

// The string, or null when `value` is none or no string.
const std::string* JsonString(const Json* value);

}  // namespace tolvesk
