// Everything that happens to one chat comment after its fields are in the
// slot and before the next receive. Runs on RelayThread.
#pragma once

#include <cstdint>
#include <string>

namespace tolvesk {

struct AppState;
struct UserTally;
class MainWindowOps;
class SpeechOutput;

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

// Inputs set before the call: app.store.ringSlot, ringText[ringSlot] and
// (if the message had one) ringTime[ringSlot].
void ProcessComment(PipelineContext& ctx, const std::u16string& userName, std::int32_t lastTime);

}  // namespace tolvesk
