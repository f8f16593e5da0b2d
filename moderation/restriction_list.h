// The read-aloud restriction list: up to 100 users whose comments are listed
// muted and never spoken. Entries stay in the order they were added.
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

struct CommentStore;

constexpr int kMaxRestricted = 100;

struct RestrictionList {
  std::uint8_t restrictedCount = 0;  // entries at positions 0 .. count-1
  // One spare position; position 100 never holds an entry.
  std::u16string restrictedName[kMaxRestricted + 1];
  std::u16string restrictedComment[kMaxRestricted + 1];
  std::int32_t restrictedTime[kMaxRestricted + 1] = {};
};

// The first position whose name equals `name` exactly, or -1.
int FindRestriction(const RestrictionList& list, const std::u16string& name);

// Appends `name` (the caller has made sure it is not on the list) and returns
// its position; a full list first pushes out the oldest entry, whose rows keep
// their marks. The caller sets the new entry's comment and time.
int AddRestriction(RestrictionList& list, const std::u16string& name);

// Removes `name` and clears the mark of every slot of that user. Takes its own
// copy of the name, so an entry's own name may be passed.
// True: the name was not on the list and nothing changed. False: released.
bool ReleaseRestriction(RestrictionList& list, CommentStore& store, std::u16string name);

}  // namespace tolvesk
