/*
 * Exercises the restriction list on its own, without pipeline or window. Entries live in parallel
 * arrays for name, comment and time that have to move together, and the comment store carries the
 * mute marks that a release clears. Tests fill both objects directly, call add, find or release,
 * and compare positions and marks afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "history/comment_store.h"
#include "moderation/restriction_list.h"

namespace tolvesk {
namespace {

// Gives a distinct name for indexes 0 to 259: 0 is userA0, 3 is userD0, 27 is userB1.
std::u16string Name(int i) { return u"user" + std::u16string(1, char16_t(u'A' + i % 26)) + char16_t(u'0' + i / 26); }

struct RestrictionListTest : ::testing::Test {
  std::unique_ptr<RestrictionList> list = std::make_unique<RestrictionList>();
  std::unique_ptr<CommentStore> store = std::make_unique<CommentStore>();

  void AddWith(const std::u16string& name, const std::u16string& comment, int time) {
    // The returned index is where the name ended up, after any shift in a full list, so the other
    // two arrays have to be filled through it.
    const int p = AddRestriction(*list, name);
    list->restrictedComment[p] = comment;
    list->restrictedTime[p] = time;
  }
};

TEST_F(RestrictionListTest, AddAppendsAtTheEnd) {
  for (int i = 0; i < 3; ++i) AddWith(Name(i), u"c", i);
  EXPECT_EQ(AddRestriction(*list, u"new"), 3);
  EXPECT_EQ(list->restrictedCount, 4);
  EXPECT_EQ(FindRestriction(*list, u"new"), 3);
}

TEST_F(RestrictionListTest, FullListPushesOutTheOldestAndKeepsItsMarks) {
  for (int i = 0; i < 100; ++i) AddWith(Name(i), u"comment" + Name(i), 1000 + i);
  store->ringUser[7] = Name(0);
  store->ringMuted[7] = true;

  EXPECT_EQ(AddRestriction(*list, u"newcomer"), 99);
  EXPECT_EQ(list->restrictedCount, 100);
  EXPECT_EQ(FindRestriction(*list, Name(0)), -1);
  EXPECT_EQ(list->restrictedName[0], Name(1));
  EXPECT_EQ(list->restrictedComment[0], u"comment" + Name(1));
  // Times began at 1000, so 1001 at the front shows that the time moved down along with its name
  // and comment.
  EXPECT_EQ(list->restrictedTime[0], 1001);
  EXPECT_EQ(list->restrictedName[99], u"newcomer");
  EXPECT_TRUE(list->restrictedName[100].empty());
  EXPECT_TRUE(store->ringMuted[7]) << "a pushed-out user's rows stay struck out";
}

TEST_F(RestrictionListTest, ReleaseMovesLaterEntriesDownAndClearsEveryMarkOfTheUser) {
  for (int i = 0; i < 10; ++i) AddWith(Name(i), u"comment" + Name(i), 2000 + i);
  // Slots far apart show that a release searches the whole ring and does not stop at the first
  // match.
  for (int slot : {0, 250, 499}) {
    store->ringUser[slot] = Name(3);
    store->ringMuted[slot] = true;
  }
  store->ringUser[5] = Name(4);
  store->ringMuted[5] = true;

  // False means that the name was found and released; true means that it was not in the list.
  EXPECT_FALSE(ReleaseRestriction(*list, *store, Name(3)));
  EXPECT_EQ(list->restrictedCount, 9);
  for (int i = 3; i < 9; ++i) {
    EXPECT_EQ(list->restrictedName[i], Name(i + 1));
    EXPECT_EQ(list->restrictedComment[i], u"comment" + Name(i + 1));
    EXPECT_EQ(list->restrictedTime[i], 2000 + i + 1);
  }
  EXPECT_FALSE(store->ringMuted[0]);
  EXPECT_FALSE(store->ringMuted[250]);
  EXPECT_FALSE(store->ringMuted[499]);
  EXPECT_TRUE(store->ringMuted[5]) << "another user's mark stays";
}

TEST_F(RestrictionListTest, ReleaseOfAnUnknownNameChangesNothing) {
  AddWith(u"Abc", u"x", 1);
  // Names match exactly: neither letter case nor full-width forms are folded together.
  EXPECT_TRUE(ReleaseRestriction(*list, *store, u"abc"));
  EXPECT_TRUE(ReleaseRestriction(*list, *store, u"Ａｂｃ"));
  EXPECT_EQ(list->restrictedCount, 1);
}

TEST_F(RestrictionListTest, ReleaseAcceptsTheEntrysOwnName) {
  AddWith(u"匿名さん", u"x", 1);
  AddWith(u"b", u"y", 2);
  // The argument is the very element that the move down overwrites with "b". If it is taken by
  // reference, the name must not be needed after that move.
  EXPECT_FALSE(ReleaseRestriction(*list, *store, list->restrictedName[0]));
  EXPECT_EQ(list->restrictedCount, 1);
  EXPECT_EQ(list->restrictedName[0], u"b");
}

TEST_F(RestrictionListTest, EmptyNameIsANameLikeAnyOther) {
  store->ringMuted[3] = true;  // slot 3 has an empty user name
  AddWith(u"", u"c", 5);
  EXPECT_EQ(FindRestriction(*list, u""), 0);
  EXPECT_FALSE(ReleaseRestriction(*list, *store, u""));
  EXPECT_FALSE(store->ringMuted[3]);
}

}  // namespace
}  // namespace tolvesk
