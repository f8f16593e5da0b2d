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
#include "state/speech_status.h"

namespace tolvesk {
namespace {

constexpr int kListRows = kRingSlots;    // the list stops growing here
constexpr int kDuplicateWindow = 19;     // slots before a comment's own that it must not repeat
constexpr auto kBusyWaitStep = std::chrono::milliseconds(10);

using Lock = std::lock_guard<std::mutex>;

// Under the access. When the author is restricted, the comment is marked and
// the entry takes this comment and time, which must reach the file at close.
bool UpdateRestrictedEntry(AppState& app, int slot, const std::u16string& userName, std::int32_t lastTime) {
  const int i = FindRestriction(app.restrictions, userName);
  if (i < 0) return false;
  app.restrictions.restrictedComment[i] = app.store.ringText[slot];
  app.restrictions.restrictedTime[i] = lastTime;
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
void ListComment(PipelineContext& ctx, MainWindowOps& window, std::int32_t users) {
  AppState& app = ctx.app;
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
}

}  // namespace

void ProcessComment(PipelineContext& ctx, const std::u16string& userName, std::int32_t lastTime) {
  AppState& app = ctx.app;
  CommentStore& store = app.store;
  MainWindowOps& window = ctx.window;

  // Restriction check, then the repeat detector.
  int slot = 0;
  bool muted = false;
  bool repeatDetected = false;
  Utterance spokenNotice;
  spokenNotice.category = SpeechCategory::kSystem;
  {
    Lock lock(app.access);
    slot = SlotMod(store.ringSlot);
    store.ringMuted[slot] = false;
    muted = UpdateRestrictedEntry(app, slot, userName, lastTime);
    if (app.settings.repeatGuard && !muted) {
      const RepeatVerdict verdict = DetectRepeat(store.ringText[slot]);
      if (verdict != RepeatVerdict::None) {
        repeatDetected = true;
        std::u16string notice = u"連呼を検知しました。";
        if (verdict == RepeatVerdict::Restrict) {
          // Not on the list: the search above found nothing under this same access.
          AddRestriction(app.restrictions, userName);
          notice += u"棒読み規制です。";
        }
        // Only this comment is marked; the user's earlier rows keep theirs.
        muted = true;
        store.ringMuted[slot] = true;
        notice += userName;
        spokenNotice.prefix = app.settings.systemCommand;
        spokenNotice.text = notice;
        app.main.statusText = std::move(notice);
      }
    }
  }
  if (repeatDetected) {
    ctx.speech.Say(std::move(spokenNotice));
    ShowSpeechOutcome(app, window, ctx.speech.Online());
    // A user just restricted gets this comment and time in the new entry.
    Lock lock(app.access);
    UpdateRestrictedEntry(app, slot, userName, lastTime);
  }

  // The tally is RelayThread's alone; only what reaches the slot needs the access.
  const std::int32_t userCount = CountComment(ctx.tally, userName);
  const std::int32_t users = ctx.tally.tallySize;
  {
    Lock lock(app.access);
    store.ringUserCount[slot] = static_cast<std::uint16_t>(userCount);  // low 16 bits only
    store.ringUser[slot] = userName;
  }

  // A user-interface action that works on the list has it to itself. The
  // list step runs as one request on the user-interface thread and looks at
  // uiBusy again there: an action that began after the wait (one that opened
  // a message box, say) still finds the list as it left it.
  //
  // The closing status and refresh ride in the same request: nothing the
  // speech request does changes the screen, the status text (and any notice
  // of this comment) is already set, and the refresh only marks rows for the
  // next frame. So a comment costs one hand-off.
  std::u16string shownStatus;
  bool listed = false;
  for (;;) {
    while (store.uiBusy.load()) std::this_thread::sleep_for(kBusyWaitStep);
    bool deferred = false;
    const bool ran = window.RunSteps([&](MainWindowOps& ui) {
      if (store.uiBusy.load()) {
        deferred = true;
        return;
      }
      ListComment(ctx, ui, users);
      ui.ShowStatus();
      ui.Refresh();
      Lock lock(app.access);
      shownStatus = app.main.statusText;
    });
    listed = ran && !deferred;
    if (!ran || !deferred) break;
  }

  if (listed && ctx.listed != nullptr) {
    ListedComment comment{};
    {
      Lock lock(app.access);
      comment.number = store.commentTotal;
      comment.user = store.ringUser[slot];
      comment.text = store.ringText[slot];
      comment.restricted = store.ringMuted[slot];
    }
    comment.time = lastTime;
    comment.anonymous = comment.user.find(u"匿名") != std::u16string::npos;
    comment.owner = false;
    ctx.listed->OnListed(comment);
  }

  // Speech, unless muted or the same text came within the last 19 comments.
  Utterance speech;
  bool speak = false;
  bool statusChanged = false;
  {
    Lock lock(app.access);
    if (!muted && !RepeatsRecentComment(store, slot)) {
      const bool anonymous = std::u16string_view(store.ringUser[slot]).find(u"匿名") != std::u16string_view::npos;
      speech.category = anonymous ? SpeechCategory::kAnonymous : SpeechCategory::kNamed;
      speech.prefix = anonymous ? app.settings.anonymousCommand : app.settings.handleCommand;
      speech.text = store.ringText[slot];
      speak = true;
    }
  }
  if (speak) ctx.speech.Say(std::move(speech));

  // The closing status and refresh once more only when the status text
  // changed after the list step showed it (the speech server stopped or
  // came back with this request); a request that would change nothing is
  // not made.
  if (listed) {
    Lock lock(app.access);
    if (speak) FollowSpeechOutcome(app.main, ctx.speech.Online());
    statusChanged = app.main.statusText != shownStatus;
  }
  if (statusChanged) {
    window.RunSteps([](MainWindowOps& ui) {
      ui.ShowStatus();
      ui.Refresh();
    });
  }
}

}  // namespace tolvesk
