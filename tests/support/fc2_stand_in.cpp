/*
 * Plays the service's HTTP endpoints and its control sockets on one loopback port. One thread
 * accepts connections and hands each to its own thread, which answers requests in a loop until an
 * upgrade turns that connection into a scripted WebSocket session. A grant joins the two halves:
 * the token sent in an HTTP answer must come back on a socket, once, to get the next queued
 * script. Settings, scripts and records share one mutex, and tests wait on a condition variable
 * for the records. Scripts are lists of steps, and the function at the end queues a complete
 * three-socket run with its expected comments.
 */
#include "tests/support/fc2_stand_in.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>

#include "relay/websocket_key.h"
#include "tests/support/stand_in_http.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;
// The HTTP reading the stand-ins share.
using namespace stand_in;

// The limit is held against everything buffered before frames are split off, so several small
// frames arriving together count toward it as well as one large one.
constexpr std::size_t kMaxFrameBytes = 16 * 1024 * 1024;

bool SendAll(Socket& socket, std::string_view bytes) { return socket.SendAll(bytes); }

// Builds one unmasked frame, as a server must send it; `first` holds the FIN bit and the opcode,
// so 0x81 is a whole text message. The length takes its shortest form: 125 fits in the second
// byte, 300 becomes 126, 0x01, 0x2C, and anything above 65535 becomes 127 and eight bytes, high
// byte first.
std::string ServerFrameBytes(std::uint8_t first, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>(first));
  const std::uint64_t length = payload.size();
  if (length < 126) {
    frame.push_back(static_cast<char>(length));
  } else if (length <= 0xFFFF) {
    frame.push_back(static_cast<char>(126));
    frame.push_back(static_cast<char>(length >> 8));
    frame.push_back(static_cast<char>(length & 0xFF));
  } else {
    frame.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  }
  frame += payload;
  return frame;
}

// The code goes first in network byte order, so 4500 becomes 0x11 0x94. The reason must stay
// within 123 bytes, because a control frame carries at most 125 and the length is not checked
// here.
std::string ClosePayload(int code, std::string_view reason) {
  std::string payload;
  payload.push_back(static_cast<char>((code >> 8) & 0xFF));
  payload.push_back(static_cast<char>(code & 0xFF));
  payload += reason;
  return payload;
}

// Decodes form encoding, where '+' is a space and "%41" is 'A'. A '%' without two hex digits after
// it is kept as it stands, so "%zz" and a trailing "%4" come out unchanged.
std::string PercentDecode(std::string_view text) {
  std::string out;
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A JSON string as the service's PHP writes it: non-ASCII as \uXXXX
// (surrogate pairs beyond the basic plane) and '/' as "\/", so the reader
// meets the escapes the real answers carry.
std::string Json(std::string_view utf8) {
  std::string out = "\"";
  const auto unit = [&](unsigned u) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(u >> shift) & 0xF]);
  };
  // The step depends on the character: one byte for ASCII, two to four for the rest.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c == '/') {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c < 0x20) {
        unit(c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    // The lead byte tells how many bytes follow, and the shifted mask strips its marker bits. For
    // E3 81 82, extra is 2, the mask 0x0F leaves 3, and the two following bytes bring it to
    // 0x3042. The input is taken to be valid UTF-8; the bound on k merely keeps a cut sequence
    // from being read past its end.
    const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    unsigned cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(extra) + 1;
    // U+1F3AE, for example, leaves 0xF3AE after the subtraction: the top ten bits give D83C and
    // the low ten DFAE.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  out.push_back('"');
  return out;
}

// The arguments are pasted in unescaped, so they must already be a complete JSON value; the name
// is quoted here.
std::string Message(const std::string& name, const std::string& arguments) {
  return "{\"name\":" + Json(name) + ",\"arguments\":" + arguments + "}";
}

}  // namespace

// This and the builders below fill in just the fields their kind uses. `number` and `text` change
// meaning with the kind, so PlaySession must read them by kind.
StandInStep SendText(std::string message) {
  StandInStep step;
  step.kind = StandInStep::Kind::kSendText;
  step.text = std::move(message);
  return step;
}

// Looks at every heartbeat the socket has had so far, so the step passes at once if this id
// arrived during an earlier step.
StandInStep WaitForHeartbeat(long long id, int timeoutMs) {
  StandInStep step;
  step.kind = StandInStep::Kind::kWaitForHeartbeat;
  step.number = id;
  step.timeoutMs = timeoutMs;
  return step;
}

StandInStep WaitForText(std::function<bool(const std::string&)> matches, std::string what, int timeoutMs) {
  StandInStep step;
  step.kind = StandInStep::Kind::kWaitForText;
  step.matches = std::move(matches);
  step.text = std::move(what);
  step.timeoutMs = timeoutMs;
  return step;
}

// The client's frames are still read and its heartbeats answered during the pause; Deaf is the
// step for silence.
StandInStep Pause(int milliseconds) {
  StandInStep step;
  step.kind = StandInStep::Kind::kPause;
  step.number = milliseconds;
  return step;
}

// Sends a close frame and gives the client a short while to answer it before the connection is
// closed. Steps after it are not played.
StandInStep CloseWith(int code, std::string reason) {
  StandInStep step;
  step.kind = StandInStep::Kind::kClose;
  step.number = code;
  step.text = std::move(reason);
  return step;
}

// Ends the connection with no close frame, as a lost network would; the rest of the script is
// skipped.
StandInStep DropConnection() {
  StandInStep step;
  step.kind = StandInStep::Kind::kDrop;
  return step;
}

// The number -1 makes PlaySession send a close frame with an empty payload, which differs from
// sending any code.
StandInStep CloseWithoutCode() {
  StandInStep step;
  step.kind = StandInStep::Kind::kClose;
  step.number = -1;
  return step;
}

StandInStep FloodPings(int ms, bool reading) {
  StandInStep step;
  step.kind = StandInStep::Kind::kFloodPings;
  step.number = ms;
  if (reading) step.text = "read";
  return step;
}

// Nothing is read or answered for this long, so heartbeats sent meanwhile stay unanswered until a
// later step reads them.
StandInStep Deaf(int ms) {
  StandInStep step;
  step.kind = StandInStep::Kind::kDeaf;
  step.number = ms;
  return step;
}

// Takes effect when the script reaches the step, not when the script is built, so it can be timed
// against the messages around it.
StandInStep SetLive(bool live) {
  StandInStep step;
  step.kind = StandInStep::Kind::kSetLive;
  step.number = live ? 1 : 0;
  return step;
}

StandInStep WaitForClientClose(int timeoutMs) {
  StandInStep step;
  step.kind = StandInStep::Kind::kWaitForClientClose;
  step.timeoutMs = timeoutMs;
  return step;
}

// Returns the id of a heartbeat message, or -1 for any other text. The three members may come in
// any order, so {"name":"heartbeat","arguments":{},"id":7} and its reorderings give 7, while an
// extra, missing or different member gives -1.
long long HeartbeatId(const std::string& message) {
  // The heartbeat holds no string with spaces, so any spacing of it
  // collapses to one of the orders below.
  std::string bare;
  for (char c : message) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') bare.push_back(c);
  }
  if (bare.size() < 2 || bare.front() != '{' || bare.back() != '}') return -1;
  const std::string inner = bare.substr(1, bare.size() - 2);
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Runs one past the last character so that the final part is stored too, though no comma follows
  // it.
  for (std::size_t i = 0; i <= inner.size(); ++i) {
    if (i == inner.size() || inner[i] == ',') {
      parts.push_back(inner.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3) return -1;
  bool name = false, arguments = false;
  long long id = -1;
  for (const std::string& part : parts) {
    if (part == "\"name\":\"heartbeat\"") {
      name = true;
    } else if (part == "\"arguments\":{}") {
      // The size limit lets through at most 17 digits, which a long long holds, so stoll below
      // cannot overflow and throw.
      arguments = true;
    } else if (part.starts_with("\"id\":") && part.size() > 5 && part.size() < 5 + 18) {
      const std::string digits = part.substr(5);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return -1;
      id = std::stoll(digits);
    } else {
      return -1;
    }
  }
  // With exactly three parts, a repeated member means another is absent: without the name or the
  // arguments this gives -1, and without the id the starting -1 is still there.
  return name && arguments ? id : -1;
}

// Splits on '&' and '=' before decoding, so an escaped separator stays inside its value.
// "a=1&&b=x%26y&c" gives a with "1", b with "x&y" and c with an empty value. Order and duplicates
// are kept.
std::vector<HttpField> DecodeForm(const std::string& body) {
  std::vector<HttpField> fields;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        fields.push_back({PercentDecode(pair), ""});
      } else {
        fields.push_back({PercentDecode(pair.substr(0, eq)), PercentDecode(pair.substr(eq + 1))});
      }
    }
    // After the last pair, end is the body's size, so start passes it and the loop stops; an empty
    // body ends the same way after one turn.
    start = end + 1;
  }
  return fields;
}

// The first field of that name wins, and the name is compared exactly. An absent field and an
// empty one both give an empty string.
std::string FieldValue(const std::vector<HttpField>& fields, const std::string& name) {
  for (const HttpField& f : fields) {
    if (f.name == name) return f.value;
  }
  return {};
}

// Writes the answer from the facts. A channel that does not exist still gets status 1 but with
// empty strings, and it cannot be live whatever `live` says. Being live sets the publish flag, the
// version and the viewer count together, so they cannot contradict each other.
std::string MemberApiBody(const MemberApiFacts& facts) {
  const bool live = facts.exists && facts.live;
  const std::string channel =
      "{\"channelid\":" + Json(facts.exists ? facts.channelId : "") + ",\"userid\":" +
      Json(facts.exists ? facts.channelId : "") + ",\"title\":" + Json(facts.exists ? facts.title : "") +
      ",\"is_publish\":" + std::string(live ? "1" : "0") + ",\"version\":" + Json(live ? facts.version : "") +
      ",\"login_only\":" + std::to_string(facts.loginOnly) + ",\"fee\":" + std::to_string(facts.fee) +
      ",\"ticketid\":" + std::to_string(facts.ticketId) + ",\"ticket_only\":" + std::to_string(facts.ticketOnly) +
      ",\"is_limited\":" + std::to_string(facts.isLimited) + ",\"count\":" + std::string(live ? "15" : "0") + "}";
  const std::string profile = "{\"userid\":" + Json(facts.exists ? facts.channelId : "") + ",\"name\":" +
                              Json(facts.exists ? "テスト配信者" : "") + ",\"image\":" +
                              Json(facts.exists ? "https://live-storage.fc2.com/thumb/x.jpg" : "") + "}";
  const std::string user = "{\"is_login\":0,\"userid\":0,\"fc2id\":0,\"name\":\"\",\"point\":0}";
  return "{\"status\":1,\"data\":{\"channel_data\":" + channel + ",\"profile_data\":" + profile +
         ",\"user_data\":" + user + "}}";
}

// ---------------------------------------------------------------------------

Fc2StandIn::Fc2StandIn(std::string channelId) : channelId_(std::move(channelId)) {
  listener_ = Socket::CreateTcp();
  if (!listener_.Bind("127.0.0.1", 0) || !listener_.Listen(64)) return;
  // Set before the accept thread starts and not changed afterwards, which is why the URL functions
  // read it without the lock.
  port_ = listener_.LocalPort();
  acceptThread_ = std::thread([this] { AcceptLoop(); });
}

Fc2StandIn::~Fc2StandIn() { Stop(); }

std::string Fc2StandIn::Site() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string Fc2StandIn::ControlUrl() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/control/channels/" + channelId_;
}

// Serve takes an upgrade on any path, so this differs from ControlUrl just in what the socket's
// recorded target shows. The connection still has to bring a granted, unused token.
std::string Fc2StandIn::MovedUrl() const {
  return "ws://127.0.0.1:" + std::to_string(port_) + "/node2/control/channels/" + channelId_;
}

void Fc2StandIn::SetLive(bool live) {
  std::lock_guard<std::mutex> lock(mutex_);
  live_ = live;
}

// Stays in force until SetMemberApiGenerated. Meanwhile the live flag does not affect this answer,
// and AnswerFor stops reporting grants asked for while the channel is not live.
void Fc2StandIn::SetMemberApiAnswer(int httpStatus, std::string body, std::vector<std::string> extraHeaders) {
  std::lock_guard<std::mutex> lock(mutex_);
  memberApiSet_ = true;
  memberApiAnswer_ = Answer{httpStatus, std::move(body), std::move(extraHeaders)};
}

// The target is compared whole, query included, and the first answer added for a target is the one
// used. The two API paths are settled before this list is looked at.
void Fc2StandIn::SetAnswer(std::string target, int httpStatus, std::string body, std::vector<std::string> extraHeaders) {
  std::lock_guard<std::mutex> lock(mutex_);
  otherAnswers_.push_back({std::move(target), Answer{httpStatus, std::move(body), std::move(extraHeaders)}});
}

void Fc2StandIn::SetMemberApiGenerated() {
  std::lock_guard<std::mutex> lock(mutex_);
  memberApiSet_ = false;
}

// Each generated grant takes the oldest queued one. Its empty token, orz_raw and URL are filled in
// by AnswerFor, so a test sets only what it cares about.
void Fc2StandIn::QueueGrant(GrantAnswer grant) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedGrants_.push_back(std::move(grant));
}

// An empty body switches back to generated grants, whatever the status is. A set answer grants
// nothing: its token is not recorded, so a socket that brings it is turned away.
void Fc2StandIn::SetControlServerAnswer(int httpStatus, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  controlServerSet_ = !body.empty();
  controlServerAnswer_ = Answer{httpStatus, std::move(body), {}};
}

// Requests are still read and recorded while their answers are held, so a test can wait for one
// and then act. Upgrades are not held.
void Fc2StandIn::HoldHttpAnswers(bool hold) {
  std::lock_guard<std::mutex> lock(mutex_);
  holdHttp_ = hold;
}

// Scripts go in order to the sockets that bring a valid token. A socket that finds no script still
// uses up its turn, so a script must be added before its socket opens.
void Fc2StandIn::AddSession(std::vector<StandInStep> steps) {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.push_back(std::move(steps));
}

// Like the accessors below, this returns a copy made under the lock, since connection threads may
// be adding records meanwhile.
std::vector<SeenHttpRequest> Fc2StandIn::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::vector<SeenHttpRequest> Fc2StandIn::requestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<SeenHttpRequest> out;
  for (const SeenHttpRequest& r : requests_) {
    if (r.target == path) out.push_back(r);
  }
  return out;
}

std::vector<SeenSocket> Fc2StandIn::sockets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sockets_;
}

// The grants as they were sent, with the generated fields filled in.
std::vector<GrantAnswer> Fc2StandIn::grants() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return grants_;
}

std::vector<std::string> Fc2StandIn::problems() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return problems_;
}

// `done` runs with the mutex held, so it must read the members directly; calling an accessor from
// it would deadlock. It is checked again at each notify and once more at the timeout.
bool Fc2StandIn::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return cv_.wait_for(lock, timeout, done);
}

bool Fc2StandIn::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return requests_.size() >= n; }, timeout);
}

bool Fc2StandIn::WaitForSockets(std::size_t n, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return sockets_.size() >= n; }, timeout);
}

// The size is checked first because the socket may not have connected yet when the wait starts.
bool Fc2StandIn::WaitForSocketEnded(std::size_t index, std::chrono::milliseconds timeout) const {
  return WaitUntil([&] { return sockets_.size() > index && sockets_[index].ended; }, timeout);
}

// Takes the mutex, so code that already holds it must add to problems_ directly, as AnswerFor and
// the start of PlaySession do.
void Fc2StandIn::Problem(std::string what) {
  std::lock_guard<std::mutex> lock(mutex_);
  problems_.push_back(std::move(what));
  cv_.notify_all();
}

bool Fc2StandIn::Stopping() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

// The order matters: the flag is set first, then the accept thread is joined so that no connection
// thread can be added, then the connection threads are joined. The listener is closed last because
// the accept thread uses it. Later calls return at once.
void Fc2StandIn::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    holdHttp_ = false;
  }
  // Every thread looks at the flag between short waits, so none needs waking.
  if (acceptThread_.joinable()) acceptThread_.join();
  // The threads are taken out under the lock and joined without it, because they lock the same
  // mutex on their way out.
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connectionThreads_);
  }
  for (std::thread& t : threads) t.join();
  listener_.Close();
}

// Waits in short slices rather than blocking in Accept, so that it sees the stop flag without a
// connection to wake it.
void Fc2StandIn::AcceptLoop() {
  while (!Stopping()) {
    if (!listener_.WaitReadable(kPollMs)) continue;
    Socket client = listener_.Accept();
    if (!client.Valid()) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    // The lambda owns the socket and is mutable so that it can move it on to Serve. Finished
    // threads stay in the list until Stop joins them.
    connectionThreads_.emplace_back([this, c = std::move(client)]() mutable { Serve(std::move(c)); });
  }
}

// Serves one connection until it ends. `buffered` outlives each request: bytes read beyond one
// belong to the next, or to the first frames after an upgrade, so it must not be cleared in
// between.
void Fc2StandIn::Serve(Socket client) {
  std::string buffered;
  for (;;) {
    // One request's head.
    RequestHead got;
    std::string problem;
    if (!ReadRequestHead(client, buffered, [this] { return Stopping(); }, got, problem)) {
      if (!problem.empty()) Problem(problem);
      return;
    }
    SeenHttpRequest request;
    request.head = std::move(got.head);
    request.method = std::move(got.method);
    request.target = std::move(got.target);
    request.headers = std::move(got.headers);
    const std::string line = request.head.substr(0, request.head.find("\r\n"));

    if (SameText(HeaderValue(request.headers, "Upgrade"), "websocket")) {
      SeenSocket seen;
      seen.head = request.head;
      seen.target = request.target;
      seen.headers = request.headers;
      const std::size_t query = request.target.find('?');
      if (query != std::string::npos) {
        // Without the parameter the token stays empty. AnswerFor replaces empty tokens before
        // recording a grant, so an empty one is refused in PlaySession.
        seen.token = FieldValue(DecodeForm(request.target.substr(query + 1)), "control_token");
      }
      const std::string key = HeaderValue(request.headers, "Sec-WebSocket-Key");
      const std::optional<std::string> nonce = Base64Decode(key);
      // The WebSocket standard asks for GET, version 13 and a key that is the Base64 form of 16
      // bytes.
      if (request.method != "GET" || HeaderValue(request.headers, "Sec-WebSocket-Version") != "13" || !nonce ||
          nonce->size() != 16) {
        Problem("a WebSocket upgrade that is not one: " + line);
        SendAll(client, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
      }
      // This is reported, yet the handshake goes on, so the test still sees how the client behaves
      // afterwards.
      if (!HeaderValue(request.headers, "Sec-WebSocket-Protocol").empty()) {
        Problem("the control socket asked for a subprotocol");
      }
      // Recorded before the answer, so a client that has opened finds it.
      std::size_t index;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The index is kept rather than a reference, because another connection's push_back may
        // move the records.
        index = sockets_.size();
        sockets_.push_back(std::move(seen));
        cv_.notify_all();
      }
      if (SendAll(client, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Accept: " +
                              WebSocketAcceptKey(key) + "\r\n\r\n")) {
        PlaySession(client, buffered, index);
      } else {
        // PlaySession, which otherwise marks the end, does not run here; without this a test
        // waiting for the socket to end would run into its timeout.
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_[index].ended = true;
        cv_.notify_all();
      }
      return;
    }

    {
      // The original head's fields were moved into the request, so the body reader gets a fresh
      // head holding just the headers.
      RequestHead head;
      head.headers = request.headers;
      if (!ReadRequestBody(client, buffered, head, [this] { return Stopping(); }, request.body, problem)) {
        if (!problem.empty()) Problem(problem);
        return;
      }
    }
    const bool closeAfter = SameText(HeaderValue(request.headers, "Connection"), "close");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before any hold and before the answer, so a client that has its answer can count
      // on the request being listed.
      requests_.push_back(request);
      cv_.notify_all();
    }
    // Held answers: the client may give up (or be cancelled) meanwhile.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopped_) return;
        if (!holdHttp_) break;
      }
      // Reading while held shows when the client has gone; whatever else it sends stays buffered
      // as its next request. The wait also sets how soon a released hold is noticed.
      if (client.WaitReadable(kPollMs) && ReceiveSome(client, buffered, 0) == Received::kGone) return;
    }
    // Chosen after the hold, so settings changed while the client was waiting count for this
    // answer.
    const Answer answer = AnswerFor(request);
    std::string reply = "HTTP/1.1 " + std::to_string(answer.status) +
                        (answer.status == 200 ? " OK" : answer.status == 302 ? " Found" : answer.status == 404 ? " Not Found" : " Error") +
                        "\r\nContent-Type: text/javascript; charset=UTF-8\r\nContent-Length: " +
                        std::to_string(answer.body.size()) + "\r\n";
    for (const std::string& h : answer.extraHeaders) reply += h + "\r\n";
    if (closeAfter) reply += "Connection: close\r\n";
    reply += "\r\n" + answer.body;
    if (!SendAll(client, reply) || closeAfter) return;
  }
}

// Both API paths must be called with POST; another method is reported and gets 405. The whole
// choice is made under the lock, so settings cannot change halfway through it.
Fc2StandIn::Answer Fc2StandIn::AnswerFor(const SeenHttpRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool api = request.target == "/api/memberApi.php" || request.target == "/api/getControlServer.php";
  if (api && request.method != "POST") {
    problems_.push_back(request.method + " " + request.target);
    return Answer{405, "", {}};
  }
  if (request.target == "/api/memberApi.php") {
    if (memberApiSet_) return memberApiAnswer_;
    MemberApiFacts facts;
    facts.channelId = channelId_;
    facts.live = live_;
    return Answer{200, MemberApiBody(facts), {}};
  }
  if (request.target == "/api/getControlServer.php") {
    if (controlServerSet_) return controlServerAnswer_;
    // Reported, but a grant is still made. With a set member answer the live flag does not tell
    // what the client was told, so the check is skipped.
    if (!live_ && !memberApiSet_) problems_.push_back("getControlServer.php while the channel is not live");
    GrantAnswer grant;
    if (!queuedGrants_.empty()) {
      grant = queuedGrants_.front();
      queuedGrants_.erase(queuedGrants_.begin());
    }
    ++grantsMade_;
    const std::string n = std::to_string(grantsMade_);
    // The running number makes each generated token different, which the single-use check in
    // PlaySession relies on.
    if (grant.controlToken.empty()) {
      grant.controlToken = "eyJ0eXAiOiJKV1QiLCJhbGciOiJIUzI1NiJ9.eyJncmFudCI6" + n + "fQ.c3RhbmQtaW4" + n;
    }
    if (grant.orzRaw.empty()) {
      // Padded to 40 characters with letters picked by the current length: "0rz1" has 4
      // characters, so it goes on with 'e', 'f', 'g'.
      grant.orzRaw = "0rz" + n;
      while (grant.orzRaw.size() < 40) grant.orzRaw.push_back(static_cast<char>('a' + grant.orzRaw.size() % 26));
    }
    if (grant.url.empty()) grant.url = ControlUrl();
    // Stored before the reply leaves, so the token is already known when the client connects with
    // it.
    grants_.push_back(grant);
    cv_.notify_all();
    const std::string body = "{\"url\":" + Json(grant.url) + ",\"orz\":\"\",\"orz_raw\":" + Json(grant.orzRaw) +
                             ",\"control_token\":" + Json(grant.controlToken) +
                             ",\"status\":" + std::to_string(grant.status) + "}";
    return Answer{200, body, {"Set-Cookie: PHPSESSID=standin" + n + "; path=/", "Set-Cookie: l_ortkn=" + grant.orzRaw + "; path=/"}};
  }
  for (const auto& [target, answer] : otherAnswers_) {
    if (target == request.target) return answer;
  }
  return Answer{404, "Not Found", {}};
}

// Plays one script over an upgraded connection, then marks the socket as ended. The script is
// chosen under the lock: an unknown or used token gets a disconnection message and close code
// 4500, and uses up no queued script.
void Fc2StandIn::PlaySession(Socket& client, std::string& buffered, std::size_t index) {
  std::vector<StandInStep> steps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string& token = sockets_[index].token;
    const bool granted = std::any_of(grants_.begin(), grants_.end(),
                                     [&](const GrantAnswer& g) { return g.controlToken == token; });
    const bool used = std::find(usedTokens_.begin(), usedTokens_.end(), token) != usedTokens_.end();
    if (!granted || used) {
      problems_.push_back(std::string("control socket ") + std::to_string(index) +
                          (used ? " reused a token" : " came with a token never granted"));
      steps = {SendText(Message("control_disconnection", "{\"code\":4500}")), CloseWith(4500)};
    } else {
      usedTokens_.push_back(token);
      // Without a script left, the steps stay empty and the socket just answers heartbeats until
      // the client leaves.
      if (nextSession_ < sessions_.size()) steps = sessions_[nextSession_];
      ++nextSession_;
    }
  }

  // Once set, nothing more is sent and no further step is played.
  bool ended = false;
  // Set when the script closes first, so that the client's answering close frame is not answered
  // in turn.
  bool sentClose = false;
  std::string message;  // a text message being put together from fragments
  bool inText = false;

  const auto send = [&](std::uint8_t first, std::string_view payload) {
    if (!ended && !SendAll(client, ServerFrameBytes(first, payload))) ended = true;
  };
  // Reads and handles the client's frames until `done` holds, the time is
  // up or the connection is over.
  const auto pump = [&](int timeoutMs, const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Checked before `ended`, because a client's close frame both ends the connection and meets
      // a wait for that close. A condition already met also succeeds when no time is left.
      if (done && done()) return true;
      if (ended || Stopping()) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (timeoutMs >= 0 && left <= 0) return false;
      // A negative timeout means no deadline. Either way the wait is cut into short slices so that
      // Stop is noticed.
      const int wait = timeoutMs < 0 ? kPollMs : static_cast<int>(std::min<long long>(left, kPollMs));
      if (ReceiveSome(client, buffered, wait) == Received::kGone) {
        ended = true;
        return false;
      }
      if (buffered.size() > kMaxFrameBytes) {
        Problem("a client frame larger than the stand-in takes");
        ended = true;
        return false;
      }
      ServerFrame frame;  // the same layout, read from the client's side
      // Takes out whole frames and leaves a partial one buffered for the next read. Frames after a
      // close frame are not handled.
      while (!ended && TakeServerFrame(buffered, frame)) {
        if (!frame.masked) Problem("an unmasked client frame");
        const std::uint8_t opcode = frame.first & 0x0F;
        const bool fin = frame.first & 0x80;
        // A text message may come in pieces: 0x01 with "ab", then 0x80 with "c", gives "abc".
        // Control frames may come between them without disturbing `message`. Continuations of a
        // binary message find inText false and are ignored.
        if (opcode == 0x1 || (opcode == 0x0 && inText)) {
          if (opcode == 0x1) message.clear();
          message += frame.payload;
          inText = !fin;
          if (fin) {
            const long long id = HeartbeatId(message);
            {
              // Recorded before the response goes out, so a client that has its response can rely
              // on the heartbeat being listed. The lock is released before sending, which may
              // block.
              std::lock_guard<std::mutex> lock(mutex_);
              sockets_[index].texts.push_back(message);
              if (id >= 0) sockets_[index].heartbeats.push_back(id);
              cv_.notify_all();
            }
            if (id >= 0) {
              send(0x81, "{\"name\":\"_response_\",\"id\":" + std::to_string(id) + ",\"arguments\":{\"status\":0}}");
            }
          }
        } else if (opcode == 0x8) {
          int code = 1005;
          if (frame.payload.size() >= 2) {
            code = (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1]);
          }
          {
            std::lock_guard<std::mutex> lock(mutex_);
            sockets_[index].clientCloseCode = code;
            cv_.notify_all();
          }
          // Echoes the client's code without its reason; an empty payload is echoed empty.
          if (!sentClose) send(0x88, frame.payload.substr(0, 2));
          ended = true;
        } else if (opcode == 0x9) {
          send(0x8A, frame.payload);
        } else if (opcode == 0xA || opcode == 0x2 || opcode == 0x0) {
          // pongs and binary frames carry nothing the service reads
        } else {
          Problem("a client frame with opcode " + std::to_string(opcode));
        }
      }
      if (done && done()) return true;
    }
  };
  // Takes the lock itself, as the other conditions do, so pump must not hold it when calling
  // `done`.
  const auto heartbeatSeen = [&](long long id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& ids = sockets_[index].heartbeats;
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  const auto clientClosed = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    return sockets_[index].clientCloseCode != 0;
  };

  for (const StandInStep& step : steps) {
    if (ended || Stopping()) break;
    switch (step.kind) {
      case StandInStep::Kind::kSendText: {
        // Wall-clock time taken before the send, so a delay measured from it includes the sending.
        const long long at = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
        send(0x81, step.text);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          sockets_[index].sentAtMs.push_back(at);
        }
        pump(0, nullptr);
        break;
      }
      case StandInStep::Kind::kWaitForHeartbeat:
        if (!pump(step.timeoutMs, [&] { return heartbeatSeen(step.number); }) && !Stopping()) {
          Problem("control socket " + std::to_string(index) + ": no heartbeat " + std::to_string(step.number));
        }
        break;
      case StandInStep::Kind::kWaitForText: {
        // Messages already handled by earlier steps lie below this index and do not count.
        std::size_t from;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          from = sockets_[index].texts.size();
        }
        const auto seen = [&] {
          std::lock_guard<std::mutex> lock(mutex_);
          const auto& texts = sockets_[index].texts;
          for (std::size_t i = from; i < texts.size(); ++i) {
            if (step.matches(texts[i])) return true;
          }
          return false;
        };
        if (!pump(step.timeoutMs, seen) && !Stopping()) {
          Problem("control socket " + std::to_string(index) + ": no " + step.text);
        }
        break;
      }
      case StandInStep::Kind::kPause:
        pump(static_cast<int>(step.number), nullptr);
        break;
      case StandInStep::Kind::kClose:
        send(0x88, step.number < 0 ? std::string() : ClosePayload(static_cast<int>(step.number), step.text));
        sentClose = true;
        // Gives the client up to two seconds to answer so that its code is recorded. A client that
        // does not answer is not reported.
        pump(2000, clientClosed);
        ended = true;
        break;
      case StandInStep::Kind::kDrop:
        ended = true;
        break;
      case StandInStep::Kind::kFloodPings: {
        // A client that stops reading must not hold the stand-in for good.
        client.SetSendTimeoutMs(500);
        // 125 bytes is the most a ping may carry. With its 2-byte header each takes 127 bytes, so
        // a burst is 8128 bytes.
        const std::string pings = [] {
          std::string burst;
          for (int i = 0; i < 64; ++i) burst += ServerFrameBytes(0x89, std::string(125, 'p'));
          return burst;
        }();
        const auto until = Clock::now() + std::chrono::milliseconds(step.number);
        long long sent = 0;
        while (!ended && !Stopping() && Clock::now() < until) {
          if (!SendAll(client, pings)) {
            ended = true;  // a frame may be cut: nothing more can follow it
            break;
          }
          // Counts whole bursts only; a burst cut short by a failed send is left out.
          sent += static_cast<long long>(pings.size());
          if (step.text == "read") pump(0, nullptr);
        }
        client.SetSendTimeoutMs(0);
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_[index].floodBytes += sent;
        cv_.notify_all();
        break;
      }
      case StandInStep::Kind::kDeaf: {
        const auto until = Clock::now() + std::chrono::milliseconds(step.number);
        while (!Stopping() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      case StandInStep::Kind::kSetLive: {
        std::lock_guard<std::mutex> lock(mutex_);
        live_ = step.number != 0;
        break;
      }
      case StandInStep::Kind::kWaitForClientClose:
        if (!pump(step.timeoutMs, clientClosed) && !clientClosed() && !Stopping()) {
          Problem("control socket " + std::to_string(index) + ": the client did not close");
        }
        break;
    }
  }
  // The script is over: heartbeats are still answered until the client leaves.
  if (!ended) pump(-1, nullptr);
  // Closed before the record is marked, so a test that sees the socket ended knows the connection
  // is already shut.
  client.Close();
  std::lock_guard<std::mutex> lock(mutex_);
  sockets_[index].ended = true;
  cv_.notify_all();
}

// ---------------------------------------------------------------------------

namespace {

// The scripted clock starts from this fixed value instead of the real time, so repeated runs send
// the same timestamps.
constexpr long long kBaseTimestampMs = 1790539323311;

// A sender's orz_token: 40 characters, the same on each of their comments.
std::string OrzTokenOf(const std::string& userId) {
  // An FNV-1a hash of the id gives the starting state, so the token depends on the id alone.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : userId) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 40; ++i) {
    token += kHex[h & 0xF];
    // The state is mixed between digits because 64 bits hold just 16 hex digits and 40 are needed.
    // The unsigned arithmetic wraps by design.
    h = h * 0x100000001b3ull + 0x9e3779b97f4a7c15ull;
  }
  return token;
}

// Keeps two accounts of each comment: its JSON, waiting in `items` for the next frame, and the
// record in `all`, which the test compares with. `all` is shared by the builders of the three
// sockets. An item is sent only if Frame is called after it was added.
struct ItemBuilder {
  std::vector<ScriptedComment>& all;
  std::vector<std::string> items;
  int socket;
  long long clock;

  // Adds one item; `extra` holds further fields ("\"owner\":1", ...).
  ScriptedComment& Add(const std::string& user, const std::string& text, const std::string& userId, bool anonymous,
                       const std::string& extra) {
    clock += 1234;
    ScriptedComment c;
    c.socket = socket;
    c.rawUser = user;
    c.rawText = text;
    c.encryptedUserId = userId;
    c.anonymous = anonymous;
    c.timestampMs = clock;
    std::string item = "{\"user_name\":" + Json(user) + ",\"timestamp\":" + std::to_string(clock) +
                       ",\"encrypted_user_id\":" + Json(userId) +
                       ",\"orz_token\":" + Json(OrzTokenOf(userId)) + ",\"hash\":"
                       "\"9e107d9d372bb6826bd81d3542a419d6\",\"comment\":" +
                       Json(text) + ",\"color\":\"black\",\"size\":\"middle\",\"lang\":\"ja\"";
    if (anonymous) item += ",\"anonymous\":1";
    if (!extra.empty()) item += "," + extra;
    item += "}";
    items.push_back(item);
    all.push_back(c);
    // The reference is good only until the next Add, which may move the vector.
    return all.back();
  }
  // For a comment the reader is expected to list, with the name and text it should show. Those put
  // in with Add alone carry no such expectation.
  ScriptedComment& Listed(const std::string& user, const std::string& text, const std::string& userId,
                          bool anonymous, const std::string& extra, std::u16string shownUser,
                          std::u16string shownText) {
    ScriptedComment& c = Add(user, text, userId, anonymous, extra);
    c.listed = true;
    // Found by text search, so `extra` must spell the field exactly this way, without spaces.
    c.owner = extra.find("\"owner\":1") != std::string::npos;
    c.shownUser = std::move(shownUser);
    c.shownText = std::move(shownText);
    return c;
  }
  // The items added since the last frame, as one comment message.
  std::string Frame() {
    std::string frame = "{\"name\":\"comment\",\"arguments\":{\"comments\":[";
    for (std::size_t i = 0; i < items.size(); ++i) frame += (i ? "," : "") + items[i];
    frame += "]}}";
    items.clear();
    return frame;
  }
};

const char kAnonymousA[] = "k3j5h7g9f2d4s6a8q1w3e5r7t9";
const char kAnonymousB[] = "p0o9i8u7y6t5r4e3w2q1a2s3d4";
// JoinSteps puts this id and the keyword below on the block list, and the first socket then sends
// a comment for each that is not expected to be listed.
const char kBlockedViewer[] = "zz9x8c7v6b5n4m3l2k1j0h9g8f";
const char kNgKeyword[] = "禁止ワード";

// The messages sent on joining, before any comment. The first socket gets all four user counts,
// later ones just the PC count, 13 on the second, so the reader also meets a partial update.
std::vector<StandInStep> JoinSteps(int socket, long long clock, bool firstUserCount) {
  const std::string t = std::to_string(clock);
  std::vector<StandInStep> steps;
  steps.push_back(SendText(Message(
      "initial_connect", "{\"publish\":1,\"subpublish\":0,\"server_time\":" + t + ",\"publish_method\":\"web\"}")));
  steps.push_back(Pause(5));
  steps.push_back(SendText(Message("connect_complete", "{}")));
  // The start time is in seconds while the clock is in milliseconds; it is set ten minutes before
  // the join.
  steps.push_back(SendText(Message("connect_data", "{\"publish_start_time\":" + std::to_string(clock / 1000 - 600) +
                                                       ",\"total_tip\":1200,\"publish\":1,\"subpublish\":0}")));
  steps.push_back(SendText(Message(
      "user_count", firstUserCount
                        ? "{\"pc_user_count\":12,\"mobile_user_count\":3,\"pc_total_count\":40,\"mobile_total_count\":9}"
                        : "{\"pc_user_count\":" + std::to_string(12 + socket) + "}")));
  steps.push_back(SendText(Message("video_information", "{\"type\":\"hls\",\"width\":1280,\"height\":720}")));
  // The blocked user's token comes from the same function as the tokens on comments, so the two
  // match.
  steps.push_back(SendText(Message(
      "ng_comment", "{\"admin_ng\":1,\"shared_ng_level\":2,\"ng_comments\":["
                    "{\"type\":\"keyword\",\"mode\":\"add\",\"ng_keyword\":" +
                        Json(kNgKeyword) +
                        ",\"ng_encrypted_user_id\":\"\",\"ng_orz_token\":\"\",\"ng_comment_id\":\"101\"},"
                        "{\"type\":\"user\",\"mode\":\"add\",\"ng_keyword\":\"\",\"ng_encrypted_user_id\":" +
                        Json(kBlockedViewer) + ",\"ng_orz_token\":" + Json(OrzTokenOf(kBlockedViewer)) +
                        ",\"ng_comment_id\":\"102\"}]}")));
  return steps;
}

}  // namespace

// Marks the channel live, queues three sessions and returns the comments of all of them in sending
// order. Call it before the client connects. The first socket ends with code 4500, the second
// sends the client to another address, and the third ends the broadcast.
std::vector<ScriptedComment> PlayRecordedShape(Fc2StandIn& standIn, RecordedShapeOptions options) {
  standIn.SetLive(true);
  std::vector<ScriptedComment> all;
  long long clock = kBaseTimestampMs;

  for (int socket = 0; socket < 3; ++socket) {
    std::vector<StandInStep> steps = JoinSteps(socket, clock, socket == 0);
    // Starts 30 minutes back. The 30 old comments take 30 × 1234 ms, about 37 seconds, so all of
    // them stay in the past.
    ItemBuilder b{all, {}, socket, clock - 30 * 60000};
    // The 30 comments said before joining, replayed in one frame.
    for (int i = 0; i < 30; ++i) {
      // Every third comment has a named sender, which makes 10 named and 20 anonymous.
      const bool anonymous = i % 3 != 0;
      b.Add(anonymous ? "[anonymous]" : "常連" + std::to_string(i % 4), "前のコメント " + std::to_string(i + 1),
            anonymous ? kAnonymousA : "a" + std::to_string(i % 9), anonymous, "\"history\":1");
    }
    steps.push_back(SendText(b.Frame()));
    // Back to the time of joining, so the new comments are stamped later than the replayed ones.
    b.clock = clock;

    if (socket == 0) {
      // The expected text shows the order of work: tags are removed first and entities are decoded
      // once. The escaped script tag therefore stays as plain text, and "&amp;amp;" becomes
      // "&amp;" rather than "&".
      b.Listed("<b>たろう</b>", "こんにちは &lt;script&gt;alert(1)&lt;/script&gt; &amp;amp; <a href=\"x\">リンク</a>",
               "a1", false, "", u"たろう", u"こんにちは <script>alert(1)</script> &amp; リンク");
      // Covers hexadecimal, decimal and named entities. An anonymous sender is expected to show an
      // empty name.
      b.Listed("[anonymous]", "&#x3042;&#12356;う &quot;引用&quot; &#39;s", kAnonymousA, true, "", u"",
               u"あいう \"引用\" 's");
      steps.push_back(SendText(b.Frame()));
      b.Listed("配信者", "ようこそ&#x1F3AE; 5 &gt; 3", "a2", false, "\"owner\":1", u"配信者", u"ようこそ🎮 5 > 3");
      // This and the next three are left unlisted: a tip, a comment already flagged, one with the
      // blocked keyword and one from the blocked viewer. They sit between listed ones in the same
      // frame, so skipping them must not lose the neighbours.
      b.Add("ファン", "100ptのチップ", "a3", false,
            "\"system_comment\":{\"type\":\"tip\",\"tip_amount\":100,\"gift_id\":0}");
      b.Add("荒らし", "NGにされた発言", "a4", false, "\"ng_comment_keyword\":-1");
      b.Add("[anonymous]", std::string("ここに") + kNgKeyword + "がある", kAnonymousB, true, "");
      b.Add("[anonymous]", "ブロックされた人の発言", kBlockedViewer, true, "");
      b.Listed("[anonymous]", "plain &lt;3 <br>改行", kAnonymousB, true, "", u"", u"plain <3 改行");
      b.Listed("A&amp;B <i>さん</i>", "名前に &amp; と&nbsp;空白", "a5", false, "", u"A&B さん",
               u"名前に & と\u00A0空白");
      steps.push_back(SendText(b.Frame()));
      // The ids start again from 1 on each socket, so the client must restart its count after
      // reconnecting.
      for (int h = 1; h <= options.heartbeatsPerSocket; ++h) steps.push_back(WaitForHeartbeat(h));
      steps.push_back(SendText(Message("control_disconnection", "{\"code\":4500}")));
      steps.push_back(CloseWith(4500));
    } else if (socket == 1) {
      b.Listed("たろう", "再接続後のコメント", "a6", false, "", u"たろう", u"再接続後のコメント");
      b.Listed("[anonymous]", "まだ見てる", kAnonymousA, true, "", u"", u"まだ見てる");
      steps.push_back(SendText(b.Frame()));
      for (int h = 1; h <= options.heartbeatsPerSocket; ++h) steps.push_back(WaitForHeartbeat(h));
      steps.push_back(SendText(Message("move_server", "{\"url\":" + Json(standIn.MovedUrl()) + "}")));
      steps.push_back(WaitForClientClose(15000));
    } else {
      b.Listed("じろう", "移った先のコメント", "a7", false, "", u"じろう", u"移った先のコメント");
      b.Listed("配信者", "今日はここまで", "a2", false, "\"owner\":1", u"配信者", u"今日はここまで");
      steps.push_back(SendText(b.Frame()));
      for (int h = 1; h <= options.heartbeatsPerSocket; ++h) steps.push_back(WaitForHeartbeat(h));
      // Comes before the close, so a client that asks about the channel as soon as the socket ends
      // is told that it is no longer live.
      steps.push_back(SetLive(false));
      steps.push_back(CloseWith(1000));
    }
    standIn.AddSession(std::move(steps));
    // Each socket joins two minutes after the one before, in scripted time only.
    clock += 120000;
  }
  return all;
}

}  // namespace tolvesk
