// What the settings dialog does to the settings values, apart from its
// widgets. Every change takes effect the moment it is made: there is no
// step that confirms or discards it.
#pragma once

#include <string>

#include "platform/win_types.h"

namespace tolvesk {

struct AppState;
struct SettingsValues;
class FontChooser;
class ColorChooser;

// The five values bound to the dialog's controls: the three prefix fields
// and the two check boxes.
struct BoundSettings {
  std::u16string systemCommand;
  std::u16string handleCommand;
  std::u16string anonymousCommand;
  bool reverseOrder = false;
  bool repeatGuard = false;
  friend bool operator==(const BoundSettings&, const BoundSettings&) = default;
};

// The showing direction: the values the controls start from when the dialog
// opens. RelayThread may change none of them, but reads them, so they are
// read under the exclusive access all the same.
BoundSettings ReadBoundSettings(AppState& app);

// The saving direction, at every check-box click and every keystroke in a
// prefix field: all five take the controls' state at once, under the
// exclusive access, since RelayThread reads them for every comment.
void TakeBoundSettings(AppState& app, const BoundSettings& controls);

// The window side's font objects made from listFont.
class ListFonts {
 public:
  virtual ~ListFonts() = default;
  // Destroys the old pair, makes normalFont from `normal` and gives it to
  // the comment list (with redraw), then makes strikeFont from `strike`.
  virtual void Remake(const LOGFONTW& normal, const LOGFONTW& strike) = 0;
};

// The font-pair rule: normalFont from listFont as it stands, then listFont
// gets strike-out and strikeFont is made from it. listFont keeps the
// strike-out afterwards; the normal description is read back from
// normalFont where it is needed.
void MakeFontPair(SettingsValues& settings, ListFonts& fonts);

// The font button: the chooser starts from listFont; on OK the choice goes
// into listFont and the font pair is made again. The rows take the new
// height only when the dialog has closed. Cancel changes nothing.
// Within one opening listFont carries the pair's strike-out; the chooser's
// answer never does (FontChooserAnswer), so normalFont is only ever what the
// user chose.
bool ChooseListFont(SettingsValues& settings, FontChooser& chooser, ListFonts& fonts);

// The three colour buttons; a background change remakes backgroundMix.
// Cancel changes nothing. Colours are used on the user-interface thread
// only, so they need no exclusive access.
bool ChooseTextColor(SettingsValues& settings, ColorChooser& chooser);
bool ChooseBackground1(SettingsValues& settings, ColorChooser& chooser);
bool ChooseBackground2(SettingsValues& settings, ColorChooser& chooser);

}  // namespace tolvesk
