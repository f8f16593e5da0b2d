// What the channel reader hands to the relay thread: statuses, notices and
// comments posted from another thread, taken promptly and in order whatever
// the relay is waiting on, on real loopback sockets with the fake speech
// server and the fake main window.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <cstdio>

#include "moderation/restriction_list.h"
#include "platform/socket.h"
#include "platform/text.h"
#include "relay/relay_thread.h"
#include "speech/speech_client.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/relay_fixture.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/socket_library.h"
#include "tests/support/web_peer.h"

namespace tolvesk {
namespace {

using namespace std::string_literals;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

const std::string kPolicyRequest23 = "<policy-file-request/>\0"s;

bool WaitUntil(const std::function<bool()>& done, milliseconds timeout = milliseconds(10000),
               milliseconds step = milliseconds(1)) {
  const auto end = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

ChannelEvent Status(const std::u16string& text) { return {ChannelEvent::Kind::kStatus, {}, text}; }
ChannelEvent Notice(const std::u16string& text) { return {ChannelEvent::Kind::kNotice, {}, text}; }
ChannelEvent Comment(const std::u16string& user, const std::u16string& text, std::int32_t time,
                     bool first = false) {
  return {ChannelEvent::Kind::kComment, user, text, time, first};
}

std::string ChatBytes(const std::string& comment) {
  return "{\"ng_flg\":\"0\",\"username\":\"page\",\"comment\":\"" + comment + "\"}" + '\0';
}

class ChannelEventsTest : public RelayFixture {
 public:  // the state cases below reach the fixture from their own functions
  void StartRelay() {
    StartRelayThread(0, "127.0.0.1", 0, std::filesystem::path{});
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(speechServer_.WaitForRequests(2));
    ASSERT_TRUE(WaitUntil([&] { return window_.refreshes() >= 1; }));
  }

  bool StatusSeen(const std::u16string& text) {
    for (const auto& s : window_.statuses()) {
      if (s == text) return true;
    }
    return false;
  }

  std::int32_t CommentTotal() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.commentTotal;
  }

  ScopedTimeZone utc_{"UTC0"};
};

TEST_F(ChannelEventsTest, EventsAreTakenInOrderWhateverTheRelayIsWaitingOn) {
  // Each state holds the relay in a wait of its own until the peer acts.
  struct Case {
    const char* name;
    // Brings the relay into the state; returns the peer that holds it there.
    std::function<std::unique_ptr<WebPeer>(ChannelEventsTest&)> enter;
    std::string chatAfter;  // a comment sent afterwards on the same connection: it is still served
  };
  const Case cases[] = {
      {"waiting for a connection", [](ChannelEventsTest&) { return std::unique_ptr<WebPeer>(); }, ""},
      {"a silent connection being told apart",
       [](ChannelEventsTest& t) { return std::make_unique<WebPeer>(t.port_); }, ""},
      {"first bytes that could still be a request line",
       [](ChannelEventsTest& t) {
         auto peer = std::make_unique<WebPeer>(t.port_);
         peer->Send("POS");
         return peer;
       },
       ""},
      {"the old page's chat connection, silent after its policy connection",
       [](ChannelEventsTest& t) {
         {
           WebPeer policy(t.port_);
           policy.Send(kPolicyRequest23);
           bool closed = false;
           policy.ReadToEnd(closed);
         }
         auto peer = std::make_unique<WebPeer>(t.port_);
         const std::size_t statuses = t.window_.statuses().size();
         WaitUntil([&] { return t.window_.statuses().size() > statuses; });  // announced
         return peer;
       },
       "still read after the events"},
      {"a chat connection that has sent and waits in its receive",
       [](ChannelEventsTest& t) {
         auto peer = std::make_unique<WebPeer>(t.port_);
         const std::size_t spoken = t.speechServer_.texts().size();
         peer->Send("{}\0"s);
         t.speechServer_.WaitForRequests(spoken + 1);  // its connect notice
         return peer;
       },
       "chat after the events"},
      {"a WebSocket client, idle",
       [](ChannelEventsTest& t) {
         auto peer = std::make_unique<WebPeer>(t.port_);
         peer->Upgrade();
         return peer;
       },
       ""},
  };
  StartRelay();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<WebPeer> peer = c.enter(*this);
    std::this_thread::sleep_for(milliseconds(100));  // the relay is in its wait
    const std::size_t spoken = speechServer_.texts().size();
    const std::u16string tag = AsciiToUtf16(std::to_string(++n));
    const std::int32_t time = 1300000000 + 60 * n;
    relay_->PostChannelEvent(Status(u"状態" + tag));
    relay_->PostChannelEvent(Notice(u"お知らせ" + tag));
    relay_->PostChannelEvent(Comment(u"視聴者", u"コメント" + tag, time));
    relay_->PostChannelEvent(Comment(u"匿名" + tag, u"匿名のコメント" + tag, time + 1));
    ASSERT_TRUE(speechServer_.WaitForRequests(spoken + 3));
    const auto texts = speechServer_.texts();
    EXPECT_EQ(std::vector<std::u16string>(texts.begin() + static_cast<long>(spoken), texts.end()),
              (std::vector<std::u16string>{u"声(1)お知らせ" + tag, u"声(2)コメント" + tag,
                                           u"声(3)匿名のコメント" + tag}));
    EXPECT_TRUE(StatusSeen(u"状態" + tag));
    {
      std::lock_guard<std::mutex> lock(app_->access);
      const CommentStore& store = app_->store;
      const int slot = store.ringSlot;
      EXPECT_EQ(store.ringText[slot], u"匿名のコメント" + tag);
      EXPECT_EQ(store.ringUser[slot], u"匿名" + tag);
      EXPECT_EQ(store.ringText[(slot + 499) % 500], u"コメント" + tag);
      EXPECT_EQ(store.ringUser[(slot + 499) % 500], u"視聴者");
      // Written as the chat stream writes a message's time: the local hour and minute.
      char shown[8];
      std::snprintf(shown, sizeof shown, " 7:%02d", 6 + n);
      EXPECT_EQ(store.ringTime[(slot + 499) % 500], AsciiToUtf16(shown));
    }
    if (!c.chatAfter.empty()) {
      ASSERT_TRUE(peer->Send(ChatBytes(c.chatAfter)));
      ASSERT_TRUE(speechServer_.WaitForRequests(spoken + 4));
      EXPECT_EQ(speechServer_.texts().back(), u"声(2)" + AsciiToUtf16(c.chatAfter));
    }
    // The peer leaves; a plain request answered shows that the relay has
    // done with it and waits for connections again.
    peer.reset();
    WebPeer probe(port_);
    ASSERT_TRUE(probe.Send("GET /probe HTTP/1.1\r\n\r\n"));
    bool closed = false;
    EXPECT_TRUE(probe.ReadToEnd(closed).starts_with("HTTP/1.1 404 "));
  }
}

TEST_F(ChannelEventsTest, EventsAreTakenDuringTheWaitForThePeerToReadTheLastWords) {
  StartRelay();
  WebPeer peer(port_);
  ASSERT_TRUE(peer.Send("GET /nothing HTTP/1.1\r\n\r\n"));
  bool closed = false;
  ASSERT_TRUE(peer.ReadToEnd(closed).starts_with("HTTP/1.1 404 "));
  ASSERT_TRUE(closed);
  // The relay now gives the peer a second to read its answer and close.
  const auto posted = Clock::now();
  relay_->PostChannelEvent(Status(u"最後の言葉の間に"));
  ASSERT_TRUE(WaitUntil([&] { return StatusSeen(u"最後の言葉の間に"); }));
  EXPECT_LT(Clock::now() - posted, milliseconds(600)) << "taken in the wait, not after it";
}

TEST_F(ChannelEventsTest, TheFirstCommentSinceStartStartsTheCountAgainAndEmptiesTheList) {
  StartRelay();
  relay_->PostChannelEvent(Comment(u"a", u"一つ目", 1300000000));
  relay_->PostChannelEvent(Comment(u"b", u"二つ目", 1300000001));
  ASSERT_TRUE(speechServer_.WaitForRequests(4));
  EXPECT_EQ(CommentTotal(), 2);
  EXPECT_EQ(window_.RowCount(), 2);

  relay_->PostChannelEvent(Comment(u"c", u"読み直し", 1300000002, true));
  relay_->PostChannelEvent(Comment(u"a", u"その次", 1300000003));
  ASSERT_TRUE(speechServer_.WaitForRequests(6));
  EXPECT_EQ(CommentTotal(), 2);
  EXPECT_EQ(window_.RowCount(), 2) << "emptied by the first comment, then one more";
  {
    std::lock_guard<std::mutex> lock(app_->access);
    EXPECT_EQ(app_->store.ringText[0], u"読み直し");
    EXPECT_EQ(app_->store.ringText[1], u"その次");
    EXPECT_EQ(app_->store.ringUserCount[1], 2) << "the tally goes on";
  }
  EXPECT_EQ(window_.titles().back(), u"TolveskⅡ  CommentUsers 3  2 comments ");
}

TEST_F(ChannelEventsTest, StopEndsPromptlyWithEventsStillQueued) {
  StartRelay();
  for (int i = 0; i < 3000; ++i) relay_->PostChannelEvent(Notice(u"待ち" + AsciiToUtf16(std::to_string(i))));
  relay_->Stop();
  // Stop does not work through the queue first: most notices stay unsaid.
  EXPECT_LT(speechServer_.texts().size(), 2u + 3000u) << "the rest were left untaken";
  relay_->PostChannelEvent(Notice(u"止まった後"));  // dropped, without a wait
  std::this_thread::sleep_for(milliseconds(100));
  for (const auto& t : speechServer_.texts()) EXPECT_NE(t, u"声(1)止まった後");
  relay_.reset();
}

TEST_F(ChannelEventsTest, WhileAChannelIsReadAConnectionOnPort8888JoinsItsList) {
  relay_ = nullptr;
  speech_ = std::make_unique<SpeechClient>("127.0.0.1", speechServer_.port());
  relay_ = std::make_unique<RelayThread>(*app_, window_, *speech_, "127.0.0.1", 0);
  relay_->SetChannelRead(true);
  relay_->Start();
  port_ = relay_->WaitListening();
  ASSERT_NE(port_, 0);
  relay_->PostChannelEvent(Status(u"FC2ライブ 123 に接続しました。"));
  relay_->PostChannelEvent(Comment(u"a", u"チャンネル1", 1300000000, true));
  relay_->PostChannelEvent(Comment(u"b", u"チャンネル2", 1300000001));
  ASSERT_TRUE(WaitUntil([&] { return CommentTotal() == 2; }));

  {
    WebPeer chat(port_);
    ASSERT_TRUE(chat.Send(ChatBytes("ソケット1") + ChatBytes("ソケット2")));
    ASSERT_TRUE(WaitUntil([&] { return CommentTotal() == 4; }));
  }
  // Two start-up notices, two channel comments, the connect notice, two
  // socket comments, and the end notice: spoken, but not on the status line.
  ASSERT_TRUE(speechServer_.WaitForRequests(8));
  relay_->PostChannelEvent(Comment(u"c", u"チャンネル3", 1300000002));
  ASSERT_TRUE(WaitUntil([&] { return CommentTotal() == 5; }));
  EXPECT_EQ(window_.RowCount(), 5) << "the socket's comments joined the channel's list";
  EXPECT_EQ(window_.titles().back(), u"TolveskⅡ  CommentUsers 4  5 comments ");
  EXPECT_FALSE(StatusSeen(u"接続を終了しました。"));
  EXPECT_FALSE(StatusSeen(u"接続中。"));
  EXPECT_EQ(window_.statuses().back(), u"FC2ライブ 123 に接続しました。");

  // With the channel no longer read, a connection starts its own list again.
  relay_->SetChannelRead(false);
  {
    WebPeer chat(port_);
    ASSERT_TRUE(chat.Send(ChatBytes("ソケットだけ")));
    ASSERT_TRUE(WaitUntil([&] { return CommentTotal() == 1; }));
  }
  ASSERT_TRUE(WaitUntil([&] { return StatusSeen(u"接続を終了しました。"); }));
}

struct ThreadRecordingObserver : ListedCommentObserver {
  void OnListed(const ListedComment& comment) override {
    std::lock_guard<std::mutex> lock(mutex);
    seen.push_back(comment);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<ListedComment> Seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<ListedComment> seen;
  std::vector<std::thread::id> threads;
};

TEST_F(ChannelEventsTest, ObserversAreToldOfBothSourcesOnTheRelayThread) {
  ThreadRecordingObserver observer;
  speech_ = std::make_unique<SpeechClient>("127.0.0.1", speechServer_.port());
  relay_ = std::make_unique<RelayThread>(*app_, window_, *speech_, "127.0.0.1", 0);
  relay_->SetListedObserver(&observer);
  relay_->Start();
  port_ = relay_->WaitListening();
  ASSERT_NE(port_, 0);
  ChannelEvent own = Comment(u"配信者", u"こんばんは", 1300000000, true);
  own.owner = true;
  relay_->TakeChannelComment(std::move(own), window_);  // this thread stands for the reader's
  WebPeer chat(port_);
  ASSERT_TRUE(chat.Send(ChatBytes("ソケットから")));
  ASSERT_TRUE(WaitUntil([&] { return observer.Seen().size() == 2; }));
  const auto seen = observer.Seen();
  EXPECT_EQ(seen[0].user, u"配信者");
  EXPECT_TRUE(seen[0].owner);
  EXPECT_EQ(seen[0].number, 1);
  EXPECT_EQ(seen[0].time, 1300000000);
  EXPECT_EQ(seen[1].text, u"ソケットから");
  EXPECT_FALSE(seen[1].owner);
  std::lock_guard<std::mutex> lock(observer.mutex);
  EXPECT_EQ(observer.threads[0], observer.threads[1]);
  EXPECT_NE(observer.threads[0], std::this_thread::get_id());
}

// Holds the relay thread in the list step of a comment from port 8888 until
// released: the channel's events queue up meanwhile.
struct HeldRelay {
  // Sends on `chat` when given, else on a connection of its own.
  explicit HeldRelay(ChannelEventsTest& t, WebPeer* chat = nullptr) : test(t) {
    t.window_.setAfterSteps([this] {
      std::unique_lock<std::mutex> lock(mutex);
      if (released) return;
      held = true;
      cv.notify_all();
      cv.wait(lock, [this] { return released; });
    });
    if (chat == nullptr) {
      peer = std::make_unique<WebPeer>(t.port_);
      chat = peer.get();
    }
    chat->Send(ChatBytes("留め置き"));
    std::unique_lock<std::mutex> lock(mutex);
    ok = cv.wait_for(lock, std::chrono::seconds(10), [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
  ~HeldRelay() { Release(); }

  ChannelEventsTest& test;
  std::unique_ptr<WebPeer> peer;
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false, released = false, ok = false;
};

int CountOf(const std::vector<std::u16string>& texts, const std::u16string& text) {
  return static_cast<int>(std::count(texts.begin(), texts.end(), text));
}

TEST_F(ChannelEventsTest, CommentsPastTheBoundAreLeftOutCountedAndSaidOnce) {
  StartRelay();
  HeldRelay hold(*this);
  ASSERT_TRUE(hold.ok);
  const std::size_t over = 7;
  for (std::size_t i = 0; i < kMaxQueuedChannelComments + over; ++i) {
    relay_->PostChannelEvent(Comment(u"視聴者", u"大量" + AsciiToUtf16(std::to_string(i)), 1300000000));
  }
  relay_->PostChannelEvent(Status(u"状態は残る"));
  hold.Release();
  const std::u16string said = u"コメントが多すぎるため、7件を表示しませんでした。";
  ASSERT_TRUE(WaitUntil([&] { return StatusSeen(said); }, milliseconds(60000), milliseconds(20)));
  EXPECT_TRUE(StatusSeen(u"状態は残る")) << "a status is never left out for comments";
  EXPECT_EQ(CommentTotal(), static_cast<std::int32_t>(1 + kMaxQueuedChannelComments));

  // Said once: a later comment within the bound leaves the line as it is.
  relay_->PostChannelEvent(Status(u"その後"));
  relay_->PostChannelEvent(Comment(u"視聴者", u"静かな後", 1300000001));
  ASSERT_TRUE(WaitUntil([&] { return CommentTotal() == static_cast<std::int32_t>(2 + kMaxQueuedChannelComments); }));
  std::this_thread::sleep_for(milliseconds(100));  // the relay has done with the comment
  EXPECT_EQ(window_.statuses().back(), u"その後");
}

TEST_F(ChannelEventsTest, ListedCommentsPastTheBoundAreShownButNotSpoken) {
  StartRelay();
  HeldRelay hold(*this);
  ASSERT_TRUE(hold.ok);
  // This thread stands for the user-interface thread: each comment is
  // listed at once, and only its speech waits for the relay thread.
  const std::size_t over = 3;
  for (std::size_t i = 0; i < kMaxQueuedChannelComments + over; ++i) {
    relay_->TakeChannelComment(Comment(u"視聴者", u"読み" + AsciiToUtf16(std::to_string(i)), 1300000000), window_);
  }
  EXPECT_EQ(CommentTotal(), static_cast<std::int32_t>(1 + kMaxQueuedChannelComments + over))
      << "listed at once, while the relay thread is busy";
  hold.Release();
  const std::u16string said = u"コメントが多すぎるため、3件を読み上げませんでした。";
  ASSERT_TRUE(WaitUntil([&] { return StatusSeen(said); }, milliseconds(60000), milliseconds(20)));
  // The held comment, then the first ones up to the bound; what the speech
  // server heard before the hold (the connection's notice, which may reach
  // it late) does not count.
  const auto readAloud = [&] {
    int n = 0;
    for (const std::u16string& t : speechServer_.texts()) n += t.starts_with(u"声(2)読み") ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(WaitUntil([&] { return readAloud() >= static_cast<int>(kMaxQueuedChannelComments); }));
  const auto texts = speechServer_.texts();
  EXPECT_EQ(readAloud(), static_cast<int>(kMaxQueuedChannelComments));
  EXPECT_EQ(CountOf(texts, u"声(2)留め置き"), 1);
  EXPECT_EQ(texts.back(), u"声(2)読み" + AsciiToUtf16(std::to_string(kMaxQueuedChannelComments - 1)));
}

TEST_F(ChannelEventsTest, TheListenerIsServedBetweenTheChannelsEvents) {
  StartRelay();
  WebPeer chat(port_);
  ASSERT_TRUE(chat.Send(ChatBytes("接続")));
  ASSERT_TRUE(speechServer_.WaitForRequests(4));  // its notice and comment
  HeldRelay hold(*this, &chat);
  ASSERT_TRUE(hold.ok);
  for (int i = 0; i < 300; ++i) relay_->PostChannelEvent(Notice(u"順番" + AsciiToUtf16(std::to_string(i))));
  hold.Release();
  ASSERT_TRUE(chat.Send(ChatBytes("割り込み")));
  ASSERT_TRUE(WaitUntil([&] { return CountOf(speechServer_.texts(), u"声(1)順番299") == 1; }, milliseconds(30000)));
  const auto texts = speechServer_.texts();
  const auto at = std::find(texts.begin(), texts.end(), u"声(2)割り込み");
  ASSERT_NE(at, texts.end());
  const auto last = std::find(texts.begin(), texts.end(), u"声(1)順番299");
  EXPECT_LT(at, last) << "the chat message waited for the whole backlog";
}

}  // namespace
}  // namespace tolvesk
