#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/chat_framing.h"

namespace tolvesk {
namespace {

using namespace std::string_literals;

struct FramingCase {
  const char* name;
  std::vector<std::string> receives;
  std::vector<ChatMessage> messages;  // in order, over all the receives
  std::size_t pendingAfter;
};

const std::string kPolicy = "<policy-file-request/>"s;

TEST(ChatFraming, CutsReceivesIntoMessages) {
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
      {"pending and a long tail stay under 2048 bytes", {"\0"s + x1023, std::string(1023, 'w') + "\0"s},
       {{"", true}, {x1023 + std::string(1023, 'w'), true}}, 0},
      {"policy request inside a stream", {"a\0"s + kPolicy + "\0rest"s},
       {{"a", true}, {kPolicy, true}}, 4},
      {"policy request with bytes after it", {kPolicy + "\0more"s}, {{kPolicy, true}}, 4},
      {"policy characters without the zero byte", {kPolicy}, {{kPolicy, false}}, 0},
      {"policy request split before any zero byte", {kPolicy.substr(0, 21), kPolicy.substr(21) + "\0"s},
       {{kPolicy.substr(0, 21), false}, {kPolicy.substr(21), true}}, 0},
  };
  for (const auto& c : cases) {
    ChatFraming framing;
    std::vector<ChatMessage> got;
    for (const auto& r : c.receives) framing.Feed(r.data(), r.size(), got);
    ASSERT_EQ(got.size(), c.messages.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].bytes, c.messages[i].bytes) << c.name << " #" << i;
      EXPECT_EQ(got[i].terminated, c.messages[i].terminated) << c.name << " #" << i;
    }
    EXPECT_EQ(framing.pendingBytes(), c.pendingAfter) << c.name;
  }
}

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
