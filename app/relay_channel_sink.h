// What the channel reader finds, handed to RelayThread: its status texts,
// its spoken notices and its comments go through the same pipeline as the
// listener's, in the order the reader found them. The reader runs on the
// user-interface thread, so a comment is listed there with `window` (the
// main window itself) and only its speech crosses to the relay thread.
#pragma once

#include <memory>

#include "channel/channel_reader.h"

namespace tolvesk {

class MainWindowOps;
class RelayThread;

std::unique_ptr<ChannelSink> MakeRelayChannelSink(RelayThread& relay, MainWindowOps& window);

}  // namespace tolvesk
