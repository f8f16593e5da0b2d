// The comments Tolvesk lists, for the pages that show them on stream (the
// overlay at /overlay/, in OBS's browser source and elsewhere). Each page
// subscribes over a WebSocket, /overlay/feed, and gets one JSON text message
// per listed comment. The pages live beside the chat connection in the
// relay thread's waits: every send is one that never waits, what a page has
// not yet taken waits in a bounded queue of its own, and a page whose queue
// is full is dropped. What a page sends is read only to keep the WebSocket
// going (pings, its close) and is otherwise thrown away: nothing from a page
// is ever chat or speech.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"

namespace tolvesk {

// The most pages subscribed at once; one more is refused (503).
constexpr std::size_t kOverlayPages = 16;
// What may wait to be written on one page: some hundreds of comments. A
// page that stops reading reaches it within seconds of a busy chat.
constexpr std::size_t kOverlayQueueBytes = 256 * 1024;

// One comment as the feed gives it.
struct OverlayComment {
  std::int64_t number = 0;  // its number in the list (the window title's count)
  std::u16string name;
  std::u16string text;
  std::int32_t time = 0;  // seconds since 1970
  bool anonymous = false;
  bool owner = false;  // the broadcaster's own
};

// The comment's message, as the feed sends it:
// {"type":"comment","number":1,"name":"…","text":"…","time":…,"anonymous":false,"owner":false}
// Strings are JSON strings: quotes, backslashes, controls and the two line
// separators escaped; a lone surrogate becomes U+FFFD.
std::string OverlayCommentJson(const OverlayComment& comment);

class OverlayFeed {
 public:
  OverlayFeed();
  ~OverlayFeed();
  OverlayFeed(const OverlayFeed&) = delete;
  OverlayFeed& operator=(const OverlayFeed&) = delete;

  // Takes a connection whose handshake was accepted, and sends it
  // `answer` (the 101 answer). False, with the socket left to the caller,
  // when kOverlayPages are subscribed already.
  bool Subscribe(Socket& socket, std::string_view answer);

  // Queues the comment's message to every page and sends what goes now.
  void Publish(const OverlayComment& comment);

  // The pages' sockets, to be watched beside the relay thread's waits:
  // appended to `out`, each wanting room to send while it has bytes waiting.
  void Watched(std::vector<SideSocket>& out) const;
  // After such a wait (or at any time): reads what the pages sent, answers
  // and ends as the WebSocket asks, sends what waits, drops the pages that
  // closed, failed or let their queue fill.
  void Service();

  std::size_t pages() const;
  // Pages dropped because their queue was full, since the start.
  std::size_t dropped() const { return dropped_; }
  void CloseAll();

 private:
  struct Page;
  void Drop(std::size_t i);
  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t dropped_ = 0;
};

}  // namespace tolvesk
