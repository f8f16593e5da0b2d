// The one output the relay, the pipeline and the row actions speak to. The
// output behind it is the one the user chose, and changes when the settings
// choose another, while RelayThread may be in the middle of a Say.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "speech/speech_output.h"

namespace tolvesk {

class SpeechSwitch final : public SpeechOutput {
 public:
  // Any thread: hands the utterance to the output in use. The switch's lock
  // is held only to take the output, never across its Say (the speech
  // server's may block for its connect time-out). Without an output the
  // utterance is lost, as an undelivered text always was.
  void Say(Utterance utterance) override;
  // The output in use's; false without one.
  bool Online() const override;

  // On the user-interface thread: from now on utterances go to `output`.
  // Returns the one used before, which a Say that took it before the
  // switch may still be in: the caller lets it go only once it holds the
  // last reference (Retired), so an output is never ended on RelayThread.
  std::shared_ptr<SpeechOutput> Use(std::shared_ptr<SpeechOutput> output);
  std::shared_ptr<SpeechOutput> current() const;

 private:
  mutable std::mutex lock_;
  std::shared_ptr<SpeechOutput> current_;
};

// Outputs no longer in use, kept until no Say is in them any more; then they
// are ended on the thread that calls Sweep (the user-interface thread).
class RetiredOutputs {
 public:
  void Add(std::shared_ptr<SpeechOutput> output);
  // Ends those nobody else holds; returns how many are still held.
  std::size_t Sweep();

 private:
  std::vector<std::shared_ptr<SpeechOutput>> outputs_;
};

}  // namespace tolvesk
