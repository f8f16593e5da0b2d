/*
 * Reads HTTP requests off a polled socket into strings and header fields. ReadRequestHead and then
 * ReadRequestBody work on one buffer the caller keeps: ReceiveSome appends what arrives, and both
 * take only their own bytes off its front, so the start of a following request stays for the next
 * round. The head comes first because its Content-Length decides how much body to take. Both look
 * at `stop` between waits of kPollMs.
 */
#include "tests/support/stand_in_http.h"

#include <algorithm>
#include <cctype>

namespace tolvesk {

std::string HeaderValue(const std::vector<HttpField>& headers, const std::string& name) {
  for (const HttpField& f : headers) {
    if (stand_in::SameText(f.name, name)) return f.value;
  }
  return {};
}

namespace stand_in {

Received ReceiveSome(Socket& socket, std::string& buffered, int waitMs) {
  if (!socket.WaitReadable(waitMs)) return Received::kIdle;
  char buf[8192];
  const long n = socket.Receive(buf, sizeof buf);
  // An orderly close (0) and an error (negative) count alike as the client being gone.
  if (n <= 0) return Received::kGone;
  buffered.append(buf, static_cast<std::size_t>(n));
  return Received::kData;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 0x7F can be;
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(std::string s) {
  const auto space = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

bool ReadRequestHead(Socket& socket, std::string& buffered, const std::function<bool()>& stop, RequestHead& out,
                     std::string& problem) {
  std::size_t headEnd;
  while ((headEnd = buffered.find("\r\n\r\n")) == std::string::npos) {
    // Checked only while the empty line is missing, and one read adds up to 8192 bytes, so an
    // accepted head can slightly exceed the bound.
    if (stop() || buffered.size() > kMaxHeadBytes) return false;
    if (ReceiveSome(socket, buffered, kPollMs) == Received::kGone) return false;
  }
  out = RequestHead{};
  out.head = buffered.substr(0, headEnd + 4);
  buffered.erase(0, headEnd + 4);
  const std::size_t lineEnd = out.head.find("\r\n");
  const std::string line = out.head.substr(0, lineEnd);
  const std::size_t sp1 = line.find(' ');
  const std::size_t sp2 = line.rfind(' ');
  // "GET /a HTTP/1.1" has its spaces at 3 and 6, so the target is the 2 characters from 4; a
  // single space gives sp1 == sp2 and is refused.
  if (sp1 == std::string::npos || sp2 == sp1) {
    problem = "a request line that is not one: " + line;
    return false;
  }
  out.method = line.substr(0, sp1);
  out.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  // The last two bytes are the empty line's: "GET / HTTP/1.1" without headers has size 18 and `at`
  // 16, so the loop does not run.
  for (std::size_t at = lineEnd + 2; at + 2 < out.head.size();) {
    const std::size_t end = out.head.find("\r\n", at);
    const std::string header = out.head.substr(at, end - at);
    const std::size_t colon = header.find(':');
    if (colon == std::string::npos) {
      problem = "a header line without a colon: " + header;
      return false;
    }
    out.headers.push_back({header.substr(0, colon), Trim(header.substr(colon + 1))});
    at = end + 2;
  }
  return true;
}

bool ReadRequestBody(Socket& socket, std::string& buffered, const RequestHead& head, const std::function<bool()>& stop,
                     std::string& body, std::string& problem) {
  std::size_t length = 0;
  const std::string lengthText = HeaderValue(head.headers, "Content-Length");
  if (!lengthText.empty()) {
    // The limit of 9 digits comes first, so std::stoul cannot overflow and throw.
    if (lengthText.size() > 9 ||
        !std::all_of(lengthText.begin(), lengthText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(lengthText) > kMaxBodyBytes) {
      problem = "a Content-Length the stand-in does not take: " + lengthText;
      return false;
    }
    length = std::stoul(lengthText);
  } else if (!HeaderValue(head.headers, "Transfer-Encoding").empty()) {
    problem = "a chunked request body";
    return false;
  }
  while (buffered.size() < length) {
    if (stop()) return false;
    if (ReceiveSome(socket, buffered, kPollMs) == Received::kGone) return false;
  }
  body = buffered.substr(0, length);
  buffered.erase(0, length);
  return true;
}

}  // namespace stand_in
}  // namespace tolvesk
