// The output of the voices Tolvesk plays itself: a queue of utterances in
// front of a synthesizer and the audio player, keeping up with fast chat.
//
// Say takes an utterance from any thread without waiting: it goes into a
// small inbox, and the wake function (the program's: it posts a call of
// TakeInbox to the user-interface thread) is called when the inbox was
// empty. Everything else runs on the user-interface thread. At most
// `queueLimit` utterances wait; when more come, the oldest waiting ones are
// left unsaid while the one being spoken finishes, and the status line says
// how many were left out. The next utterance is synthesized while the
// current one plays, so one follows the other without a gap.
//
// The speech prefixes are the speech server's commands: they are never
// spoken here; each category has its voice in the synthesizer instead.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/audio_player.h"
#include "speech/reading_rules.h"
#include "speech/speech_output.h"
#include "speech/synthesizer.h"

namespace tolvesk {

// With no limit set, still no more than this wait: memory stays bounded.
constexpr std::size_t kMaxWaitingUtterances = 10000;
// With no limit set, the queue length at which the speed-up is whole.
constexpr int kSpeedUpQueueWithoutLimit = 10;
// The most the speed-up makes of the voice's speed.
constexpr double kMaxSpeedUp = 1.5;
// Utterances left out less than this far apart count as one burst: the
// status line gives the burst's total.
constexpr std::int64_t kLeftOutBurstGapMs = 5000;

class PlayedSpeechOutput final : public SpeechOutput {
 public:
  struct Hooks {
    // From the thread that calls Say, with no lock held: arrange a call of
    // TakeInbox on the user-interface thread.
    std::function<void()> wake;
    // On the user-interface thread: the status line's new text for a
    // trouble or for utterances left out; an empty text once speech plays
    // again after a trouble (the program may put its own status back).
    std::function<void(const std::u16string&)> status;
    // Milliseconds on a steady clock.
    std::function<std::int64_t()> nowMs;
  };

  PlayedSpeechOutput(Synthesizer& synthesizer, AudioPlayer& player, Hooks hooks);
  ~PlayedSpeechOutput() override;
  PlayedSpeechOutput(const PlayedSpeechOutput&) = delete;
  PlayedSpeechOutput& operator=(const PlayedSpeechOutput&) = delete;

  // Any thread; never waits for synthesis or playback.
  void Say(Utterance utterance) override;
  // Always true: the utterance was taken. This output's troubles reach the
  // status line through the status hook, in their own words.
  bool Online() const override { return true; }

  // --- on the user-interface thread
  // Moves what Say put in the inbox into the queue and goes on.
  void TakeInbox();
  // Empties the queue and ends what is being said (the stop key).
  void Stop();
  // 0: no limit (up to kMaxWaitingUtterances).
  void SetQueueLimit(int limit);
  void SetSpeedUp(bool on) { speedUp_ = on; }
  void SetDictionary(SpeechDictionary dictionary) { dictionary_ = std::move(dictionary); }

  // For tests and the status: utterances waiting (the one synthesized ahead
  // included, the one playing not), and whether one plays.
  std::size_t Waiting() const { return queue_.size(); }
  bool Playing() const { return playing_; }
  long long LeftOutTotal() const { return leftOutTotal_; }

 private:
  enum class ItemState { kWaiting, kSynthesizing, kDone, kReady };
  struct Item {
    std::uint64_t id = 0;
    SpeechCategory category = SpeechCategory::kNamed;
    std::u16string text;  // what is spoken
    ItemState state = ItemState::kWaiting;
    std::unique_ptr<SynthesisJob> job;
    SynthesisResult result;
  };

  void Enqueue(SpeechCategory category, std::u16string spoken);
  void LeaveOut(long long count);
  void Advance();
  void Step();
  void StartSynthesis(Item& item);
  void OnSynthesized(std::uint64_t id, SynthesisResult result);
  void OnPlayed(std::uint64_t id, const std::string& error);
  void Report(SpeechTrouble trouble, const std::string& where);
  std::size_t Limit() const;

  Synthesizer& synthesizer_;
  AudioPlayer& player_;
  Hooks hooks_;

  // Say's side: its own small lock, held only to move utterances.
  std::mutex inboxLock_;
  std::deque<Utterance> inbox_;
  long long inboxLeftOut_ = 0;  // left out of a full inbox before TakeInbox saw them
  std::atomic<int> limit_{10};

  // The user-interface thread's side.
  std::deque<Item> queue_;
  bool playing_ = false;
  std::uint64_t playingId_ = 0;
  std::uint64_t nextId_ = 1;
  bool speedUp_ = false;
  SpeechDictionary dictionary_;
  bool advancing_ = false;
  bool again_ = false;
  SpeechTrouble shownTrouble_ = SpeechTrouble::kNone;
  std::string shownWhere_;
  long long leftOutTotal_ = 0;     // since the output was made
  long long leftOutBurst_ = 0;     // of the current burst
  long long leftOutUnshown_ = 0;   // not on the status line yet
  std::int64_t lastLeftOutMs_ = 0;
  // Cleared on destruction: callbacks still held by the synthesizer or the
  // player find it and do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tolvesk
