// One connection that came while a chat connection is served: the relay
// thread's own, shared by its sources (relay_thread*.cpp).
#pragma once

#include <chrono>
#include <memory>

#include "platform/socket.h"
#include "relay/relay_thread.h"
#include "relay/send_queue.h"
#include "relay/web_door.h"

namespace tolvesk {

struct RelayThread::SideConnection {
  Socket socket;
  bool sawBytes = false;  // something came: its head is due by `due`
  std::chrono::steady_clock::time_point due{};
  std::unique_ptr<WebDoor> door;  // its head taken: being answered
  SendQueue out{kClientQueueBytes};
  bool shut = false;  // the answer is sent; the peer's close is awaited until `due`
};

}  // namespace tolvesk
