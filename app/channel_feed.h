// The FC2ライブ channel as the program reads it. The network host and the
// channel reader live on the user-interface thread, whose event loop serves
// the host's replies, frames and timers; what the reader finds (status
// texts, spoken notices, comments) goes to the sink, which in the program
// hands it to RelayThread so that the channel's comments run through the
// one comment pipeline beside the listener's, one comment at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "channel/channel_reader.h"
#include "channel/grant.h"
#include "platform/web_client.h"

namespace tolvesk {

// For testing only: the environment variable that names a stand-in's
// scheme, host and port in place of kFc2Site. Nothing else changes with it.
inline constexpr char kFc2SiteVariable[] = "TOLVESK_FC2_SITE";

// The site to use: the variable's value when it is a scheme (http or https),
// a host and an optional port, with nothing after them but an optional
// slash; kFc2Site when the variable is unset, empty or anything else.
std::string Fc2SiteFrom(const char* variableValue);
// The same for this process's environment.
std::string Fc2SiteOfEnvironment();

// The status line's text when the user has emptied the channel field.
inline constexpr char16_t kChannelNotReadText[] = u"FC2ライブのチャンネルは読んでいません。";

class ChannelFeed {
 public:
  using HostFactory = std::function<std::unique_ptr<NetworkHost>()>;

  // The host is made when the first channel is read, so that a user without
  // a channel gets no network activity at all.
  ChannelFeed(ChannelSink& sink, std::string site, HostFactory makeHost = CreateNetworkHost);
  ~ChannelFeed();
  ChannelFeed(const ChannelFeed&) = delete;
  ChannelFeed& operator=(const ChannelFeed&) = delete;

  // Reads the channel the typed text names (see ChannelIdOf), or none for
  // an empty text. The channel read before stops first; a text that names
  // the channel already read changes nothing, so its connection goes on.
  void Read(const std::u16string& typed);

  // Ends the socket with a close frame and cancels every request and timer;
  // no sink call follows. Safe at any time and more than once.
  void Stop();

  // After Stop, at the program's end: lets the host's events run until
  // the close frame has had its moment on the wire, at most `timeoutMs`.
  void LetCloseGoOut(int timeoutMs);

  // The channel read now (digits), empty when none.
  const std::string& channelId() const { return channelId_; }

 private:
  ChannelSink& sink_;
  std::string site_;
  HostFactory makeHost_;
  std::unique_ptr<NetworkHost> host_;
  std::unique_ptr<ChannelReader> reader_;
  std::string channelId_;
  bool closing_ = false;  // a connection was open when Stop came
};

}  // namespace tolvesk
