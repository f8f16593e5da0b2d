/*
 * Edits the speech settings through form_, a working copy filled from them at construction. Text
 * fields and check boxes are exchanged with form_ directly; the combo boxes are read by position,
 * and entryIds_ turns a voice box's position into an engine id. ReadForm gathers all of it,
 * TakeSpeechForm turns it into settings or returns a problem text, and settings_ is assigned in
 * OnOK alone. Fetched voices arrive in a callback that fills the boxes again.
 */
#include "settings/speech_dialog.h"

#include <iterator>

#include "platform/choosers.h"
#include "platform/controls.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "resources/speech_dialog_template.h"

namespace tolvesk {
namespace {

// The order system, named, anonymous is shared with entryIds_ and with chosen in ShowVoices;
// change them together.
constexpr int kVoiceCombos[3] = {kIdVoiceSystemCombo, kIdVoiceNamedCombo, kIdVoiceAnonymousCombo};

int ComboIndex(int comboId) {
  for (int i = 0; i < 3; ++i) {
    if (kVoiceCombos[i] == comboId) return i;
  }
  return 0;
}

}  // namespace

SpeechDialog::SpeechDialog(SpeechSettings& settings, SpeechDialogHost& host, FileChooser& files, Dialog* parent)
    : Dialog(SpeechDialogTemplate(), parent), settings_(settings), host_(host), files_(files), form_(FormOf(settings)) {}

void SpeechDialog::DoDataExchange(DataExchange& dx) {
  dx.Text(kIdEngineUrlEdit, form_.engineUrl);
  dx.Text(kIdOpenJTalkVoiceEdit, form_.openJTalkVoice);
  dx.Text(kIdSpeechSpeedEdit, form_.speed);
  dx.Text(kIdSpeechVolumeEdit, form_.volume);
  dx.Text(kIdQueueLimitEdit, form_.queueLimit);
  dx.Check(kIdQueueSpeedUpCheck, form_.queueSpeedUp);
  dx.Check(kIdQuietActionsCheck, form_.quietActions);
}

bool SpeechDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  ComboBox output;
  DataExchange bind(*this, false);
  bind.Control(kIdSpeechOutputCombo, output);
  for (const char16_t* name : kSpeechOutputNames) output.AddString(name);
  // The enumerator's value serves as the list position and ReadForm casts it back, so
  // kSpeechOutputNames must follow the enum's order.
  output.SetCurSel(static_cast<int>(form_.output));
  // Must come before any fetch: the callback reads the boxes back into form_, and boxes still
  // empty would replace the saved voices with -1.
  ShowVoices();
  // The engine's own list, when it is the output in use: the boxes then
  // show names rather than ids.
  if (form_.output == SpeechOutputKind::kVoicevox) FetchVoices();
  return true;
}

// The text and check values land in form_ itself, but the output and the voices only in the
// returned copy; a caller that wants to keep those stores them.
SpeechForm SpeechDialog::ReadForm() {
  UpdateData(true);
  SpeechForm form = form_;
  ComboBox output;
  DataExchange bind(*this, false);
  bind.Control(kIdSpeechOutputCombo, output);
  const int chosen = output.GetCurSel();
  // With nothing selected the position is negative and the output already in the form stays.
  if (chosen >= 0 && chosen < static_cast<int>(std::size(kSpeechOutputNames))) {
    form.output = static_cast<SpeechOutputKind>(chosen);
  }
  form.voiceSystem = ChosenVoice(kIdVoiceSystemCombo);
  form.voiceNamed = ChosenVoice(kIdVoiceNamedCombo);
  form.voiceAnonymous = ChosenVoice(kIdVoiceAnonymousCombo);
  return form;
}

int SpeechDialog::ChosenVoice(int comboId) const {
  ComboBox box;
  DataExchange bind(const_cast<SpeechDialog&>(*this), false);
  bind.Control(comboId, box);
  const int at = box.GetCurSel();
  const std::vector<int>& ids = entryIds_[ComboIndex(comboId)];
  // With ids {8, 2, 3}, position 1 gives voice 2; no selection gives -1, which stands for no voice
  // chosen.
  return at >= 0 && at < static_cast<int>(ids.size()) ? ids[static_cast<std::size_t>(at)] : -1;
}

void SpeechDialog::ShowVoices() {
  const int chosen[3] = {form_.voiceSystem, form_.voiceNamed, form_.voiceAnonymous};
  for (int i = 0; i < 3; ++i) {
    ComboBox box;
    DataExchange bind(*this, false);
    bind.Control(kVoiceCombos[i], box);
    box.ResetContent();
    // Each AddString below is paired with one push_back, so position k in the box belongs to
    // ids[k].
    std::vector<int>& ids = entryIds_[i];
    ids.clear();
    int want = chosen[i];
    // None chosen yet: the engine's first voice, once there is a list.
    if (want < 0 && !voices_.empty()) want = voices_.front().id;
    bool listed = false;
    for (const EngineVoiceEntry& v : voices_) listed = listed || v.id == want;
    // A chosen voice the list lacks gets an entry of its own, so refilling never drops it. With 8
    // chosen and voices 2 and 3 the box holds 8, 2, 3 and selects position 0; before any list has
    // come it holds 8 alone.
    if (want >= 0 && !listed) {
      box.AddString(VoiceLabel(EngineVoiceEntry{{}, {}, want}));
      ids.push_back(want);
    }
    for (const EngineVoiceEntry& v : voices_) {
      box.AddString(VoiceLabel(v));
      ids.push_back(v.id);
    }
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (ids[k] == want) box.SetCurSel(static_cast<int>(k));
    }
  }
}

void SpeechDialog::FetchVoices() {
  // Brings a just typed engine address into form_, so the fetch uses it rather than the saved one.
  UpdateData(true);
  const std::u16string url = form_.engineUrl;
  fetch_ = host_.FetchEngineVoices(Utf16ToUtf8(url), [this](std::vector<EngineVoiceEntry> voices, std::u16string problem) {
    // What the boxes show now is kept: the user may have chosen meanwhile.
    const SpeechForm now = ReadForm();
    // ShowVoices empties the boxes and selects from form_, so the present choices have to be
    // stored there first.
    form_.voiceSystem = now.voiceSystem;
    form_.voiceNamed = now.voiceNamed;
    form_.voiceAnonymous = now.voiceAnonymous;
    // On a problem voices_ and the boxes keep what they had.
    if (!problem.empty()) {
      host_.ShowStatus(problem);
      return;
    }
    voices_ = std::move(voices);
    ShowVoices();
    host_.ShowStatus(u"VOICEVOX互換エンジンの声を " + Utf8ToUtf16(std::to_string(voices_.size())) +
                     u" 個読み込みました。");
  });
}

void SpeechDialog::OnCommand(int controlId, int code) {
  if (code == CBN_SELCHANGE && controlId == kIdSpeechOutputCombo) {
    // Choosing the engine brings its voices, once.
    if (ReadForm().output == SpeechOutputKind::kVoicevox && voices_.empty()) FetchVoices();
    return;
  }
  if (code != BN_CLICKED) return;
  switch (controlId) {
    case kIdEngineVoicesButton:
      FetchVoices();
      return;
    case kIdOpenJTalkVoiceButton: {
      // Takes the typed path first, as the chooser is handed it in path and returns the choice
      // there.
      UpdateData(true);
      std::string path = Utf16ToUtf8(form_.openJTalkVoice);
      if (files_.Choose(u"Open JTalk の声", u"Open JTalk の声", "htsvoice", path)) {
        form_.openJTalkVoice = Utf8ToUtf16(path);
        Edit edit;
        DataExchange bind(*this, false);
        bind.Control(kIdOpenJTalkVoiceEdit, edit);
        edit.SetWindowText(form_.openJTalkVoice);
      }
      return;
    }
    case kIdAuditionButton: {
      // The audition speaks from a copy, so unsaved values can be heard while settings_ stays as
      // it is.
      SpeechSettings trial = settings_;
      const std::u16string problem = TakeSpeechForm(ReadForm(), trial);
      if (!problem.empty()) {
        ShowMessageBox(problem, kSpeechDialogCaption);
        return;
      }
      host_.Audition(trial);
      return;
    }
    case IDOK:
      OnOK();
      return;
    case IDCANCEL:
      OnCancel();
      return;
    default:
      return;
  }
}

void SpeechDialog::OnOK() {
  // Filled as a copy, so a refused form cannot leave settings_ partly changed.
  SpeechSettings taken = settings_;
  const std::u16string problem = TakeSpeechForm(ReadForm(), taken);
  if (!problem.empty()) {
    ShowMessageBox(problem, kSpeechDialogCaption);
    return;  // the dialog stays, nothing taken
  }
  settings_ = taken;
  // The fetch callback captures this dialog, so its handle is let go before the dialog ends.
  fetch_.reset();
  EndDialog(IDOK);
}

}  // namespace tolvesk
