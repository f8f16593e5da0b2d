// Moderating by hand: a right press on the comment list acts on the selected
// row. Left of the user column's right edge it toggles the read-aloud
// restriction of the row's user; anywhere else it copies the row's web
// address, or its whole comment, to the clipboard. Both run on the
// user-interface thread and report by speech, or by a message box when the
// speech server could not be reached.
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

struct AppState;
class MainWindowOps;
class SpeechOutput;
class Clipboard;

struct RowActionContext {
  AppState& app;
  MainWindowOps& window;  // called directly: we are on the user-interface thread
  SpeechOutput& speech;
  Clipboard& clipboard;
  const std::int32_t& columnNameEnd;  // right edge of the user column, kept by the layout
  std::string configPath;             // where every toggle saves at once
  // "操作を読み上げない": the notices are shown on the status line and not
  // spoken (on air, viewers would hear the copied address and who was
  // restricted); with nothing to be heard, no box stands in for it either.
  bool quiet = false;
};

inline constexpr char16_t kRestrictionCaption[] = u"棒読み規制";
inline constexpr char16_t kClipboardCaption[] = u"クリップボード";

// The list's right-press handler, given the press's x in list coordinates.
// Waits for any other list action to end, then runs one action with uiBusy
// set, so RelayThread adds no row meanwhile (also while a message box is
// open). Passing the press on to the list afterwards is the window's job.
void HandleRightPress(RowActionContext& ctx, int x);

// Toggles the restriction of the user of the list's selected row, reports
// it, and saves the configuration. `message` gets the new status text.
// With no row selected nothing happens and the result is false: acting on
// the slot of row -1 would restrict a user nobody chose.
bool ToggleRestriction(RowActionContext& ctx, std::u16string& message);

// Shows and speaks whether the user of the list's selected row is
// restricted; true when they are. Nothing happens without a selection.
bool ReportRestriction(RowActionContext& ctx);

// Copies the selected row's comment from its first "http://" to the end, or
// whole when it has none, and announces the copy. True with `message` = the
// copied text; false when nothing was copied (no selection, empty comment,
// clipboard unavailable), and then nothing is spoken either.
bool CopyRowToClipboard(RowActionContext& ctx, std::u16string& message);

// The part of a comment that a copy takes.
std::u16string TextToCopy(const std::u16string& comment);

}  // namespace tolvesk
