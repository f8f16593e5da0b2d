// The WinHTTP host checks the server's certificate against the system's
// store, for the grant requests and the control socket alike: a server
// whose certificate comes from an authority the system does not know, or
// names another host, is refused; one the store vouches for is reached.
// Under Wine only: the test makes its authority trusted in the test
// prefix's own store (on Windows that asks the user) and starts openssl's
// test server, a Linux program that Wine runs.
#include "platform/win32/win32_platform.h"

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/socket.h"
#include "platform/web_client.h"
#include "tests/support/socket_library.h"

namespace tolvesk {
namespace {

const std::string kCertificates = TOLVESK_TEST_CERTIFICATES;

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Puts the test authority into the current user's trusted roots.
bool TrustTestAuthority() {
  std::ifstream file("Z:" + kCertificates + "/ca.pem", std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string pem = text.str();
  if (pem.empty()) return false;
  DWORD size = 0;
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr)) {
    return false;
  }
  std::vector<BYTE> der(size);
  if (!::CryptStringToBinaryA(pem.c_str(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(), &size,
                              nullptr, nullptr)) {
    return false;
  }
  HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (store == nullptr) return false;
  const bool added = ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                        CERT_STORE_ADD_USE_EXISTING, nullptr) != 0;
  ::CertCloseStore(store, 0);
  return added;
}

// openssl's test server with one certificate on a free loopback port; it
// answers a GET with a status page. It ends by itself after 30 s: Wine
// hands out no process handle for a Linux program, so nothing can end it
// sooner.
class TlsServer {
 public:
  explicit TlsServer(const std::string& certificate) {
    {
      Socket probe = Socket::CreateTcp();
      probe.Bind("127.0.0.1", 0);
      port_ = probe.LocalPort();
    }
    std::wstring command = Wide("/usr/bin/timeout 30 " TOLVESK_OPENSSL " s_server -quiet -www -4 -accept 127.0.0.1:" +
                                std::to_string(port_) + " -cert " + kCertificates + "/" + certificate +
                                ".pem -key " + kCertificates + "/" + certificate + ".key");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process_)) {
      return;
    }
    started_ = true;
    // Ready once it takes a connection (which it drops unanswered).
    for (int i = 0; i < 100 && !ready_; ++i) {
      Socket probe = Socket::CreateTcp();
      ready_ = probe.ConnectWithin("127.0.0.1", port_, 200);
      if (!ready_) ::Sleep(50);
    }
  }
  ~TlsServer() {
    if (process_.hProcess != nullptr) ::CloseHandle(process_.hProcess);
    if (process_.hThread != nullptr) ::CloseHandle(process_.hThread);
  }
  bool started() const { return started_; }
  bool ready() const { return ready_; }
  // By name: Wine 8 matches the host against the certificate's DNS names
  // only, never its IP addresses, so "127.0.0.1" would fail on any certificate.
  std::string Url(const std::string& scheme) const { return scheme + "://localhost:" + std::to_string(port_) + "/"; }

 private:
  std::uint16_t port_ = 0;
  PROCESS_INFORMATION process_{};
  bool started_ = false;
  bool ready_ = false;
};

struct Closing : WebSocketHandler {
  bool opened = false;
  bool closed = false;
  int code = 0;
  std::string reason;
  void OnOpen() override { opened = true; }
  void OnText(const std::string&) override {}
  void OnClosed(int c, const std::string& r) override {
    closed = true;
    code = c;
    reason = r;
  }
};

TEST(Win32TlsTest, CertificatesAreCheckedAgainstTheSystemsStore) {
  if (!UnderWine()) GTEST_SKIP() << "starts a Linux test server and changes the user's trusted roots: Wine only";
  ScopedSocketLibrary sockets;
  ASSERT_TRUE(TrustTestAuthority());
  std::unique_ptr<NetworkHost> host = CreateNetworkHost();

  struct Case {
    const char* certificate;
    bool accepted;
  };
  for (const Case c : {Case{"good", true}, Case{"wrong", false}, Case{"stranger", false}}) {
    SCOPED_TRACE(c.certificate);
    TlsServer server(c.certificate);
    ASSERT_TRUE(server.started()) << "openssl could not be started";
    ASSERT_TRUE(server.ready()) << "openssl's test server takes no connection";

    // The socket's handshake is a GET, which the test server answers with
    // its status page: an HTTP answer means the TLS check passed.
    Closing handler;
    auto link = host->OpenWebSocket(server.Url("wss"), {}, handler);
    ASSERT_TRUE(RunNetworkEventsUntil([&] { return handler.closed; }, 30000));
    EXPECT_FALSE(handler.opened);
    EXPECT_EQ(handler.code, 1006);
    if (c.accepted) {
      EXPECT_EQ(handler.reason, "the server answered HTTP 200 instead of opening the socket");
    } else {
      EXPECT_TRUE(handler.reason.starts_with("TLS failed")) << handler.reason;
      // A request is refused the same way (the test server would not
      // answer a POST it may accept).
      bool done = false;
      HttpReply reply;
      auto request = host->Post(server.Url("https") + "api/memberApi.php", "a=1", {}, [&](HttpReply r) {
        reply = std::move(r);
        done = true;
      });
      ASSERT_TRUE(RunNetworkEventsUntil([&] { return done; }, 30000));
      EXPECT_FALSE(reply.reached);
      EXPECT_TRUE(reply.error.starts_with("TLS failed")) << reply.error;
    }
  }
}

}  // namespace
}  // namespace tolvesk
