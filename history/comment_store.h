// The 500-slot ring behind the comment list. The list's rows carry no data:
// whatever needs a row's content maps the row to a slot with RowToSlot.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tolvesk {

constexpr int kRingSlots = 500;  // slots in the ring, and rows in the list at most

struct CommentStore {
  // The text arrays have one spare element; element 500 is never used, and
  // every slot number is reduced modulo 500 before it indexes an array.
  std::u16string ringText[kRingSlots + 1];
  std::u16string ringUser[kRingSlots + 1];
  std::u16string ringTime[kRingSlots + 1];
  bool ringMuted[kRingSlots] = {};
  std::uint16_t ringUserCount[kRingSlots] = {};

  std::int32_t commentTotal = 0;  // rows produced for the current list
  std::int32_t ringSlot = 0;      // slot of the comment being stored
  std::int32_t droppedRows = 0;   // comments that left the full list
  std::int32_t selectedRow = 0;   // the row the system takes as selected, -1 none

  // Set only on the user-interface thread while an action works on the list;
  // RelayThread waits before its list step while it is set.
  std::atomic<bool> uiBusy{false};
};

// Maps a list row (or -1 for no selection) to its slot, 0 to 499.
// Normal order: the newest comment is the last row; reverse: row 0.
int RowToSlot(const CommentStore& store, int row, bool reverseOrder, int rowCount);

// Reduces any integer to a slot number 0 to 499, never negative.
inline int SlotMod(long long n) {
  const long long m = n % kRingSlots;
  return static_cast<int>(m < 0 ? m + kRingSlots : m);
}

}  // namespace tolvesk
