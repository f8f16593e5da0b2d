#include "moderation/row_actions.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "state/app_state.h"
#include "state/main_window_ops.h"
#include "history/comment_store.h"
#include "moderation/restriction_list.h"
#include "platform/clipboard.h"
#include "platform/local_time.h"
#include "settings/config_file.h"
#include "speech/speech_output.h"
#include "state/speech_status.h"

namespace tolvesk {
namespace {

constexpr auto kBusyPoll = std::chrono::milliseconds(100);

// The list's own view of the selection. Asked before the exclusive access is
// taken: a list request is never made while holding it.
struct ListSelection {
  int row;
  int count;
};

ListSelection AskListSelection(MainWindowOps& window) {
  const int row = window.CurrentSelection();
  const int count = window.RowCount();
  return {row, count};
}

}  // namespace

std::u16string TextToCopy(const std::u16string& comment) {
  const std::size_t at = comment.find(u"http://");
  return at == std::u16string::npos ? comment : comment.substr(at);
}

bool ReportRestriction(RowActionContext& ctx) {
  const ListSelection sel = AskListSelection(ctx.window);
  if (sel.row < 0) return false;

  bool restricted = false;
  Utterance spoken;
  spoken.category = SpeechCategory::kSystem;
  {
    std::lock_guard<std::mutex> lock(ctx.app.access);
    const int slot = RowToSlot(ctx.app.store, sel.row, ctx.app.settings.reverseOrder, sel.count);
    const std::u16string& name = ctx.app.store.ringUser[slot];
    restricted = FindRestriction(ctx.app.restrictions, name) >= 0;
    ctx.app.main.statusText = (restricted ? u"棒読み規制中。" : u"棒読み規制解除。") + name;
    spoken.prefix = ctx.app.settings.systemCommand;
    spoken.text = ctx.app.main.statusText;
  }
  if (!ctx.quiet) ctx.speech.Say(std::move(spoken));
  ctx.window.ShowStatus();
  return restricted;
}

bool ToggleRestriction(RowActionContext& ctx, std::u16string& message) {
  const ListSelection sel = AskListSelection(ctx.window);
  if (sel.row < 0) return false;

  {
    std::lock_guard<std::mutex> lock(ctx.app.access);
    CommentStore& store = ctx.app.store;
    RestrictionList& list = ctx.app.restrictions;
    const int slot = RowToSlot(store, sel.row, ctx.app.settings.reverseOrder, sel.count);
    const std::u16string name = store.ringUser[slot];
    if (ReleaseRestriction(list, store, name)) {
      const int p = AddRestriction(list, name);
      for (int j = 0; j < kRingSlots; ++j) {
        if (store.ringUser[j] == name) store.ringMuted[j] = true;
      }
      list.restrictedComment[p] = store.ringText[slot];
      list.restrictedTime[p] = CurrentTime();
    }
    // The list changed: should the save below fail, the close must still
    // write it. A save that succeeds clears this again.
    ctx.app.main.configDirty = true;
  }

  ReportRestriction(ctx);
  {
    std::lock_guard<std::mutex> lock(ctx.app.access);
    message = ctx.app.main.statusText;
  }
  // Every toggle reaches the file at once; a save that fails leaves
  // configDirty set, so the window's close tries again.
  SaveConfig(ctx.app, ctx.window, ctx.configPath);
  return true;
}

bool CopyRowToClipboard(RowActionContext& ctx, std::u16string& message) {
  // Only the reverse order needs the count; it is asked before the lock.
  const int count = ctx.window.RowCount();
  std::u16string text;
  std::u16string prefix;
  {
    std::lock_guard<std::mutex> lock(ctx.app.access);
    const int row = ctx.app.store.selectedRow;
    if (row < 0) return false;
    const int slot = RowToSlot(ctx.app.store, row, ctx.app.settings.reverseOrder, count);
    text = ctx.app.store.ringText[slot];
    prefix = ctx.app.settings.systemCommand;
  }

  const std::u16string copy = TextToCopy(text);
  if (copy.empty()) return false;
  if (!ctx.clipboard.Open()) return false;
  ctx.clipboard.Empty();
  const bool handedOver = ctx.clipboard.SetUnicodeText(copy);
  ctx.clipboard.Close();
  // A block that could not be allocated counts as a clipboard that could
  // not be opened: nothing was copied, so nothing is announced.
  if (!handedOver) return false;

  message = copy;
  if (ctx.quiet) return true;
  ctx.speech.Say({SpeechCategory::kSystem, std::move(prefix), u"コピー中。" + copy + u"。"});
  ShowSpeechOutcome(ctx.app, ctx.window, ctx.speech.Online());
  return true;
}

void HandleRightPress(RowActionContext& ctx, int x) {
  CommentStore& store = ctx.app.store;
  while (store.uiBusy.load()) std::this_thread::sleep_for(kBusyPoll);
  store.uiBusy.store(true);

  std::u16string message;
  bool ok;
  const char16_t* caption;
  if (x < ctx.columnNameEnd) {
    ok = ToggleRestriction(ctx, message);
    caption = kRestrictionCaption;
  } else {
    ok = CopyRowToClipboard(ctx, message);
    caption = kClipboardCaption;
  }
  // The spoken notice did not reach the speech server: show it instead.
  // uiBusy stays set while the box is open.
  if (ok && !ctx.quiet && !ctx.speech.Online()) ctx.window.MessageBox(message, caption);

  store.uiBusy.store(false);
}

}  // namespace tolvesk
