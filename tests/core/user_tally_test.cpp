/*
 * Checks a bounded table that counts comments per user name and sorts itself a little with each
 * comment. CountComment first makes one pass that swaps neighbours standing in the wrong order,
 * then finds the name or adds it, and returns the new count. When the table is full, a new name
 * costs an old one its place, and the pass decides which.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/user_tally.h"

namespace tolvesk {
namespace {

std::u16string User(int i) {
  std::u16string name = u"u";
  for (char c : std::to_string(i)) name.push_back(static_cast<char16_t>(c));
  return name;
}

struct UserTallyTest : ::testing::Test {
  std::unique_ptr<UserTally> tally = std::make_unique<UserTally>();

  // Writes the table directly, past CountComment, so the order is just as given and no pass has
  // run yet. The size must not exceed kTallyCapacity.
  void Fill(int size, int (*countAt)(int)) {
    for (int i = 0; i < size; ++i) SetTallyEntry(*tally, i, User(i), countAt(i));
    tally->tallySize = size;
  }
  // Searches only the entries in use, so an old name left beyond tallySize is not found.
  int IndexOf(const std::u16string& name) const {
    for (int i = 0; i < tally->tallySize; ++i) {
      if (tally->tallyName[i] == name) return i;
    }
    return -1;
  }
};

TEST_F(UserTallyTest, CountsEachUserByExactName) {
  EXPECT_EQ(CountComment(*tally, u"alice"), 1);
  EXPECT_EQ(CountComment(*tally, u"Alice"), 1) << "names differ in case";
  EXPECT_EQ(CountComment(*tally, u"alice"), 2);
  EXPECT_EQ(CountComment(*tally, u""), 1) << "an empty name is a user like any other";
  EXPECT_EQ(CountComment(*tally, u"alice"), 3);
  EXPECT_EQ(tally->tallySize, 3);
}

TEST_F(UserTallyTest, OnePassMovesAnEntryUpByOnePlaceAtMost) {
  // A:1 B:2 C:3. The pass swaps A with B, then A (now at 1) with C.
  Fill(3, [](int i) { return i + 1; });
  EXPECT_EQ(CountComment(*tally, u"new"), 1);
  ASSERT_EQ(tally->tallySize, 4);
  EXPECT_EQ(tally->tallyName[0], User(1));
  EXPECT_EQ(tally->tallyName[1], User(2));
  EXPECT_EQ(tally->tallyName[2], User(0));
  EXPECT_EQ(tally->tallyName[3], u"new");
  EXPECT_EQ(tally->tallyCount[0], 2);
  EXPECT_EQ(tally->tallyCount[1], 3);
  EXPECT_EQ(tally->tallyCount[2], 1);
  EXPECT_EQ(tally->tallyCount[3], 1);
}

TEST_F(UserTallyTest, CountsTheUserAfterThePassHasMovedIt) {
  Fill(3, [](int i) { return i + 1; });
  EXPECT_EQ(CountComment(*tally, User(2)), 4);  // C moved up to index 1, then counted there
  EXPECT_EQ(tally->tallyName[1], User(2));
  EXPECT_EQ(tally->tallyCount[1], 4);
  EXPECT_EQ(tally->tallySize, 3);
}

TEST_F(UserTallyTest, FullTallyWithoutASwapEvictsTheLastEntry) {
  // The counts fall from 5000 to 3001, so the pass finds nothing to swap.
  Fill(kTallyCapacity, [](int i) { return 5000 - i; });
  EXPECT_EQ(CountComment(*tally, u"newcomer"), 1);
  EXPECT_EQ(tally->tallySize, kTallyCapacity);
  EXPECT_EQ(IndexOf(User(1999)), -1);
  EXPECT_EQ(tally->tallyName[1998], User(1998));
  EXPECT_EQ(tally->tallyName[1999], u"newcomer");
  EXPECT_EQ(tally->tallyCount[1999], 1);
}

TEST_F(UserTallyTest, FullTallyEvictsWhereTheFirstLowCountWasSwappedDown) {
  // Users 0..99 have 10 comments, user 100 has 1, user 101 has 2 and the
  // rest 1. The pass swaps 100 and 101, moving a count of 1 down to index 101.
  Fill(kTallyCapacity, [](int i) { return i < 100 ? 10 : i == 101 ? 2 : 1; });
  EXPECT_EQ(CountComment(*tally, u"newcomer"), 1);
  EXPECT_EQ(tally->tallySize, kTallyCapacity);
  EXPECT_EQ(IndexOf(User(100)), -1) << "the swapped-down user gives way";
  EXPECT_EQ(tally->tallyName[100], User(101));
  EXPECT_EQ(tally->tallyCount[100], 2);
  EXPECT_EQ(tally->tallyName[101], User(102)) << "the entries after it moved down one place";
  EXPECT_EQ(tally->tallyName[1998], User(1999));
  EXPECT_EQ(tally->tallyName[1999], u"newcomer");
  EXPECT_EQ(IndexOf(User(1999)), 1998);
  EXPECT_EQ(CountComment(*tally, User(1999)), 2) << "found again where the eviction moved it";
  EXPECT_EQ(CountComment(*tally, u"newcomer"), 2);
}

TEST_F(UserTallyTest, AKnownUserIsCountedEvenWhenTheTallyIsFull) {
  Fill(kTallyCapacity, [](int i) { return 5000 - i; });
  // User 1999 starts with 5000 - 1999 = 3001. Its name is found, so no entry has to give way.
  EXPECT_EQ(CountComment(*tally, User(1999)), 3002);
  EXPECT_EQ(tally->tallySize, kTallyCapacity);
  EXPECT_EQ(tally->tallyName[1998], User(1998));
}

}  // namespace
}  // namespace tolvesk
