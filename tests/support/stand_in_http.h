// What the tests' stand-in servers (the FC2 service's, a speech engine's)
// share of HTTP: a request's head and body read off a connection they
// serve, bounded, and polled, so that a stand-in that stops is never held
// by a client that stays quiet.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/web_client.h"

namespace tolvesk {

// The first header of that name, in either case; empty when there is none.
std::string HeaderValue(const std::vector<HttpField>& headers, const std::string& name);

namespace stand_in {

constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
constexpr int kPollMs = 20;

enum class Received { kData, kIdle, kGone };
// Waits up to `waitMs` for bytes and appends them.
Received ReceiveSome(Socket& socket, std::string& buffered, int waitMs);

bool SameText(const std::string& a, const std::string& b);  // ASCII letters in either case
std::string Trim(std::string s);
struct RequestHead {
  std::string head;  // request line and headers, as received, through the empty line
  std::string method;
  std::string target;
  std::vector<HttpField> headers;
};

// One request's head, taken out of `buffered` (with what more the socket
// brings). False when the client went, `stop` held or the head outgrew its
// bound; also for a request line that is not one, or a header line without
// a colon, which `problem` then says.
bool ReadRequestHead(Socket& socket, std::string& buffered, const std::function<bool()>& stop, RequestHead& out,
                     std::string& problem);
// The body the head's Content-Length announces, taken out of `buffered`.
// False when the client went or `stop` held; also for a length or a
// chunked body the stand-ins do not take, which `problem` then says.
bool ReadRequestBody(Socket& socket, std::string& buffered, const RequestHead& head, const std::function<bool()>& stop,
                     std::string& body, std::string& problem);

}  // namespace stand_in
}  // namespace tolvesk
