/*
 * Composes raw chat messages and plays the page's end of a TCP connection. The message builders
 * return plain bytes, which a ChatPageConnection sends whole or cut up, so a caller decides how
 * they fall into sends. Connect comes first; ReadToEnd then drains the socket, and Reset or Close
 * ends it.
 */
#include "tests/support/chat_page_client.h"

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <cstring>

namespace tolvesk {

std::string ChatMessageBytes(const std::string& user, const std::string& comment, long long timeMs) {
  // Both strings go into the JSON unescaped, so a quote or backslash in them changes the message.
  std::string m = R"({"ng_flg":"0","username":")" + user + R"(","comment":")" + comment + R"(","time":")" +
                  std::to_string(timeMs) + R"("})";
  m.push_back('\0');
  return m;
}

std::string HalfChatMessage(const std::string& user, const std::string& comment) {
  return R"({"username":")" + user + R"(","comment":")" + comment + R"(","ti)";
}

std::vector<std::uint8_t> ExchangePolicy(std::uint16_t port, int timeoutSeconds) {
  std::vector<std::uint8_t> answer;
  Socket s = Socket::CreateTcp();
  if (!s.Valid() || !s.Connect("127.0.0.1", port)) return answer;
  s.SetReceiveTimeout(timeoutSeconds);
  static constexpr char kRequest[] = "<policy-file-request/>";  // sizeof includes the zero byte
  if (s.Send(kRequest, sizeof kRequest) != static_cast<long>(sizeof kRequest)) return answer;
  std::uint8_t buf[256];
  for (;;) {
    const long n = s.Receive(buf, sizeof buf);
    // Close, failure and time-out end the loop alike, and what arrived before is still returned.
    if (n <= 0) break;
    answer.insert(answer.end(), buf, buf + n);
  }
  return answer;
}

bool ChatPageConnection::Connect(std::uint16_t port, const char* address) {
  socket_ = Socket::CreateTcp();
  connected_ = socket_.Valid() && socket_.Connect(address, port);
  if (connected_) socket_.SetReceiveTimeout(10);
  return connected_;
}

std::string ChatPageConnection::ReadToEnd(bool& closed) {
  std::string got;
  char buf[256];
  for (;;) {
    const long n = socket_.Receive(buf, sizeof buf);
    if (n <= 0) {
      // Zero means an orderly close; a negative result, a failure or time-out, leaves `closed`
      // false.
      closed = n == 0;
      return got;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
}

void ChatPageConnection::Reset() {
  // Lingering switched on with zero seconds makes the close drop unsent data and send a reset.
  const linger hard{1, 0};
#if defined(_WIN32)
  ::setsockopt(static_cast<SOCKET>(socket_.native()), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard),
               sizeof hard);
#else
  ::setsockopt(static_cast<int>(socket_.native()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
#endif
  socket_.Close();
}

bool ChatPageConnection::Send(const std::string& bytes) { return socket_.SendAll(bytes); }

bool ChatPageConnection::SendInPieces(const std::string& bytes, const std::vector<std::size_t>& cuts) {
  std::size_t from = 0;
  for (std::size_t cut : cuts) {
    // Cuts 3 and 7 in ten bytes send bytes 0-2, 3-6 and, after the loop, 7-9. A falling cut would
    // wrap the unsigned length.
    if (!Send(bytes.substr(from, cut - from))) return false;
    from = cut;
  }
  return Send(bytes.substr(from));
}

}  // namespace tolvesk
