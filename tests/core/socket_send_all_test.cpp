// Sending a whole buffer over a real loopback connection: every byte in
// order however many calls it takes, and false once the peer is gone.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "tests/support/socket_library.h"

namespace tolvesk {
namespace {

class SocketSendAllTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.Bind("127.0.0.1", 0));
    ASSERT_TRUE(listener_.Listen(1));
    ASSERT_TRUE(client_.Connect("127.0.0.1", listener_.LocalPort()));
    server_ = listener_.Accept();
    ASSERT_TRUE(server_.Valid());
  }

  ScopedSocketLibrary sockets_;
  Socket listener_ = Socket::CreateTcp();
  Socket client_ = Socket::CreateTcp();
  Socket server_;
};

TEST_F(SocketSendAllTest, SendsEveryByteInOrderWhileThePeerReadsSlowly) {
  // Far more than the socket buffers hold: the sends block and come back
  // short while the reader takes small pieces.
  std::string bytes(8 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    while (got.size() < bytes.size()) {
      const long n = server_.Receive(buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  EXPECT_TRUE(client_.SendAll(bytes));
  reader.join();
  ASSERT_EQ(got.size(), bytes.size());
  EXPECT_TRUE(got == bytes);
  EXPECT_TRUE(client_.SendAll(nullptr, 0));  // nothing to send is sent
}

TEST_F(SocketSendAllTest, FailsOnceThePeerHasGone) {
  server_.Close();
  const std::string chunk(64 * 1024, 'x');
  bool failed = false;
  // The first sends may still be taken by the system's buffers; a reset
  // peer makes a later one fail.
  for (int i = 0; i < 200 && !failed; ++i) failed = !client_.SendAll(chunk);
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tolvesk
