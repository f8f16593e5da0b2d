// The bounded connect every speech request makes: connected, refused, or
// unanswered within its time; a connected socket's sends block as before.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#include <sys/time.h>
#endif

#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "tests/support/socket_library.h"
#include "tests/support/stuck_speech_server.h"

namespace tolvesk {
namespace {

class SocketConnectTest : public ::testing::Test {
  ScopedSocketLibrary sockets_;
};

TEST_F(SocketConnectTest, ConnectsToAListenerAndItsSendsHaveNoTimeOutAfterwards) {
  Socket listener = Socket::CreateTcp();
  ASSERT_TRUE(listener.Bind("127.0.0.1", 0));
  ASSERT_TRUE(listener.Listen(4));
  Socket client = Socket::CreateTcp();
  ASSERT_TRUE(client.ConnectWithin("127.0.0.1", listener.LocalPort(), 1000));
  Socket server = listener.Accept();
  ASSERT_TRUE(server.Valid());
  const char bytes[3] = {'a', 'b', 'c'};
  ASSERT_EQ(client.Send(bytes, sizeof bytes), 3);
  char got[3] = {};
  ASSERT_EQ(server.Receive(got, sizeof got), 3);
  EXPECT_EQ(std::string(got, 3), "abc");
#ifndef _WIN32
  timeval sendTimeout{-1, -1};
  socklen_t len = sizeof sendTimeout;
  ASSERT_EQ(getsockopt(static_cast<int>(client.native()), SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, &len), 0);
  EXPECT_EQ(sendTimeout.tv_sec, 0);
  EXPECT_EQ(sendTimeout.tv_usec, 0);
#endif
}

TEST_F(SocketConnectTest, APortWithoutListenerIsRefused) {
  std::uint16_t port = 0;
  {
    Socket gone = Socket::CreateTcp();
    ASSERT_TRUE(gone.Bind("127.0.0.1", 0));
    port = gone.LocalPort();
  }
  Socket client = Socket::CreateTcp();
  EXPECT_FALSE(client.ConnectWithin("127.0.0.1", port, 1000));
}

// A connection to a free port of the ephemeral range can be given that same
// port as its own end, and then it reaches itself: the speech server's port
// (50001) while the server is not running is such a port. That is no
// server: the request would go nowhere, reported as sent. Forced here by
// binding the port first.
TEST_F(SocketConnectTest, AConnectionThatReachesItselfIsRefused) {
  Socket client = Socket::CreateTcp();
  ASSERT_TRUE(client.Bind("127.0.0.1", 0));
  const std::uint16_t port = client.LocalPort();
  EXPECT_FALSE(client.ConnectWithin("127.0.0.1", port, 1000));
  EXPECT_FALSE(client.Valid());  // closed: the port is not kept
}

TEST_F(SocketConnectTest, AListenerThatNeverAnswersGivesUpWithinItsTime) {
  StuckSpeechServer stuck;
  ASSERT_TRUE(stuck.full());
  Socket client = Socket::CreateTcp();
  EXPECT_FALSE(client.ConnectWithin("127.0.0.1", stuck.port(), 200));
}

}  // namespace
}  // namespace tolvesk
