/*
 * Passes each call on to the output in use, and keeps replaced outputs until they are free. Say
 * and Online hold their own shared_ptr from current(), so Use can swap the output in the middle of
 * a call without destroying it under them.
 */
#include "speech/speech_switch.h"

#include <algorithm>
#include <utility>

namespace tolvesk {

void SpeechSwitch::Say(Utterance utterance) {
  std::shared_ptr<SpeechOutput> output = current();
  if (output != nullptr) output->Say(std::move(utterance));
}

bool SpeechSwitch::Online() const {
  std::shared_ptr<SpeechOutput> output = current();
  return output != nullptr && output->Online();
}

std::shared_ptr<SpeechOutput> SpeechSwitch::Use(std::shared_ptr<SpeechOutput> output) {
  std::lock_guard<std::mutex> lock(lock_);
  std::swap(current_, output);
  return output;
}

std::shared_ptr<SpeechOutput> SpeechSwitch::current() const {
  std::lock_guard<std::mutex> lock(lock_);
  return current_;
}

void RetiredOutputs::Add(std::shared_ptr<SpeechOutput> output) {
  if (output != nullptr) outputs_.push_back(std::move(output));
  Sweep();
}

std::size_t RetiredOutputs::Sweep() {
  // A count of 1 is this list's own reference, so erasing ends the output here.
  std::erase_if(outputs_, [](const std::shared_ptr<SpeechOutput>& o) { return o.use_count() == 1; });
  return outputs_.size();
}

}  // namespace tolvesk
