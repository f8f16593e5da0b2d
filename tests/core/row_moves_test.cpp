// The move a list makes of its drawn rows at the end of a frame.
#include <gtest/gtest.h>

#include <map>

#include "platform/row_moves.h"

namespace tolvesk {
namespace {

TEST(RowMovesTest, TheOffsetThatKeepsTheMostPixelsAndOnlyWhenItBeatsStayingPut) {
  const struct {
    std::map<int, int> kept;  // offset -> pixels kept under it
    int expected;
  } cases[] = {
      {{}, 0},                                // nothing on screen shows again
      {{{0, 300}}, 0},                        // every row stayed where it was
      {{{-40, 360}}, -40},                    // a full list that follows the newest
      {{{-40, 360}, {0, 40}}, -40},           // ... with one row that kept its place
      {{{-40, 200}, {0, 200}}, 0},            // moving keeps no more than staying
      {{{-40, 100}, {0, 300}, {20, 50}}, 0},  // most rows stayed
      {{{-60, 120}, {-20, 120}}, -60},        // a tie between moves: the first found
      {{{-20, 80}, {35, 90}}, 35},            // the rows moved down (the view moved up)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OffsetKeepingMostPixels(c.kept), c.expected);
  }
}

}  // namespace
}  // namespace tolvesk
