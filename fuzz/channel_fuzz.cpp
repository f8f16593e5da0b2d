// Drives the channel reader over a hand-driven network with what the FC2
// LIVE service could send: grant answers (any status, any body), control
// frames (any text), socket closes with any code, and time passing; Start
// and Stop in between. The same bytes also go through the page-text decoder
// and the channel text parser directly.
//
// Input: a run of operations, each one byte (its value mod 10) and its
// operands:
//   0 answer the pending request: 2-byte length, that many body bytes
//   1 answer the pending request with HTTP status: 1 byte (+100), no body
//   2 the pending request reaches nothing
//   3 open the latest socket
//   4 a text frame to the latest socket: 2-byte length, that many bytes
//   5 the latest socket closes: 2-byte code
//   6 time passes: 2-byte count of 100 ms steps
//   7 Stop            8 Start again
//   9 the host starts or stops reporting a socket's end from inside Close
//     and SendText (1 byte: bit 0 and bit 1), as a faulty host might
// Checks besides the sanitizers, aborting otherwise:
// - no sink call while stopped; one comment per Start is the first one, and
//   it is the first comment of that Start;
// - every comment's user and text are within the caps; a user containing
//   "匿名" that the decoder gave is fine, but a "匿名-" tag of the reader's is
//   exactly four digits and lower case letters;
// - the reader connects only to addresses IsControlSocketUrl accepts for
//   the service's own site, with ?control_token= in them;
// - every text the reader sends is a heartbeat whose id is one more than
//   the one before on that socket, starting at 1;
// - page text never exceeds its cap, stripping never adds bytes; a parsed
//   channel text is empty or a channel id.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "channel/channel_reader.h"
#include "channel/grant.h"
#include "channel/page_text.h"
#include "platform/text.h"
#include "tests/support/fake_network_host.h"

namespace tolvesk {
namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool IsChannelId(const std::string& id) {
  if (id.empty() || id.size() > 12 || id[0] < '1' || id[0] > '9') return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

struct CheckingSink : ChannelSink {
  void OnStatus(const std::u16string& text) override {
    Check(running);
    Check(!text.empty());
  }
  void OnNotice(const std::u16string& text) override {
    Check(running);
    Check(text == u"接続中。" || text == u"接続を終了しました。");
  }
  void OnComment(const ChannelComment& c) override {
    Check(running);
    Check(c.firstSinceStart == (comments == 0));
    ++comments;
    Check(c.user.size() <= kMaxChannelNameUnits && c.text.size() <= kMaxChannelTextUnits);
    if (c.user.starts_with(u"匿名-") && c.user.size() == 7) {
      for (std::size_t i = 3; i < 7; ++i) {
        const char16_t h = c.user[i];
        Check((h >= u'0' && h <= u'9') || (h >= u'a' && h <= u'z'));
      }
    }
  }
  bool running = false;
  int comments = 0;
};

std::string_view Chunk(const std::uint8_t* data, std::size_t size, std::size_t& at) {
  if (at + 2 > size) {
    at = size;
    return {};
  }
  const std::size_t want = data[at] | (data[at + 1] << 8);
  at += 2;
  const std::size_t n = std::min(want, size - at);
  const std::string_view chunk(reinterpret_cast<const char*>(data + at), n);
  at += n;
  return chunk;
}

void CheckText(std::string_view bytes) {
  const std::u16string shown = PageText(bytes, kMaxChannelTextUnits);
  Check(shown.size() <= kMaxChannelTextUnits);
  Check(StripTags(bytes).size() <= bytes.size());
  const std::string id = ParseChannelText(Utf8ToUtf16(bytes));
  Check(id.empty() || IsChannelId(id));
}

void CheckSockets(const FakeNetworkHost& host) {
  for (const auto& s : host.sockets) {
    Check(IsControlSocketUrl(s.url.substr(0, s.url.find('?')), false));
    Check(s.url.find("control_token=") != std::string::npos);
    for (std::size_t i = 0; i < s.sent.size(); ++i) {
      Check(s.sent[i] == "{\"name\":\"heartbeat\",\"arguments\":{},\"id\":" + std::to_string(i + 1) + "}");
    }
  }
}

}  // namespace
}  // namespace tolvesk

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvesk;
  FakeNetworkHost host;
  CheckingSink sink;
  ChannelReader reader(host, sink, kFc2Site);
  sink.running = true;
  reader.Start("12345678");
  std::size_t at = 0;
  while (at < size) {
    const int op = data[at++] % 10;
    const auto pending = [&host]() -> long {
      for (std::size_t i = host.posts.size(); i-- > 0;) {
        if (host.PostPending(i)) return static_cast<long>(i);
      }
      return -1;
    };
    switch (op) {
      case 0: {
        const std::string_view body = Chunk(data, size, at);
        CheckText(body);
        if (const long i = pending(); i >= 0) host.Answer(static_cast<std::size_t>(i), std::string(body));
        break;
      }
      case 1: {
        const int status = at < size ? 100 + data[at++] : 500;
        if (const long i = pending(); i >= 0) host.Answer(static_cast<std::size_t>(i), "", status);
        break;
      }
      case 2:
        if (const long i = pending(); i >= 0) host.Unreached(static_cast<std::size_t>(i));
        break;
      case 3:
        if (!host.sockets.empty()) host.Open(host.sockets.size() - 1);
        break;
      case 4: {
        const std::string_view text = Chunk(data, size, at);
        CheckText(text);
        if (!host.sockets.empty()) host.Text(host.sockets.size() - 1, std::string(text));
        break;
      }
      case 5: {
        int code = 1006;
        if (at + 2 <= size) {
          code = data[at] | (data[at + 1] << 8);
          at += 2;
        }
        if (!host.sockets.empty()) host.Closed(host.sockets.size() - 1, code);
        break;
      }
      case 6: {
        std::int64_t steps = 1;
        if (at + 2 <= size) {
          steps = data[at] | (data[at + 1] << 8);
          at += 2;
        }
        host.Advance(steps * 100);
        break;
      }
      case 7:
        reader.Stop();
        sink.running = false;
        break;
      case 8:
        sink.running = true;
        sink.comments = 0;
        reader.Start("12345678");
        break;
      case 9: {
        const int flags = at < size ? data[at++] : 0;
        host.closeReportsAtOnce = (flags & 1) != 0;
        host.sendFailsAtOnce = (flags & 2) != 0;
        break;
      }
    }
  }
  CheckSockets(host);
  reader.Stop();
  sink.running = false;
  host.Advance(600'000);
  return 0;
}
