// Everything that happens to one chat comment, from either source (the
// listener on port 8888 or the channel reader), from its slot to its speech.
#pragma once

#include <cstdint>
#include <string>

#include "speech/speech_output.h"

namespace tolvesk {

struct AppState;
struct UserTally;
class MainWindowOps;

enum class CommentSource {
  kListener,  // the old chat stream or the WebSocket door on port 8888
  kChannel,   // the channel Tolvesk reads by itself
};

// One comment as it enters the pipeline. The pipeline makes its texts plain
// one-line text and writes its slot itself.
struct IncomingComment {
  std::u16string user;
  std::u16string text;
  std::int32_t time = 0;       // seconds since 1970: the message's own, else when it arrived
  CommentSource source = CommentSource::kListener;
  bool owner = false;          // the broadcaster's own (channel comments only)
  // What a restriction entry records as the author's last time: the latest
  // time a message carried (a message without one keeps the one before).
  std::int32_t entryTime = 0;
};

// One comment as the list shows it, for those that follow the list (the
// overlay page): the row's number, its texts and marks.
struct ListedComment {
  std::int64_t number;   // the number the list shows
  std::u16string user;
  std::u16string text;
  std::int32_t time;     // seconds since 1970
  bool anonymous;        // as the list treats the name
  bool owner;            // the broadcaster's own (channel comments; false from port 8888)
  bool restricted;       // the author is on the restriction list (muted)
};

class ListedCommentObserver {
 public:
  virtual ~ListedCommentObserver() = default;
  // On RelayThread after the list step; must not block.
  virtual void OnListed(const ListedComment& comment) = 0;
};

struct PipelineContext {
  AppState& app;
  UserTally& tally;
  MainWindowOps& window;
  SpeechOutput& speech;
  ListedCommentObserver* listed = nullptr;  // told of every listed comment
};

// A name or comment as plain text on one line: C0 and C1 controls and DEL
// become a space; the bidirectional embeddings, overrides and isolates
// (U+202A to U+202E, U+2066 to U+2069) are removed.
std::u16string PlainLine(std::u16string text);

// What the list step leaves for RelayThread: what to say and whom to tell.
struct ListedOutcome {
  bool listed = false;        // false: nothing ran (the window has ended)
  Utterance notice;           // a repeat notice, when hasNotice
  bool hasNotice = false;
  Utterance speech;           // the comment behind its prefix, when speak
  bool speak = false;
  std::u16string shownStatus; // the status text the list step showed
  ListedComment comment{};
};

// The pipeline up to its speech, on the user-interface thread with the
// window itself, uiBusy being clear: the restriction check, the repeat
// detector, the tally, the slot, the list step, the title, the status and
// refresh, and the duplicate test. The tally is used on that thread only.
ListedOutcome ListIncomingComment(AppState& app, UserTally& tally, MainWindowOps& ui, IncomingComment comment);

// The pipeline's end, on RelayThread: the repeat notice and the comment
// spoken, the observer told, and the status line shown again if the speech
// server's outcome changed it.
void FinishListedComment(PipelineContext& ctx, ListedOutcome& outcome);

// The whole pipeline from RelayThread: waits while uiBusy is set, runs the
// list step as one request on the user-interface thread, then the end.
void ProcessComment(PipelineContext& ctx, IncomingComment comment);

}  // namespace tolvesk
