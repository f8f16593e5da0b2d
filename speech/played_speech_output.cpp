#include "speech/played_speech_output.h"

#include <algorithm>
#include <utility>

namespace tolvesk {

PlayedSpeechOutput::PlayedSpeechOutput(Synthesizer& synthesizer, AudioPlayer& player, Hooks hooks)
    : synthesizer_(synthesizer), player_(player), hooks_(std::move(hooks)) {}

PlayedSpeechOutput::~PlayedSpeechOutput() {
  *alive_ = false;
  queue_.clear();  // drops the jobs: no synthesis answers any more
  if (playing_) player_.Stop();
}

std::size_t PlayedSpeechOutput::Limit() const {
  const int limit = limit_.load();
  return limit > 0 ? static_cast<std::size_t>(limit) : kMaxWaitingUtterances;
}

void PlayedSpeechOutput::SetQueueLimit(int limit) {
  limit_.store(std::max(limit, 0));
  // A lower limit applies at once: the oldest beyond it are left out.
  const std::size_t keep = Limit();
  if (queue_.size() > keep) {
    const long long over = static_cast<long long>(queue_.size() - keep);
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(queue_.size() - keep));
    LeaveOut(over);
    Advance();
  }
}

void PlayedSpeechOutput::Say(Utterance utterance) {
  // Only the first of a long text can be spoken; the rest is not kept.
  if (utterance.text.size() > kMaxReadingInputUnits) utterance.text.resize(kMaxReadingInputUnits);
  utterance.prefix.clear();
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    wasEmpty = inbox_.empty();
    inbox_.push_back(std::move(utterance));
    // More than may wait: the oldest of them would be left out anyway.
    const std::size_t limit = Limit();
    while (inbox_.size() > limit) {
      inbox_.pop_front();
      ++inboxLeftOut_;
    }
  }
  if (wasEmpty && hooks_.wake) hooks_.wake();
}

void PlayedSpeechOutput::TakeInbox() {
  std::deque<Utterance> taken;
  long long leftOut;
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    taken.swap(inbox_);
    leftOut = inboxLeftOut_;
    inboxLeftOut_ = 0;
  }
  if (leftOut > 0) LeaveOut(leftOut);
  for (Utterance& u : taken) Enqueue(u.category, SpokenText(u.text, dictionary_));
  Advance();
}

void PlayedSpeechOutput::Enqueue(SpeechCategory category, std::u16string spoken) {
  if (spoken.empty()) return;  // nothing sayable in it
  Item item;
  item.id = nextId_++;
  item.category = category;
  item.text = std::move(spoken);
  queue_.push_back(std::move(item));
  const std::size_t limit = Limit();
  long long over = 0;
  while (queue_.size() > limit) {
    queue_.pop_front();  // its synthesis, if any, is dropped with it
    ++over;
  }
  if (over > 0) LeaveOut(over);
}

void PlayedSpeechOutput::LeaveOut(long long count) {
  const std::int64_t now = hooks_.nowMs ? hooks_.nowMs() : 0;
  if (leftOutBurst_ > 0 && now - lastLeftOutMs_ > kLeftOutBurstGapMs) leftOutBurst_ = 0;
  lastLeftOutMs_ = now;
  leftOutBurst_ += count;
  leftOutUnshown_ += count;
  leftOutTotal_ += count;
}

void PlayedSpeechOutput::Stop() {
  {
    std::lock_guard<std::mutex> lock(inboxLock_);
    inbox_.clear();
    inboxLeftOut_ = 0;
  }
  queue_.clear();
  if (playing_) {
    player_.Stop();
    playing_ = false;
  }
  // What the user stopped is not reported as left out.
  leftOutUnshown_ = 0;
  leftOutBurst_ = 0;
}

void PlayedSpeechOutput::Advance() {
  // A synthesizer may answer from inside Synthesize, and each answer
  // advances again: the steps run one after the other, never inside each
  // other.
  if (advancing_) {
    again_ = true;
    return;
  }
  advancing_ = true;
  do {
    again_ = false;
    Step();
  } while (again_);
  advancing_ = false;
}

void PlayedSpeechOutput::Step() {
  // The front's synthesis ended: a trouble is reported and the utterance
  // given up; the next one goes on.
  while (!queue_.empty() && queue_.front().state == ItemState::kDone) {
    Item& front = queue_.front();
    if (front.result.trouble != SpeechTrouble::kNone) {
      Report(front.result.trouble, front.result.where);
      queue_.pop_front();
    } else {
      front.state = ItemState::kReady;
    }
  }
  if (!playing_ && !queue_.empty() && queue_.front().state == ItemState::kReady) {
    Item item = std::move(queue_.front());
    queue_.pop_front();
    playing_ = true;
    playingId_ = item.id;
    if (leftOutUnshown_ > 0) {
      leftOutUnshown_ = 0;
      if (hooks_.status) hooks_.status(LeftOutText(leftOutBurst_));
    }
    std::weak_ptr<bool> alive = alive_;
    const std::uint64_t id = item.id;
    player_.Play(std::move(item.result.sound), [this, alive, id](const std::string& error) {
      const auto token = alive.lock();
      if (token && *token) OnPlayed(id, error);
    });
  }
  // The next one is synthesized while the current one plays.
  if (!queue_.empty() && queue_.front().state == ItemState::kWaiting) StartSynthesis(queue_.front());
}

void PlayedSpeechOutput::StartSynthesis(Item& item) {
  double speedUp = 1.0;
  if (speedUp_) {
    // The more wait behind it, the faster it is said, up to kMaxSpeedUp
    // once the queue is full.
    const int limit = limit_.load();
    const double full = (limit > 0 ? limit : kSpeedUpQueueWithoutLimit) - 1;
    const double behind = static_cast<double>(queue_.size() - 1);
    speedUp = full <= 0 ? 1.0 : 1.0 + (kMaxSpeedUp - 1.0) * std::min(1.0, behind / full);
  }
  item.state = ItemState::kSynthesizing;
  const std::uint64_t id = item.id;
  std::weak_ptr<bool> alive = alive_;
  std::unique_ptr<SynthesisJob> job =
      synthesizer_.Synthesize(item.category, item.text, speedUp, [this, alive, id](SynthesisResult result) {
        const auto token = alive.lock();
        if (token && *token) OnSynthesized(id, std::move(result));
      });
  // `item` may have been answered meanwhile, but not moved: answers only
  // mark it.
  if (!queue_.empty() && queue_.front().id == id) queue_.front().job = std::move(job);
}

void PlayedSpeechOutput::OnSynthesized(std::uint64_t id, SynthesisResult result) {
  if (queue_.empty() || queue_.front().id != id || queue_.front().state != ItemState::kSynthesizing) return;
  queue_.front().result = std::move(result);
  queue_.front().state = ItemState::kDone;
  Advance();
}

void PlayedSpeechOutput::OnPlayed(std::uint64_t id, const std::string& error) {
  if (!playing_ || playingId_ != id) return;
  playing_ = false;
  if (error.empty()) {
    Report(SpeechTrouble::kNone, {});
  } else {
    Report(SpeechTrouble::kNoAudioDevice, {});
  }
  Advance();
}

void PlayedSpeechOutput::Report(SpeechTrouble trouble, const std::string& where) {
  // Each trouble once while it lasts, not once per comment.
  if (trouble == shownTrouble_ && where == shownWhere_) return;
  shownTrouble_ = trouble;
  shownWhere_ = where;
  if (hooks_.status) hooks_.status(SpeechTroubleText(trouble, where));
}

}  // namespace tolvesk
