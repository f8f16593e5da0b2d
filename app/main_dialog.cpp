#include "app/main_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "state/app_state.h"
#include "listview/row_drawing.h"
#include "listview/selection.h"
#include "moderation/row_actions.h"
#include "platform/choosers.h"
#include "platform/clipboard.h"
#include "platform/icon.h"
#include "platform/local_time.h"
#include "platform/message_box.h"
#include "relay/relay_thread.h"
#include "resources/resource_ids.h"
#include "resources/strings.h"
#include "resources/templates.h"
#include "settings/config_file.h"
#include "settings/settings_button.h"
#include "app/main_dialog_settings.h"
#include "app/channel_feed.h"
#include "app/relay_channel_sink.h"
#include "settings/channel_file.h"
#include "settings/speech_dialog.h"
#include "settings/speech_ini.h"
#include "app/speech_rig.h"
#include "speech/open_jtalk_synthesizer.h"
#include "speech/reading_rules.h"

namespace tolvesk {

void EndProcessNow(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

MainDialog::MainDialog(AppState& app, MainDialogOptions options)
    : Dialog(MainDialogTemplate()),
      app_(app),
      options_(std::move(options)),
      relayOps_(*this, uiCall_) {
  if (!options_.endProcess) options_.endProcess = [](int status) { EndProcessNow(status); };
  if (options_.channelPath.empty()) options_.channelPath = ChannelFilePathBeside(options_.configPath);
  if (options_.channelSite.empty()) options_.channelSite = Fc2SiteOfEnvironment();
  if (options_.speechIniPath.empty()) options_.speechIniPath = SpeechIniPathBeside(options_.configPath);
  if (!options_.openJTalkInstalled) options_.openJTalkInstalled = [] { return IsOpenJTalkInstalled(); };
  SpeechRigOptions rig;
  rig.speechAddress = options_.speechAddress;
  rig.speechPort = options_.speechPort;
  rig.dictionaryPath = DictionaryFilePathBeside(options_.configPath);
  rig.app = &app_;
  speech_ = std::make_unique<SpeechRig>(uiCall_, rig, [this](const std::u16string& text) { ShowSpeechStatus(text); });
  commentList_.onRightPress = [this](int x) { OnListRightPress(x); };
}

MainDialog::~MainDialog() {
  // Only reached where the process goes on (tests): release a relay call
  // that waits, then stop the thread before the state it uses goes away.
  uiCall_.Close();
  // The reader posts to RelayThread: it goes first.
  channel_.reset();
  if (relay_ != nullptr) relay_->Stop();
  relay_.reset();
  speech_.reset();
}

SpeechOutput& MainDialog::speech() { return speech_->output(); }

void MainDialog::DoDataExchange(DataExchange& dx) {
  dx.Control(IDC_SETTINGS_BUTTON, settingsButton_);
  dx.Control(IDC_COMMENT_LIST, commentList_);
  dx.Control(IDC_LATEST_BUTTON, latestButton_);
  dx.Control(IDC_STATUS_EDIT, statusEdit_);
  // statusText is shared with RelayThread: copy it under the exclusive
  // access, and never hold that across the control.
  std::u16string text;
  if (!dx.SaveAndValidate()) {
    std::lock_guard<std::mutex> lock(app_.access);
    text = app_.main.statusText;
  }
  dx.Text(IDC_STATUS_EDIT, text);
  if (dx.SaveAndValidate()) {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.main.statusText = text;
  }
}

bool MainDialog::OnInitDialog() {
  Dialog::OnInitDialog();
  SetIcon(MainIcon());

  LoadConfig(app_, *this, options_.configPath);
  app_.channel.text = LoadChannelText(options_.channelPath);
  // How Tolvesk speaks: tolvesk.ini, or the platform's choice for a first
  // start, made before anything speaks.
  std::u16string speechAdvice;
  const SpeechSettings firstStart = FirstStartSpeech(options_.openJTalkInstalled(), speechAdvice);
  if (LoadSpeechIni(options_.speechIniPath, firstStart, app_.speech)) speechAdvice.clear();
  speech_->Use(app_.speech);

  SettingsValues& s = app_.settings;
  s.backgroundMix = MixBackgrounds(s.background1, s.background2);
  normalFont_.CreateFontIndirect(s.listFont);
  commentList_.SetFont(normalFont_, true);
  s.listFont.lfStrikeOut = 1;
  strikeFont_.CreateFontIndirect(s.listFont);

  // The stored size is taken as it is, but no larger than the screen can
  // show: a hand-made 30000 x 30000 would cost gigabytes of window. Should
  // the bounded size be the one the window has already (no size change),
  // the next save still writes the size the window really has.
  KeepMinimumSize();
  const Rect stored{0, 0, app_.main.windowWidth, app_.main.windowHeight};
  const Rect sized = FitSizeWithin(stored, AvailableScreenArea());
  if (sized != stored) {
    app_.main.windowWidth = sized.Width();
    app_.main.windowHeight = sized.Height();
  }
  SetWindowSize(sized.Width(), sized.Height());

  CommentStore& store = app_.store;
  store.ringTime[0] = u"TIME";
  store.ringUser[0] = u"棒読み規制";
  store.ringText[0] = u"最終発言";
  commentList_.AddString();
  const RestrictionList& list = app_.restrictions;
  for (int i = 0; i < list.restrictedCount; ++i) {
    commentList_.AddString();
    store.ringUser[i + 1] = list.restrictedName[i];
    store.ringText[i + 1] = list.restrictedComment[i];
    // A stored time local time cannot show leaves the date empty; the row
    // still appears.
    std::u16string date;
    FormatLocalMonthDay(list.restrictedTime[i], date);
    store.ringTime[i + 1] = date;
  }
  store.commentTotal = list.restrictedCount + 1;
  store.selectedRow = 0;

  relay_ = std::make_unique<RelayThread>(app_, relayOps_, speech(), options_.listenAddress, options_.relayPort);
  // A channel read from the start speaks and shows its own state at once.
  relay_->SetPageGuidance(ChannelIdOf(app_.channel.text).empty());
  relay_->SetStartAdvice(speechAdvice);
  relay_->SetChannelRead(!ChannelIdOf(app_.channel.text).empty());
  relay_->Start();

  // The channel is read from start-up on, beside the listener.
  channelSink_ = MakeRelayChannelSink(*relay_, *this);
  channel_ = std::make_unique<ChannelFeed>(*channelSink_, options_.channelSite);
  channel_->Read(app_.channel.text);
  return true;
}

void MainDialog::ShowSpeechStatus(const std::u16string& text) {
  if (IsEnded()) return;
  {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.main.statusText = text.empty() ? app_.main.connectionStatus : text;
  }
  ShowStatus();
}

bool MainDialog::OnFunctionKey(int number) {
  if (number != kStopSpeechFunctionKey) return false;
  speech_->Stop();
  ShowSpeechStatus(kSpeechStoppedStatus);
  return true;
}

void MainDialog::OnSpeechButton(Dialog& parent) {
  SpeechSettings edited = app_.speech;
  OpenFileChooser files;
  SpeechDialog dialog(edited, *speech_, options_.fileChooser != nullptr ? *options_.fileChooser : files, &parent);
  if (dialog.DoModal() != IDOK) return;
  app_.speech = edited;
  // A file that cannot be written leaves the choice for this run only.
  SaveSpeechIni(options_.speechIniPath, edited);
  speech_->Use(edited);
}

void MainDialog::OnChannelTextChanged() {
  // Kept as typed, whether or not it names another channel than before; a
  // file that cannot be written leaves the channel read for this run only.
  SaveChannelText(options_.channelPath, app_.channel.text);
  if (relay_ != nullptr) relay_->SetChannelRead(!ChannelIdOf(app_.channel.text).empty());
  if (channel_ != nullptr) channel_->Read(app_.channel.text);
}

void MainDialog::FinishChannel() {
  if (channel_ != nullptr) channel_->LetCloseGoOut(1000);
}

void MainDialog::EndMainWindow(int result) {
  if (IsEnded()) return;
  uiCall_.Close();
  bool dirty;
  {
    std::lock_guard<std::mutex> lock(app_.access);
    dirty = app_.main.configDirty;
  }
  if (dirty) SaveConfig(app_, *this, options_.configPath);
  // After the save, so that nothing of the channel delays it: the socket
  // gets its close frame and no status or comment of it follows.
  if (channel_ != nullptr) channel_->Stop();
  EndDialog(result);
}

void MainDialog::OnOK() {
  UpdateData(true);
  EndMainWindow(IDOK);
}

void MainDialog::OnCancel() { EndMainWindow(IDCANCEL); }

void MainDialog::OnClose() { EndMainWindow(IDCANCEL); }

void MainDialog::OnSize(int cx, int cy) {
  if (!commentList_.IsBound()) return;
  const Rect outer = GetWindowRect();
  {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.main.windowWidth = outer.Width();
    app_.main.windowHeight = outer.Height();
  }
  const ControlPlacement p = LayoutMainWindow(layout_, cx, cy);
  auto place = [](Control& c, const Rect& r) { c.MoveWindow(r.left, r.top, r.Width(), r.Height(), true); };
  place(commentList_, p.list);
  place(latestButton_, p.latest);
  place(statusEdit_, p.status);
  place(settingsButton_, p.settings);
  ShowStatus();
  Refresh();
  std::lock_guard<std::mutex> lock(app_.access);
  app_.main.configDirty = true;
}

void MainDialog::OnCommand(int controlId, int code) {
  if (controlId == IDC_LATEST_BUTTON && code == BN_CLICKED) OnLatestButton(app_, *this);
  else if (controlId == IDC_COMMENT_LIST && code == LBN_SELCHANGE) OnSelectionChange(app_, *this);
  else if (controlId == IDC_SETTINGS_BUTTON && code == BN_CLICKED) OnSettingsButton();
}

void MainDialog::OnSettingsButton() {
  ScreenFontChooser screenFonts;
  PlainColorChooser colors;
  RunSettingsButton(*this, options_.fontChooser != nullptr ? *options_.fontChooser : screenFonts,
                    options_.colorChooser != nullptr ? *options_.colorChooser : colors);
  KeepMinimumSize();  // the list font may have changed
}

void MainDialog::KeepMinimumSize() {
  const Rect least = MinimumClientSize(ItemHeight(app_.settings.listFont.lfHeight, LogPixelsY()));
  SetMinimumClientSize(least.Width(), least.Height());
}

void MainDialog::OnListRightPress(int x) {
  // On the user-interface thread: the row actions use this window directly.
  SystemClipboard systemClipboard;
  RowActionContext ctx{app_, *this, speech(),
                       options_.clipboard != nullptr ? *options_.clipboard : systemClipboard,
                       layout_.columnNameEnd, options_.configPath};
  ctx.quiet = app_.speech.quietActions;
  HandleRightPress(ctx, x);
}

void MainDialog::OnMeasureItem(MeasureItemRequest& request) {
  request.itemHeight = ItemHeight(app_.settings.listFont.lfHeight, LogPixelsY());
}

void MainDialog::OnDrawItem(DrawItemRequest& request) {
  RowDrawing drawing{app_, layout_, normalFont_, strikeFont_, commentList_};
  DrawCommentRow(drawing, request);
}

void MainDialog::ShowStatus() { UpdateData(false); }
// The other controls repaint themselves when their text or state changes;
// what a refresh can change is the rows the list draws from the store.
void MainDialog::Refresh() { commentList_.RedrawChangedRowsSoon(); }
void MainDialog::SetTitle(const std::u16string& title) { SetWindowText(title); }
void MainDialog::AddRow() { commentList_.AddString(); }
void MainDialog::ResetRows() { commentList_.ResetContent(); }
int MainDialog::RowCount() { return commentList_.GetCount(); }
int MainDialog::CurrentSelection() { return commentList_.GetCurSel(); }
void MainDialog::SetSelection(int row) { commentList_.SetCurSel(row); }
int MainDialog::TopIndex() { return commentList_.GetTopIndex(); }
void MainDialog::SetTopIndex(int row) { commentList_.SetTopIndex(row); }
void MainDialog::SetRowHeight(int row, int height) { commentList_.SetItemHeight(row, height); }
void MainDialog::EnableLatestButton(bool enabled) { latestButton_.EnableWindow(enabled); }
Rect MainDialog::WindowRect() { return GetWindowRect(); }
void MainDialog::MoveWindowTo(const Rect& r) { MoveWindow(FitSizeWithin(r, AvailableScreenArea())); }
LOGFONTW MainDialog::DialogFont() { return Dialog::DialogFont(); }

LOGFONTW MainDialog::NormalFontDescription() {
  return normalFont_.IsNull() ? app_.settings.listFont : normalFont_.GetLogFont();
}

void MainDialog::MessageBox(const std::u16string& text, const std::u16string& caption) {
  ShowMessageBox(text, caption);
}

void MainDialog::FatalError(const std::u16string& text) {
  // Ends without the close-time save, as a listener that cannot work must.
  ShowMessageBox(text, kProgramCaption);
  options_.endProcess(kFatalErrorExitStatus);
}

}  // namespace tolvesk
