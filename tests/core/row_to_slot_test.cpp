#include <gtest/gtest.h>

#include <memory>

#include "history/comment_store.h"

namespace tolvesk {
namespace {

struct RowCase {
  const char* what;
  bool reverseOrder;
  int droppedRows;
  int rowCount;
  int row;
  int slot;
};

class RowToSlotTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(RowToSlotTest, MapsTheRowToItsSlot) {
  const RowCase& c = GetParam();
  auto store = std::make_unique<CommentStore>();
  store->droppedRows = c.droppedRows;
  EXPECT_EQ(RowToSlot(*store, c.row, c.reverseOrder, c.rowCount), c.slot) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    BothOrders, RowToSlotTest,
    ::testing::Values(
        // No selection: the slot before the oldest row, or the slot the next comment takes.
        RowCase{"normal, no selection", false, 0, 3, -1, 499},
        RowCase{"reverse, no selection, 10 rows", true, 0, 10, -1, 10},
        RowCase{"reverse, no selection, full list", true, 734, 500, -1, 234},
        // Start-up with a header and two restricted users.
        RowCase{"normal start-up header", false, 0, 3, 0, 0},
        RowCase{"normal start-up second user", false, 0, 3, 2, 2},
        RowCase{"reverse start-up second user on top", true, 0, 3, 0, 2},
        RowCase{"reverse start-up header at the bottom", true, 0, 3, 2, 0},
        // The 501st comment went to slot 0.
        RowCase{"normal 501st, first row", false, 1, 500, 0, 1},
        RowCase{"normal 501st, last row", false, 1, 500, 499, 0},
        RowCase{"reverse 501st, first row", true, 1, 500, 0, 0},
        RowCase{"reverse 501st, last row", true, 1, 500, 499, 1},
        // After 1234 comments: slots 234..499 then 0..233, oldest first.
        RowCase{"normal 1234, oldest row", false, 734, 500, 0, 234},
        RowCase{"normal 1234, wraps after slot 499", false, 734, 500, 266, 0},
        RowCase{"normal 1234, newest row", false, 734, 500, 499, 233},
        RowCase{"reverse 1234, newest row", true, 734, 500, 0, 233},
        RowCase{"reverse 1234, oldest row", true, 734, 500, 499, 234}));

}  // namespace
}  // namespace tolvesk
