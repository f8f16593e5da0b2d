/*
 * Wraps the blocking WinHTTP calls for one request and starts the threads that can run them.
 * OpenRequest makes session, connection and request in that order, each from the one before, and
 * leaves the sending, with the header lines it collects, to the caller. StatusCodeOf and HeadersOf
 * then query that request handle, which has an answer to give once the response has been received.
 * Describe turns an error code into the host's failure kind.
 */
#include "platform/win32/win32_winhttp.h"

#include <process.h>

#include <algorithm>

#include "network/core_host.h"
#include "platform/text.h"

namespace tolvesk::winhttp {

std::wstring Widen(const std::string& utf8) {
  const std::u16string wide = Utf8ToUtf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}

void Describe(DWORD error, NetFailure& why, std::string& detail) {
  detail.clear();
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT: why = NetFailure::kTimedOut; return;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: why = NetFailure::kNameNotFound; return;
    case ERROR_WINHTTP_CANNOT_CONNECT: why = NetFailure::kCannotConnect; return;
    case ERROR_WINHTTP_CONNECTION_ERROR: why = NetFailure::kConnectionLost; return;
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: why = NetFailure::kNotHttp; return;
    case ERROR_WINHTTP_OPERATION_CANCELLED: why = NetFailure::kCancelled; return;
    default: break;
  }
  // Set ahead of the switch so that each certificate case supplies just its text; a code that
  // matches none of them goes on to kOther.
  why = NetFailure::kTls;
  switch (error) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CERT: detail = "the server's certificate was not accepted"; return;
    case ERROR_WINHTTP_SECURE_INVALID_CA: detail = "the server's certificate comes from no authority the system trusts"; return;
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: detail = "the server's certificate is for another name"; return;
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: detail = "the server's certificate has expired or is not valid yet"; return;
    case ERROR_WINHTTP_SECURE_CERT_REVOKED: detail = "the server's certificate was revoked"; return;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: detail = "no secure channel could be set up"; return;
    default: break;
  }
  why = NetFailure::kOther;
  detail = "network error " + std::to_string(error);
}

// On false the handles opened so far stay in `o`, whose members are destroyed in reverse order:
// request, connection, then session.
bool OpenRequest(Opened& o, const WebAddress& a, const std::vector<HttpField>& headers, const wchar_t* verb,
                 int waitMs, std::wstring& lines) {
  std::string agent = "Tolvesk";
  for (const HttpField& h : headers) {
    // WinHTTP sends the session's agent.
    if (IsHeaderNamed(h, "User-Agent")) {
      agent = h.value;
    } else {
      // Appended, so anything the caller already had in `lines` stays in front; {"Accept",
      // "text/html"} adds "Accept: text/html\r\n".
      lines += Widen(h.name + ": " + h.value + "\r\n");
    }
  }
  const std::wstring wideAgent = Widen(agent);
  o.session.Reset(::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  if (o.session.get() == nullptr) {
    o.session.Reset(::WinHttpOpen(wideAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (o.session.get() == nullptr) return false;
  ::WinHttpSetTimeouts(o.session.get(), waitMs, waitMs, waitMs, waitMs);
  // waitMs limits resolving, connecting, sending and receiving separately, so a request can take
  // longer than that in all. It is set on the session first because the handles made from it
  // inherit it.
  o.connection.Reset(::WinHttpConnect(o.session.get(), Widen(a.host).c_str(), a.port, 0));
  if (o.connection.get() == nullptr) return false;
  o.request.Reset(::WinHttpOpenRequest(o.connection.get(), verb, Widen(a.pathAndQuery).c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, a.secure() ? WINHTTP_FLAG_SECURE : 0));
  if (o.request.get() == nullptr) return false;
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD noCookies = WINHTTP_DISABLE_COOKIES;
  ::WinHttpSetOption(o.request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
  return true;
}

int StatusCodeOf(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    return 0;
  }
  return static_cast<int>(status);
}


std::vector<HttpField> HeadersOf(HINTERNET request) {
  std::vector<HttpField> fields;
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
  // The sizing call is meant to fail with ERROR_INSUFFICIENT_BUFFER and leave the needed byte
  // count in `size`; any other outcome gives an empty list.
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return fields;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return fields;
  }
  const std::string text = Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(raw.data()), size / sizeof(wchar_t)));
  // `at` stands on the line break before the next line. In "HTTP/1.1 200 OK\r\nA: b\r\n\r\n" it
  // starts at 15, which skips the status line; "A: b" runs from 17 to 21, and the blank line after
  // it has no colon and is passed over.
  for (std::size_t at = text.find("\r\n"); at != std::string::npos && at + 2 < text.size();) {
    const std::size_t end = text.find("\r\n", at + 2);
    const std::string line = text.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
    // Moved on before the `continue` below, or a line without a name would be read again without
    // end.
    at = end;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    // For an empty value the search returns npos; the min makes that line.size(), where substr
    // gives an empty string instead of throwing.
    const std::size_t value = std::min(line.find_first_not_of(" \t", colon + 1), line.size());
    fields.push_back({line.substr(0, colon), line.substr(value)});
  }
  return fields;
}

// The new thread takes over `task` and deletes it after the run; if no thread starts, it is
// deleted here. `work` may still be running after the return, so what it uses must live that long.
bool StartWorker(std::function<void()> work) {
  auto* task = new std::function<void()>(std::move(work));
  const std::uintptr_t thread = ::_beginthreadex(
      nullptr, 0,
      [](void* arg) -> unsigned {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(arg));
        (*run)();
        return 0;
      },
      task, 0, nullptr);
  if (thread == 0) {
    delete task;
    return false;
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(thread));
  return true;
}

}  // namespace tolvesk::winhttp
