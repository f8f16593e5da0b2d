// The settings dialog (template 129): the list's font and colours, the row
// order, the repeat guard and the three speech prefixes. Every change goes
// straight into the settings values; closing by any means keeps them. The
// main dialog's settings button applies row heights, saves and mirrors the
// selection afterwards (HandleSettingsButton).
//
// The FC2ライブ channel field is the exception: a channel is taken only by
// OK, and only when it is one (or the field is empty); a text that is no
// channel is refused with a box that says what is accepted, and the dialog
// stays open with the channel as it was.
#pragma once

#include <functional>
#include <string>

#include "platform/dialog.h"

namespace tolvesk {

struct AppState;
class ListFonts;
class FontChooser;
class ColorChooser;

class SettingsDialog : public Dialog {
 public:
  // The values live in `app`; `fonts` remakes the list's font pair; the
  // choosers are the platform's dialogs, or answers given by tests.
  SettingsDialog(AppState& app, ListFonts& fonts, FontChooser& fontChooser, ColorChooser& colorChooser,
                 Dialog* parent = nullptr);

  void DoDataExchange(DataExchange& dx) override;
  void OnCommand(int controlId, int code) override;
  // Enter and the OK button.
  void OnOK() override;

  // The "読み上げ..." button: the speech settings, a dialog of their own
  // over this one. Nothing happens while it is unset.
  std::function<void(Dialog& parent)> onSpeechButton;

 private:
  AppState& app_;
  ListFonts& fonts_;
  FontChooser& fontChooser_;
  ColorChooser& colorChooser_;
  // Set while the values are shown in the controls: putting a prefix into
  // its field must not take the other fields back before they are filled.
  bool showing_ = false;
  // The channel field's text as the last exchange found it.
  std::u16string typedChannel_;
};

}  // namespace tolvesk
