// A dialog's frame clock without a window: one frame asked for however
// many changes come before it, and the frame doing each change once, with
// the latest title.
#include <gtest/gtest.h>

#include "platform/frame_clock.h"

namespace tolvesk {

// The clock only keeps the lists' addresses; these stand for two lists.
struct ControlData {
  int id = 0;
};

namespace {

TEST(FrameClockTest, ChangesBeforeAFrameAreDoneOnceByIt) {
  FrameClock clock;
  ControlData first{1}, second{2};
  EXPECT_TRUE(clock.Request());  // the back end starts its timer
  clock.HoldTitle(u"TolveskⅡ  CommentUsers 1  1 comments ");
  clock.HoldList(first);
  EXPECT_FALSE(clock.Request());  // one frame serves them all
  clock.HoldTitle(u"TolveskⅡ  CommentUsers 1  2 comments ");
  clock.HoldInvalidate();
  clock.HoldList(second);
  EXPECT_FALSE(clock.Request());
  EXPECT_TRUE(clock.Pending());
  // The window's text is the latest at once.
  EXPECT_TRUE(clock.TitlePending());
  EXPECT_EQ(clock.Title(), u"TolveskⅡ  CommentUsers 1  2 comments ");

  FrameClock::Due due = clock.Take();
  ASSERT_TRUE(due.title.has_value());
  EXPECT_EQ(*due.title, u"TolveskⅡ  CommentUsers 1  2 comments ");
  EXPECT_TRUE(due.invalidate);
  ASSERT_EQ(due.lists.size(), 2u);
  EXPECT_EQ(due.lists[0], &first);
  EXPECT_EQ(due.lists[1], &second);
  EXPECT_FALSE(clock.Pending());
  EXPECT_FALSE(clock.TitlePending());

  // The next change asks for a frame of its own, which does only that.
  EXPECT_TRUE(clock.Request());
  clock.HoldList(first);
  due = clock.Take();
  EXPECT_FALSE(due.title.has_value());
  EXPECT_FALSE(due.invalidate);
  ASSERT_EQ(due.lists.size(), 1u);
}

TEST(FrameClockTest, ATitleShownAtOnceAndAStoppedClockLeaveNothingForAFrame) {
  FrameClock clock;
  ControlData list;
  clock.HoldTitle(u"old");
  clock.TitleShown();  // a hidden window takes its title at once
  EXPECT_FALSE(clock.TitlePending());
  EXPECT_TRUE(clock.Request());
  clock.HoldList(list);
  clock.Stop();  // the window went away with its timer
  EXPECT_FALSE(clock.Pending());
  const FrameClock::Due due = clock.Take();
  EXPECT_FALSE(due.title.has_value());
  EXPECT_TRUE(due.lists.empty());
  EXPECT_TRUE(clock.Request());  // a new window's first change starts the timer again
}

}  // namespace
}  // namespace tolvesk
