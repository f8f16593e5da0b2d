// The Qt network host over TLS, as it reaches the real service: an https
// POST and a wss socket through a local TLS front (Qt's QSslServer) to the
// FC2 LIVE stand-in, with a certificate authority made for this run and
// trusted by this test's host only. A build or package without Qt's TLS
// back end fails here, and so does a host that takes a certificate for
// another name or from an authority the system does not trust.
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/qt/qt_web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace tolvesk {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty array, just as an empty file does, so the caller
// must check for emptiness; SetUp does this for the authority and both keys.
QByteArray ReadAll(const fs::path& file) {
  QFile f(QString::fromStdString(file.string()));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A test authority and two server certificates it signed: one for
// 127.0.0.1 and localhost, one for another name only, made by the build
// (tests/support/make_test_certificates.sh); no key is kept in the sources.
struct TestCertificates {
  QByteArray authorityPem;
  QByteArray goodPem, goodKey;
  QByteArray wrongNamePem, wrongNameKey;
};

// The braces fill TestCertificates by position, so the reads must keep the order in which the
// fields are declared.
TestCertificates ReadCertificates() {
  const fs::path dir = TOLVESK_TEST_CERTIFICATES;
  return {ReadAll(dir / "ca.pem"), ReadAll(dir / "good.pem"), ReadAll(dir / "good.key"), ReadAll(dir / "wrong.pem"),
          ReadAll(dir / "wrong.key")};
}

// TLS in front of the stand-in: each connection's bytes, once decrypted,
// go to the stand-in's plain port and back.
class TlsFront {
 public:
  // The configuration is set before listen(), so the first connection already meets the given
  // certificate. Port 0 lets the system choose a free port, which port() then reports. The key is
  // read as an elliptic curve key, so a certificate made with another kind of key would not load
  // here. VerifyNone means that the front asks no certificate of its clients; it does not loosen
  // the client's own check of the front.
  TlsFront(std::uint16_t plainPort, const QByteArray& certificatePem, const QByteArray& keyPem)
      : plainPort_(plainPort) {
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    config.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    config.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(config);
    QObject::connect(&server_, &QTcpServer::pendingConnectionAvailable, &server_, [this] { Accept(); });
    listening_ = server_.listen(QHostAddress::LocalHost, 0);
  }
  // A PEM text that did not parse leaves a null certificate while the port still opens. Checking
  // both makes that a clear set-up failure instead of a failed handshake later.
  bool listening() const { return listening_ && !server_.sslConfiguration().localCertificate().isNull(); }
  std::uint16_t port() const { return server_.serverPort(); }
  int handshakes() const { return handshakes_; }

 private:
  // QSslServer queues a connection here only once its handshake is done, so handshakes_ counts
  // completed handshakes and not mere TCP connections.
  void Accept() {
    while (QTcpSocket* secure = server_.nextPendingConnection()) {
      ++handshakes_;
      // The plain socket is a child of the secure one, so the single deleteLater() below frees the
      // pair.
      auto* plain = new QTcpSocket(secure);
      QObject::connect(secure, &QTcpSocket::readyRead, plain, [secure, plain] { plain->write(secure->readAll()); });
      QObject::connect(plain, &QTcpSocket::readyRead, secure, [secure, plain] { secure->write(plain->readAll()); });
      QObject::connect(plain, &QTcpSocket::disconnected, secure, [secure] { secure->disconnectFromHost(); });
      QObject::connect(secure, &QTcpSocket::disconnected, secure, [secure, plain] {
        plain->disconnectFromHost();
        secure->deleteLater();
      });
      plain->connectToHost(QHostAddress::LocalHost, plainPort_);
      // Bytes decrypted before readyRead was connected would raise no new signal and could be left
      // waiting, so they are passed on by hand. This must follow connectToHost(), which opens the
      // plain socket; what is written while it connects is buffered.
      if (secure->bytesAvailable() > 0) plain->write(secure->readAll());
    }
  }

  QSslServer server_;
  std::uint16_t plainPort_;
  bool listening_ = false;
  int handshakes_ = 0;
};

struct Handler : WebSocketHandler {
  void OnOpen() override { opened = true; }
  void OnText(const std::string& message) override { texts.push_back(message); }
  void OnClosed(int c, const std::string&) override {
    closed = true;
    code = c;
  }
  bool opened = false;
  bool closed = false;
  int code = 0;
  std::vector<std::string> texts;
};

class NetworkTlsTest : public ::testing::Test {
 protected:
  // The files are read once for the whole suite and freed after its last test.
  static void SetUpTestSuite() { certificates = new TestCertificates(ReadCertificates()); }
  static void TearDownTestSuite() {
    delete certificates;
    certificates = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so missing files are reported as
  // such and not as TLS errors.
  void SetUp() override {
    ASSERT_FALSE(certificates->authorityPem.isEmpty() || certificates->goodKey.isEmpty() ||
                 certificates->wrongNameKey.isEmpty())
        << "the build made no test certificates in " TOLVESK_TEST_CERTIFICATES;
  }

  std::unique_ptr<NetworkHost> TrustingHost() {
    QtNetworkHostOptions options;
    options.extraAuthoritiesPem = certificates->authorityPem.toStdString();
    return CreateQtNetworkHost(options);
  }

  static TestCertificates* certificates;
  // GoogleTest builds a new fixture for each test, so the recorded grants, requests and sockets
  // start afresh every time.
  Fc2StandIn standIn;
};

TestCertificates* NetworkTlsTest::certificates = nullptr;

TEST_F(NetworkTlsTest, QtHasItsTlsBackEnd) {
  EXPECT_TRUE(QtTlsAvailable()) << "Qt's TLS back end (its OpenSSL plug-in and libssl) is not there; "
                                << QSslSocket::sslLibraryBuildVersionString().toStdString();
}

TEST_F(NetworkTlsTest, AGrantAndTheControlSocketGoThroughTlsWithATrustedCertificate) {
  TlsFront front(standIn.port(), certificates->goodPem, certificates->goodKey);
  ASSERT_TRUE(front.listening());
  std::unique_ptr<NetworkHost> host = TrustingHost();
  const std::string site = "https://127.0.0.1:" + std::to_string(front.port());

  bool done = false;
  HttpReply reply;
  auto request = host->Post(site + "/api/getControlServer.php", "channel_id=12345678", {}, [&](HttpReply r) {
    reply = std::move(r);
    done = true;
  });
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return done; }, 10000));
  ASSERT_TRUE(reply.reached) << reply.error;
  EXPECT_EQ(reply.status, 200);
  // Fatal, because the next line takes element 0, whose token and cookie value the socket's
  // address and headers need.
  ASSERT_EQ(standIn.grants().size(), 1u);
  const GrantAnswer grant = standIn.grants()[0];
  EXPECT_NE(reply.body.find(grant.controlToken), std::string::npos);

  // The session is queued before the socket opens: one text, then a close with 4500. Waiting for
  // the close is therefore enough to check the text as well.
  standIn.AddSession({SendText("{\"name\":\"connect_complete\",\"arguments\":{}}"), CloseWith(4500)});
  Handler handler;
  auto link = host->OpenWebSocket(
      "wss://127.0.0.1:" + std::to_string(front.port()) + "/control/channels/12345678?control_token=" + grant.controlToken,
      {{"Origin", "https://live.fc2.com"}, {"Cookie", "l_ortkn=" + grant.orzRaw}}, handler);
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return handler.closed; }, 10000));
  EXPECT_TRUE(handler.opened);
  EXPECT_EQ(handler.texts, std::vector<std::string>{"{\"name\":\"connect_complete\",\"arguments\":{}}"});
  EXPECT_EQ(handler.code, 4500);
  // One handshake for the POST and one for the socket, so both really went through the front.
  EXPECT_EQ(front.handshakes(), 2);
  EXPECT_TRUE(standIn.problems().empty());
}

TEST_F(NetworkTlsTest, ACertificateForAnotherNameOrFromAnUntrustedAuthorityIsRefused) {
  // Each case breaks one condition only: the first host trusts the authority but meets the wrong
  // name, the second meets the right name but was not given the authority.
  const struct {
    const char* what;
    bool wrongName;
    bool trusting;
  } cases[] = {
      {"a certificate for another name", true, true},
      {"an authority the system does not trust", false, false},
  };
  for (const auto& c : cases) {
    // A front keeps the certificate it was built with, so each case needs its own.
    TlsFront front(standIn.port(), c.wrongName ? certificates->wrongNamePem : certificates->goodPem,
                   c.wrongName ? certificates->wrongNameKey : certificates->goodKey);
    ASSERT_TRUE(front.listening()) << c.what;
    std::unique_ptr<NetworkHost> host = c.trusting ? TrustingHost() : CreateNetworkHost();
    const std::string address = "127.0.0.1:" + std::to_string(front.port());

    bool done = false;
    HttpReply reply;
    auto request = host->Post("https://" + address + "/api/memberApi.php", "streamid=12345678", {}, [&](HttpReply r) {
      reply = std::move(r);
      done = true;
    });
    Handler handler;
    auto link = host->OpenWebSocket("wss://" + address + "/control/channels/12345678?control_token=x", {}, handler);
    ASSERT_TRUE(RunNetworkEventsUntil([&] { return done && handler.closed; }, 10000)) << c.what;
    EXPECT_FALSE(reply.reached) << c.what;
    EXPECT_FALSE(handler.opened) << c.what;
    // 1006 is the WebSocket code for a connection that ended without a close frame, as one refused
    // during the handshake does.
    EXPECT_EQ(handler.code, 1006) << c.what;
    EXPECT_TRUE(standIn.requests().empty()) << c.what;
    EXPECT_TRUE(standIn.sockets().empty()) << c.what;
  }
}

// Not TLS, but the Qt host's own setting: the request time-out.
TEST(QtNetworkHostTest, ARequestWithNoAnswerInTimeFails) {
  Fc2StandIn standIn;
  QtNetworkHostOptions options;
  // Far below the 5000 ms wait further down, so it is the host that gives up and not the test.
  options.requestTimeoutMs = 300;
  std::unique_ptr<NetworkHost> host = CreateQtNetworkHost(options);
  standIn.HoldHttpAnswers(true);
  bool done = false;
  HttpReply reply;
  auto request = host->Post(standIn.Site() + "/api/memberApi.php", "streamid=12345678", {}, [&](HttpReply r) {
    reply = std::move(r);
    done = true;
  });
  ASSERT_TRUE(RunNetworkEventsUntil([&] { return done; }, 5000));
  EXPECT_FALSE(reply.reached);
  EXPECT_FALSE(reply.error.empty());
  // The request did arrive, once: the failure comes from the missing answer, not from a failed
  // connection, and the host did not send it again.
  EXPECT_EQ(standIn.requests().size(), 1u);
}

}  // namespace
}  // namespace tolvesk
