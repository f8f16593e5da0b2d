#include "pipeline/process_comment.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "state/app_state.h"
#include "state/main_window_ops.h"
#include "moderation/restriction_list.h"
#include "pipeline/repeat_detector.h"
#include "pipeline/user_tally.h"
#include "speech/speech_output.h"
#include "platform/local_time.h"
#include "state/speech_status.h"

namespace tolvesk {
namespace {

constexpr int kListRows = kRingSlots;    // the list stops growing here
constexpr int kDuplicateWindow = 19;     // slots before a comment's own that it must not repeat
constexpr auto kBusyWaitStep = std::chrono::milliseconds(10);

using Lock = std::lock_guard<std::mutex>;

// Under the access. When the author is restricted, the comment is marked and
// the entry takes this comment and time, which must reach the file at close.
bool UpdateRestrictedEntry(AppState& app, int slot, const std::u16string& userName, std::int32_t entryTime) {
  const int i = FindRestriction(app.restrictions, userName);
  if (i < 0) return false;
  app.restrictions.restrictedComment[i] = app.store.ringText[slot];
  app.restrictions.restrictedTime[i] = entryTime;
  app.main.configDirty = true;
  app.store.ringMuted[slot] = true;
  return true;
}

void AppendNumber(std::u16string& out, std::int32_t n) {
  char digits[16];
  const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  for (const char* p = digits; p != end; ++p) out.push_back(static_cast<char16_t>(*p));
}

std::u16string WindowTitle(std::int32_t users, std::int32_t comments) {
  std::u16string title;
  title.reserve(48);
  title = u"TolveskⅡ  CommentUsers ";
  AppendNumber(title, users);
  title += u"  ";
  AppendNumber(title, comments);
  title += u" comments ";
  return title;
}

// Exact equality, code unit by code unit, as one block compare: the
// character-wise comparison of char16_t strings is far slower.
bool SameText(const std::u16string& a, const std::u16string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// Under the access. The slots before this one in ring order hold the
// comments just before it (or what earlier connections left there).
bool RepeatsRecentComment(const CommentStore& store, int slot) {
  const std::u16string& text = store.ringText[slot];
  for (int k = 1; k <= kDuplicateWindow; ++k) {
    if (SameText(store.ringText[(slot - k + kRingSlots) % kRingSlots], text)) return true;
  }
  return false;
}

// The list step of one comment and the window title, on the user-interface
// thread with the window itself. Every list request can draw rows, which
// takes the access, so none is made while holding it.
std::int32_t ListComment(AppState& app, MainWindowOps& window, std::int32_t users) {
  CommentStore& store = app.store;

  const int selection = window.CurrentSelection();
  bool reverseOrder = false;
  std::int32_t commentTotal = 0;
  int selectedRow = 0;
  {
    Lock lock(app.access);
    reverseOrder = app.settings.reverseOrder;
    commentTotal = store.commentTotal;
    store.selectedRow = selection < 0 ? 0 : selection;
    selectedRow = store.selectedRow;
  }
  bool followNewest = reverseOrder ? selectedRow == 0 : selectedRow == window.RowCount() - 1;
  int top = window.TopIndex();

  if (commentTotal == 0) {
    // The first comment of a connection replaces whatever the list showed.
    window.ResetRows();
    followNewest = true;
    window.EnableLatestButton(false);
    Lock lock(app.access);
    store.selectedRow = 0;
    store.droppedRows = 0;
  }

  if (!reverseOrder) {
    if (commentTotal < kListRows) {
      window.AddRow();
    } else {
      // Every row now shows the comment after its old one: move the
      // selection and the view back one row so they stay on their comments.
      int row = 0;
      {
        Lock lock(app.access);
        row = --store.selectedRow;
      }
      window.SetSelection(row);
      {
        Lock lock(app.access);
        ++store.droppedRows;
      }
      --top;
      window.SetTopIndex(top);
    }
    if (followNewest) {
      const int last = window.RowCount() - 1;
      {
        Lock lock(app.access);
        store.selectedRow = last;
      }
      window.SetSelection(last);
      window.SetTopIndex(last);
    }
  } else {
    if (commentTotal < kListRows) {
      window.AddRow();
    } else {
      Lock lock(app.access);
      ++store.droppedRows;
    }
    if (followNewest) {
      {
        Lock lock(app.access);
        store.selectedRow = 0;
      }
      window.SetSelection(0);
    } else {
      // The new comment is row 0: the view and the selection move down with theirs.
      ++top;
      window.SetTopIndex(top);
      int row = 0;
      {
        Lock lock(app.access);
        row = ++store.selectedRow;
      }
      window.SetSelection(row);
    }
  }

  std::int32_t total = 0;
  {
    Lock lock(app.access);
    total = ++store.commentTotal;
  }
  window.SetTitle(WindowTitle(users, total));
  return total;
}

// The window once it has ended: the relay goes on with the store, the
// restriction entries and the speech, and asks the window nothing.
class EndedWindow : public MainWindowOps {
 public:
  void ShowStatus() override {}
  void Refresh() override {}
  void SetTitle(const std::u16string&) override {}
  void AddRow() override { ++rows_; }
  void ResetRows() override { rows_ = 0; }
  int RowCount() override { return rows_; }
  int CurrentSelection() override { return -1; }
  void SetSelection(int) override {}
  int TopIndex() override { return 0; }
  void SetTopIndex(int) override {}
  void SetRowHeight(int, int) override {}
  void EnableLatestButton(bool) override {}
  void FatalError(const std::u16string&) override {}
  Rect WindowRect() override { return {}; }
  void MoveWindowTo(const Rect&) override {}
  LOGFONTW DialogFont() override { return {}; }
  LOGFONTW NormalFontDescription() override { return {}; }
  void MessageBox(const std::u16string&, const std::u16string&) override {}

 private:
  int rows_ = 0;
};

bool IsAnonymous(const std::u16string& user) {
  return std::u16string_view(user).find(u"匿名") != std::u16string_view::npos;
}

}  // namespace

std::u16string PlainLine(std::u16string text) {
  std::size_t out = 0;
  for (const char16_t c : text) {
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    text[out++] = c < 0x20 || (c >= 0x7F && c <= 0x9F) ? u' ' : c;
  }
  text.resize(out);
  return text;
}

ListedOutcome ListIncomingComment(AppState& app, UserTally& tally, MainWindowOps& ui, IncomingComment comment) {
  CommentStore& store = app.store;
  ListedOutcome outcome;
  const std::u16string userName = PlainLine(std::move(comment.user));

  // The slot, then the restriction check and the repeat detector.
  int slot = 0;
  bool muted = false;
  {
    Lock lock(app.access);
    slot = SlotMod(store.commentTotal);
    store.ringSlot = slot;
    // A time the machine cannot show leaves the column empty, never an
    // earlier comment's time.
    if (!FormatLocalHourMinute(comment.time, store.ringTime[slot])) store.ringTime[slot].clear();
    store.ringText[slot] = PlainLine(std::move(comment.text));
    store.ringMuted[slot] = false;
    muted = UpdateRestrictedEntry(app, slot, userName, comment.entryTime);
    if (app.settings.repeatGuard && !muted) {
      const RepeatVerdict verdict = DetectRepeat(store.ringText[slot]);
      if (verdict != RepeatVerdict::None) {
        std::u16string notice = u"連呼を検知しました。";
        if (verdict == RepeatVerdict::Restrict) {
          // Not on the list: the search above found nothing under this same access.
          AddRestriction(app.restrictions, userName);
          notice += u"棒読み規制です。";
          // The new entry gets this comment and time.
          UpdateRestrictedEntry(app, slot, userName, comment.entryTime);
        }
        // Only this comment is marked; the user's earlier rows keep theirs.
        muted = true;
        store.ringMuted[slot] = true;
        notice += userName;
        outcome.notice = Utterance{SpeechCategory::kSystem, app.settings.systemCommand, notice};
        outcome.hasNotice = true;
        app.main.statusText = std::move(notice);
      }
    }
  }

  const std::int32_t userCount = CountComment(tally, userName);
  const std::int32_t users = tally.tallySize;
  {
    Lock lock(app.access);
    store.ringUserCount[slot] = static_cast<std::uint16_t>(userCount);  // low 16 bits only
    store.ringUser[slot] = userName;
  }

  // The closing status and refresh come with the list step: nothing the
  // speech request does changes the screen, the status text (and any
  // notice of this comment) is already set, and the refresh only marks
  // rows for the next frame.
  const std::int32_t number = ListComment(app, ui, users);
  ui.ShowStatus();
  ui.Refresh();

  // Speech, unless muted or the same text came within the last 19 comments.
  Lock lock(app.access);
  outcome.listed = true;
  outcome.shownStatus = app.main.statusText;
  const bool anonymous = IsAnonymous(store.ringUser[slot]);
  if (!muted && !RepeatsRecentComment(store, slot)) {
    outcome.speech.category = anonymous ? SpeechCategory::kAnonymous : SpeechCategory::kNamed;
    outcome.speech.prefix = anonymous ? app.settings.anonymousCommand : app.settings.handleCommand;
    outcome.speech.text = store.ringText[slot];
    outcome.speak = true;
  }
  outcome.comment = ListedComment{number,         store.ringUser[slot], store.ringText[slot], comment.time,
                                  anonymous,      comment.owner,        store.ringMuted[slot]};
  return outcome;
}

void FinishListedComment(PipelineContext& ctx, ListedOutcome& outcome) {
  if (!outcome.listed) return;
  AppState& app = ctx.app;
  if (outcome.hasNotice) {
    ctx.speech.Say(std::move(outcome.notice));
    Lock lock(app.access);
    FollowSpeechOutcome(app.main, ctx.speech.Online());
  }
  if (ctx.listed != nullptr) ctx.listed->OnListed(outcome.comment);
  if (outcome.speak) ctx.speech.Say(std::move(outcome.speech));

  // The closing status and refresh once more only when the status text
  // changed after the list step showed it (the speech server stopped or
  // came back with this request); a request that would change nothing is
  // not made.
  bool changed = false;
  {
    Lock lock(app.access);
    if (outcome.speak) FollowSpeechOutcome(app.main, ctx.speech.Online());
    changed = app.main.statusText != outcome.shownStatus;
  }
  if (changed) {
    ctx.window.RunSteps([](MainWindowOps& ui) {
      ui.ShowStatus();
      ui.Refresh();
    });
  }
}

void ProcessComment(PipelineContext& ctx, IncomingComment comment) {
  CommentStore& store = ctx.app.store;
  // A user-interface action that works on the list has it to itself. The
  // list step runs as one request on the user-interface thread and looks at
  // uiBusy again there: an action that began after the wait (one that opened
  // a message box, say) still finds the list as it left it, and nothing of
  // the comment has been written yet.
  ListedOutcome outcome;
  for (;;) {
    while (store.uiBusy.load()) std::this_thread::sleep_for(kBusyWaitStep);
    bool deferred = false;
    const bool ran = ctx.window.RunSteps([&](MainWindowOps& ui) {
      if (store.uiBusy.load()) {
        deferred = true;
        return;
      }
      outcome = ListIncomingComment(ctx.app, ctx.tally, ui, std::move(comment));
    });
    if (!ran) {
      // The window has ended: the comment is still stored and spoken.
      EndedWindow ended;
      outcome = ListIncomingComment(ctx.app, ctx.tally, ended, std::move(comment));
      break;
    }
    if (!deferred) break;
  }
  FinishListedComment(ctx, outcome);
}

}  // namespace tolvesk
