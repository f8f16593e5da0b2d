// The string table and the fixed texts of the main window.
#pragma once

namespace tolvesk {

// String 103.
inline constexpr char16_t kSocketInitFailedText[] = u"Windows ｿｹｯﾄの初期化に失敗しました。";

// The caption of message boxes that carry no caption of their own: the
// program's name as its window has it.
inline constexpr char16_t kProgramCaption[] = u"TolveskⅡ";

}  // namespace tolvesk
