#include "relay/overlay_feed.h"

#include <charconv>

#include "platform/text.h"
#include "relay/send_queue.h"
#include "relay/web_door.h"

namespace tolvesk {
namespace {

// What of a page's bytes is read in one service: a page that sends without
// end costs the relay thread no more than this per wake-up.
constexpr std::size_t kPageReadBytes = 64 * 1024;

void AppendJsonString(std::string& out, std::u16string_view text) {
  const std::string utf8 = Utf16ToUtf8(text);
  out.push_back('"');
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\u00";
      out.push_back(kHex[(c >> 4) & 0xF]);
      out.push_back(kHex[c & 0xF]);
      continue;
    }
    // U+2028 and U+2029 end a line in older JavaScript: escaped for a page
    // that reads the message as script.
    if (c == '\xE2' && i + 2 < utf8.size() && utf8[i + 1] == '\x80' && (utf8[i + 2] == '\xA8' || utf8[i + 2] == '\xA9')) {
      out += utf8[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
}

void AppendNumber(std::string& out, std::int64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

}  // namespace

std::string OverlayCommentJson(const OverlayComment& comment) {
  std::string out = "{\"type\":\"comment\",\"number\":";
  AppendNumber(out, comment.number);
  out += ",\"name\":";
  AppendJsonString(out, comment.name);
  out += ",\"text\":";
  AppendJsonString(out, comment.text);
  out += ",\"time\":";
  AppendNumber(out, comment.time);
  out += ",\"anonymous\":";
  out += comment.anonymous ? "true" : "false";
  out += ",\"owner\":";
  out += comment.owner ? "true" : "false";
  out += '}';
  return out;
}

struct OverlayFeed::Page {
  Socket socket;
  WebDoor door;  // past its handshake: frames only
  SendQueue out{kOverlayQueueBytes};
  bool ending = false;  // our close frame waits to be sent; then the connection ends
};

OverlayFeed::OverlayFeed() = default;
OverlayFeed::~OverlayFeed() { CloseAll(); }

std::size_t OverlayFeed::pages() const { return pages_.size(); }

bool OverlayFeed::Subscribe(Socket& socket, std::string_view answer) {
  if (pages_.size() >= kOverlayPages) return false;
  auto page = std::make_unique<Page>();
  page->socket = std::move(socket);
  if (!page->out.Send(page->socket, answer)) return true;  // lost at once: nothing to keep
  pages_.push_back(std::move(page));
  return true;
}

void OverlayFeed::Drop(std::size_t i) {
  pages_[i]->socket.Close();
  pages_.erase(pages_.begin() + static_cast<std::ptrdiff_t>(i));
}

void OverlayFeed::Publish(const OverlayComment& comment) {
  if (pages_.empty()) return;
  const std::string frame = WebSocketFrame(0x1, OverlayCommentJson(comment));
  for (std::size_t i = pages_.size(); i-- > 0;) {
    Page& page = *pages_[i];
    if (page.ending) continue;
    if (!page.out.Send(page.socket, frame)) {
      // Full (or failed): a page that does not read is let go rather than
      // kept waiting for; the chat never waits on it.
      if (page.out.waiting() + frame.size() > kOverlayQueueBytes) ++dropped_;
      Drop(i);
    }
  }
}

void OverlayFeed::Watched(std::vector<SideSocket>& out) const {
  for (const auto& page : pages_) out.push_back({&page->socket, !page->out.empty()});
}

void OverlayFeed::Service() {
  std::vector<WebStep> steps;
  char buffer[16 * 1024];
  for (std::size_t i = pages_.size(); i-- > 0;) {
    Page& page = *pages_[i];
    bool lost = false;
    std::size_t read = 0;
    while (!lost && read < kPageReadBytes) {
      const long n = page.socket.ReceiveNow(buffer, sizeof buffer);
      if (n == kNothingReceived) break;
      if (n <= 0) {
        lost = true;  // closed or failed
        break;
      }
      read += static_cast<std::size_t>(n);
      if (page.ending) continue;  // its last words are said: the rest is not looked at
      steps.clear();
      page.door.Feed(buffer, static_cast<std::size_t>(n), steps);
      for (const WebStep& step : steps) {
        if (step.kind == WebStep::Kind::kSend) {
          lost = lost || !page.out.Send(page.socket, step.bytes);  // a pong or the answer to its close
        } else if (step.kind == WebStep::Kind::kEnd) {
          page.ending = true;
        }
        // A message from a page is thrown away unread.
      }
    }
    if (!lost) lost = !page.out.Flush(page.socket) || (page.ending && page.out.empty());
    if (lost) Drop(i);
  }
}

void OverlayFeed::CloseAll() {
  for (auto& page : pages_) page->socket.Close();
  pages_.clear();
}

}  // namespace tolvesk
