// The read-aloud restriction list: up to 100 users whose comments are listed
// muted and never spoken. Entries stay in the order they were added. Its
// operations are the moderation's (moderation/restriction_list.h).
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

constexpr int kMaxRestricted = 100;

struct RestrictionList {
  std::uint8_t restrictedCount = 0;  // entries at positions 0 .. count-1
  // One spare position; position 100 never holds an entry.
  std::u16string restrictedName[kMaxRestricted + 1];
  std::u16string restrictedComment[kMaxRestricted + 1];
  std::int32_t restrictedTime[kMaxRestricted + 1] = {};
};

}  // namespace tolvesk
