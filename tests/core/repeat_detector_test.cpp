/*
 * Checks how a comment that repeats itself is judged and what the pipeline then does about it. The
 * table cases call DetectRepeat directly on built strings, first around the thresholds and then
 * with an excluded string next to a long run. The fixture tests send comments through a
 * PipelineHarness and compare the ring, the status text, the restriction list and the spoken
 * lines. State shared with the pipeline is read under app->access.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "moderation/restriction_list.h"
#include "pipeline/repeat_detector.h"
#include "tests/support/pipeline_harness.h"

namespace tolvesk {
namespace {

// Joins n copies of piece, so n counts pieces and not characters: Times(u"ABC", 4) is 12 code
// units long. With n at 0 the result is empty.
std::u16string Times(std::u16string_view piece, int n) {
  std::u16string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct RepeatCase {
  const char* what;
  std::u16string text;
  RepeatVerdict verdict;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of RepeatCase. Without it a parameter would be printed as raw bytes.
void PrintTo(const RepeatCase& c, std::ostream* os) { *os << c.what; }

class DetectRepeatTest : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(DetectRepeatTest, Verdict) {
  EXPECT_EQ(DetectRepeat(GetParam().text), GetParam().verdict) << GetParam().what;
}

// For a single character the steps lie between 10 and 11 copies (None to Repeat) and between 12
// and 13 (Repeat to Restrict). Length alone does not decide: ABC x4 is 12 units and gives None,
// while 草 x12 gives Repeat. ABCabc x3 is as long as ABC x6, 18 units, but gives None.
INSTANTIATE_TEST_SUITE_P(
    Runs, DetectRepeatTest,
    ::testing::Values(
        RepeatCase{"7 characters are never looked at", Times(u"草", 7), RepeatVerdict::None},
        RepeatCase{"草 x8", Times(u"草", 8), RepeatVerdict::None},
        RepeatCase{"草 x10", Times(u"草", 10), RepeatVerdict::None},
        RepeatCase{"草 x11", Times(u"草", 11), RepeatVerdict::Repeat},
        RepeatCase{"草 x12", Times(u"草", 12), RepeatVerdict::Repeat},
        RepeatCase{"草 x13", Times(u"草", 13), RepeatVerdict::Restrict},
        RepeatCase{"草 x40", Times(u"草", 40), RepeatVerdict::Restrict},
        RepeatCase{"ABC x4", Times(u"ABC", 4), RepeatVerdict::None},
        RepeatCase{"ABC x6", Times(u"ABC", 6), RepeatVerdict::Repeat},
        RepeatCase{"ABC x8", Times(u"ABC", 8), RepeatVerdict::Restrict},
        RepeatCase{"ordinary sentence", u"今日の配信も楽しみにしていました", RepeatVerdict::None},
        RepeatCase{"13 あ contain あああ", Times(u"あ", 13), RepeatVerdict::None},
        RepeatCase{"a run with a short tail of w", Times(u"草", 15) + u"ww", RepeatVerdict::Restrict},
        RepeatCase{"ABC and abc are different units", Times(u"ABCabc", 3), RepeatVerdict::None}));

// A run that restricts on its own, with each excluded string somewhere in it.
class RepeatExclusionTest : public ::testing::TestWithParam<std::u16string> {};

TEST_P(RepeatExclusionTest, AnExcludedRunAnywhereIsNoRepeat) {
  // Thirteen 草 restrict by themselves in the table above, so None has to come from the added
  // string. Both ends are tried, since a check of the start alone would pass this first line.
  EXPECT_EQ(DetectRepeat(GetParam() + Times(u"草", 13)), RepeatVerdict::None);
  EXPECT_EQ(DetectRepeat(Times(u"草", 13) + GetParam()), RepeatVerdict::None);
}

// The escaped entries are full-width or Japanese characters that look much like the plain 888, ---
// and www beside them. They are separate code points, so each form needs its own entry.
INSTANTIATE_TEST_SUITE_P(ElevenStrings, RepeatExclusionTest,
                         ::testing::Values(u"あああ", u"いいい", u"ううう", u"えええ", u"おおお",
                                           u"\uFF18\uFF18\uFF18", u"\u30FC\u30FC\u30FC",
                                           u"\uFF57\uFF57\uFF57", u"888", u"---", u"www"));

// The detector inside the pipeline: the notice, its speech and the restriction.
struct RepeatPipelineTest : ::testing::Test {
  PipelineHarness h;
  void SetUp() override { h.app->settings.repeatGuard = true; }
};

TEST_F(RepeatPipelineTest, ARepeatIsMutedAndAnnouncedWithoutRestriction) {
  // Eleven copies reach Repeat but not Restrict, so the row is muted and announced while the
  // restriction list stays as it was.
  const int slot = h.Comment(u"bob", Times(u"草", 11), 4242);
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_TRUE(h.store().ringMuted[slot]);
    EXPECT_EQ(h.app->main.statusText, u"連呼を検知しました。bob");
    EXPECT_EQ(FindRestriction(h.restrictions(), u"bob"), -1);
    EXPECT_FALSE(h.app->main.configDirty);
    EXPECT_EQ(h.store().ringUser[slot], u"bob");
    EXPECT_EQ(h.store().ringUserCount[slot], 1);
  }
  EXPECT_EQ(h.window.statuses(), std::vector<std::u16string>{u"連呼を検知しました。bob"});
  EXPECT_EQ(h.window.RowCount(), 1) << "still listed";
  // The notice takes the place of the comment: the run of 草 itself is not among the spoken lines.
  EXPECT_EQ(h.SpokenBeforeMarker(), std::vector<std::u16string>{u"声(1)連呼を検知しました。bob"});
}

TEST_F(RepeatPipelineTest, ALongRepeatRestrictsTheAuthorWithThisCommentAndTime) {
  h.Comment(u"bob", u"こんにちは");
  const std::u16string run = Times(u"草", 13);
  const int slot = h.Comment(u"bob", run, 5555);
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_EQ(h.app->main.statusText, u"連呼を検知しました。棒読み規制です。bob");
    const int at = FindRestriction(h.restrictions(), u"bob");
    // ASSERT, because the result is used as an array index below and -1 would read outside the
    // arrays.
    ASSERT_EQ(at, 0);
    EXPECT_EQ(h.restrictions().restrictedComment[at], run);
    EXPECT_EQ(h.restrictions().restrictedTime[at], 5555);
    EXPECT_TRUE(h.app->main.configDirty);
    EXPECT_TRUE(h.store().ringMuted[slot]);
    // Slot 0 holds the greeting. A restriction made by the detector marks the new row, unlike
    // ToggleRestriction, which marks every slot of the user.
    EXPECT_FALSE(h.store().ringMuted[0]) << "the user's earlier row keeps its own mark";
  }
  EXPECT_EQ(h.SpokenBeforeMarker(),
            (std::vector<std::u16string>{u"声(2)こんにちは", u"声(1)連呼を検知しました。棒読み規制です。bob"}));

  // From now on the author is restricted: listed muted, not spoken.
  const int next = h.Comment(u"bob", u"もう一言", 6000);
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_TRUE(h.store().ringMuted[next]);
    // The entry follows the author: a later muted comment replaces the stored text and time, here
    // 5555 by 6000.
    EXPECT_EQ(h.restrictions().restrictedComment[0], u"もう一言");
    EXPECT_EQ(h.restrictions().restrictedTime[0], 6000);
  }
  const std::vector<std::u16string> spoken = h.SpokenBeforeMarker();
  EXPECT_EQ(std::find(spoken.begin(), spoken.end(), u"声(2)もう一言"), spoken.end());
}

TEST_F(RepeatPipelineTest, TheDetectorRunsOnlyWithTheRepeatGuardOn) {
  // Undoes what SetUp switched on. The same 13 copies that restrict elsewhere are now listed
  // unmuted and read out in full.
  h.app->settings.repeatGuard = false;
  const int slot = h.Comment(u"bob", Times(u"草", 13));
  {
    std::lock_guard<std::mutex> lock(h.app->access);
    EXPECT_FALSE(h.store().ringMuted[slot]);
    EXPECT_TRUE(h.app->main.statusText.empty());
    EXPECT_EQ(h.restrictions().restrictedCount, 0);
  }
  EXPECT_EQ(h.SpokenBeforeMarker(), std::vector<std::u16string>{u"声(2)" + Times(u"草", 13)});
}

TEST_F(RepeatPipelineTest, ARestrictedAuthorIsNotTestedAgain) {
  AddRestriction(h.restrictions(), u"bob");
  h.Comment(u"bob", Times(u"草", 13));
  std::lock_guard<std::mutex> lock(h.app->access);
  EXPECT_TRUE(h.app->main.statusText.empty()) << "no notice for a muted author";
  EXPECT_EQ(h.restrictions().restrictedCount, 1);
}

TEST_F(RepeatPipelineTest, The101stRestrictionPushesOutTheOldest) {
  for (int i = 0; i < kMaxRestricted; ++i) {
    // Builds distinct names from a letter and a digit: 0 gives oldA0, 27 gives oldB1. A duplicate
    // would blur which entry was pushed out.
    const int p = AddRestriction(h.restrictions(), u"old" + std::u16string(1, char16_t(u'A' + i % 26)) +
                                                       std::u16string(1, char16_t(u'0' + i / 26)));
    h.restrictions().restrictedComment[p] = u"c";
  }
  // Remembered before the push, because the entry at index 1 then moves to index 0.
  const std::u16string second = h.restrictions().restrictedName[1];
  h.Comment(u"newbie", Times(u"草", 13), 777);
  std::lock_guard<std::mutex> lock(h.app->access);
  EXPECT_EQ(h.restrictions().restrictedCount, kMaxRestricted);
  EXPECT_EQ(FindRestriction(h.restrictions(), u"oldA0"), -1);
  EXPECT_EQ(h.restrictions().restrictedName[0], second);
  EXPECT_EQ(h.restrictions().restrictedName[99], u"newbie");
  EXPECT_EQ(h.restrictions().restrictedComment[99], Times(u"草", 13));
  EXPECT_EQ(h.restrictions().restrictedTime[99], 777);
}

}  // namespace
}  // namespace tolvesk
