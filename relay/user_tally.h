// Per-user comment counter of the pipeline, kept roughly in descending order
// of count. Used by RelayThread alone; never saved, never reset.
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

constexpr int kTallyCapacity = 2000;

struct UserTally {
  std::u16string tallyName[kTallyCapacity];
  std::int32_t tallyCount[kTallyCapacity] = {};
  std::int32_t tallySize = 0;
};

// Counts one comment of `userName` (the reordering pass, the search, and the
// eviction when full) and returns the user's count after it.
std::int32_t CountComment(UserTally& tally, const std::u16string& userName);

}  // namespace tolvesk
