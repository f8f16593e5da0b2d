// Long runs of the real main window, run modally with its RelayThread: the
// chat page streams 20,000 comments over several connections (some cut off
// in the middle of a message) while the user clicks, types, toggles
// restrictions and opens the settings, and the speech server starts, stops
// and gets busy. Afterwards the counts, the list, the speech heard and the
// saved file must all agree with what was sent. And closing the window in
// the middle of a stream ends it at once, saved, without waiting for the
// relay.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "moderation/restriction_list.h"
#include "platform/clipboard.h"
#include "platform/text.h"
#include "relay/chat_framing.h"
#include "settings/config_file.h"
#include "tests/support/chat_page_client.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/fake_main_window.h"

namespace tolvesk {
namespace {

using namespace std::chrono_literals;

// A run that does not end must fail CI, not hang it: past the bound the
// process is ended with a message naming the run.
class Watchdog {
 public:
  Watchdog(std::chrono::seconds bound, const char* what)
      : thread_([this, bound, what] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, bound, [this] { return done_; })) {
            std::fprintf(stderr, "%s did not end within %lld s: a deadlock or a hang\n", what,
                         static_cast<long long>(bound.count()));
            std::fflush(stderr);
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

class CountingClipboard : public Clipboard {
 public:
  bool Open() override { return true; }
  void Empty() override {}
  bool SetUnicodeText(const std::u16string&) override {
    ++copies;
    return true;
  }
  void Close() override {}
  int copies = 0;
};

std::vector<std::uint8_t> PolicyAnswer() {
  return std::vector<std::uint8_t>(kPolicyResponse, kPolicyResponse + kPolicyResponseBytes);
}

std::u16string Title(int users, int comments) {
  return u"TolveskⅡ  CommentUsers " + AsciiToUtf16(std::to_string(users)) + u"  " +
         AsciiToUtf16(std::to_string(comments)) + u" comments ";
}

// ---------------------------------------------------------------------------
// The long run.

// Where the speech server stands while a run of comments is processed. The
// last comment of each run may be spoken on either side of the switch.
struct SpeechRun {
  int end;  // global index one past the run's last comment
  SpeechPhase phase;
};
constexpr SpeechRun kSpeechRuns[] = {
    {5000, SpeechPhase::kUp}, {9000, SpeechPhase::kDown}, {9600, SpeechPhase::kSlow}, {20000, SpeechPhase::kUp}};
constexpr int kComments = 20000;
// Comments per chat connection, and whether the page drops it in the middle
// of a message. Every connection starts with a policy connection.
struct PageConnection {
  int comments;
  bool cutMidMessage;
};
constexpr PageConnection kConnections[] = {{2900, true}, {4100, false}, {3300, true},
                                           {3800, false}, {2700, true}, {3200, false}};
// How long the whole run may take before it counts as stuck. Under Wine
// every socket call and every cross-thread message of the run goes through
// the Wine server, which makes the same run many times slower than on
// Linux (10 to 60 times) and varies with the machine; the bound only guards
// against a hang, so it stands well clear of the slowest run seen.
#ifdef _WIN32
constexpr std::chrono::seconds kSoakDeadline(1200);
#else
constexpr std::chrono::seconds kSoakDeadline(240);
#endif
constexpr int kUsers = 2600;  // more than the tally holds
constexpr int kTallyCapacity = 2000;
constexpr int kUserStepMs = 5;  // one user action per step
// Toggled users are heard at most once instead of exactly once: bound their
// number by the comments, not by the clock, so a slow build checks as much.
constexpr int kCommentsPerTogglePair = 150;

enum class Heard { kOnce, kNever, kAtMostOnce };

struct SentComment {
  std::u16string user;
  std::u16string spoken;  // prefix and text, as the speech server must hear it
  SpeechPhase phase = SpeechPhase::kUp;
  bool runEnd = false;    // the last of its speech run
  // The page closed in its middle, after its comment and user name: the
  // relay takes it as the connection's last comment.
  bool cutOff = false;
};

std::string UserName(int g) {
  const int u = static_cast<int>((static_cast<long long>(g) * 7919) % kUsers);
  return (u % 5 == 0 ? "匿名さん" : "視聴者") + std::to_string(u);
}

// Unique: the number is never followed by a digit. Lengths vary, so that
// several messages overrun one receive and some need two.
std::string CommentText(int g) {
  std::string t = "発言" + std::to_string(g);
  switch (g % 12) {
    case 0: t += " http://live.fc2.com/" + std::to_string(g * 31) + "/ 見てね"; break;
    case 1: case 7: t += "ですね"; break;
    case 2:
      for (int i = 0; i <= g % 23; ++i) t += "、長い感想をここに書きます";
      break;
    case 3: case 9: t += "！"; break;
    case 4: case 10: t += " ＦＣ２ライブ"; break;
    default: break;
  }
  return t;
}

class SoakTest : public MainDialogFixture {
 protected:
  // --- the chat page, on its own thread --------------------------------
  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    pageFailures_.push_back(what);
    abort_ = true;
  }

  std::int32_t CommentTotal() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.commentTotal;
  }

  // Waits until the relay has counted n comments of this connection, that
  // is until every comment before the n-th has been through the pipeline.
  // Gives up only when the count stands still for long: a slow build (the
  // sanitizers) is no stall.
  bool WaitProcessed(int n) {
    std::int32_t seen = CommentTotal();
    auto lastMove = std::chrono::steady_clock::now();
    while (seen != n) {
      if (abort_) return false;
      if (std::chrono::steady_clock::now() - lastMove > 30s) {
        Fail("the relay's count stands at " + std::to_string(seen) + " of " + std::to_string(n));
        return false;
      }
      std::this_thread::sleep_for(1ms);
      const std::int32_t now = CommentTotal();
      if (now != seen) lastMove = std::chrono::steady_clock::now();
      seen = now;
    }
    return true;
  }

  SentComment Record(const std::string& user, const std::string& text, SpeechPhase phase) {
    SentComment c;
    c.user = Utf8ToUtf16(user);
    const std::u16string& prefix = c.user.find(u"匿名") != std::u16string::npos ? anonymousPrefix_ : handlePrefix_;
    c.spoken = prefix + Utf8ToUtf16(text);
    c.phase = phase;
    return c;
  }

  void RunPage(std::uint16_t port) {
    std::mt19937 gen(20261218);
    auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(gen); };
    int g = 0;
    std::size_t run = 0;
    int onConnection = 0;
    for (std::size_t c = 0; c < std::size(kConnections) && !abort_; ++c) {
      if (ExchangePolicy(port, 60) != PolicyAnswer()) return Fail("policy answer before connection " + std::to_string(c));
      ChatPageConnection page;
      if (!page.Connect(port)) return Fail("chat connection " + std::to_string(c));
      onConnection = 0;
      while (onConnection < kConnections[c].comments && !abort_) {
        const int left = std::min(kConnections[c].comments - onConnection, kSpeechRuns[run].end - g);
        const int pattern = below(10);
        bool ok;
        int n = 1;
        if (pattern < 3 && left > 1) {
          // Several messages in one send.
          n = std::min(left, 2 + below(4));
          std::string bytes;
          for (int i = 0; i < n; ++i) {
            bytes += ChatMessageBytes(UserName(g + i), CommentText(g + i), 1300000000123LL + (g + i) * 1000LL);
          }
          ok = page.Send(bytes);
        } else if (pattern < 5 && onConnection > 0) {
          // One message cut over two or three sends, possibly inside a
          // character. Not the first of a connection: see ChatFraming.
          const std::string bytes = ChatMessageBytes(UserName(g), CommentText(g), 1300000000123LL + g * 1000LL);
          std::vector<std::size_t> cuts{1 + static_cast<std::size_t>(below(static_cast<int>(bytes.size()) - 1))};
          if (below(2) == 0 && cuts[0] + 1 < bytes.size()) {
            cuts.push_back(cuts[0] + 1 + below(static_cast<int>(bytes.size() - cuts[0] - 1)));
          }
          ok = page.SendInPieces(bytes, cuts);
        } else {
          ok = page.Send(ChatMessageBytes(UserName(g), CommentText(g), 1300000000123LL + g * 1000LL));
        }
        if (!ok) return Fail("send on connection " + std::to_string(c));
        for (int i = 0; i < n; ++i, ++g) {
          sent_.push_back(Record(UserName(g), CommentText(g), kSpeechRuns[run].phase));
        }
        onConnection += n;
        pageProgress_ = g;
        if (g == kSpeechRuns[run].end) {
          sent_.back().runEnd = true;
          // Everything before the run's last comment has been spoken (or
          // refused); only then does the server change.
          if (!WaitProcessed(onConnection)) return Fail("relay stalled at comment " + std::to_string(g));
          if (++run == std::size(kSpeechRuns)) break;
          speechServer_.SetPhase(kSpeechRuns[run].phase);
          if (!speechServer_.ok()) return Fail("speech server could not reopen its port");
        }
      }
      if (kConnections[c].cutMidMessage) {
        const std::string text = "切れた発言" + std::to_string(c);
        if (!page.Send(HalfChatMessage("視聴者0", text))) return Fail("half message");
        SentComment cut = Record("視聴者0", text, kSpeechRuns[std::min(run, std::size(kSpeechRuns) - 1)].phase);
        cut.cutOff = true;
        sent_.push_back(cut);
        ++onConnection;  // listed when the connection ends
      }
      if (c + 1 == std::size(kConnections)) {
        lastPage_ = std::move(page);
        break;
      }
      page.Close();
      // The next policy request waits until the relay is done with this
      // connection's comments; it need not wait in the backlog meanwhile.
      if (!WaitProcessed(onConnection)) return Fail("relay stalled at the end of connection " + std::to_string(c));
    }
    // The server reads what is queued before it closes its port: after
    // this every request the relay made has been heard.
    speechServer_.SetPhase(SpeechPhase::kDown);
    lastConnectionComments_ = onConnection;
    pageDone_ = true;
  }

  // --- the user, on the user-interface thread -------------------------
  std::vector<std::u16string> RestrictedNames() {
    std::lock_guard<std::mutex> lock(app_->access);
    const RestrictionList& list = app_->restrictions;
    return std::vector<std::u16string>(list.restrictedName, list.restrictedName + list.restrictedCount);
  }

  void RightPress(int x) { RightPressList(x, 5); }

  void ToggleAndNote() {
    const std::vector<std::u16string> before = RestrictedNames();
    RightPress(dialog_->columnNameEnd() - 1);
    const std::vector<std::u16string> after = RestrictedNames();
    for (const auto* names : {&before, &after}) {
      for (const std::u16string& name : *names) {
        const auto* other = names == &before ? &after : &before;
        if (std::find(other->begin(), other->end(), name) == other->end()) toggledUsers_.insert(name);
      }
    }
  }

  void Act() {
    if (acting_) return;  // a tick inside the settings dialog's own loop
    acting_ = true;
    const int choice = userChoice_() % 100;
    if (choice < 30) {
      const int rowsHeight = dialog_->commentList().GetClientRect().Height();
      const int y = static_cast<int>(userChoice_() % std::max(1, rowsHeight));
      ClickList(30, y);
      ++rowClicks_;
    } else if (choice < 55) {
      static constexpr gui::Key kKeys[] = {gui::Key::Up,       gui::Key::Down, gui::Key::PageUp,
                                           gui::Key::PageDown, gui::Key::Home, gui::Key::End};
      gui::PressKey(Win(), IDC_COMMENT_LIST, kKeys[userChoice_() % std::size(kKeys)]);
      ++keyPresses_;
    } else if (choice < 70) {
      gui::Click(Win(), IDC_LATEST_BUTTON);
      ++latestClicks_;
    } else if (choice < 76 && togglePairs_ * kCommentsPerTogglePair < pageProgress_.load()) {
      // Restrict the selected row's user and release them again. Between
      // the two presses the relay may store a comment, and the row may then
      // stand for someone else: every user either press changed is noted.
      const std::vector<std::u16string> before = RestrictedNames();
      ToggleAndNote();
      ToggleAndNote();
      if (RestrictedNames() != before) ++unpairedToggles_;
      ++togglePairs_;
    } else if (choice < 80) {
      RightPress(dialog_->columnNameEnd() + 2);
      ++copyPresses_;
    } else if (choice < 82) {
      // The settings dialog, closed with Esc as soon as it shows.
      bool seen = false;
      gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
        if (!shown) return;
        seen = true;
        gui::PressKey(gui::WindowTitled(u"設定"), gui::kTheWindow, gui::Key::Escape);
      });
      gui::Click(Win(), IDC_SETTINGS_BUTTON);
      if (seen) ++settingsUses_;
      else ++settingsUnseen_;
    }
    acting_ = false;
  }

  void Finish() {
    if (closing_) return;
    if (abort_ || (pageDone_ && dialog_->GetWindowText() == Title(expectedUsers_, lastConnectionComments_))) {
      closing_ = true;
      gui::PressCloseBox(Win());
    }
  }

  FakeSpeechServer speechServer_;
  std::u16string handlePrefix_;
  std::u16string anonymousPrefix_;
  std::vector<SentComment> sent_;  // the page's thread writes; read after it ends
  std::mutex failuresMutex_;
  std::vector<std::string> pageFailures_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> pageDone_{false};
  std::atomic<int> pageProgress_{0};  // comments sent so far
  std::atomic<int> lastConnectionComments_{0};
  int expectedUsers_ = 0;
  ChatPageConnection lastPage_;

  std::minstd_rand userChoice_{4711};
  bool acting_ = false;
  bool closing_ = false;
  std::set<std::u16string> toggledUsers_;
  int rowClicks_ = 0, keyPresses_ = 0, latestClicks_ = 0, togglePairs_ = 0, copyPresses_ = 0;
  int settingsUses_ = 0, settingsUnseen_ = 0, unpairedToggles_ = 0;
};

TEST_F(SoakTest, TwentyThousandCommentsUnderFaultsAgreeWithWhatWasSent) {
  ASSERT_TRUE(speechServer_.ok());
  Watchdog watchdog(kSoakDeadline + 60s, "the soak run");
  CountingClipboard clipboard;
  MainDialogOptions o = Options();
  o.speechPort = speechServer_.port();
  o.clipboard = &clipboard;
  dialog_ = std::make_unique<MainDialog>(*app_, o);

  std::thread page;
  gui::Timer user;
  gui::Timer deadline;
  bool missedDeadline = false;
  const auto started = std::chrono::steady_clock::now();
  gui::RunSoon([&] {
    // The window is up and its relay is starting.
    relayPort_ = dialog_->relay()->WaitListening();
    {
      std::lock_guard<std::mutex> lock(app_->access);
      handlePrefix_ = app_->settings.handleCommand;
      anonymousPrefix_ = app_->settings.anonymousCommand;
      EXPECT_FALSE(app_->settings.repeatGuard);  // every text counts as its own
    }
    std::set<std::string> users;
    for (int g = 0; g < kComments; ++g) users.insert(UserName(g));
    expectedUsers_ = std::min(static_cast<int>(users.size()), kTallyCapacity);
    page = std::thread([this] { RunPage(relayPort_); });
    user.Start(kUserStepMs, [&] {
      Act();
      Finish();
    });
    deadline.Start(static_cast<int>(std::chrono::milliseconds(kSoakDeadline).count()), [&] {
      missedDeadline = true;
      abort_ = true;
      closing_ = true;
      gui::PressCloseBox(Win());
    }, false);
  });
  dialog_->DoModal();
  user.Stop();
  deadline.Stop();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  abort_ = true;  // a page still sending gives up
  page.join();
  lastPage_.Close();

  EXPECT_FALSE(missedDeadline) << "the run did not finish in time";
  {
    std::lock_guard<std::mutex> lock(failuresMutex_);
    for (const std::string& f : pageFailures_) ADD_FAILURE() << "chat page: " << f;
  }
  ASSERT_TRUE(pageDone_);
  ASSERT_EQ(std::count_if(sent_.begin(), sent_.end(), [](const SentComment& c) { return !c.cutOff; }), kComments);

  // The title and the list show the last connection's comments.
  EXPECT_EQ(dialog_->GetWindowText(), Title(expectedUsers_, kConnections[std::size(kConnections) - 1].comments));
  EXPECT_EQ(dialog_->RowCount(), std::min(lastConnectionComments_.load(), kRingSlots));

  // Each comment heard as often as the speech server's state allowed.
  std::unordered_map<std::u16string, std::size_t> byText;
  for (std::size_t i = 0; i < sent_.size(); ++i) byText.emplace(sent_[i].spoken, i);
  ASSERT_EQ(byText.size(), sent_.size()) << "the texts must be unique";
  std::vector<int> heard(sent_.size(), 0);
  int malformed = 0;
  const std::vector<SpeechRequestSeen> requests = speechServer_.requests();
  for (const SpeechRequestSeen& r : requests) {
    if (!r.wellFormed) ++malformed;
    else if (auto it = byText.find(r.text); it != byText.end()) ++heard[it->second];
  }
  EXPECT_EQ(malformed, 0);
  int checkedOnce = 0, whileUp = 0, whileDown = 0, whileSlow = 0;
  int wrong = 0;
  for (std::size_t i = 0; i < sent_.size(); ++i) {
    const SentComment& c = sent_[i];
    Heard want;
    if (c.phase == SpeechPhase::kDown) want = c.runEnd ? Heard::kAtMostOnce : Heard::kNever;
    else if (c.runEnd || toggledUsers_.count(c.user) != 0) want = Heard::kAtMostOnce;
    else want = Heard::kOnce;
    if (!c.cutOff) {
      whileUp += c.phase == SpeechPhase::kUp;
      whileDown += c.phase == SpeechPhase::kDown;
      whileSlow += c.phase == SpeechPhase::kSlow;
    }
    checkedOnce += want == Heard::kOnce;
    const bool ok = want == Heard::kOnce ? heard[i] == 1 : want == Heard::kNever ? heard[i] == 0 : heard[i] <= 1;
    if (!ok && ++wrong <= 10) {
      ADD_FAILURE() << "comment " << i << " heard " << heard[i] << " times: " << Utf16ToUtf8(c.spoken);
    }
  }
  EXPECT_EQ(wrong, 0);
  // The exact check covers nearly every comment spoken while the server ran.
  EXPECT_GT(checkedOnce, (whileUp + whileSlow) * 3 / 4);
  EXPECT_GT(whileDown, 0);
  EXPECT_GT(whileSlow, 0);

  // The user did all of it.
  EXPECT_GT(rowClicks_, 0);
  EXPECT_GT(keyPresses_, 0);
  EXPECT_GT(latestClicks_, 0);
  EXPECT_GT(togglePairs_, 0);
  EXPECT_GT(copyPresses_, 0);
  EXPECT_GT(settingsUses_, 0);
  EXPECT_EQ(settingsUnseen_, 0);
  for (const auto& [text, caption] : boxes_) {
    EXPECT_TRUE(caption == u"棒読み規制" || caption == u"クリップボード") << Utf16ToUtf8(caption);
  }

  // The file saved at the end loads as valid and holds the restrictions
  // as they stood, with each entry's last comment; loading releases only
  // the bare shared name "匿名", as every start does.
  AppState loaded;
  FakeMainWindow fake(&loaded);
  EXPECT_EQ(LoadConfig(loaded, fake, configPath_), kLoadValid);
  {
    std::lock_guard<std::mutex> lock(app_->access);
    const RestrictionList& now = app_->restrictions;
    std::vector<std::tuple<std::u16string, std::u16string, std::int32_t>> kept, back;
    for (int i = 0; i < now.restrictedCount; ++i) {
      if (now.restrictedName[i] == u"匿名") continue;
      kept.emplace_back(now.restrictedName[i], now.restrictedComment[i], now.restrictedTime[i]);
    }
    const RestrictionList& file = loaded.restrictions;
    for (int i = 0; i < file.restrictedCount; ++i) {
      back.emplace_back(file.restrictedName[i], file.restrictedComment[i], file.restrictedTime[i]);
    }
    EXPECT_TRUE(back == kept) << back.size() << " entries loaded, " << kept.size() << " expected";
  }
  EXPECT_TRUE(endStatuses_.empty());

  std::printf(
      "soak: %d comments on %zu connections in %.1f s (%.0f per second); %zu speech requests, %d comments "
      "checked exactly once; %d row clicks, %d keys, %d latest, %d toggle pairs (%d moved on, %zu users), %d copies "
      "(%d reached the clipboard), %d settings, %zu message boxes\n",
      kComments, std::size(kConnections), seconds, kComments / seconds, requests.size(), checkedOnce, rowClicks_,
      keyPresses_, latestClicks_, togglePairs_, unpairedToggles_, toggledUsers_.size(), copyPresses_, clipboard.copies,
      settingsUses_, boxes_.size());
}


// ---------------------------------------------------------------------------
// Closing in the middle of a stream: the window ends at once and saves,
// while RelayThread, which the program leaves to the end of the process,
// goes on without touching the ended window. Once as the comments stream,
// once with the relay held in its wait for the list (a comment in flight
// that will not finish soon): a close that waited for the relay would hang
// there.
TEST_F(SoakTest, ClosingMidStreamEndsTheWindowAtOnceSavedWhileTheRelayGoesOn) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "relay held in its wait" : "relay streaming");
    dialog_.reset();
    app_ = std::make_unique<AppState>();
    std::filesystem::remove(configPath_);
    {
      // The file of an earlier run, with one restricted user.
      AppState seed;
      FakeMainWindow fake(&seed);
      ApplyConfigDefaults(seed, fake);
      const int p = AddRestriction(seed.restrictions, u"見張られ役");
      seed.restrictions.restrictedComment[p] = u"前回の発言";
      seed.restrictions.restrictedTime[p] = 1200000000;
      ASSERT_TRUE(SaveConfig(seed, fake, configPath_));
    }
    Watchdog watchdog(60s, "closing in the middle of a stream");
    dialog_ = std::make_unique<MainDialog>(*app_, Options());

    std::atomic<bool> stop{false};
    std::atomic<bool> pageFailed{false};
    std::atomic<int> sent{0};
    std::atomic<int> allowed{1 << 30};
    std::atomic<bool> closing{false};
    ChatPageConnection chat;
    std::thread page;
    gui::Timer poll;
    gui::Timer bound;  // the modal loop must have ended before this fires
    bool closed = false;
    bool boundFired = false;
    gui::RunSoon([&] {
      relayPort_ = dialog_->relay()->WaitListening();
      page = std::thread([&, port = relayPort_] {
        if (ExchangePolicy(port, 30) != PolicyAnswer() || !chat.Connect(port)) {
          pageFailed = true;
          return;
        }
        // The restricted user speaks first; their last comment must reach the file.
        // Paced, and no further than allowed: once the window has ended the
        // relay no longer waits for it, and each comment costs a speech
        // connection.
        for (int i = 0; !stop;) {
          // Until the close, no further ahead of the relay than a screenful.
          if (i >= allowed || (!closing && i > CommentTotal() + 200)) {
            std::this_thread::sleep_for(1ms);
            continue;
          }
          const std::string user = i < 40 ? "見張られ役" : "視聴者" + std::to_string(i % 50);
          const std::string text = i == 39 ? "監視最後の発言" : "発言" + std::to_string(i);
          if (!chat.Send(ChatMessageBytes(user, text, 1300000000123LL + i * 1000LL))) break;
          sent = ++i;
          if (i % 10 == 0) std::this_thread::sleep_for(1ms);
        }
      });
      poll.Start(2, [&] {
        if (closed || CommentTotal() < 300) return;
        closed = true;
        allowed = sent.load();
        closing = true;
        if (held) app_->store.uiBusy.store(true);
        bound.Start(1000, [&] {
          boundFired = true;
          dialog_->EndDialog(IDCANCEL);
        }, false);
        gui::PressCloseBox(Win());
      });
    });
    dialog_->DoModal();
    poll.Stop();
    bound.Stop();
    ASSERT_FALSE(pageFailed);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(boundFired) << "the modal loop went on after the close";

    // Saved at the close: valid, and with the restricted entry as the
    // stream left it.
    AppState loaded;
    FakeMainWindow fake(&loaded);
    EXPECT_EQ(LoadConfig(loaded, fake, configPath_), kLoadValid);
    ASSERT_EQ(loaded.restrictions.restrictedCount, 1);
    EXPECT_EQ(loaded.restrictions.restrictedName[0], u"見張られ役");
    EXPECT_EQ(loaded.restrictions.restrictedComment[0], u"監視最後の発言");
    EXPECT_EQ(loaded.restrictions.restrictedTime[0], 1300000039);

    // The relay goes on taking comments and having them read aloud, but
    // leaves the ended window as it was.
    const std::u16string title = dialog_->GetWindowText();
    const int rows = dialog_->RowCount();
    app_->store.uiBusy.store(false);
    const int last = sent.load() + 100;
    allowed = last;
    const std::u16string lastSpoken = u"声(2)発言" + AsciiToUtf16(std::to_string(last - 1));
    EXPECT_TRUE(WaitFor([&] {
      const std::vector<std::u16string> heard = speech_.texts();
      return std::find(heard.begin(), heard.end(), lastSpoken) != heard.end();
    }, 60000)) << "the relay stopped taking comments";
    gui::RunEvents();
    EXPECT_EQ(dialog_->RowCount(), rows);
    EXPECT_EQ(dialog_->GetWindowText(), title);
    EXPECT_TRUE(endStatuses_.empty());

    stop = true;
    page.join();
    chat.Close();
  }
}

}  // namespace
}  // namespace tolvesk
