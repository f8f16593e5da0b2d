// The main window (template 102): the comment list, the latest-comment
// button, the settings button and the status line. It carries out the main
// window's operations on the user-interface thread; RelayThread reaches them
// through relayWindow(), which marshals each call and turns inert once the
// window has ended.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "state/main_window_ops.h"
#include "app/marshalled_window_ops.h"
#include "listview/comment_list_box.h"
#include "listview/list_layout.h"
#include "platform/dialog.h"
#include "platform/font.h"
#include "platform/ui_call.h"
#include "speech/speech_client.h"
#include "state/speech_settings.h"

namespace tolvesk {

struct AppState;
class RelayThread;
class Clipboard;
class FontChooser;
class ColorChooser;
class ChannelFeed;
class ChannelSink;
class FileChooser;
class SpeechRig;

// The exit status after a fatal listener error (the port taken by a second
// instance, say): the program could not do its work, so a script or a
// service manager that started it must not read success.
constexpr int kFatalErrorExitStatus = 1;

// The main window's key that stops what is being said and empties the
// queue: F9 (Enter and Esc end the window).
constexpr int kStopSpeechFunctionKey = 9;

struct MainDialogOptions {
  std::string configPath = "tolvesk2.cfg";
  std::string listenAddress = "127.0.0.1";
  std::uint16_t relayPort = 8888;
  std::string speechAddress = "127.0.0.1";
  std::uint16_t speechPort = kSpeechPort;
  // Ends the process after a fatal relay error; the default flushes the
  // standard streams and ends at once with the status. Tests record it.
  std::function<void(int status)> endProcess;
  // The clipboard of the copy action and the choosers of the settings
  // dialog; null means the platform's own. Tests answer through them.
  Clipboard* clipboard = nullptr;
  FontChooser* fontChooser = nullptr;
  ColorChooser* colorChooser = nullptr;
  // The speech settings' chooser of Open JTalk's voice file.
  FileChooser* fileChooser = nullptr;
  // tolvesk.ini; empty: beside configPath.
  std::string speechIniPath;
  // Whether Open JTalk (the program, its dictionary and the default voice)
  // is installed, for the output of a start without tolvesk.ini; unset:
  // asks the machine.
  std::function<bool()> openJTalkInstalled;
  // The FC2ライブ channel file; empty: tolvesk-channel.txt beside configPath.
  std::string channelPath;
  // Scheme, host and port the channel's grant requests go to; empty: the
  // environment's TOLVESK_FC2_SITE, else https://live.fc2.com.
  std::string channelSite;
};

class MainDialog : public Dialog, public MainWindowOps {
 public:
  explicit MainDialog(AppState& app, MainDialogOptions options = {});
  ~MainDialog() override;

  // Dialog handlers.
  void DoDataExchange(DataExchange& dx) override;
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnClose() override;
  void OnSize(int cx, int cy) override;
  void OnCommand(int controlId, int code) override;
  void OnMeasureItem(MeasureItemRequest& request) override;
  void OnDrawItem(DrawItemRequest& request) override;

  // The settings button (1000). The settings dialog hooks in here.
  void OnSettingsButton();
  // A right press on the list at x; the row actions hook in here.
  void OnListRightPress(int x);
  // F9: stops what is being said and empties the queue.
  bool OnFunctionKey(int number) override;
  // The settings dialog's "読み上げ..." button: the speech settings over
  // `parent`; at OK they are kept in tolvesk.ini and their output used.
  void OnSpeechButton(Dialog& parent);
  // The settings dialog's OK changed the channel's text: it is saved, and
  // the channel it names is read from now on (the old one stops first).
  void OnChannelTextChanged();
  // The window's smallest client area for the list font as it stands: the
  // buttons, the status line and one row stay usable (MinimumClientSize).
  void KeepMinimumSize();
  // After the window has ended: lets the channel's close frame go out,
  // within a second at most.
  void FinishChannel();

  // The main window's operations, on the user-interface thread.
  void ShowStatus() override;
  void Refresh() override;
  void SetTitle(const std::u16string& title) override;
  void AddRow() override;
  void ResetRows() override;
  int RowCount() override;
  int CurrentSelection() override;
  void SetSelection(int row) override;
  int TopIndex() override;
  void SetTopIndex(int row) override;
  void SetRowHeight(int row, int height) override;
  void EnableLatestButton(bool enabled) override;
  Rect WindowRect() override;
  void MoveWindowTo(const Rect& r) override;
  LOGFONTW DialogFont() override;
  LOGFONTW NormalFontDescription() override;
  void MessageBox(const std::u16string& text, const std::u16string& caption) override;
  void FatalError(const std::u16string& text) override;

  MainWindowOps& relayWindow() { return relayOps_; }
  RelayThread* relay() { return relay_.get(); }
  AppState& app() { return app_; }
  const std::string& configPath() const { return options_.configPath; }
  const std::string& channelPath() const { return options_.channelPath; }
  ChannelFeed* channel() { return channel_.get(); }
  // The output every utterance of the window and the relay goes to.
  SpeechOutput& speech();
  SpeechRig& speechRig() { return *speech_; }
  const std::string& speechIniPath() const { return options_.speechIniPath; }
  CommentListBox& commentList() { return commentList_; }
  Button& latestButton() { return latestButton_; }
  Button& settingsButton() { return settingsButton_; }
  Edit& statusEdit() { return statusEdit_; }
  const ListLayout& layout() const { return layout_; }
  const std::int32_t& columnNameEnd() const { return layout_.columnNameEnd; }
  Font& normalFont() { return normalFont_; }
  Font& strikeFont() { return strikeFont_; }

 private:
  // The speech output's status texts; an empty one puts the relay's
  // connection status back.
  void ShowSpeechStatus(const std::u16string& text);

  // Every way the window ends: RelayThread's calls turn inert first, then
  // the configuration is saved if anything persistent changed, then the
  // window ends.
  void EndMainWindow(int result);

  AppState& app_;
  MainDialogOptions options_;
  Button settingsButton_;
  CommentListBox commentList_;
  Button latestButton_;
  Edit statusEdit_;
  Font normalFont_;
  Font strikeFont_;
  ListLayout layout_;
  UiCall uiCall_;
  std::unique_ptr<SpeechRig> speech_;
  MarshalledWindowOps relayOps_;
  std::unique_ptr<RelayThread> relay_;
  std::unique_ptr<ChannelSink> channelSink_;
  std::unique_ptr<ChannelFeed> channel_;
};

// Flushes the standard streams and ends the process at once, without
// running destructors or waiting for RelayThread.
[[noreturn]] void EndProcessNow(int status);

}  // namespace tolvesk
