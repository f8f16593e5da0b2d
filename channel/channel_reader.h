// Reads one FC2 LIVE channel's chat by itself: the grant (memberApi.php,
// then getControlServer.php while the channel is live), the control
// WebSocket, the heartbeat, the comment items and every reconnection. It
// is single-threaded and driven by its NetworkHost's callbacks; what it
// finds goes to a ChannelSink. No window, no Qt.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/web_client.h"

namespace tolvesk {

// One comment of the channel, as the chat page shows it: tags stripped and
// character references decoded, anonymous viewers named "匿名" + a tag.
struct ChannelComment {
  std::u16string user;
  std::u16string text;
  std::int32_t time = 0;          // seconds since 1970 (the item's timestamp / 1000)
  bool firstSinceStart = false;   // the first comment since Start: it empties the list
  bool owner = false;             // the streamer's own comment (the item's `owner`)
};

class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // The status line's new text (Japanese).
  virtual void OnStatus(const std::u16string& text) = 0;
  // A notice to be spoken behind the system prefix ("接続中。", "接続を終了しました。").
  virtual void OnNotice(const std::u16string& text) = 0;
  virtual void OnComment(const ChannelComment& comment) = 0;
  // One line of what the reader does and hears, for --check-channel's
  // report (English, no secrets: tokens are shortened). Unlike the calls
  // above, it must not start or stop the reader.
  virtual void OnTrace(const std::string& /*line*/) {}
};

// The channel id in a text the user typed: a channel page address
// (http or https, with or without www, with or without a language part,
// trailing parts ignored) or the bare number. Empty when it is none.
std::string ParseChannelText(const std::u16string& text);

class ChannelReader {
 public:
  // `site` is the scheme, host and port the two grant requests go to
  // ("https://live.fc2.com"; tests give a stand-in's).
  ChannelReader(NetworkHost& host, ChannelSink& sink, std::string site);
  ~ChannelReader();
  ChannelReader(const ChannelReader&) = delete;
  ChannelReader& operator=(const ChannelReader&) = delete;

  // Starts reading the channel (digits, from ParseChannelText); a channel
  // read before is stopped first.
  void Start(const std::string& channelId);
  // Ends the socket with a close frame, cancels every request and timer;
  // no sink call follows. Safe in any state and more than once.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tolvesk
