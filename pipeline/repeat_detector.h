// The repeat ("連呼") detector: a comment that says the same short piece
// over and over is not read aloud, and the worst of them restrict the author.
#pragma once

#include <cstddef>
#include <string_view>

namespace tolvesk {

enum class RepeatVerdict {
  None,      // not a repeat (too short, too few occurrences, or excluded)
  Repeat,    // two further occurrences of the sample: muted
  Restrict,  // three further occurrences: muted, and the author restricted
};

// Comments shorter than this are never looked at.
constexpr std::size_t kRepeatMinLength = 8;

// Takes the 3 code units at the middle of the comment and counts, overlapping,
// how often they occur again from two places after the middle on (at most 3).
// Laughter, applause and stretched vowels are allowed to repeat.
RepeatVerdict DetectRepeat(std::u16string_view text);

}  // namespace tolvesk
