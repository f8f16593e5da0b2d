// The worker thread: the listener on port 8888, the policy responder, the
// receive loop and the field extraction, feeding ProcessComment.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "pipeline/process_comment.h"
#include "relay/chat_framing.h"
#include "relay/overlay_feed.h"
#include "relay/send_queue.h"
#include "relay/web_door.h"
#include "pipeline/user_tally.h"

namespace tolvesk {

struct AppState;
class MainWindowOps;
class SpeechOutput;

constexpr std::uint16_t kRelayPort = 8888;

// What the channel reader (on the user-interface thread) hands to the relay
// thread: its statuses and notices, which the relay thread shows and speaks
// in order, and its comments.
struct ChannelEvent {
  enum class Kind {
    kStatus,   // text: the status line's new text
    kNotice,   // text: spoken behind the system prefix
    kComment,  // user, text, time: one comment for the whole pipeline
    kListed,   // listed: a comment already listed, to be spoken and told
  } kind;
  std::u16string user;
  std::u16string text;
  std::int32_t time = 0;         // seconds since 1970
  bool firstSinceStart = false;  // the reader's first comment: a new count, as a new chat connection
  bool owner = false;            // the streamer's own comment
  ListedOutcome listed{};
};

// Comments waiting for the relay thread past this many are not spoken
// (those already listed) or not listed (those that wait for the list):
// the relay speaks a few hundred a second or more, so this is a few seconds
// of its work, and a burst from the service never holds the listener on
// port 8888 for longer. What is left out is counted and said once on the
// status line when the backlog is gone.
constexpr std::size_t kMaxQueuedChannelComments = 1000;
// No more events than this wait at all: past it even a listed comment's
// observers are not told.
constexpr std::size_t kMaxQueuedChannelEvents = 10000;

// The user's own style for the overlay page, beside tolvesk2.cfg, and the
// most of it that is served.
constexpr char kOverlayStyleFileName[] = "tolvesk-overlay.css";
constexpr std::size_t kOverlayStyleBytes = 64 * 1024;
// What may wait to be written to the chat connection (pongs, answers): a
// peer that sends pings and never reads is dropped at this.
constexpr std::size_t kClientQueueBytes = 256 * 1024;

class RelayThread {
 public:
  // The chat page runs in a browser on this machine, so the listener binds
  // the loopback address only. Tests pass port 0 for a free port.
  RelayThread(AppState& app, MainWindowOps& window, SpeechOutput& speech,
              std::string listenAddress = "127.0.0.1", std::uint16_t port = kRelayPort);
  ~RelayThread();
  RelayThread(const RelayThread&) = delete;
  RelayThread& operator=(const RelayThread&) = delete;

  // Starts the thread at below-normal priority. The thread runs the start-up
  // (a fatal socket error goes to MainWindowOps::FatalError), then accepts
  // one client at a time for ever.
  void Start();

  // Blocks until the listener is bound (its port) or start-up failed (0).
  std::uint16_t WaitListening();

  // Wakes the thread out of any socket wait and joins it. Not part of the
  // program's own shut-down (the process ends around the thread); tests use it.
  void Stop();

  UserTally& tally() { return tally_; }

  // From any thread: queues the event for the relay thread and returns at
  // once (it never waits on a socket). The thread takes the events in order,
  // in turns with the listener (one event, then the listener), whatever it
  // is waiting on. Events posted after Stop are dropped; past the limits
  // above, comments are counted and left out.
  void PostChannelEvent(ChannelEvent event);

  // On the user-interface thread, with the window itself: a comment of the
  // channel, listed at once when nothing of the channel waits before it and
  // no user-interface action has the list; only its speech then crosses to
  // the relay thread. Otherwise it is queued for the whole pipeline there.
  void TakeChannelComment(ChannelEvent event, MainWindowOps& ui);

  // Whether a channel is read (from the user-interface thread, whenever the
  // setting changes). While one is, a connection on port 8888 adds to the
  // channel's list instead of starting a new one, and leaves the status
  // line to the channel.
  void SetChannelRead(bool read) { channelRead_.store(read); }

  // The user's list of further pages that may feed the relay over WebSocket;
  // kOriginsFileName in the working directory, beside tolvesk2.cfg, unless
  // set before Start (tests use a folder of their own).
  void SetOriginsFile(std::filesystem::path path) { originsFile_ = std::move(path); }

  // The user's style for the overlay page, served as /overlay/user.css;
  // kOverlayStyleFileName in the working directory unless set before Start.
  void SetOverlayStyleFile(std::filesystem::path path) { overlayStyleFile_ = std::move(path); }

  // Whether the start-up tells the user where to put the channel (設定,
  // the field FC2ライブ), spoken and on the status line. Set before Start;
  // not when Tolvesk reads a channel already, which speaks and shows its
  // own state at once.
  void SetPageGuidance(bool given) { pageGuidance_ = given; }
  // Before Start: a text the status line shows last at start-up, after the
  // guidance (how to install a missing speech output); the connection's
  // status stays as the start left it.
  void SetStartAdvice(std::u16string text) { startAdvice_ = std::move(text); }

  // Told of every comment the list takes, on this thread. Set before Start.
  void SetListedObserver(ListedCommentObserver* observer) { listed_ = observer; }

 private:
  void Run();
  bool OpenListener();  // false after a fatal start-up error
  void ServeClient();   // one connection, until it ends
  // True when the connection is to close (policy sent).
  bool HandleMessage(const ChatMessage& message);
  void EndConnection(const std::u16string& notice);  // receive error or peer close
  void SetStatus(const std::u16string& text);        // statusText, then show status
  void SpeakNotice(const std::u16string& text);      // systemCommand + text
  void Fatal(const std::u16string& text);
  void CloseListener();
  void CloseClient();
  void ReportListening(std::uint16_t port);

  // The wake-up: a connected pair of loopback sockets. PostChannelEvent
  // and Stop write a byte; every wait of the thread watches the reading end.
  bool OpenWake();
  // The next queued event, if any; eventsLeft_ then says whether more wait.
  void RunOneChannelEvent();
  void RunChannelEvent(ChannelEvent& event);
  bool QueueChannelEvent(ChannelEvent&& event);  // under eventsMutex_
  void SayLeftOut();  // the count of what a burst left out, once
  void SetListenerStatus(const std::u16string& text);  // unless the channel has the line
  // Waits for one of the sockets (-1: without limit), taking the events that
  // come meanwhile: its index, -1 when the time ran out or the wait failed,
  // kStopped when the thread is to end.
  static constexpr int kStopped = -2;
  // With `untilSent`, it also returns (-1) once what waits to be written
  // to the client is sent, or the client is lost.
  int WaitFor(const Socket* const* sockets, std::size_t count, int milliseconds, bool untilSent = false);
  // The sockets watched beside every wait: the overlay's pages, and the
  // client while bytes wait to be written to it.
  void SideSockets(std::vector<SideSocket>& out) const;
  void SideConnectionSockets(std::vector<SideSocket>& out) const;
  // After a wait found one of them ready: the pages served, the client's
  // bytes sent on; false when the client is lost.
  bool ServeSide();
  // Sends to the client through its bounded queue; false when it is lost.
  bool SendToClient(std::string_view bytes);
  // Connections that come while a chat connection is served
  // (relay_thread_side.cpp): the overlay's addresses are answered beside
  // it; anything else waits, unread, as a set-aside connection for its turn.
  struct SideConnection;
  void AcceptBeside();
  void ServeSideConnections();
  void ServeSideConnection(SideConnection& c, bool& done);
  void SetAside(Socket socket);
  void EndChatServing();       // what has not begun is set aside for the loop
  int SideWaitLimit() const;   // ms until a side connection's next look, -1 for none
  // One turn's wait of WaitFor and ReceiveClient: what is left of the
  // caller's time (-1: without limit), nothing while events wait, and no
  // longer than the next look of a side connection (`capped` then).
  struct TurnWait {
    int callers = -1;  // the caller's share alone
    int wait = -1;     // what the turn waits
    bool capped = false;
  };
  TurnWait NextTurnWait(std::chrono::steady_clock::time_point deadline, int milliseconds) const;
  void MakeDoorPages();        // once the port is known

  // Each comment the list takes, to the overlay's pages (unless its author
  // is restricted) and to the observer set from outside.
  class ListedRelay : public ListedCommentObserver {
   public:
    explicit ListedRelay(RelayThread& relay) : relay_(relay) {}
    void OnListed(const ListedComment& comment) override;

   private:
    RelayThread& relay_;
  };
  // The client's receive (-1: without limit), taking the events that come
  // meanwhile: Receive's result, or kNothingReceived when the time ran out.
  // A stop reads as -1.
  long ReceiveClient(char* buffer, std::size_t n, int milliseconds);

  // Telling a connection's peer apart by its first bytes, and serving one
  // that opens with an HTTP request line (relay_thread_web.cpp).
  enum class Opening {
    kChat,      // the old stream (or its end): served as it always was
    kWeb,       // an HTTP request
    kPassedBy,  // set aside or closed without a byte and without a word
    kStopping,
  };
  // The next connection: a set-aside one that has begun to send (or closed),
  // else the next accepted; blocks while there is neither.
  Socket AcceptNext();
  Opening TellPeerApart();
  void AnnounceChatConnection(bool speakNotice);
  // The chat stream's receive: first the receives read while telling the
  // peer apart, each as it came, then the socket's.
  long ReceiveChat(char* buffer, std::size_t n);
  void ServeWeb();
  bool RunWebSteps(std::vector<WebStep>& steps);  // true when the connection ended
  void LetPeerReadLastWords();  // shuts down sending and waits briefly for the peer's close

  AppState& app_;
  MainWindowOps& window_;
  SpeechOutput& speech_;
  std::string address_;
  std::uint16_t port_;
  UserTally tally_;
  std::thread thread_;

  std::mutex socketsMutex_;  // guards the two handles against Stop
  Socket listener_;
  Socket client_;
  std::atomic<bool> stopping_{false};

  // The thread's own state: it lasts as long as the thread.
  bool policySent_ = false;   // the next connection gets no spoken notice
  std::int32_t lastTime_ = 0; // time of the latest message that carried one
  ChatFraming framing_;
  std::vector<ChatMessage> messages_;

  std::filesystem::path originsFile_{kOriginsFileName};
  std::filesystem::path overlayStyleFile_{kOverlayStyleFileName};
  OverlayFeed overlay_;
  SendQueue clientOut_{kClientQueueBytes};  // what waits to be written to the client
  bool clientLost_ = false;  // its queue overflowed or a send failed: served as a receive error
  bool pageGuidance_ = true;
  std::u16string startAdvice_;
  ListedCommentObserver* listed_ = nullptr;
  ListedRelay listedRelay_{*this};
  bool announced_ = false;          // this connection's status and notice are given
  std::vector<std::string> early_;  // receives read while telling the peer apart
  std::size_t earlyAt_ = 0;         // the next of them for the chat stream
  long earlyEnd_ = 1;               // 0 or -1 when the connection ended meanwhile
  // Connections set aside while they had sent nothing, for another that
  // came or began to send: a browser opens such spare connections and may hold them unused for
  // minutes, so they must not keep the one-client-at-a-time loop from the
  // others. Each is served once it sends, and never announced before.
  std::vector<Socket> spares_;
  bool servingSpare_ = false;
  static constexpr std::size_t kMaxSetAside = 4;
  std::vector<std::unique_ptr<SideConnection>> side_;
  bool chatServing_ = false;  // a chat connection is served: the listener is watched beside it
  std::unique_ptr<OriginGuard> doorGuard_;
  std::unique_ptr<DoorPages> doorPages_;

  // Guards the queue and the wake-up's writing end.
  std::mutex eventsMutex_;
  std::deque<ChannelEvent> events_;
  bool wakeReady_ = false;      // the pair is open and the thread not ended
  bool wakeSignalled_ = false;  // a byte is on its way, or the thread knows of the queued events
  std::size_t queuedComments_ = 0;     // kComment and kListed events in the queue
  std::size_t waitingForList_ = 0;     // kComment events queued or being listed
  std::size_t leftUnlisted_ = 0;       // comments past the limit, since last said
  std::size_t leftUnspoken_ = 0;
  bool eventsLeft_ = false;  // the relay thread's own: events wait after the one it ran
  std::atomic<bool> channelRead_{false};
  Socket wakeRead_, wakeWrite_;
  std::chrono::steady_clock::time_point headDeadline_{};  // an HTTP head must be complete by then

  std::mutex listenMutex_;
  std::condition_variable listenCv_;
  bool listenDone_ = false;
  std::uint16_t boundPort_ = 0;
};

}  // namespace tolvesk
