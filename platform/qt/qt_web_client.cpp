// The network host on Qt: Qt Network for the grant requests, Qt WebSockets
// for the control socket, a QTimer for the reader's one timer. Everything
// runs on the thread that made the host, from its event loop.
#include "platform/qt/qt_web_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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
#include <QWebSocket>

#include <chrono>

namespace tolvesk {
namespace {

bool SameName(const std::string& a, const char* b) {
  return QByteArray::fromStdString(a).compare(b, Qt::CaseInsensitive) == 0;
}

// Whether a finished reply carries an HTTP answer: Qt reports HTTP error
// statuses as errors of their own ranges (2xx content, 4xx server), which
// are answers all the same; the network, proxy and protocol ranges are not.
bool IsHttpAnswer(const QNetworkReply& reply) {
  if (!reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) return false;
  const int error = reply.error();
  return error == QNetworkReply::NoError || (error >= 200 && error < 300) || error >= 400;
}

struct RequestState {
  bool finished = false;  // done was called, or the handle was dropped
  bool tooLarge = false;
  bool timedOut = false;
  QByteArray body;
  std::function<void(HttpReply)> done;
};

class QtHttpRequest : public HttpRequest {
 public:
  QtHttpRequest(std::shared_ptr<RequestState> state, QNetworkReply* reply) : state_(std::move(state)), reply_(reply) {}
  ~QtHttpRequest() override {
    const bool pending = !state_->finished;
    state_->finished = true;
    state_->done = nullptr;
    if (reply_) {
      // abort() reports finished at once; the state above keeps it from us.
      if (pending) reply_->abort();
      reply_->deleteLater();
    }
  }

 private:
  std::shared_ptr<RequestState> state_;
  QPointer<QNetworkReply> reply_;
};

struct LinkState {
  WebSocketHandler* handler = nullptr;  // null once the link is dropped
  bool reported = false;                // OnClosed was called
  bool peerClosed = false;              // the peer's close frame came
  int peerCode = 1005;
  QString peerReason;
};

class QtWebSocketLink : public WebSocketLink {
 public:
  QtWebSocketLink(QWebSocket* socket, std::shared_ptr<LinkState> state) : socket_(socket), state_(std::move(state)) {}

  ~QtWebSocketLink() override {
    state_->handler = nullptr;
    if (!socket_) return;
    QWebSocket* socket = socket_;
    if (socket->state() == QAbstractSocket::ConnectedState) {
      // The close frame goes out now, and the socket lives on (without us)
      // until it is disconnected, at most a second; Qt may disconnect
      // inside close() itself.
      QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
      socket->close(QWebSocketProtocol::CloseCodeNormal);
      socket->flush();
      QTimer::singleShot(1000, socket, [socket] {
        socket->abort();
        socket->deleteLater();
      });
    } else {
      socket->abort();
      socket->deleteLater();
    }
  }

  void SendText(const std::string& message) override {
    if (socket_ && socket_->state() == QAbstractSocket::ConnectedState) {
      socket_->sendTextMessage(QString::fromStdString(message));
    }
  }

  void Close(int code) override {
    if (!socket_ || state_->reported) return;
    socket_->close(static_cast<QWebSocketProtocol::CloseCode>(code));
    // A peer that never answers the close frame: the connection ends anyway.
    QWebSocket* socket = socket_;
    QTimer::singleShot(1000, socket, [socket] { socket->abort(); });
  }

 private:
  QPointer<QWebSocket> socket_;
  std::shared_ptr<LinkState> state_;
};

class QtNetworkHost : public NetworkHost {
 public:
  explicit QtNetworkHost(const QtNetworkHostOptions& options) : requestTimeoutMs_(options.requestTimeoutMs) {
    timer_.setSingleShot(true);
    // Never early: a coarse timer may fire 5 % before its time.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
      std::function<void()> due = std::move(due_);
      due_ = nullptr;
      if (due) due();
    });
    if (!options.extraAuthoritiesPem.empty()) {
      ssl_ = QSslConfiguration::defaultConfiguration();
      ssl_.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(options.extraAuthoritiesPem), QSsl::Pem));
      customSsl_ = true;
    }
  }

  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  void SetTimer(std::int64_t delayMs, std::function<void()> due) override {
    due_ = std::move(due);
    timer_.start(static_cast<int>(std::clamp<std::int64_t>(delayMs, 0, 24LL * 3600 * 1000)));
  }

  void CancelTimer() override {
    timer_.stop();
    due_ = nullptr;
  }

  std::unique_ptr<HttpRequest> Send(HttpRequestSpec spec, std::function<void(HttpReply)> done) override {
    auto state = std::make_shared<RequestState>();
    state->done = std::move(done);
    const std::size_t maxBytes = spec.maxReplyBytes;
    const QUrl target = QUrl::fromEncoded(QByteArray::fromStdString(spec.url), QUrl::StrictMode);
    std::string refusal;
    if (!target.isValid() || (target.scheme() != "https" && target.scheme() != "http") || target.host().isEmpty()) {
      refusal = "not an http or https address: " + spec.url;
    } else if (spec.method != "GET" && spec.method != "POST") {
      refusal = "not a GET or POST request";
    } else if (spec.method == "GET" && !spec.body.empty()) {
      refusal = "a GET request carries no body";
    }
    if (!refusal.empty()) {
      // Reported from the event loop like every other outcome.
      QTimer::singleShot(0, &manager_, [state, refusal] { Finish(*state, Failure(refusal)); });
      return std::make_unique<QtHttpRequest>(state, nullptr);
    }
    QNetworkRequest request(target);
    bool typeGiven = spec.method == "GET";
    for (const HttpField& h : spec.headers) {
      typeGiven = typeGiven || SameName(h.name, "Content-Type");
      request.setRawHeader(QByteArray::fromStdString(h.name), QByteArray::fromStdString(h.value));
    }
    if (!typeGiven) request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray::fromStdString(spec.contentType));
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

    QNetworkReply* reply =
        spec.method == "GET" ? manager_.get(request) : manager_.post(request, QByteArray::fromStdString(spec.body));
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [state, reply, maxBytes] {
      bool known = false;
      const qlonglong length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
      if (!state->finished && known && length > static_cast<qlonglong>(maxBytes)) {
        state->tooLarge = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [state, reply, maxBytes] {
      if (state->finished) return;
      state->body += reply->readAll();
      if (static_cast<std::size_t>(state->body.size()) > maxBytes) {
        state->tooLarge = true;
        reply->abort();
      }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [state, reply, maxBytes] {
      if (state->finished) return;
      HttpReply answer;
      if (state->tooLarge) {
        answer = Failure("the reply's body is longer than " + std::to_string(maxBytes) + " bytes");
      } else if (state->timedOut) {
        answer = Failure("no answer in time");
      } else if (IsHttpAnswer(*reply)) {
        state->body += reply->readAll();
        answer.reached = true;
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = state->body.toStdString();
        for (const auto& [name, value] : reply->rawHeaderPairs()) {
          // Qt joins repeated Set-Cookie lines with newlines; they are given back one by one.
          const QList<QByteArray> values =
              name.compare("Set-Cookie", Qt::CaseInsensitive) == 0 ? value.split('\n') : QList<QByteArray>{value};
          for (const QByteArray& v : values) answer.headers.push_back({name.toStdString(), v.toStdString()});
        }
      } else {
        answer = Failure(reply->errorString().toStdString());
      }
      reply->deleteLater();
      Finish(*state, std::move(answer));
    });
    QTimer::singleShot(std::min(spec.timeoutMs, requestTimeoutMs_), reply, [state, reply] {
      if (state->finished) return;
      state->timedOut = true;
      reply->abort();
    });
    return std::make_unique<QtHttpRequest>(state, reply);
  }

  std::unique_ptr<WebSocketLink> OpenWebSocket(const std::string& url, const std::vector<HttpField>& headers,
                                               WebSocketHandler& handler) override {
    auto state = std::make_shared<LinkState>();
    state->handler = &handler;
    QString origin;
    QNetworkRequest request(QUrl::fromEncoded(QByteArray::fromStdString(url), QUrl::StrictMode));
    for (const HttpField& h : headers) {
      // The socket writes Origin itself; given twice the handshake would carry two.
      if (SameName(h.name, "Origin")) {
        origin = QString::fromStdString(h.value);
      } else {
        request.setRawHeader(QByteArray::fromStdString(h.name), QByteArray::fromStdString(h.value));
      }
    }
    auto* socket = new QWebSocket(origin, QWebSocketProtocol::VersionLatest, nullptr);
    socket->setMaxAllowedIncomingMessageSize(kMaxWebSocketMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxWebSocketMessageBytes);
    if (customSsl_) socket->setSslConfiguration(ssl_);

    const auto report = [state, socket] {
      if (state->reported || !state->handler) return;
      state->reported = true;
      // A connection that ended without the peer's close frame is 1006,
      // whatever Qt keeps as its close code.
      const int code = state->peerClosed ? state->peerCode : 1006;
      const std::string reason = state->peerClosed ? state->peerReason.toStdString() : socket->errorString().toStdString();
      state->handler->OnClosed(code, reason);
    };
    QObject::connect(socket, &QWebSocket::connected, socket, [state] {
      if (state->handler && !state->reported) state->handler->OnOpen();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [state](const QString& message) {
      if (state->handler && !state->reported) state->handler->OnText(message.toStdString());
    });
    // Queued: Qt ends the connection from inside close() when the peer's
    // close frame has come already, and nothing may be called back from
    // inside a call of the reader's (Close from its OnText, for one).
    QObject::connect(socket, &QWebSocket::disconnected, socket, report, Qt::QueuedConnection);
    // A handshake that fails never connects, so no disconnected follows.
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket, [socket, report](QAbstractSocket::SocketError) {
      if (socket->state() == QAbstractSocket::UnconnectedState) QTimer::singleShot(0, socket, report);
    });
    // A close frame, the peer's (Qt answers it) or the one Close sent; a
    // connection that merely drops never comes this way.
    QObject::connect(socket, &QWebSocket::aboutToClose, socket, [state, socket] {
      if (!state->peerClosed) {
        state->peerClosed = true;
        state->peerCode = socket->closeCode();
        state->peerReason = socket->closeReason();
      }
    });
    // Opened from the event loop, so that even an address Qt refuses at
    // once is reported after this call has returned.
    QTimer::singleShot(0, socket, [state, socket, request] {
      if (state->handler) socket->open(request);
    });
    return std::make_unique<QtWebSocketLink>(socket, state);
  }

 private:
  static HttpReply Failure(std::string error) {
    HttpReply reply;
    reply.error = std::move(error);
    return reply;
  }
  static void Finish(RequestState& state, HttpReply reply) {
    if (state.finished) return;
    state.finished = true;
    std::function<void(HttpReply)> done = std::move(state.done);
    state.done = nullptr;
    // The last thing: the reader may drop the handle from inside.
    if (done) done(std::move(reply));
  }

  QNetworkAccessManager manager_;
  QTimer timer_;
  std::function<void()> due_;
  int requestTimeoutMs_;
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
  return std::make_unique<QtNetworkHost>(options);
}

std::unique_ptr<NetworkHost> CreateNetworkHost() { return CreateQtNetworkHost(QtNetworkHostOptions{}); }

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
