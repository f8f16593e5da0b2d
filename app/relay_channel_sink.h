// What the channel reader finds, handed to RelayThread: its status texts,
// its spoken notices and its comments run on that thread through the same
// pipeline as the listener's, in the order the reader found them.
#pragma once

#include <memory>

#include "channel/channel_reader.h"

namespace tolvesk {

class RelayThread;

std::unique_ptr<ChannelSink> MakeRelayChannelSink(RelayThread& relay);

}  // namespace tolvesk
