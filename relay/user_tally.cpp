#include "relay/user_tally.h"

#include <utility>

namespace tolvesk {

std::int32_t CountComment(UserTally& tally, const std::u16string& userName) {
  std::u16string* names = tally.tallyName;
  std::int32_t* counts = tally.tallyCount;
  const int size = tally.tallySize;

  // One pass of neighbour swaps keeps the tally roughly in descending order.
  // The first place where a swap pushes a user with at most one comment down
  // is where a newcomer makes room when the tally is full.
  int evictAt = size;
  for (int i = 1; i < size; ++i) {
    if (counts[i - 1] < counts[i]) {
      names[i - 1].swap(names[i]);
      std::swap(counts[i - 1], counts[i]);
      if (counts[i] <= 1 && evictAt == size) evictAt = i;
    }
  }

  for (int i = 0; i < size; ++i) {
    if (names[i] == userName) return ++counts[i];
  }

  int end = size;
  if (end == kTallyCapacity) {
    const int victim = evictAt != size ? evictAt : kTallyCapacity - 1;
    for (int j = victim; j + 1 < kTallyCapacity; ++j) {
      names[j].swap(names[j + 1]);
      counts[j] = counts[j + 1];
    }
    end = kTallyCapacity - 1;
  }
  names[end] = userName;  // reuses the buffer the evicted name left behind
  counts[end] = 1;
  tally.tallySize = end + 1;
  return 1;
}

}  // namespace tolvesk
