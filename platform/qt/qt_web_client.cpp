// The network host's I/O on Qt: Qt Network for HTTP, a QSslSocket (or a
// plain QTcpSocket's part of it) for the control socket's bytes, whose
// WebSocket protocol the host speaks itself, and a QTimer. The rules are
// the host's (network/core_host.h); everything runs on the thread that
// made the host, from its event loop.
#include "platform/qt/qt_web_client.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "network/core_host.h"
#include "network/websocket_stream.h"

namespace tolvesk {
namespace {

// What one event of a socket reads at most: the work of one event stays
// short however fast the peer sends.
constexpr qint64 kReadPieceBytes = 64 * 1024;

NetFailure FailureOf(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::HostNotFoundError: return NetFailure::kNameNotFound;
    case QNetworkReply::ConnectionRefusedError: return NetFailure::kCannotConnect;
    case QNetworkReply::SslHandshakeFailedError: return NetFailure::kTls;
    case QNetworkReply::RemoteHostClosedError: return NetFailure::kConnectionLost;
    case QNetworkReply::TimeoutError: return NetFailure::kTimedOut;
    case QNetworkReply::OperationCanceledError: return NetFailure::kCancelled;
    case QNetworkReply::ProtocolFailure: return NetFailure::kNotHttp;
    default: return NetFailure::kOther;
  }
}

NetFailure FailureOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::HostNotFoundError: return NetFailure::kNameNotFound;
    case QAbstractSocket::ConnectionRefusedError: return NetFailure::kCannotConnect;
    case QAbstractSocket::SslHandshakeFailedError: return NetFailure::kTls;
    case QAbstractSocket::RemoteHostClosedError: return NetFailure::kConnectionLost;
    case QAbstractSocket::SocketTimeoutError: return NetFailure::kTimedOut;
    default: return NetFailure::kOther;
  }
}

// Whether a finished reply carries an HTTP answer: Qt reports HTTP error
// statuses as errors of their own ranges (2xx content, 4xx server), which
// are answers all the same; the network, proxy and protocol ranges are not.
bool IsHttpAnswer(const QNetworkReply& reply) {
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
  const int error = reply.error();
  return error == QNetworkReply::NoError || (error >= 200 && error < 300) || error >= 400;
}

QUrl UrlOf(const WebAddress& a) {
  const std::string host = a.ipv6 ? "[" + a.host + "]" : a.host;
  const std::string port = a.portWritten ? ":" + std::to_string(a.port) : std::string();
  return QUrl::fromEncoded(QByteArray::fromStdString(a.scheme + "://" + host + port + a.pathAndQuery), QUrl::StrictMode);
}

class QtExchange final : public HttpExchange {
 public:
  QtExchange(QNetworkReply* reply, HttpEvents& events) : reply_(reply) {
    const auto head = [this, &events] {
      if (headGiven_ || !IsHttpAnswer(*reply_) ) return;
      headGiven_ = true;
      std::vector<HttpField> headers;
      for (const auto& [name, value] : reply_->rawHeaderPairs()) {
        // Qt joins repeated Set-Cookie lines with newlines; they are given back one by one.
        const QList<QByteArray> values =
            name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? value.split('\n') : QList<QByteArray>{value};
        for (const QByteArray& v : values) headers.push_back({name.toStdString(), v.toStdString()});
      }
      events.OnHead(reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), std::move(headers));
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, head);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [this, head, &events] {
      head();
      if (headGiven_) events.OnBody(reply_->readAll().toStdString());
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, head, &events] {
      head();
      if (headGiven_) {
        events.OnBody(reply_->readAll().toStdString());
        events.OnEnd();
      } else {
        events.OnFailed(FailureOf(reply_->error()), reply_->errorString().toStdString());
      }
    });
  }
  ~QtExchange() override {
    if (!reply_) return;
    reply_->disconnect();
    reply_->abort();
    reply_->deleteLater();
  }

 private:
  QPointer<QNetworkReply> reply_;
  bool headGiven_ = false;
};

class QtStream final : public ByteStream {
 public:
  QtStream(const WebAddress& address, StreamEvents& events, const QSslConfiguration* ssl) : socket_(new QSslSocket) {
    QSslSocket* socket = socket_;
    if (ssl != nullptr) socket->setSslConfiguration(*ssl);
    socket->setReadBufferSize(kReadPieceBytes);
    QObject::connect(socket, address.secure() ? &QSslSocket::encrypted : &QSslSocket::connected, socket,
                     [&events] { events.OnConnected(); });
    QObject::connect(socket, &QSslSocket::readyRead, socket, [socket, &events] {
      events.OnBytes(socket->read(kReadPieceBytes).toStdString());
    });
    QObject::connect(socket, &QSslSocket::bytesWritten, socket, [&events] { events.OnWritten(); });
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, [&events] { events.OnWritten(); });
    QObject::connect(socket, &QSslSocket::disconnected, socket, [this, &events] { End(events, NetFailure::kConnectionLost, ""); });
    QObject::connect(socket, &QSslSocket::errorOccurred, socket, [this, socket, &events](QAbstractSocket::SocketError e) {
      if (e == QAbstractSocket::RemoteHostClosedError) return;  // disconnected says it
      End(events, FailureOf(e), socket->errorString().toStdString());
    });
    const QString host = QString::fromStdString(address.host);
    const quint16 port = address.port;
    // Connected from the event loop, so that even an address Qt refuses
    // at once is reported after this call has returned.
    const bool secure = address.secure();
    QTimer::singleShot(0, socket, [socket, host, port, secure] {
      if (secure) {
        socket->connectToHostEncrypted(host, port);
      } else {
        socket->connectToHost(host, port);
      }
    });
  }
  ~QtStream() override {
    if (!socket_) return;
    socket_->disconnect();
    socket_->abort();
    socket_->deleteLater();
  }

  void Write(std::string_view bytes) override {
    if (socket_) socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  void Flush() override {
    if (socket_) socket_->flush();
  }
  std::size_t Waiting() const override {
    return socket_ ? static_cast<std::size_t>(socket_->bytesToWrite() + socket_->encryptedBytesToWrite()) : 0;
  }
  void Finish() override {
    if (socket_) socket_->disconnectFromHost();
  }

 private:
  void End(StreamEvents& events, NetFailure why, std::string detail) {
    if (ended_) return;
    ended_ = true;
    events.OnEnded(why, std::move(detail));
  }

  QPointer<QSslSocket> socket_;
  bool ended_ = false;
};

class QtTransport final : public Transport {
 public:
  explicit QtTransport(const QtNetworkHostOptions& options) {
    timer_.setSingleShot(true);
    // Never early: a coarse timer may fire 5 % before its time.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { client_->OnTimer(); });
    if (!options.extraAuthoritiesPem.empty()) {
      ssl_ = QSslConfiguration::defaultConfiguration();
      ssl_.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(options.extraAuthoritiesPem), QSsl::Pem));
      customSsl_ = true;
    }
  }

  void Attach(TransportClient& client) override { client_ = &client; }
  std::int64_t NowMs() override { return SteadyNowMs(); }
  void SetTimer(std::int64_t delayMs) override {
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(delayMs, 0, 24LL * 3600 * 1000)));
  }
  void CancelTimer() override { timer_.stop(); }
  void Wake() override {
    if (woken_) return;
    woken_ = true;
    QMetaObject::invokeMethod(&timer_, [this] {
      woken_ = false;
      client_->OnWake();
    }, Qt::QueuedConnection);
  }

  std::unique_ptr<HttpExchange> StartHttp(const HttpTarget& target, HttpEvents& events) override {
    QNetworkRequest request(UrlOf(target.address));
    for (const HttpField& h : target.headers) {
      request.setRawHeader(QByteArray::fromStdString(h.name), QByteArray::fromStdString(h.value));
    }
    // A redirect is the service's answer to look at, not to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The grant's cookies are read from the answer; none is kept or sent.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    // HTTP/1.1 as the Windows host speaks it, so both are tested alike.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (customSsl_) request.setSslConfiguration(ssl_);
    QNetworkReply* reply = target.method == "GET" ? manager_.get(request)
                                                  : manager_.post(request, QByteArray::fromStdString(target.body));
    return std::make_unique<QtExchange>(reply, events);
  }

  std::unique_ptr<SocketConnection> OpenSocket(const SocketTarget& target, SocketEvents& events) override {
    return OpenWebSocketOverStream(target, events, [this](const WebAddress& address, StreamEvents& streamEvents) {
      return std::make_unique<QtStream>(address, streamEvents, customSsl_ ? &ssl_ : nullptr);
    });
  }

 private:
  TransportClient* client_ = nullptr;
  QNetworkAccessManager manager_;
  QTimer timer_;
  bool woken_ = false;
  bool customSsl_ = false;
  QSslConfiguration ssl_;
};

void EnsureApplicationObject() {
  if (QCoreApplication::instance()) return;
  // --check-channel runs without a window: a core application object is
  // all the network needs, and it lives as long as the process.
  static int argc = 1;
  static char name[] = "tolvesk";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* application = new QCoreApplication(argc, argv);
  (void)application;
}

}  // namespace

std::unique_ptr<NetworkHost> CreateQtNetworkHost(const QtNetworkHostOptions& options) {
  EnsureApplicationObject();
  // The user's proxy settings, as a browser on this desktop would use them.
  QNetworkProxyFactory::setUseSystemConfiguration(true);
  CoreHostOptions core;
  core.requestTimeoutCapMs = options.requestTimeoutMs;
  return CreateCoreNetworkHost(std::make_unique<QtTransport>(options), core);
}

std::unique_ptr<NetworkHost> CreateNetworkHost() {
  QtNetworkHostOptions options;
  options.requestTimeoutMs = 24 * 3600 * 1000;  // each request says its own
  return CreateQtNetworkHost(options);
}

bool RunNetworkEventsUntil(const std::function<bool()>& done, int timeoutMs) {
  EnsureApplicationObject();
  QTimer deadline;
  deadline.setSingleShot(true);
  deadline.start(std::max(timeoutMs, 0));
  // What `done` looks at may change on another thread (a test's server),
  // which wakes no event here.
  QTimer poll;
  poll.start(10);
  while (!done()) {
    if (!deadline.isActive()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    // Outside a running event loop Qt keeps what was left to deleteLater
    // (a dropped socket once its close is done); here it goes at once.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  return true;
}

bool QtTlsAvailable() { return QSslSocket::supportsSsl(); }

}  // namespace tolvesk
