// Per-user comment counter of the pipeline, kept roughly in descending order
// of count. Used by RelayThread alone; never saved, never reset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvesk {

constexpr int kTallyCapacity = 2000;

struct UserTally {
  std::u16string tallyName[kTallyCapacity];
  std::int32_t tallyCount[kTallyCapacity] = {};
  // TallyKey of the name at the same index, moved with it: a comment must
  // not cost a full string comparison against each of 2000 users.
  std::uint32_t tallyKey[kTallyCapacity] = {};
  std::int32_t tallySize = 0;
};

// Counts one comment of `userName` (the reordering pass, the search, and the
// eviction when full) and returns the user's count after it.
std::int32_t CountComment(UserTally& tally, const std::u16string& userName);

// A hash of the name's code units; equal names have equal keys.
std::uint32_t TallyKey(std::u16string_view name);

// Writes the entry at `index` with its key (to set a tally up in a known state).
void SetTallyEntry(UserTally& tally, int index, std::u16string name, std::int32_t count);

}  // namespace tolvesk
