/*
 * Checks how a stream of received bytes is cut into chat messages at zero bytes. Feed appends
 * finished messages to the caller's vector and keeps an unfinished run for the next receive, but
 * only once the connection has sent a zero byte; until then a receive without one is a whole
 * message. A run that reaches 1024 bytes is handed out unterminated. Finish hands out what is
 * still pending when the stream ends, and Reset returns the object to its state before any zero
 * byte. IsPolicyRequest then judges a single finished message.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "relay/chat_framing.h"

namespace tolvesk {
namespace {

using namespace std::string_literals;

struct FramingCase {
  const char* name;
  // A receive holding zero bytes must be written with the s suffix, since a string built from a
  // plain literal would end at the first zero.
  std::vector<std::string> receives;
  std::vector<ChatMessage> messages;  // in order, over all the receives
  // Bytes held back after the last receive, not yet in any message: "e\0f" leaves 1, the "f".
  std::size_t pendingAfter;
};

// 22 characters without a zero byte; the cases add the zero themselves where they want it.
// substr(0, 21) therefore leaves off just the closing '>'.
const std::string kPolicy = "<policy-file-request/>"s;

TEST(ChatFraming, CutsReceivesIntoMessages) {
  // One byte short of the 1024 cut. Sent after a leading zero byte it stays pending, so the next
  // single byte completes the 1024. If 1023 'w' and a zero follow instead, the first 'w' fills the
  // cut and the other 1022 form a terminated message.
  const std::string x1023(1023, 'x');
  const FramingCase cases[] = {
      {"two messages in one receive", {"a\0b\0"s}, {{"a", true}, {"b", true}}, 0},
      {"message split over two receives", {"m\0ab"s, "cd\0"s}, {{"m", true}, {"abcd", true}}, 0},
      {"message split over three receives", {"\0"s, "ab", "cd", "e\0f"s}, {{"", true}, {"abcde", true}}, 1},
      {"character split between receives", {"\0\xE3\x81"s, "\x82\0"s}, {{"", true}, {"\xE3\x81\x82", true}}, 0},
      {"peer without zero bytes: one receive, one message", {"abc", "def"}, {{"abc", false}, {"def", false}}, 0},
      {"empty runs", {"\0\0"s}, {{"", true}, {"", true}}, 0},
      {"pending run reaching 1024 bytes is one message",
       {"\0"s + x1023, "y", "q\0"s},
       {{"", true}, {x1023 + "y", false}, {"q", true}},
       0},
      {"a whole receive without zero after one with it", {"a\0"s, std::string(1024, 'z')},
       {{"a", true}, {std::string(1024, 'z'), false}}, 0},
      {"a pending run is cut at 1024 bytes though its zero byte follows",
       {"\0"s + x1023, std::string(1023, 'w') + "\0"s},
       {{"", true}, {x1023 + "w", false}, {std::string(1022, 'w'), true}}, 0},
      {"a zero byte right after 1024 bytes ends an empty run", {"\0"s + x1023, "y\0"s},
       {{"", true}, {x1023 + "y", false}, {"", true}}, 0},
      {"one byte short of the cut keeps its zero byte", {"\0"s + std::string(1022, 'x'), "y\0"s},
       {{"", true}, {std::string(1022, 'x') + "y", true}}, 0},
      {"policy request inside a stream", {"a\0"s + kPolicy + "\0rest"s},
       {{"a", true}, {kPolicy, true}}, 4},
      {"policy request with bytes after it", {kPolicy + "\0more"s}, {{kPolicy, true}}, 4},
      {"policy characters without the zero byte", {kPolicy}, {{kPolicy, false}}, 0},
      {"policy request split before any zero byte", {kPolicy.substr(0, 21), kPolicy.substr(21) + "\0"s},
       {{kPolicy.substr(0, 21), false}, {kPolicy.substr(21), true}}, 0},
  };
  for (const auto& c : cases) {
    // A new object for each row, because having seen a zero byte changes how later receives are
    // cut.
    ChatFraming framing;
    std::vector<ChatMessage> got;
    for (const auto& r : c.receives) framing.Feed(r.data(), r.size(), got);
    // Must be an ASSERT: the loop below indexes both vectors by the size of got.
    ASSERT_EQ(got.size(), c.messages.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.messages[i].bytes) << c.name << " #" << i;
      EXPECT_EQ(got[i].terminated, c.messages[i].terminated) << c.name << " #" << i;
    }
    EXPECT_EQ(framing.pendingBytes(), c.pendingAfter) << c.name;
  }
}

// However TCP splits a zero-terminated stream, once the connection has sent
// its first zero byte the messages are the same.
TEST(ChatFraming, TheSameBytesGiveTheSameMessagesWhereverTheyAreSplit) {
  // The run is longer than one cut: its 1475 letters give 1024 unterminated, then 451 ended by the
  // zero byte.
  const std::string longRun = std::string(1475, 'L') + "\0"s;  // 1,476 bytes
  const std::string stream = "a\0"s + longRun + "b\0tail"s;
  // Cuts are end offsets into the stream, in rising order and within its size; otherwise the
  // unsigned cut - at would wrap. Whatever lies after the last cut is sent in pieces of at most
  // 1024 bytes.
  auto messagesFor = [&](const std::vector<std::size_t>& cuts) {
    ChatFraming framing;
    std::vector<ChatMessage> got;
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      framing.Feed(stream.data() + at, cut - at, got);
      at = cut;
    }
    for (; at < stream.size(); at += 1024) {
      framing.Feed(stream.data() + at, std::min<std::size_t>(1024, stream.size() - at), got);
    }
    // Without this "tail" would stay pending, as no zero byte follows it.
    framing.Finish(got);
    return got;
  };
  const std::vector<ChatMessage> expected = {
      {"a", true}, {std::string(1024, 'L'), false}, {std::string(451, 'L'), true}, {"b", true}, {"tail", false}};
  // The splits lie below, at and above the 1024 limit. In each way the first receive includes the
  // zero after "a"; without it, "a" would come out as an unterminated message. The third way sends
  // two single bytes of the run first, and with 1100 its next receive is 1098 bytes, so the cut
  // falls inside a receive.
  for (std::size_t split : {1000u, 1023u, 1024u, 1100u}) {
    // The first two bytes are "a" and its zero; then the long run split at `split`.
    const std::vector<std::vector<std::size_t>> ways = {
        {2, 2 + std::min<std::size_t>(split, 1024)}, {2 + std::min<std::size_t>(split, 1024)}, {2, 3, 4, 2 + split}};
    for (const auto& cuts : ways) {
      const std::vector<ChatMessage> got = messagesFor(cuts);
      ASSERT_EQ(got.size(), expected.size()) << split;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].bytes, expected[i].bytes) << split << " #" << i;
        EXPECT_EQ(got[i].terminated, expected[i].terminated) << split << " #" << i;
      }
    }
  }
}

TEST(ChatFraming, FinishTakesWhatIsPendingAsOneLastMessage) {
  struct {
    const char* name;
    std::vector<std::string> receives;
    std::vector<ChatMessage> last;  // what Finish adds
  } const cases[] = {
      {"unterminated last message", {"a\0bc"s}, {{"bc", false}}},
      {"unterminated message over two receives", {"a\0b"s, "cd"}, {{"bcd", false}}},
      {"nothing pending", {"a\0"s}, {}},
      {"peer without zero bytes has nothing pending", {"abc"}, {}},
      {"policy characters at the end are no policy request", {"a\0"s + kPolicy}, {{kPolicy, false}}},
  };
  for (const auto& c : cases) {
    ChatFraming framing;
    std::vector<ChatMessage> got;
    for (const auto& r : c.receives) framing.Feed(r.data(), r.size(), got);
    // Drops what Feed handed out, so that only the messages added by Finish are compared.
    got.clear();
    framing.Finish(got);
    ASSERT_EQ(got.size(), c.last.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.last[i].bytes) << c.name;
      EXPECT_EQ(got[i].terminated, c.last[i].terminated) << c.name;
      // Finish hands messages out as unterminated, so even the exact policy characters do not
      // count here.
      EXPECT_FALSE(IsPolicyRequest(got[i])) << c.name;
    }
    EXPECT_EQ(framing.pendingBytes(), 0u) << c.name;
    got.clear();
    framing.Finish(got);
    EXPECT_TRUE(got.empty()) << c.name << ": taken once only";
  }
}

// The lone "d" is what proves the zero byte is forgotten: it comes out at once as an unterminated
// message. Had Reset cleared only the pending "bc", "d" would be held back and got would be empty.
TEST(ChatFraming, ResetForgetsPendingBytesAndTheZeroByteSeen) {
  ChatFraming framing;
  std::vector<ChatMessage> got;
  const std::string first = "a\0bc"s;
  framing.Feed(first.data(), first.size(), got);
  ASSERT_EQ(framing.pendingBytes(), 2u);
  framing.Reset();
  EXPECT_EQ(framing.pendingBytes(), 0u);
  got.clear();
  framing.Feed("d", 1, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, "d");
  EXPECT_FALSE(got[0].terminated);
}

// The comparison covers the whole message and is case-sensitive, so one character more, one fewer
// or capitals make it an ordinary message.
TEST(ChatFraming, PolicyRequestIsExactlyTheCharactersAndTheZeroByte) {
  struct {
    ChatMessage message;
    bool policy;
  } const cases[] = {
      {{kPolicy, true}, true},
      {{kPolicy, false}, false},
      {{kPolicy + "x", true}, false},
      {{"x" + kPolicy, true}, false},
      {{kPolicy.substr(0, 21), true}, false},
      {{"<POLICY-FILE-REQUEST/>", true}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPolicyRequest(c.message), c.policy) << c.message.bytes << " terminated=" << c.message.terminated;
  }
}

}  // namespace
}  // namespace tolvesk
