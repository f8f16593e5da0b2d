/*
 * Moves settings between the dialog and the application state. The bound values pass through a
 * BoundSettings copy under app.access, while font and colour choices are written with no lock
 * taken here. Each chooser edits a local copy, stored only when Choose returns true, and whatever
 * derives from it is remade straight after.
 */
#include "settings/settings_edits.h"

#include <mutex>

#include "state/app_state.h"
#include "state/settings_values.h"
#include "platform/choosers.h"

namespace tolvesk {

BoundSettings ReadBoundSettings(AppState& app) {
  std::lock_guard<std::mutex> lock(app.access);
  const SettingsValues& s = app.settings;
  // Filled by position, so this order must match the members of BoundSettings; two swapped
  // prefixes would still compile.
  return {s.systemCommand, s.handleCommand, s.anonymousCommand, s.reverseOrder, s.repeatGuard};
}

void TakeBoundSettings(AppState& app, const BoundSettings& controls) {
  std::lock_guard<std::mutex> lock(app.access);
  SettingsValues& s = app.settings;
  s.systemCommand = controls.systemCommand;
  s.handleCommand = controls.handleCommand;
  s.anonymousCommand = controls.anonymousCommand;
  s.reverseOrder = controls.reverseOrder;
  s.repeatGuard = controls.repeatGuard;
}

void MakeFontPair(SettingsValues& settings, ListFonts& fonts) {
  // Copied by value before strike-out is set in listFont, or Remake would get two struck-out
  // descriptions.
  const LOGFONTW normal = settings.listFont;
  settings.listFont.lfStrikeOut = 1;
  fonts.Remake(normal, settings.listFont);
}

bool ChooseListFont(SettingsValues& settings, FontChooser& chooser, ListFonts& fonts) {
  LOGFONTW font = settings.listFont;
  if (!chooser.Choose(font)) return false;
  settings.listFont = font;
  MakeFontPair(settings, fonts);
  return true;
}

bool ChooseTextColor(SettingsValues& settings, ColorChooser& chooser) {
  COLORREF color = settings.textColor;
  if (!chooser.Choose(color)) return false;
  settings.textColor = color;
  return true;
}

bool ChooseBackground1(SettingsValues& settings, ColorChooser& chooser) {
  COLORREF color = settings.background1;
  if (!chooser.Choose(color)) return false;
  settings.background1 = color;
  // Mixed after the store, so the new background1 meets the current background2.
  settings.backgroundMix = MixBackgrounds(settings.background1, settings.background2);
  return true;
}

bool ChooseBackground2(SettingsValues& settings, ColorChooser& chooser) {
  COLORREF color = settings.background2;
  if (!chooser.Choose(color)) return false;
  settings.background2 = color;
  settings.backgroundMix = MixBackgrounds(settings.background1, settings.background2);
  return true;
}

}  // namespace tolvesk
