// The font chooser's answer, as every back end builds it: OK with nothing
// changed gives back the starting font byte for byte (strike-out and
// underline always off); a chosen size, face or style changes only itself.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/choosers.h"
#include "platform/win_types.h"
#include "tests/support/font_cases.h"

namespace tolvesk {
namespace {

// What a chooser shows for a start: the face it falls back to for one the
// machine lacks, and the size in points the height comes to.
FontChooserPick Shown(const char16_t* face, int tenths, int weight = 400, bool italic = false) {
  FontChooserPick p;
  p.face = face;
  p.tenthsOfPoint = tenths;
  p.weight = weight;
  p.italic = italic;
  return p;
}

struct StartCase {
  const char* name;
  LOGFONTW start;
  FontChooserPick shown;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class UnchangedOkTest : public testing::TestWithParam<StartCase> {};

TEST_P(UnchangedOkTest, GivesBackAllNinetyTwoBytes) {
  const StartCase& c = GetParam();
  const LOGFONTW answer = FontChooserAnswer(c.start, c.shown, c.shown, 96);
  EXPECT_EQ(LogFontBytes(answer), LogFontBytes(c.start));
  // Round after round: the same bytes again.
  EXPECT_EQ(LogFontBytes(FontChooserAnswer(answer, c.shown, c.shown, 96)), LogFontBytes(c.start));
}

TEST_P(UnchangedOkTest, StruckOutOrUnderlinedStartComesBackWithoutEither) {
  const StartCase& c = GetParam();
  LOGFONTW start = c.start;
  start.lfStrikeOut = 1;
  start.lfUnderline = 1;
  const LOGFONTW answer = FontChooserAnswer(start, c.shown, c.shown, 96);
  EXPECT_EQ(answer.lfStrikeOut, 0);
  EXPECT_EQ(answer.lfUnderline, 0);
  EXPECT_EQ(LogFontBytes(answer), LogFontBytes(c.start));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, UnchangedOkTest,
    testing::Values(StartCase{"NegativeHeight", StartingFont(u"IPAGothic", -16), Shown(u"IPAGothic", 120)},
                    StartCase{"PositiveHeight", StartingFont(u"IPAGothic", 30), Shown(u"IPAGothic", 195)},
                    StartCase{"Bold", StartingFont(u"IPAGothic", -21, 700), Shown(u"IPAGothic", 160, 700)},
                    StartCase{"MissingFace", StartingFont(u"MS UI Gothic", -16), Shown(u"IPAGothic", 120)},
                    StartCase{"NonZeroWidth", StartingFont(u"IPAGothic", -16, 400, 8), Shown(u"IPAGothic", 120)},
                    StartCase{"DontCareWeight", StartingFont(u"MS UI Gothic", 30, 0), Shown(u"IPAGothic", 195)}),
    [](const testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

struct SizeCase {
  int tenths;
  int dpi;
  int height;
};

TEST(FontChooserAnswerTest, ChosenSizeBecomesMinusMulDivOfPointsAndDpi) {
  // -MulDiv(points, LOGPIXELSY, 72); tenths of a point round the same way.
  const SizeCase cases[] = {{120, 96, -16}, {90, 96, -12}, {110, 96, -15}, {130, 120, -22},
                            {105, 96, -14}, {80, 144, -16}, {720, 96, -96}};
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.tenths);
    LOGFONTW start = StartingFont(u"MS UI Gothic", 30, 400, 8);
    FontChooserPick chosen = Shown(u"IPAGothic", c.tenths);
    const LOGFONTW answer = FontChooserAnswer(start, Shown(u"IPAGothic", 195), chosen, c.dpi);
    EXPECT_EQ(answer.lfHeight, c.height);
    EXPECT_EQ(answer.lfWidth, 0);  // the width belonged to the old size
    // The face the machine lacks stays: the user picked no other face.
    EXPECT_EQ(std::u16string(answer.lfFaceName), u"MS UI Gothic");
    EXPECT_EQ(answer.lfWeight, 400);
    EXPECT_EQ(answer.lfCharSet, 128);
    EXPECT_EQ(answer.lfPitchAndFamily, 0x31);
  }
  EXPECT_EQ(MulDiv(11, 96, 72), 15);  // the table's third row, from the helper itself
}

TEST(FontChooserAnswerTest, AbsurdSizeIsHeldWithoutOverflow) {
  const LOGFONTW start = StartingFont(u"IPAGothic", -16);
  const LOGFONTW huge = FontChooserAnswer(start, Shown(u"IPAGothic", 120), Shown(u"IPAGothic", 2000000000), 96);
  EXPECT_EQ(huge.lfHeight, -MulDiv(100000, 96, 720));
  const LOGFONTW tiny = FontChooserAnswer(start, Shown(u"IPAGothic", 120), Shown(u"IPAGothic", -5), 96);
  EXPECT_EQ(tiny.lfHeight, -1);  // never 0, which would mean any size
}

TEST(FontChooserAnswerTest, ChosenFaceReplacesTheMissingOneAndKeepsTheHeight) {
  const LOGFONTW start = StartingFont(u"MS UI Gothic", -16, 400, 8);
  FontChooserPick chosen = Shown(u"DejaVu Sans", 120);
  LOGFONTW answer = FontChooserAnswer(start, Shown(u"IPAGothic", 120), chosen, 96);
  EXPECT_EQ(std::u16string(answer.lfFaceName), u"DejaVu Sans");
  EXPECT_EQ(answer.lfHeight, -16);
  EXPECT_EQ(answer.lfWidth, 0);
  EXPECT_EQ(answer.lfCharSet, 128);  // the chooser did not say: kept

  chosen.charSet = 0;
  chosen.pitchAndFamily = 0x22;
  answer = FontChooserAnswer(start, Shown(u"IPAGothic", 120), chosen, 96);
  EXPECT_EQ(answer.lfCharSet, 0);
  EXPECT_EQ(answer.lfPitchAndFamily, 0x22);

  // A face name longer than the description holds is cut, with its zero.
  chosen.face = std::u16string(40, u'x');
  answer = FontChooserAnswer(start, Shown(u"IPAGothic", 120), chosen, 96);
  EXPECT_EQ(std::u16string(answer.lfFaceName), std::u16string(31, u'x'));
}

TEST(FontChooserAnswerTest, ChosenStyleSetsWeightAndItalicOnly) {
  const LOGFONTW start = StartingFont(u"IPAGothic", -16, 400, 8);
  const LOGFONTW answer =
      FontChooserAnswer(start, Shown(u"IPAGothic", 120), Shown(u"IPAGothic", 120, 700, true), 96);
  EXPECT_EQ(answer.lfWeight, 700);
  EXPECT_EQ(answer.lfItalic, 1);
  EXPECT_EQ(answer.lfHeight, -16);
  EXPECT_EQ(answer.lfWidth, 8);  // face and size unchanged: the width stays
  LOGFONTW back = answer;
  back.lfWeight = 400;
  back.lfItalic = 0;
  EXPECT_EQ(back, start);
}

}  // namespace
}  // namespace tolvesk
