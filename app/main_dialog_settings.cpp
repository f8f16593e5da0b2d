#include "app/main_dialog_settings.h"

#include "app/main_dialog.h"
#include "state/app_state.h"
#include "settings/settings_button.h"
#include "settings/settings_dialog.h"
#include "settings/settings_edits.h"

namespace tolvesk {
namespace {

// The font pair lives in the main dialog; the list shows normalFont.
class MainDialogFonts : public ListFonts {
 public:
  explicit MainDialogFonts(MainDialog& dialog) : dialog_(dialog) {}
  void Remake(const LOGFONTW& normal, const LOGFONTW& strike) override {
    dialog_.normalFont().CreateFontIndirect(normal);
    dialog_.commentList().SetFont(dialog_.normalFont(), true);
    dialog_.strikeFont().CreateFontIndirect(strike);
  }

 private:
  MainDialog& dialog_;
};

class MainDialogHost : public SettingsButtonHost {
 public:
  MainDialogHost(MainDialog& dialog, FontChooser& fontChooser, ColorChooser& colorChooser)
      : dialog_(dialog), fonts_(dialog), fontChooser_(fontChooser), colorChooser_(colorChooser) {}

  void RunSettingsDialog() override {
    // A fresh dialog window at every press; the values it edits live in the
    // application state, so each opening shows them as they stand. Owned by
    // the main dialog, so that the main window takes no input meanwhile.
    const std::u16string channelBefore = dialog_.app().channel.text;
    SettingsDialog settings(dialog_.app(), fonts_, fontChooser_, colorChooser_, &dialog_);
    settings.onSpeechButton = [this](Dialog& parent) { dialog_.OnSpeechButton(parent); };
    settings.DoModal();
    if (dialog_.app().channel.text != channelBefore) dialog_.OnChannelTextChanged();
  }
  int VerticalDpi() override { return dialog_.LogPixelsY(); }
  void TakeStatusText() override { dialog_.UpdateData(true); }

 private:
  MainDialog& dialog_;
  MainDialogFonts fonts_;
  FontChooser& fontChooser_;
  ColorChooser& colorChooser_;
};

}  // namespace

void RunSettingsButton(MainDialog& dialog, FontChooser& fontChooser, ColorChooser& colorChooser) {
  MainDialogHost host(dialog, fontChooser, colorChooser);
  HandleSettingsButton(dialog.app(), dialog, host, dialog.configPath());
}

}  // namespace tolvesk
