// The process-wide state, one instance owned by the application and handed
// by reference to the code that uses it, so every test starts fresh.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "state/settings_values.h"
#include "state/speech_settings.h"
#include "history/comment_store.h"
#include "state/restriction_list.h"

namespace tolvesk {

struct MainWindowState {
  std::int32_t windowWidth = 800;   // outer size of the main window
  std::int32_t windowHeight = 200;
  bool configDirty = false;         // something persistent changed since the last save
  std::u16string statusText;        // the text of the status line
  // The relay's latest status of its connection ("接続中。" while a chat
  // connection is open), which the status line shows again once the speech
  // server answers after a failed request.
  std::u16string connectionStatus;
};

// The FC2 LIVE channel Tolvesk reads by itself, as the user typed it into
// the settings (kept in tolvesk-channel.txt). The user-interface thread's
// own: RelayThread never reads it, so it needs no exclusive access.
struct ChannelSetting {
  std::u16string text;  // empty: no channel is read
};

struct AppState {
  // The exclusive access between the user-interface thread and RelayThread.
  // Rule: never held while waiting on a socket, on the other thread (a
  // main-window operation), in the uiBusy wait, or while speaking; and the
  // user-interface thread never holds it across a list request that can
  // draw rows, since drawing a row takes it.
  std::mutex access;

  SettingsValues settings;
  MainWindowState main;
  CommentStore store;
  RestrictionList restrictions;
  ChannelSetting channel;
  // How Tolvesk speaks (tolvesk.ini). The user-interface thread's own, as
  // the channel is: RelayThread speaks through the output, never reads these.
  SpeechSettings speech;
};

}  // namespace tolvesk
