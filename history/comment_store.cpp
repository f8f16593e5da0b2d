/*
 * Maps list rows to ring slots, offset by the rows already dropped.
 */
#include "history/comment_store.h"

namespace tolvesk {

int RowToSlot(const CommentStore& store, int row, bool reverseOrder, int rowCount) {
  // With 500 rows and 3 dropped, row 0 gives 502, slot 2.
  if (reverseOrder) return SlotMod(static_cast<long long>(rowCount) + store.droppedRows - 1 - row);
  return SlotMod(static_cast<long long>(row) + store.droppedRows);
}

}  // namespace tolvesk
