/*
 * Judges one comment from its text alone, with no state kept between calls, by counting later
 * copies of a sample from its middle.
 */
#include "pipeline/repeat_detector.h"

namespace tolvesk {
namespace {

// Runs that viewers type on purpose and that must still be read aloud.
constexpr std::u16string_view kRepeatExclusions[] = {
    u"あああ", u"いいい", u"ううう", u"えええ", u"おおお",
    u"８８８", u"ーーー", u"ｗｗｗ", u"888",    u"---",    u"www",
};

constexpr int kMaxFurtherOccurrences = 3;

}  // namespace

RepeatVerdict DetectRepeat(std::u16string_view text) {
  const std::size_t length = text.size();
  if (length < kRepeatMinLength) return RepeatVerdict::None;

  const std::size_t h = length / 2;
  // The length check leaves at least four units from h on, so the sample is always three full
  // units.
  const std::u16string_view repeatSample = text.substr(h, 3);
  int repeatCount = 0;
  // Passes the sample itself: eleven equal units give h 5, start 7 and hits at 7 and 8, so Repeat;
  // thirteen give Restrict.
  std::size_t start = h + 2;
  for (;;) {
    const std::size_t at = text.find(repeatSample, start);
    if (at == std::u16string_view::npos) break;
    if (repeatCount == kMaxFurtherOccurrences) break;
    ++repeatCount;
    start = at + 1;
  }
  if (repeatCount < 2) return RepeatVerdict::None;

  // The whole comment is searched, so one allowed run far from the sample still clears it.
  for (std::u16string_view excluded : kRepeatExclusions) {
    if (text.find(excluded) != std::u16string_view::npos) return RepeatVerdict::None;
  }
  return repeatCount == kMaxFurtherOccurrences ? RepeatVerdict::Restrict : RepeatVerdict::Repeat;
}

}  // namespace tolvesk
