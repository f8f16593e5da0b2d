// The operations of the read-aloud restriction list (state/restriction_list.h).
#pragma once

#include <string>

#include "state/restriction_list.h"

namespace tolvesk {

struct CommentStore;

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
