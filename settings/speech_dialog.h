// The speech settings ("読み上げ", template 130), opened from the settings
// dialog: the output, the VOICEVOX-type engine's address and a voice for
// each of the three categories from the engine's own list, Open JTalk's
// voice file, speed, volume, the queue's limit and speed-up, and whether
// the row actions' notices are spoken. "試聴" speaks a sample with what is
// chosen. Unlike the settings dialog, nothing is taken before OK: the
// values are checked then (a box says what is wrong and the dialog stays),
// and the caller keeps and applies them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "settings/speech_form.h"
#include "state/speech_settings.h"

namespace tolvesk {

class FileChooser;

// Work that answers later; dropping the handle means its answer never comes.
class PendingWork {
 public:
  virtual ~PendingWork() = default;
};

// What the dialog needs of the program.
class SpeechDialogHost {
 public:
  virtual ~SpeechDialogHost() = default;
  // Asks the engine at `url` for its voices (GET /speakers). `done` comes
  // later on the user-interface thread with the voices, or with none and
  // what went wrong, as the status line says it.
  virtual std::unique_ptr<PendingWork> FetchEngineVoices(
      const std::string& url, std::function<void(std::vector<EngineVoiceEntry>, std::u16string problem)> done) = 0;
  // Speaks a sample with these settings, which are not kept; what goes
  // wrong is said on the status line.
  virtual void Audition(const SpeechSettings& settings) = 0;
  // The main window's status line.
  virtual void ShowStatus(const std::u16string& text) = 0;
};

class SpeechDialog : public Dialog {
 public:
  // `settings` is shown when the dialog opens and written only by OK.
  SpeechDialog(SpeechSettings& settings, SpeechDialogHost& host, FileChooser& files, Dialog* parent = nullptr);

  void DoDataExchange(DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnCommand(int controlId, int code) override;
  void OnOK() override;

  // The voices the combo boxes list now.
  const std::vector<EngineVoiceEntry>& voices() const { return voices_; }

 private:
  SpeechForm ReadForm();
  void FetchVoices();
  // Fills the three voice boxes from voices_, each choosing its id; an id
  // the list lacks is kept as an entry of its own.
  void ShowVoices();
  int ChosenVoice(int comboId) const;

  SpeechSettings& settings_;
  SpeechDialogHost& host_;
  FileChooser& files_;
  SpeechForm form_;
  std::vector<EngineVoiceEntry> voices_;
  // Per box, the ids of its entries in order.
  std::vector<int> entryIds_[3];
  std::unique_ptr<PendingWork> fetch_;
};

}  // namespace tolvesk
