#include "channel/channel_reader.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

#include "channel/comment_item.h"
#include "channel/grant.h"
#include "channel/json_read.h"
#include "platform/text.h"

namespace tolvesk {
namespace {

// Timings of the reader. The page's own client only warns when a heartbeat
// goes unanswered; these are what a client that keeps reading needs.
constexpr std::int64_t kJoinTimeoutMs = 8'000;        // opening to connect_complete
// A grant request's whole answer. The hosts bound each stage of a request,
// but a server that sends its answer a byte at a time keeps every stage
// within its limit; this bounds the request as a whole.
constexpr std::int64_t kRequestTimeoutMs = 30'000;
constexpr std::int64_t kHeartbeatMs = 30'000;         // from the socket's opening
constexpr std::int64_t kSilenceMs = 90'000;           // no message for this long: dead
constexpr std::int64_t kEndedCheckMs = 30'000;        // not live or ended: memberApi again
constexpr std::int64_t kRestrictedCheckMs = 300'000;  // cannot read anonymously: rarely
constexpr std::int64_t kBackoffMs[] = {2'000, 4'000, 8'000, 16'000, 32'000, 60'000};
// A joined connection that lasts this long (one heartbeat's period) was a
// good one: the back-off starts over after it. One that ends sooner does
// not count as a success, so a service (or anything posing as it) that
// lets the reader join and then drops it at once meets a growing delay.
constexpr std::int64_t kSteadyMs = 30'000;
// How many short joined connections in a row may end in an immediate
// reconnection (4500, move_server): an expiry and a move can come back to
// back; more than that is a loop, and backs off.
constexpr int kAtOnceInARow = 2;

// The largest control message the reader reads. The service's largest are
// a few tens of kilobytes (the 30 replayed comments, an NG list of some
// hundred entries; the most entries the list keeps fit in some 350 KB).
// The reader takes each message whole on the user-interface thread, and
// the worst message of this size is read in well under a tenth of a
// second; a larger one, which only a hostile peer sends, is left unread
// rather than let it hold the window.
constexpr std::size_t kMaxControlMessageBytes = 512 * 1024;

// The most viewers a count may say: a count beyond it (or below zero) is
// no count of this service's, and is left aside.
constexpr std::int64_t kMaxViewers = 1'000'000'000;

constexpr char16_t kJoinedNotice[] = u"接続中。";
constexpr char16_t kEndedNotice[] = u"接続を終了しました。";

// Why a control connection ended, as far as the next step goes.
enum class Ending {
  kGrantExpired,    // 4500: the grant served its one connection
  kMoveServer,      // move_server
  kBroadcastEnded,  // 1000, publish_stop, 4502, 4511
  kLogin,           // 4107, 4507
  kPaid,            // 4101, 4105, 4109-4111
  kTicket,          // 4103, 4116, 4525
  kPoints,          // 4108, 4508
  kAge,             // 4509
  kIdentity,        // 4526
  kError,           // anything else, a dead connection, no join in time
};

Ending EndingOfCode(std::int64_t code) {
  switch (code) {
    case 4500: return Ending::kGrantExpired;
    case 1000: case 4502: case 4511: return Ending::kBroadcastEnded;
    // A close frame without a code, and the host's close of a socket with
    // more waiting to be written than it keeps: network errors, not the
    // broadcast's end.
    case 1005: case 1008: return Ending::kError;
    case 4107: case 4507: return Ending::kLogin;
    case 4101: case 4105: case 4109: case 4110: case 4111: return Ending::kPaid;
    case 4103: case 4116: case 4525: return Ending::kTicket;
    case 4108: case 4508: return Ending::kPoints;
    case 4509: return Ending::kAge;
    case 4526: return Ending::kIdentity;
    default: return Ending::kError;
  }
}

std::u16string Channel(const std::string& id) { return u"FC2ライブ " + AsciiToUtf16(id); }

// What the status line says of a channel that cannot be read anonymously:
// short enough to be read whole, with a twelve-digit id, in the status field
// of the window at its first size.
std::u16string RestrictedStatus(const std::string& id, const char16_t* what) {
  return Channel(id) + u" は" + what + u"が必要な配信のため読めません。5分ごとに確認します。";
}

std::string Shortened(const std::string& secret) {
  return secret.size() <= 8 ? std::string(secret.size(), '*') : secret.substr(0, 6) + "...";
}

}  // namespace

struct ChannelReader::Impl final : WebSocketHandler {
  Impl(NetworkHost& h, ChannelSink& s, std::string siteUrl)
      : host(h), sink(s), site(std::move(siteUrl)), testSite(site != kFc2Site) {}

  enum class Phase { kIdle, kMemberApi, kControlServer, kOpening, kJoined, kWaiting };

  NetworkHost& host;
  ChannelSink& sink;
  const std::string site;
  const bool testSite;

  // Bumped by Start and Stop: a sink call that started or stopped the
  // reader ends the work of the callback that made it.
  std::uint64_t generation = 0;
  std::string channelId;
  Phase phase = Phase::kIdle;
  std::unique_ptr<HttpRequest> request;
  std::unique_ptr<WebSocketLink> link;
  std::unique_ptr<WebSocketLink> retiredLink;  // closed by the peer, freed at the next timer
  std::u16string status;

  // The connection.
  bool opened = false;
  bool joined = false;
  std::int64_t heartbeatId = 0;
  std::int64_t joinDeadline = 0;
  std::int64_t requestDeadline = 0;
  std::int64_t nextHeartbeat = 0;
  std::int64_t silentUntil = 0;
  std::int64_t retryAt = 0;
  std::int64_t joinedAt = 0;

  // Across connections of one Start.
  std::size_t backoffStep = 0;
  int shortJoins = 0;          // joined connections in a row that ended before kSteadyMs
  bool announced = false;      // "接続中。" said, and no end since
  bool ended = false;          // the broadcast read last has ended; none joined since
  bool firstComment = true;    // the next comment is the first since Start
  bool retrying = false;       // the status says when the next try comes; a try now says "接続しています"
  std::string movedUrl;        // where move_server sent the next connection
  ChannelNgList ng;
  std::int64_t pcUsers = 0, mobileUsers = 0;

  void Start(const std::string& id) {
    Stop();
    const std::uint64_t g = generation;
    channelId = id;
    backoffStep = 0;
    shortJoins = 0;
    announced = false;
    ended = false;
    firstComment = true;
    retrying = false;
    movedUrl.clear();
    ng = {};
    pcUsers = mobileUsers = 0;
    status.clear();
    // Only digits from ParseChannelText reach the service; anything else
    // would be a fault of the caller, said on the status line, not sent.
    if (ParseChannelText(AsciiToUtf16(id)) != id || id.empty()) {
      SetStatus(u"FC2ライブのチャンネルが正しくありません。");
      return;
    }
    SetStatus(Channel(channelId) + u" に接続しています。");
    if (g != generation) return;
    BeginGrant();
  }

  void Stop() {
    ++generation;
    request.reset();
    DropLink();
    retiredLink.reset();
    host.CancelTimer();
    phase = Phase::kIdle;
    opened = joined = false;
  }

  // --- sink calls: each returns false when the sink started or stopped the
  // reader meanwhile, and the caller then stops at once.
  bool SetStatus(const std::u16string& text) {
    if (text == status) return true;
    status = text;
    const std::uint64_t g = generation;
    sink.OnStatus(text);
    return g == generation;
  }
  bool Notice(const char16_t* text) {
    const std::uint64_t g = generation;
    sink.OnNotice(text);
    return g == generation;
  }
  void Trace(const std::string& line) { sink.OnTrace(line); }

  // --- the grant
  void BeginGrant() {
    phase = Phase::kMemberApi;
    host.CancelTimer();
    const std::uint64_t g = generation;
    // The wait after a network error is over: the status line no longer
    // says when the next try comes, but that it is under way.
    if (std::exchange(retrying, false) && !SetStatus(Channel(channelId) + u" に接続しています。")) return;
    Trace("POST " + MemberApiUrl(site) + " streamid=" + channelId);
    requestDeadline = host.NowMs() + kRequestTimeoutMs;
    request = host.Post(MemberApiUrl(site), MemberApiForm(channelId), GrantHeaders(), [this, g](HttpReply reply) {
      if (g == generation && phase == Phase::kMemberApi) OnMemberReply(std::move(reply));
    });
    if (g == generation && request) ArmTimer();
  }

  bool ReplyUsable(const HttpReply& reply, const char* what) {
    if (!reply.reached) {
      Trace(std::string(what) + ": no answer: " + reply.error);
      return false;
    }
    if (reply.status != 200) {
      Trace(std::string(what) + ": HTTP " + std::to_string(reply.status));
      return false;
    }
    return true;
  }

  void OnMemberReply(HttpReply reply) {
    request.reset();
    if (!ReplyUsable(reply, "memberApi.php")) return Backoff();
    const MemberAnswer answer = ReadMemberAnswer(reply.body);
    switch (answer.access) {
      case ChannelAccess::kBadAnswer:
        Trace("memberApi.php: unreadable answer");
        return Backoff();
      case ChannelAccess::kNoSuchChannel:
        Trace("memberApi.php: no such channel");
        return Unreadable(Channel(channelId) + u" というチャンネルはありません。5分ごとに確認します。");
      case ChannelAccess::kLoginOnly:
        Trace("memberApi.php: login_only");
        return Unreadable(RestrictedStatus(channelId, u"ログイン"));
      case ChannelAccess::kPaid:
        Trace("memberApi.php: fee");
        return Unreadable(Channel(channelId) + u" は有料配信のため読めません。5分ごとに確認します。");
      case ChannelAccess::kTicket:
        Trace("memberApi.php: ticket");
        return Unreadable(RestrictedStatus(channelId, u"チケット"));
      case ChannelAccess::kLimited:
        Trace("memberApi.php: is_limited");
        return Unreadable(Channel(channelId) +
                          u" は視聴が制限された配信のため読めません。5分ごとに確認します。");
      case ChannelAccess::kNotLive:
        Trace("memberApi.php: not live");
        return NotLive();
      case ChannelAccess::kLive:
        break;
    }
    Trace("memberApi.php: live, version " + answer.version + ", title \"" + answer.title + "\"");
    phase = Phase::kControlServer;
    const std::uint64_t g = generation;
    Trace("POST " + ControlServerUrl(site));
    requestDeadline = host.NowMs() + kRequestTimeoutMs;
    request = host.Post(ControlServerUrl(site), ControlServerForm(channelId, answer.version), GrantHeaders(),
                        [this, g](HttpReply r) {
                          if (g == generation && phase == Phase::kControlServer) OnControlReply(std::move(r));
                        });
    if (g == generation && request) ArmTimer();
  }

  void OnControlReply(HttpReply reply) {
    request.reset();
    if (!ReplyUsable(reply, "getControlServer.php")) return Backoff();
    const ControlGrant grant = ReadControlServerAnswer(reply.body, testSite);
    if (!grant.ok) {
      Trace(grant.error);
      return Backoff();
    }
    // A move_server names the node to use next; the fresh grant gives the
    // token and cookie for it. The grant's own url may still name the node
    // that asked the reader to leave, so the moved-to one is preferred.
    std::string url = grant.url;
    if (!movedUrl.empty()) url = std::exchange(movedUrl, std::string());
    Trace("socket " + url + " token " + Shortened(grant.controlToken) + " orz_raw " + Shortened(grant.orzRaw));
    if (!SetStatus(Channel(channelId) + u" に接続しています。")) return;
    phase = Phase::kOpening;
    opened = joined = false;
    heartbeatId = 0;
    joinDeadline = host.NowMs() + kJoinTimeoutMs;
    link = host.OpenWebSocket(ControlSocketAddress(url, grant.controlToken), ControlSocketHeaders(grant.orzRaw),
                              *this);
    ArmTimer();
  }

  // --- what comes after a connection or a grant
  void Wait(std::int64_t delayMs) {
    phase = Phase::kWaiting;
    retryAt = host.NowMs() + delayMs;
    ArmTimer();
  }

  void Backoff() {
    movedUrl.clear();
    const std::size_t last = std::size(kBackoffMs) - 1;
    const std::int64_t delay = kBackoffMs[std::min(backoffStep, last)];
    if (backoffStep < last) ++backoffStep;
    const std::u16string text = Channel(channelId) + u": 通信エラーです。" +
                                AsciiToUtf16(std::to_string(delay / 1000)) + u"秒後に再試行します。";
    if (!SetStatus(text)) return;
    retrying = true;
    Wait(delay);
  }

  // The chat stopped reaching the reader for a reason of the broadcast's:
  // the end notice, once per joined broadcast.
  bool LeaveBroadcast() {
    if (!announced) return true;
    announced = false;
    ended = true;
    return Notice(kEndedNotice);
  }

  // Not live: said as the end of the broadcast until another one is joined.
  void NotLive() {
    if (!LeaveBroadcast()) return;
    const std::u16string text = ended ? Channel(channelId) + u" の配信は終了しました。30秒ごとに確認します。"
                                      : Channel(channelId) + u" は配信していません。30秒ごとに確認します。";
    if (!SetStatus(text)) return;
    Wait(kEndedCheckMs);
  }

  void Unreadable(const std::u16string& text) {
    if (!LeaveBroadcast()) return;
    if (!SetStatus(text)) return;
    Wait(kRestrictedCheckMs);
  }

  // Ends the connection with a close frame. The link is taken out first, so
  // that a host reporting the close from inside Close finds no connection to
  // end a second time.
  void DropLink() {
    opened = false;
    if (std::unique_ptr<WebSocketLink> ending = std::move(link)) ending->Close(1000);
  }

  void EndConnection(Ending ending) {
    const bool hadJoined = joined;
    DropLink();
    joined = false;
    if (hadJoined) {
      if (host.NowMs() - joinedAt >= kSteadyMs) {
        shortJoins = 0;
        backoffStep = 0;
      } else if (shortJoins < kAtOnceInARow + 1) {
        ++shortJoins;
      }
    }
    switch (ending) {
      case Ending::kGrantExpired:
      case Ending::kMoveServer:
        // Only a connection that joined reconnects at once, and not over
        // and over: a grant that never gets one in, or joins that end at
        // once, keep to the back-off, so the reader cannot run in a tight
        // loop against the service.
        if (hadJoined && shortJoins <= kAtOnceInARow) return BeginGrant();
        return Backoff();
      case Ending::kBroadcastEnded:
        // Said as an end when a broadcast was joined, else as not live.
        return NotLive();
      case Ending::kLogin: return Unreadable(RestrictedStatus(channelId, u"ログイン"));
      case Ending::kPaid:
        return Unreadable(Channel(channelId) + u" は有料配信のため読めません。5分ごとに確認します。");
      case Ending::kTicket: return Unreadable(RestrictedStatus(channelId, u"チケット"));
      case Ending::kPoints: return Unreadable(RestrictedStatus(channelId, u"ポイント"));
      case Ending::kAge: return Unreadable(RestrictedStatus(channelId, u"年齢確認"));
      case Ending::kIdentity: return Unreadable(RestrictedStatus(channelId, u"本人確認"));
      case Ending::kError: return Backoff();
    }
  }

  // --- the one timer: the earliest of what is due
  void ArmTimer() {
    std::int64_t due = -1;
    const auto take = [&due](std::int64_t at) { due = due < 0 ? at : std::min(due, at); };
    if (phase == Phase::kWaiting) take(retryAt);
    if (phase == Phase::kOpening) take(joinDeadline);
    if (phase == Phase::kMemberApi || phase == Phase::kControlServer) take(requestDeadline);
    if (opened) {
      take(nextHeartbeat);
      take(silentUntil);
    }
    if (due < 0) {
      host.CancelTimer();
      return;
    }
    const std::uint64_t g = generation;
    host.SetTimer(std::max<std::int64_t>(0, due - host.NowMs()), [this, g] {
      if (g == generation) OnTimer();
    });
  }

  void OnTimer() {
    retiredLink.reset();
    const std::int64_t now = host.NowMs();
    if (phase == Phase::kWaiting) {
      if (now >= retryAt) return BeginGrant();
    } else if ((phase == Phase::kMemberApi || phase == Phase::kControlServer) && now >= requestDeadline) {
      Trace(std::string(phase == Phase::kMemberApi ? "memberApi.php" : "getControlServer.php") +
            ": no answer within 30 s");
      request.reset();
      return Backoff();
    } else if (phase == Phase::kOpening && now >= joinDeadline) {
      Trace("no connect_complete within 8 s");
      return EndConnection(Ending::kError);
    }
    if (opened) {
      if (now >= silentUntil) {
        Trace("no message for 90 s: the connection is dead");
        return EndConnection(Ending::kError);
      }
      if (now >= nextHeartbeat) {
        ++heartbeatId;
        const std::uint64_t g = generation;
        const WebSocketLink* sentOn = link.get();
        link->SendText("{\"name\":\"heartbeat\",\"arguments\":{},\"id\":" + std::to_string(heartbeatId) + "}");
        if (g != generation || link.get() != sentOn) return;  // the send ended the connection
        // On the 30-second grid from the opening, however late the timer came.
        while (nextHeartbeat <= now) nextHeartbeat += kHeartbeatMs;
      }
    }
    ArmTimer();
  }

  // --- the control socket
  void OnOpen() override {
    if (!link || phase != Phase::kOpening) return;
    const std::int64_t now = host.NowMs();
    opened = true;
    nextHeartbeat = now + kHeartbeatMs;
    silentUntil = now + kSilenceMs;
    Trace("socket open");
    ArmTimer();
  }

  void OnClosed(int code, const std::string& reason) override {
    if (!link) return;
    Trace("socket closed: " + std::to_string(code) + (reason.empty() ? "" : " " + reason.substr(0, 200)));
    // Kept until a later event: should a host report the close from inside
    // SendText, the link must outlive that call.
    retiredLink = std::move(link);
    opened = false;
    EndConnection(EndingOfCode(code));
  }

  void OnText(const std::string& message) override {
    if (!link || !opened) return;
    silentUntil = host.NowMs() + kSilenceMs;
    if (message.size() > kMaxControlMessageBytes) {
      Trace("a message of " + std::to_string(message.size()) + " bytes: too large, not read");
      return ArmTimer();
    }
    const Json frame = ParseJson(message);
    const std::string* name = JsonString(JsonMember(&frame, "name"));
    if (name == nullptr) {
      Trace("frame without a name");
      return ArmTimer();
    }
    static const Json kNoArguments = Json::object();
    const Json* given = JsonMember(&frame, "arguments");
    const Json& arguments = given != nullptr && given->is_object() ? *given : kNoArguments;
    const std::uint64_t g = generation;
    OnMessage(*name, arguments, frame);
    if (g == generation && link) ArmTimer();
  }

  void OnMessage(const std::string& name, const Json& arguments, const Json& frame) {
    if (name == "comment") {
      // The page lists nothing before the join; what a connection sends
      // before it, a connection that never joins included, is not the
      // channel's chat.
      if (!joined) {
        Trace("comment before connect_complete: not read");
        return;
      }
      return OnComments(arguments);
    }
    if (name == "connect_complete") return OnJoined();
    if (name == "_response_") {
      const auto code = JsonInteger(JsonMember(&arguments, "status"));
      const auto id = JsonInteger(JsonMember(&frame, "id"));
      if (code != 0) Trace("heartbeat " + (id ? std::to_string(*id) : "?") + " answered with another status");
      return;
    }
    if (name == "user_count") {
      // Only the fields that changed come; the others keep their values.
      const auto take = [&arguments](const char* key, std::int64_t& count) {
        const auto value = JsonInteger(JsonMember(&arguments, key));
        if (value && *value >= 0 && *value <= kMaxViewers) count = *value;
      };
      take("pc_user_count", pcUsers);
      take("mobile_user_count", mobileUsers);
      Trace("viewers " + std::to_string(pcUsers + mobileUsers));
      return;
    }
    if (name == "ng_comment") {
      ng.Apply(arguments);
      Trace("ng_comment: " + std::to_string(ng.entries()) + " entries, " + std::to_string(ng.keywordsInUse()) +
            " keywords and " + std::to_string(ng.sendersInUse()) + " senders in use");
      return;
    }
    if (name == "control_disconnection") {
      const auto code = JsonInteger(JsonMember(&arguments, "code"));
      Trace("control_disconnection " + (code ? std::to_string(*code) : std::string("without a code")));
      return EndConnection(code ? EndingOfCode(*code) : Ending::kError);
    }
    if (name == "move_server") {
      const std::string* url = JsonString(JsonMember(&arguments, "url"));
      movedUrl = url != nullptr && IsControlSocketUrl(*url, testSite) ? *url : std::string();
      Trace("move_server" + (movedUrl.empty() ? std::string(" without a usable url") : " to " + movedUrl));
      return EndConnection(Ending::kMoveServer);
    }
    if (name == "publish_stop") {
      Trace("publish_stop");
      return EndConnection(Ending::kBroadcastEnded);
    }
    // media_disconnection concerns the video only: the chat goes on, and an
    // end of the broadcast comes as publish_stop or close code 1000.
    // initial_connect, connect_data, video_information, point_information
    // and unknown messages say nothing the reader uses.
    Trace("message " + name.substr(0, 64));
  }

  void OnJoined() {
    if (joined) return;
    joined = true;
    ended = false;
    phase = Phase::kJoined;
    joinedAt = host.NowMs();
    // A join after a good connection or after failures without one starts
    // the back-off over; one in a run of joins that each ended at once
    // does not.
    if (shortJoins == 0) backoffStep = 0;
    Trace("joined");
    if (!SetStatus(Channel(channelId) + u" に接続しました。")) return;
    if (!announced) {
      announced = true;
      Notice(kJoinedNotice);
    }
  }

  void OnComments(const Json& arguments) {
    const Json* items = JsonMember(&arguments, "comments");
    if (items == nullptr || !items->is_array()) return;
    const auto now = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::time(nullptr), 0, std::numeric_limits<std::int32_t>::max()));
    const std::uint64_t g = generation;
    for (const Json& item : *items) {
      ChannelComment comment;
      if (ReadCommentItem(item, ng, now, comment) != ItemVerdict::kKept) continue;
      comment.firstSinceStart = std::exchange(firstComment, false);
      sink.OnComment(comment);
      if (g != generation || !link) return;
    }
  }
};

ChannelReader::ChannelReader(NetworkHost& host, ChannelSink& sink, std::string site)
    : impl_(std::make_unique<Impl>(host, sink, std::move(site))) {}

ChannelReader::~ChannelReader() { impl_->Stop(); }

void ChannelReader::Start(const std::string& channelId) { impl_->Start(channelId); }

void ChannelReader::Stop() { impl_->Stop(); }

}  // namespace tolvesk
