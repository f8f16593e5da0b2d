#include "pipeline/user_tally.h"

#include <algorithm>
#include <utility>

namespace tolvesk {
namespace {

constexpr int kBlock = 64;

// True when no neighbour pair among counts[0..kBlock] is out of order, that
// is, when the pass would swap nothing in this block.
inline bool BlockInOrder(const std::int32_t* counts) {
  int outOfOrder = 0;
  for (int j = 0; j < kBlock; ++j) outOfOrder |= counts[j] < counts[j + 1];
  return outOfOrder == 0;
}

inline void SwapEntries(UserTally& tally, int a, int b) {
  tally.tallyName[a].swap(tally.tallyName[b]);
  std::swap(tally.tallyCount[a], tally.tallyCount[b]);
  std::swap(tally.tallyKey[a], tally.tallyKey[b]);
}

// The first index below `size` holding `userName`, or -1. Keys are compared
// a block at a time; only a matching key leads to a string comparison.
int FindByKey(const UserTally& tally, int size, std::uint32_t key, const std::u16string& userName) {
  const std::uint32_t* keys = tally.tallyKey;
  int k = 0;
  while (k < size) {
    while (k + kBlock <= size) {
      int hit = 0;
      for (int j = 0; j < kBlock; ++j) hit |= keys[k + j] == key;
      if (hit != 0) break;
      k += kBlock;
    }
    for (const int end = std::min(size, k + kBlock); k < end; ++k) {
      if (keys[k] == key && tally.tallyName[k] == userName) return k;
    }
  }
  return -1;
}

}  // namespace

std::uint32_t TallyKey(std::u16string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char16_t c : name) {
    h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
  }
  return h;
}

void SetTallyEntry(UserTally& tally, int index, std::u16string name, std::int32_t count) {
  tally.tallyKey[index] = TallyKey(name);
  tally.tallyName[index] = std::move(name);
  tally.tallyCount[index] = count;
}

std::int32_t CountComment(UserTally& tally, const std::u16string& userName) {
  std::int32_t* counts = tally.tallyCount;
  const int size = tally.tallySize;

  // One pass of neighbour swaps keeps the tally roughly in descending order.
  // The first place where a swap pushes a user with at most one comment down
  // is where a newcomer makes room when the tally is full. Most of the tally
  // is already in order, so blocks with nothing to swap are skipped whole;
  // the outcome is that of the plain pass over i = 1 .. size - 1.
  int evictAt = size;
  int i = 1;
  while (i < size) {
    while (i + kBlock <= size && BlockInOrder(counts + i - 1)) i += kBlock;
    for (const int end = std::min(size, i + kBlock); i < end; ++i) {
      if (counts[i - 1] < counts[i]) {
        SwapEntries(tally, i - 1, i);
        if (counts[i] <= 1 && evictAt == size) evictAt = i;
      }
    }
  }

  const std::uint32_t key = TallyKey(userName);
  const int found = FindByKey(tally, size, key, userName);
  if (found >= 0) return ++counts[found];

  int end = size;
  if (end == kTallyCapacity) {
    const int victim = evictAt != size ? evictAt : kTallyCapacity - 1;
    for (int j = victim; j + 1 < kTallyCapacity; ++j) SwapEntries(tally, j, j + 1);
    end = kTallyCapacity - 1;
  }
  tally.tallyName[end] = userName;  // reuses the buffer the evicted name left behind
  tally.tallyKey[end] = key;
  counts[end] = 1;
  tally.tallySize = end + 1;
  return 1;
}

}  // namespace tolvesk
