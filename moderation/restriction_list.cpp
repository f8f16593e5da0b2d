/*
 * Keeps restricted names, comments and times in parallel arrays, where one position means one
 * user. Adding appends and removal closes the gap, so position 0 stays the oldest. Nothing here
 * locks; ToggleRestriction calls in while holding access.
 */
#include "moderation/restriction_list.h"

#include <utility>

#include "history/comment_store.h"

namespace tolvesk {
namespace {

// Needs pos below restrictedCount. Removing 1 of 4 entries moves 2 and 3 down to 1 and 2, then
// blanks 3, so positions found earlier may no longer hold.
void RemoveAt(RestrictionList& list, int pos) {
  for (int i = pos; i + 1 < list.restrictedCount; ++i) {
    list.restrictedName[i] = std::move(list.restrictedName[i + 1]);
    list.restrictedComment[i] = std::move(list.restrictedComment[i + 1]);
    list.restrictedTime[i] = list.restrictedTime[i + 1];
  }
  const int last = list.restrictedCount - 1;
  list.restrictedName[last].clear();
  list.restrictedComment[last].clear();
  list.restrictedTime[last] = 0;
  list.restrictedCount = static_cast<std::uint8_t>(last);
}

}  // namespace

int FindRestriction(const RestrictionList& list, const std::u16string& name) {
  for (int i = 0; i < list.restrictedCount; ++i) {
    if (list.restrictedName[i] == name) return i;
  }
  return -1;
}

int AddRestriction(RestrictionList& list, const std::u16string& name) {
  // The oldest entry gives way; its rows keep their marks until reused.
  if (list.restrictedCount >= kMaxRestricted) RemoveAt(list, 0);
  // After a push-out this is kMaxRestricted - 1, the position RemoveAt just blanked.
  const int p = list.restrictedCount;
  list.restrictedName[p] = name;
  list.restrictedComment[p].clear();
  list.restrictedTime[p] = 0;
  list.restrictedCount = static_cast<std::uint8_t>(p + 1);
  return p;
}

bool ReleaseRestriction(RestrictionList& list, CommentStore& store, std::u16string name) {
  const int pos = FindRestriction(list, name);
  if (pos < 0) return true;
  for (int j = 0; j < kRingSlots; ++j) {
    if (store.ringUser[j] == name) store.ringMuted[j] = false;
  }
  RemoveAt(list, pos);
  return false;
}

}  // namespace tolvesk
