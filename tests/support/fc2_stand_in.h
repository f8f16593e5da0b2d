// A stand-in for FC2 LIVE on a free loopback port, for the channel reader's
// and the network hosts' tests: plain HTTP and WebSocket, on our own Socket
// class and std::thread, so the Linux and the Windows (Wine) test programs
// share it.
//
// It answers POST /api/memberApi.php and /api/getControlServer.php (each
// grant a fresh control token, its url pointing back at this stand-in),
// accepts the control socket's upgrade and plays one scripted session per
// connection, answering heartbeats as the service does. It records every
// byte that matters of what the client sent, so tests check forms, headers,
// heartbeats and close codes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/socket.h"
#include "platform/web_client.h"
#include "tests/support/socket_library.h"

namespace tolvesk {

// One step of a scripted control-socket session. Frames from the client
// are read (and heartbeats answered) while any step runs.
struct StandInStep {
  enum class Kind {
    kSendText,          // text: the message
    kWaitForHeartbeat,  // number: the heartbeat's id
    kWaitForText,       // matches: the client's message awaited; text: what it is, for problems()
    kPause,             // number: milliseconds
    kClose,             // number: the code, text: the reason; the session ends
    kDrop,              // the connection ends without a close frame; the session ends
    kSetLive,           // number: 1 live, 0 not live (what memberApi.php answers from now on)
    kWaitForClientClose,
    kFloodPings,  // number: milliseconds; text "read": the client's frames are read meanwhile
    kDeaf,        // number: milliseconds without reading anything of the client's
  };
  Kind kind = Kind::kPause;
  std::string text;
  long long number = 0;
  int timeoutMs = 0;
  std::function<bool(const std::string&)> matches;
};

StandInStep SendText(std::string message);
// Waits until the client's heartbeat with this id has come (it is answered
// at once whatever the script does).
StandInStep WaitForHeartbeat(long long id, int timeoutMs = 45000);
StandInStep WaitForText(std::function<bool(const std::string&)> matches, std::string what,
                        int timeoutMs = 10000);
StandInStep Pause(int milliseconds);
// A close frame with the code, then up to two seconds for the client's
// answer, then the connection ends.
StandInStep CloseWith(int code, std::string reason = {});
StandInStep DropConnection();
// A close frame with no code at all (the client must take it as 1005).
StandInStep CloseWithoutCode();
// Pings of 125 bytes as fast as the connection takes them, for `ms` or
// until the connection ends; `reading`: the client's pongs are read (and
// dropped) meanwhile, else nothing of the client's is read.
StandInStep FloodPings(int ms, bool reading);
// Reads nothing of the client's for `ms`.
StandInStep Deaf(int ms);
StandInStep SetLive(bool live);
StandInStep WaitForClientClose(int timeoutMs = 10000);

// The id of a heartbeat message ({"name":"heartbeat","arguments":{},"id":n}
// in any key order and spacing), -1 when the message is none.
long long HeartbeatId(const std::string& message);

// A form body decoded: '+' is a space, %XX a byte.
std::vector<HttpField> DecodeForm(const std::string& body);
// The value of the first field or header of that name (headers: any case).
std::string FieldValue(const std::vector<HttpField>& fields, const std::string& name);
std::string HeaderValue(const std::vector<HttpField>& headers, const std::string& name);

// What memberApi.php says of a channel, as the service writes it.
struct MemberApiFacts {
  std::string channelId;
  bool exists = true;
  bool live = true;
  std::string version = "1790000000";  // channel_data.version while live
  std::string title = "&lt;テスト&gt; 配信 &amp; チャット";
  int loginOnly = 0, fee = 0, ticketId = 0, ticketOnly = 0, isLimited = 0;
};
std::string MemberApiBody(const MemberApiFacts& facts);

// One grant: getControlServer.php's answer. An empty url is the stand-in's
// own control url.
struct GrantAnswer {
  std::string controlToken;
  std::string orzRaw;
  std::string url;
  int status = 0;
};

struct SeenHttpRequest {
  std::string head;  // request line and headers, as received, through the empty line
  std::string method;
  std::string target;
  std::vector<HttpField> headers;
  std::string body;
};

struct SeenSocket {
  std::string head;    // the upgrade request as received
  std::string target;  // path and query
  std::vector<HttpField> headers;
  std::string token;   // the control_token of the query
  std::vector<std::string> texts;       // the client's text messages in order, heartbeats included
  std::vector<long long> heartbeats;    // their ids
  int clientCloseCode = 0;              // the code of the client's close frame; 0: none came
  std::vector<long long> sentAtMs;      // when each scripted text went out, ms since 1970 (the wall clock)
  bool ended = false;                   // the connection is over
  long long floodBytes = 0;             // ping bytes a flood put on the connection
};

class Fc2StandIn {
 public:
  explicit Fc2StandIn(std::string channelId = "12345678");
  ~Fc2StandIn();
  Fc2StandIn(const Fc2StandIn&) = delete;
  Fc2StandIn& operator=(const Fc2StandIn&) = delete;

  std::uint16_t port() const { return port_; }
  const std::string& channelId() const { return channelId_; }
  // What TOLVESK_FC2_SITE names: "http://127.0.0.1:<port>".
  std::string Site() const;
  // The control socket a grant points at, and a second one, as another
  // node's would be after move_server.
  std::string ControlUrl() const;
  std::string MovedUrl() const;

  // memberApi.php's answer: generated from the live flag (the channel,
  // live with a version, or not live), unless replaced.
  void SetLive(bool live);
  // `extraHeaders` are whole header lines ("Location: /x").
  void SetMemberApiAnswer(int httpStatus, std::string body, std::vector<std::string> extraHeaders = {});
  void SetMemberApiGenerated();
  // The answer to any other target (path and query), for requests that
  // are not the grant's (another client of the network host).
  void SetAnswer(std::string target, int httpStatus, std::string body, std::vector<std::string> extraHeaders = {});
  // Each getControlServer.php call takes the next queued grant; when none
  // is queued, a fresh one with a new token is made up. An answer set here
  // replaces both until it is cleared with an empty body.
  void QueueGrant(GrantAnswer grant);
  void SetControlServerAnswer(int httpStatus, std::string body);
  // While held, HTTP requests are read and recorded but not answered.
  void HoldHttpAnswers(bool hold);

  // The n-th control socket plays the n-th session added; later sockets
  // only answer heartbeats until the client leaves. A socket whose token
  // was never granted or was used before gets what the service sends for
  // it: control_disconnection 4500 and a close with 4500 (and a problem).
  void AddSession(std::vector<StandInStep> steps);

  std::vector<SeenHttpRequest> requests() const;
  std::vector<SeenHttpRequest> requestsTo(const std::string& path) const;
  std::vector<SeenSocket> sockets() const;
  // The grants handed out, in order.
  std::vector<GrantAnswer> grants() const;
  // What went wrong on the client's side or in a script: masked frames
  // missing, a wait that ran out, a reused token. Empty in a good run.
  std::vector<std::string> problems() const;

  // Waits until `done` holds (it is called with the lock held, on the
  // stand-in's records).
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForSockets(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  bool WaitForSocketEnded(std::size_t index, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Records for WaitUntil's predicate (only while it runs).
  const std::vector<SeenHttpRequest>& requestsLocked() const { return requests_; }
  const std::vector<SeenSocket>& socketsLocked() const { return sockets_; }

  void Stop();

 private:
  struct Answer {
    int status = 200;
    std::string body;
    std::vector<std::string> extraHeaders;
  };
  void AcceptLoop();
  void Serve(Socket client);
  Answer AnswerFor(const SeenHttpRequest& request);
  void PlaySession(Socket& client, std::string& buffered, std::size_t index);
  void Problem(std::string what);
  bool Stopping() const;

  ScopedSocketLibrary socketLibrary_;
  std::string channelId_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::thread acceptThread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool stopped_ = false;
  bool live_ = true;
  bool holdHttp_ = false;
  bool memberApiSet_ = false;
  Answer memberApiAnswer_;
  bool controlServerSet_ = false;
  Answer controlServerAnswer_;
  std::vector<std::pair<std::string, Answer>> otherAnswers_;
  std::vector<GrantAnswer> queuedGrants_;
  std::vector<GrantAnswer> grants_;
  std::vector<std::string> usedTokens_;
  int grantsMade_ = 0;
  std::size_t nextSession_ = 0;
  std::vector<std::vector<StandInStep>> sessions_;
  std::vector<SeenHttpRequest> requests_;
  std::vector<SeenSocket> sockets_;
  std::vector<std::string> problems_;
  std::vector<std::thread> connectionThreads_;
};

// A session shaped like one recorded on the live service, on three
// sockets: the join messages, user_count, ng_comment (a keyword and a
// blocked viewer), the 30 replayed history items, live comments (entities
// and tags, anonymous viewers, the owner), a tip, an item the service
// flagged NG, items the NG list catches, heartbeat answers; then 4500 (the
// reader's fresh grant and new socket), later move_server to the second
// node, then 1000 with memberApi.php answering not live from then on.
struct ScriptedComment {
  int socket = 0;               // 0, 1, 2: the connection that carries it
  std::string rawUser;          // user_name as sent
  std::string rawText;          // comment as sent
  std::string encryptedUserId;
  bool anonymous = false;
  bool owner = false;
  long long timestampMs = 0;
  // What the chat page lists: the name and text with tags stripped and
  // character references decoded (an anonymous viewer's name is the
  // reader's "匿名" tag, so empty here); nothing for history, tips, NG.
  bool listed = false;
  std::u16string shownUser;
  std::u16string shownText;
};

struct RecordedShapeOptions {
  // Heartbeats each socket waits for (answered) before it moves on; the
  // reader sends one every 30 s, so 0 keeps a test short.
  int heartbeatsPerSocket = 1;
};

// Adds the three sessions to the stand-in (live from the start) and gives
// every comment item they carry, in order.
std::vector<ScriptedComment> PlayRecordedShape(Fc2StandIn& standIn, RecordedShapeOptions options = {});

}  // namespace tolvesk
