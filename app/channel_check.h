// `tolvesk --check-channel <page or number>`: reads the channel for a
// while without the window and without the listener, and reports what the
// grant said and the first comments seen, for a user with a problem to run
// and send. Plain text, UTF-8; no tokens in full.
#pragma once

#include <string>

#include "platform/web_client.h"

namespace tolvesk {

struct ChannelCheckLimits {
  int seconds = 60;   // the longest the check reads
  int comments = 10;  // it ends once this many comments were seen
};

struct ChannelCheckResult {
  int exitCode = 0;    // 0: joined; 1: never joined; 2: the text names no channel
  std::string report;  // the whole report, ending with a line break
};

// Reads the channel the text names through `host`, whose events it runs
// itself (RunNetworkEventsUntil), until the limits or until the reader
// waits for a later check (not live, ended, cannot be read), then stops the
// reader with a close frame.
ChannelCheckResult RunChannelCheck(NetworkHost& host, const std::string& site, const std::u16string& typed,
                                   ChannelCheckLimits limits = {});

// The report's file on Windows, which has no console: beside the program.
inline constexpr char kChannelCheckFileName[] = "tolvesk-check.txt";

}  // namespace tolvesk
