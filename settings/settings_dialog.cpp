#include "settings/settings_dialog.h"

#include "state/app_state.h"
#include "platform/choosers.h"
#include "resources/settings_dialog_template.h"
#include "settings/settings_edits.h"
#include "settings/channel_file.h"
#include "platform/message_box.h"

namespace tolvesk {

SettingsDialog::SettingsDialog(AppState& app, ListFonts& fonts, FontChooser& fontChooser, ColorChooser& colorChooser,
                               Dialog* parent)
    : Dialog(SettingsDialogTemplate(), parent),
      app_(app),
      fonts_(fonts),
      fontChooser_(fontChooser),
      colorChooser_(colorChooser) {}

void SettingsDialog::DoDataExchange(DataExchange& dx) {
  BoundSettings values;
  const bool saving = dx.SaveAndValidate();
  if (!saving) {
    values = ReadBoundSettings(app_);
    showing_ = true;
  }
  dx.Text(kIdSystemCommandEdit, values.systemCommand);
  dx.Text(kIdHandleCommandEdit, values.handleCommand);
  dx.Text(kIdAnonymousCommandEdit, values.anonymousCommand);
  dx.Check(kIdReverseOrderCheck, values.reverseOrder);
  dx.Check(kIdRepeatGuardCheck, values.repeatGuard);
  // The channel field is shown from the current channel and read back for
  // OK only; typing in it changes nothing until then.
  if (!saving) typedChannel_ = app_.channel.text;
  dx.Text(kIdChannelEdit, typedChannel_);
  if (saving) {
    TakeBoundSettings(app_, values);  // all five at once, under the exclusive access
  } else {
    showing_ = false;
  }
}

void SettingsDialog::OnCommand(int controlId, int code) {
  if (code == BN_CLICKED) {
    switch (controlId) {
      case kIdFontButton:
        ChooseListFont(app_.settings, fontChooser_, fonts_);
        return;
      case kIdTextColorButton:
        ChooseTextColor(app_.settings, colorChooser_);
        return;
      case kIdBackground1Button:
        ChooseBackground1(app_.settings, colorChooser_);
        return;
      case kIdBackground2Button:
        ChooseBackground2(app_.settings, colorChooser_);
        return;
      case kIdReverseOrderCheck:
      case kIdRepeatGuardCheck:
        UpdateData(true);
        return;
      case kIdSpeechButton:
        if (onSpeechButton) onSpeechButton(*this);
        return;
      case IDOK:
        OnOK();  // exchanges once more, then ends the dialog
        return;
      default:
        return;
    }
  }
  if (code == EN_CHANGE && !showing_) {
    switch (controlId) {
      case kIdSystemCommandEdit:
      case kIdHandleCommandEdit:
      case kIdAnonymousCommandEdit:
        // A prefix is replaced at every keystroke; RelayThread uses it for
        // the next comment already.
        UpdateData(true);
        return;
      default:
        return;
    }
  }
}

void SettingsDialog::OnOK() {
  UpdateData(true);
  if (!IsChannelTextAccepted(typedChannel_)) {
    ShowMessageBox(kChannelRefusedText, kChannelRefusedCaption);
    return;  // the dialog stays; the channel is as it was
  }
  app_.channel.text = typedChannel_;
  EndDialog(IDOK);
}

}  // namespace tolvesk
