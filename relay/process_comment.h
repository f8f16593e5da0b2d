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

struct PipelineContext {
  AppState& app;
  UserTally& tally;
  MainWindowOps& window;
  SpeechOutput& speech;
};

// Inputs set before the call: app.store.ringSlot, ringText[ringSlot] and
// (if the message had one) ringTime[ringSlot].
void ProcessComment(PipelineContext& ctx, const std::u16string& userName, std::int32_t lastTime);

}  // namespace tolvesk
