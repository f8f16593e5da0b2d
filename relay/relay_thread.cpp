#include "relay/relay_thread.h"
#include "relay/side_connection.h"

#include <utility>

#include "state/app_state.h"
#include "state/main_window_ops.h"
#include "platform/thread_priority.h"
#include "platform/local_time.h"
#include "platform/text.h"
#include "relay/chat_message.h"
#include "pipeline/process_comment.h"
#include "speech/speech_output.h"
#include "state/speech_status.h"

namespace tolvesk {
namespace {


// Said at start when no channel is set: where the channel goes. The two
// halves are spoken one after the other and shown as one line.
constexpr char16_t kReadChannelNotice[] = u"FC2ライブのチャンネルを読むには";
constexpr char16_t kWhereChannelNotice[] = u"設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。";
constexpr char16_t kConnected[] = u"接続中。";
constexpr char16_t kSpeechOffline[] = u"棒読みちゃんが起動していません。";
constexpr char16_t kPolicySent[] = u"ソケットポリシーファイルを送信しました。";
constexpr char16_t kReceiveFailed[] = u"ソケット接続に障害が発生しています。";
constexpr char16_t kPeerClosed[] = u"接続を終了しました。";

}  // namespace

RelayThread::RelayThread(AppState& app, MainWindowOps& window, SpeechOutput& speech, std::string listenAddress,
                         std::uint16_t port)
    : app_(app), window_(window), speech_(speech), address_(std::move(listenAddress)), port_(port) {}

RelayThread::~RelayThread() { Stop(); }

void RelayThread::Start() {
  if (thread_.joinable()) return;
  thread_ = std::thread([this] {
    Run();
    ReportListening(0);  // wakes WaitListening if start-up never got that far
  });
}

std::uint16_t RelayThread::WaitListening() {
  std::unique_lock<std::mutex> lock(listenMutex_);
  listenCv_.wait(lock, [this] { return listenDone_; });
  return boundPort_;
}

void RelayThread::Stop() {
  stopping_.store(true);
  {
    // Wakes the thread out of whatever wait it is in; queued events are
    // left untaken.
    std::lock_guard<std::mutex> lock(eventsMutex_);
    if (wakeReady_) wakeWrite_.Send("s", 1);
  }
  {
    // Also ends a send the peer does not read.
    std::lock_guard<std::mutex> lock(socketsMutex_);
    listener_.ShutdownBoth();
    client_.ShutdownBoth();
  }
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    wakeReady_ = false;
    events_.clear();
    queuedComments_ = waitingForList_ = 0;
    wakeRead_.Close();
    wakeWrite_.Close();
  }
  std::lock_guard<std::mutex> lock(socketsMutex_);
  listener_.Close();
  client_.Close();
  spares_.clear();
  overlay_.CloseAll();
  side_.clear();
}

bool RelayThread::QueueChannelEvent(ChannelEvent&& event) {
  const bool comment = event.kind == ChannelEvent::Kind::kComment || event.kind == ChannelEvent::Kind::kListed;
  if (events_.size() >= kMaxQueuedChannelEvents) {
    if (event.kind == ChannelEvent::Kind::kComment) ++leftUnlisted_;
    if (event.kind == ChannelEvent::Kind::kListed && (event.listed.speak || event.listed.hasNotice)) ++leftUnspoken_;
    return false;
  }
  if (comment && queuedComments_ >= kMaxQueuedChannelComments) {
    if (event.kind == ChannelEvent::Kind::kComment) {
      ++leftUnlisted_;
      return false;
    }
    // Listed already: its observers are still told, but it is not spoken.
    if (event.listed.speak || event.listed.hasNotice) ++leftUnspoken_;
    event.listed.speak = false;
    event.listed.hasNotice = false;
  }
  if (comment) ++queuedComments_;
  if (event.kind == ChannelEvent::Kind::kComment) ++waitingForList_;
  events_.push_back(std::move(event));
  // One byte at a time is on its way: a loopback send of it never waits.
  if (wakeReady_ && !wakeSignalled_) {
    wakeSignalled_ = true;
    wakeWrite_.Send("e", 1);
  }
  return true;
}

void RelayThread::PostChannelEvent(ChannelEvent event) {
  std::lock_guard<std::mutex> lock(eventsMutex_);
  if (stopping_.load()) return;
  QueueChannelEvent(std::move(event));
}

void RelayThread::TakeChannelComment(ChannelEvent event, MainWindowOps& ui) {
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    if (stopping_.load()) return;
    // Behind a comment of the channel that still waits for the list, or
    // while the user works on the list, it waits its turn on the relay thread.
    if (waitingForList_ > 0 || app_.store.uiBusy.load()) {
      QueueChannelEvent(std::move(event));
      return;
    }
  }
  if (event.firstSinceStart) {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.store.commentTotal = 0;
  }
  IncomingComment comment{std::move(event.user), std::move(event.text), event.time, CommentSource::kChannel,
                          event.owner, event.time};
  ChannelEvent listed{ChannelEvent::Kind::kListed, {}, {}, 0, false, false,
                      ListIncomingComment(app_, tally_, ui, std::move(comment))};
  std::lock_guard<std::mutex> lock(eventsMutex_);
  if (stopping_.load()) return;
  QueueChannelEvent(std::move(listed));
}

bool RelayThread::OpenWake() {
  Socket listener = Socket::CreateTcp();
  Socket writer = Socket::CreateTcp();
  if (!listener.Valid() || !writer.Valid() || !listener.Bind("127.0.0.1", 0) || !listener.Listen(1) ||
      !writer.Connect("127.0.0.1", listener.LocalPort())) {
    return false;
  }
  // Only our own connection is taken: another program could have raced to
  // the port.
  Socket reader;
  for (int tries = 0; tries < 8 && !reader.Valid(); ++tries) {
    if (!listener.WaitReadable(2000)) return false;
    Socket accepted = listener.Accept();
    if (accepted.Valid() && accepted.PeerPort() == writer.LocalPort()) reader = std::move(accepted);
  }
  if (!reader.Valid()) return false;
  std::lock_guard<std::mutex> lock(eventsMutex_);
  wakeRead_ = std::move(reader);
  wakeWrite_ = std::move(writer);
  wakeReady_ = true;
  if (!events_.empty()) {  // posted before the pair was open
    wakeSignalled_ = true;
    wakeWrite_.Send("e", 1);
  }
  return true;
}

void RelayThread::RunOneChannelEvent() {
  ChannelEvent event{};
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    if (events_.empty()) {
      wakeSignalled_ = false;  // the next post wakes the thread again
    } else {
      event = std::move(events_.front());
      events_.pop_front();
      taken = true;
      // The thread knows of the rest; once none is left, a post wakes it.
      if (events_.empty()) wakeSignalled_ = false;
    }
    eventsLeft_ = !events_.empty();
  }
  if (!taken) return;
  if (!stopping_.load()) RunChannelEvent(event);
  if (event.kind == ChannelEvent::Kind::kComment || event.kind == ChannelEvent::Kind::kListed) {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    --queuedComments_;
    if (event.kind == ChannelEvent::Kind::kComment) --waitingForList_;
  }
  if (!eventsLeft_ && !stopping_.load()) SayLeftOut();
}

void RelayThread::SayLeftOut() {
  std::size_t unlisted = 0, unspoken = 0;
  {
    std::lock_guard<std::mutex> lock(eventsMutex_);
    if (!events_.empty()) return;
    std::swap(unlisted, leftUnlisted_);
    std::swap(unspoken, leftUnspoken_);
  }
  if (unlisted == 0 && unspoken == 0) return;
  std::u16string text = u"コメントが多すぎるため、";
  auto count = [](std::size_t n) {
    std::u16string digits;
    for (char c : std::to_string(n)) digits.push_back(static_cast<char16_t>(c));
    return digits;
  };
  if (unlisted > 0) text += count(unlisted) + (unspoken > 0 ? u"件を表示せず、" : u"件を表示しませんでした。");
  if (unspoken > 0) text += count(unspoken) + u"件を読み上げませんでした。";
  SetStatus(text);
}

void RelayThread::RunChannelEvent(ChannelEvent& event) {
  switch (event.kind) {
    case ChannelEvent::Kind::kStatus:
      SetStatus(event.text);
      return;
    case ChannelEvent::Kind::kNotice:
      SpeakNotice(event.text);
      return;
    case ChannelEvent::Kind::kComment: {
      if (event.firstSinceStart) {
        std::lock_guard<std::mutex> lock(app_.access);
        app_.store.commentTotal = 0;
      }
      PipelineContext ctx{app_, tally_, window_, speech_, &listedRelay_};
      ProcessComment(ctx, IncomingComment{std::move(event.user), std::move(event.text), event.time,
                                          CommentSource::kChannel, event.owner, event.time});
      return;
    }
    case ChannelEvent::Kind::kListed: {
      PipelineContext ctx{app_, tally_, window_, speech_, &listedRelay_};
      FinishListedComment(ctx, event.listed);
      return;
    }
  }
}

void RelayThread::SideSockets(std::vector<SideSocket>& out) const {
  out.clear();
  overlay_.Watched(out);
  if (client_.Valid() && !clientOut_.empty()) out.push_back({&client_, true});
  SideConnectionSockets(out);
}

bool RelayThread::ServeSide() {
  overlay_.Service();
  AcceptBeside();
  ServeSideConnections();
  if (client_.Valid() && !clientLost_ && !clientOut_.Flush(client_)) clientLost_ = true;
  return !clientLost_;
}

bool RelayThread::SendToClient(std::string_view bytes) {
  if (!clientLost_ && !clientOut_.Send(client_, bytes)) clientLost_ = true;
  return !clientLost_;
}

RelayThread::TurnWait RelayThread::NextTurnWait(std::chrono::steady_clock::time_point deadline,
                                                int milliseconds) const {
  TurnWait turn;
  if (milliseconds >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    turn.callers = left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }
  if (eventsLeft_) turn.callers = 0;
  turn.wait = turn.callers;
  const int sideLimit = SideWaitLimit();
  if (sideLimit >= 0 && (turn.wait < 0 || sideLimit < turn.wait)) {
    turn.wait = sideLimit;
    turn.capped = true;
  }
  return turn;
}

int RelayThread::WaitFor(const Socket* const* sockets, std::size_t count, int milliseconds, bool untilSent) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::vector<const Socket*> watched{&wakeRead_};
  watched.insert(watched.end(), sockets, sockets + count);
  std::vector<SideSocket> side;
  for (;;) {
    if (stopping_.load()) return kStopped;
    if (untilSent && (clientLost_ || clientOut_.empty())) return -1;
    // One event, then the sockets: a burst of the channel's never keeps
    // the listener waiting for more than one event's time.
    if (eventsLeft_) RunOneChannelEvent();
    if (stopping_.load()) return kStopped;
    // The overlay's pages and the connections beside the chat share every
    // wait; a side connection's next look may come first.
    SideSockets(side);
    const TurnWait turn = NextTurnWait(deadline, milliseconds);
    const int ready = WaitAnyReadableBeside(watched.data(), watched.size(), side.data(), side.size(), turn.wait);
    if (ready == kSideReady || (turn.capped && ready == -1)) {
      ServeSide();
      if (milliseconds >= 0 && turn.callers == 0 && !eventsLeft_) return -1;
      continue;
    }
    if (ready == 0) {
      char sink[64];
      wakeRead_.Receive(sink, sizeof sink);  // readable: does not wait
      eventsLeft_ = true;
      continue;
    }
    if (ready > 0) {
      if (stopping_.load()) return kStopped;
      return ready - 1;
    }
    if (eventsLeft_) continue;
    if (stopping_.load()) return kStopped;
    return -1;
  }
}

long RelayThread::ReceiveClient(char* buffer, std::size_t n, int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  std::vector<SideSocket> side;
  for (;;) {
    if (stopping_.load() || clientLost_) return -1;
    // One event, then the client's turn, as in WaitFor.
    if (eventsLeft_) RunOneChannelEvent();
    if (stopping_.load()) return -1;
    SideSockets(side);
    const TurnWait turn = NextTurnWait(deadline, milliseconds);
    const WakeableReceive got = ReceiveUnlessWoken(client_, buffer, n, wakeRead_, turn.wait, side.data(), side.size());
    if (got.woken) eventsLeft_ = true;
    const bool sideServed = got.sideReady || turn.capped;
    if (sideServed && !ServeSide()) return -1;
    if (got.received != kNothingReceived) return got.received;
    if (eventsLeft_) continue;
    // Neither bytes nor a wake-up: the time ran out (or, without a limit, a
    // stop cancelled the receive, which the loop's first test sees), unless
    // a side socket ended the wait while time is left.
    if (milliseconds >= 0 && (turn.callers == 0 || !sideServed)) return kNothingReceived;
  }
}

void RelayThread::ListedRelay::OnListed(const ListedComment& comment) {
  if (relay_.listed_ != nullptr) relay_.listed_->OnListed(comment);
  // The streamer restricted them for a reason: not on stream either.
  if (comment.restricted) return;
  relay_.overlay_.Publish(OverlayComment{comment.number, comment.user, comment.text, comment.time, comment.anonymous,
                                         comment.owner});
}

void RelayThread::ReportListening(std::uint16_t port) {
  std::lock_guard<std::mutex> lock(listenMutex_);
  if (listenDone_) return;
  listenDone_ = true;
  boundPort_ = port;
  listenCv_.notify_all();
}

void RelayThread::Fatal(const std::u16string& text) {
  // The window ends the process after the message; should it return (tests),
  // the thread simply ends.
  window_.FatalError(text);
}

void RelayThread::CloseListener() {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  listener_.Close();
}

void RelayThread::CloseClient() {
  std::lock_guard<std::mutex> lock(socketsMutex_);
  client_.Close();
}

void RelayThread::SetStatus(const std::u16string& text) {
  {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.main.statusText = text;
    // Shown in place of "接続中。" when a chat connection opens while the
    // speech server is not answering.
    app_.main.connectionStatus = text == kSpeechOffline ? kConnected : text;
  }
  window_.ShowStatus();
}

void RelayThread::SetListenerStatus(const std::u16string& text) {
  // While a channel is read the status line is the channel's: the end of a
  // connection on port 8888 says nothing of it.
  if (channelRead_.load()) return;
  SetStatus(text);
}

void RelayThread::SpeakNotice(const std::u16string& text) {
  std::u16string prefix;
  {
    std::lock_guard<std::mutex> lock(app_.access);
    prefix = app_.settings.systemCommand;
  }
  speech_.Say({SpeechCategory::kSystem, std::move(prefix), text});
  ShowSpeechOutcome(app_, window_, speech_.Online());
}

bool RelayThread::OpenListener() {
  SocketLibraryStartup(2, 0);
  Socket s = Socket::CreateTcp();
  if (!s.Valid()) {
    Fatal(u"ソケットエラー socket()");
    return false;
  }
  // The loopback address only: a listener open to the network would let
  // anyone there have text read aloud on this machine.
  if (!s.Bind(address_.c_str(), port_)) {
    s.Close();
    // What the user can do about it: almost always a second start, or
    // another program on the port.
    Fatal(u"ソケットエラー bind()\nTolvesk がすでに起動しているか、ほかのプログラムがポート " +
          AsciiToUtf16(std::to_string(port_)) + u" を使っています。");
    return false;
  }
  if (!s.Listen(1)) {
    s.Close();
    Fatal(u"ソケットエラー listen()");
    return false;
  }
  const std::uint16_t bound = s.LocalPort();
  {
    std::lock_guard<std::mutex> lock(socketsMutex_);
    if (stopping_.load()) return false;
    listener_ = std::move(s);
  }
  ReportListening(bound);
  return true;
}

void RelayThread::Run() {
  LowerCurrentThreadPriority();
  if (!OpenListener()) return;
  MakeDoorPages();
  if (!OpenWake()) {
    CloseListener();
    Fatal(u"ソケットエラー socket()");
    return;
  }
  if (stopping_.load()) return;

  if (pageGuidance_) {
    SpeakNotice(kReadChannelNotice);
    SpeakNotice(kWhereChannelNotice);
    SetStatus(std::u16string(kReadChannelNotice) + kWhereChannelNotice);
  }
  if (!startAdvice_.empty()) {
    {
      std::lock_guard<std::mutex> lock(app_.access);
      app_.main.statusText = startAdvice_;
    }
    window_.ShowStatus();
  }
  int selectedRow;
  {
    std::lock_guard<std::mutex> lock(app_.access);
    selectedRow = app_.store.selectedRow;
  }
  window_.SetSelection(selectedRow);
  window_.Refresh();
  policySent_ = false;

  for (;;) {
    Socket client = AcceptNext();
    if (!client.Valid()) {
      CloseListener();
      if (!stopping_.load()) Fatal(u"ソケットエラー accept()");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(socketsMutex_);
      if (stopping_.load()) return;
      client_ = std::move(client);
    }
    clientOut_.Clear();
    clientLost_ = false;
    ServeClient();
    EndChatServing();
    if (stopping_.load()) return;
  }
}

void RelayThread::AnnounceChatConnection(bool speakNotice) {
  announced_ = true;
  chatServing_ = true;
  SetListenerStatus(speech_.Online() ? kConnected : kSpeechOffline);
  window_.Refresh();
  // The spoken notice says "connected" whatever the status line says; the
  // chat connection that follows a policy connection stays silent.
  if (speakNotice) SpeakNotice(kConnected);
  policySent_ = false;
  // A new chat connection starts a new list, unless a channel is read: its
  // comments join the channel's list and numbering.
  if (!channelRead_.load()) {
    std::lock_guard<std::mutex> lock(app_.access);
    app_.store.commentTotal = 0;
  }
}

void RelayThread::ServeClient() {
  switch (TellPeerApart()) {
    case Opening::kWeb:
      ServeWeb();
      return;
    case Opening::kPassedBy:
      return;
    case Opening::kStopping:
      CloseClient();
      return;
    case Opening::kChat:
      break;
  }
  if (!announced_) AnnounceChatConnection(!policySent_);
  framing_.Reset();

  char buffer[kReceiveBytes];
  for (;;) {
    const long n = ReceiveChat(buffer, sizeof buffer);
    if (n <= 0) {
      if (stopping_.load()) {
        CloseClient();
        return;
      }
      // A last message that never got its zero byte still holds a comment.
      messages_.clear();
      framing_.Finish(messages_);
      for (const ChatMessage& message : messages_) HandleMessage(message);
      EndConnection(n == 0 ? kPeerClosed : kReceiveFailed);
      return;
    }
    messages_.clear();
    framing_.Feed(buffer, static_cast<std::size_t>(n), messages_);
    for (const ChatMessage& message : messages_) {
      if (HandleMessage(message)) return;
    }
  }
}

bool RelayThread::HandleMessage(const ChatMessage& message) {
  IncomingComment comment;
  switch (ReadChatMessage(message, lastTime_, CurrentTime(), comment)) {
    case ChatMessageKind::kPolicyRequest:
      client_.SendNow(kPolicyResponse, kPolicyResponseBytes);  // a failed send goes unnoticed
      SetListenerStatus(kPolicySent);
      CloseClient();
      policySent_ = true;
      return true;
    case ChatMessageKind::kComment: {
      PipelineContext ctx{app_, tally_, window_, speech_, &listedRelay_};
      ProcessComment(ctx, std::move(comment));
      return false;
    }
    case ChatMessageKind::kDropped:
      return false;
  }
  return false;
}

void RelayThread::EndConnection(const std::u16string& notice) {
  SpeakNotice(notice);
  SetListenerStatus(notice);
  CloseClient();
}

}  // namespace tolvesk
