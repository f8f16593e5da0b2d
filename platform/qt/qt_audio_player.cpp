// The audio player on Qt Multimedia: one QAudioSink on the default output
// device (PulseAudio, or PipeWire's PulseAudio server), fed from a buffer
// in pull mode. The sink reports IdleState once its buffer is consumed,
// which is before the last of it has been heard: the device still holds
// its own buffer then. So a sound is done only once it has had its whole
// length from its start and the device's buffer has had time to drain
// after Idle (less the moments a next sound's stream takes to start, while
// this one's stream plays on). A device that never reports the end is
// given up on, as an error, well after the sound's length.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>
#include <QMediaDevices>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_player.h"

namespace tolvesk {
namespace {

constexpr int kMaxSampleRate = 384000;
// Past the sound's own length, how long the device may take at most to
// play it out after Idle; a sink that keeps still longer has failed.
constexpr int kDrainLimitMs = 2000;
// A new stream takes about this long from its start to its first sample
// at the device. `done` comes that much before the end is due to be heard
// and the stream plays its tail out after it, beside the next sound's
// start: the listener hears no pause of ours between the two, and the
// tail is never cut.
constexpr int kNextStartMs = 20;
// How long a finished sound's stream is kept after `done`.
constexpr int kTailKeptMs = 200;

// One sound being played. Its signals reach it queued, so nothing of the
// sink's is ever answered inside Play; deleting it drops what is still
// queued for it.
class Playing : public QObject {
 public:
  // `ended` hears once that this sound is no longer the one playing, and
  // whether its stream still plays its tail out; `retired` then hears when
  // that is over too, just before it deletes itself.
  Playing(PcmSound sound, std::function<void(const std::string&)> done,
          std::function<void(Playing*, bool tail)> ended, std::function<void(Playing*)> retired)
      : done_(std::move(done)), ended_(std::move(ended)), retired_(std::move(retired)) {
    if (sound.sampleRate <= 0 || sound.sampleRate > kMaxSampleRate || (sound.channels != 1 && sound.channels != 2)) {
      refused_ = true;
      return;
    }
    const std::size_t frames = sound.samples.size() / static_cast<std::size_t>(sound.channels);
    bytes_ = QByteArray(reinterpret_cast<const char*>(sound.samples.data()),
                        static_cast<qsizetype>(frames * static_cast<std::size_t>(sound.channels) * sizeof(std::int16_t)));
    durationMs_ = static_cast<qint64>(frames * 1000 / static_cast<std::size_t>(sound.sampleRate));
    format_.setSampleRate(sound.sampleRate);
    format_.setChannelCount(sound.channels);
    format_.setSampleFormat(QAudioFormat::Int16);
    tail_.setSingleShot(true);
    connect(&tail_, &QTimer::timeout, this, [this] { Played(); });
    watchdog_.setSingleShot(true);
    connect(&watchdog_, &QTimer::timeout, this, [this] { Finish("the audio device stopped answering"); });
  }

  ~Playing() override {
    if (sink_ != nullptr) {
      sink_->disconnect(this);
      sink_->stop();
    }
  }

  void Start() {
    if (refused_) {
      QTimer::singleShot(0, this, [this] { Finish("the sound's format is not one the player takes"); });
      return;
    }
    if (bytes_.isEmpty()) {
      // Nothing to hear: done as soon as the event loop runs.
      QTimer::singleShot(0, this, [this] { Finish({}); });
      return;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
      QTimer::singleShot(0, this, [this] { Finish("no audio output device"); });
      return;
    }
    if (!device.isFormatSupported(format_)) {
      QTimer::singleShot(0, this, [this] { Finish("the audio device does not take this sound's format"); });
      return;
    }
    sink_ = std::make_unique<QAudioSink>(device, format_);
    connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State state) { OnState(state); },
            Qt::QueuedConnection);
    buffer_.setData(bytes_);
    buffer_.open(QIODevice::ReadOnly);
    clock_.start();
    sink_->start(&buffer_);
    // A device that never reports the end (a sound server gone quiet) must
    // not hold the speech up for good.
    watchdog_.start(static_cast<int>(std::min<qint64>(durationMs_ + 2 * kDrainLimitMs, 24 * 3600 * 1000)));
    // The sink may fail inside start() and report it before our queued
    // connection sees a state change: look once the event loop runs.
    QTimer::singleShot(0, this, [this] { OnState(sink_->state()); });
  }

 private:
  void OnState(QAudio::State state) {
    if (finished_ || sink_ == nullptr) return;
    const QAudio::Error error = sink_->error();
    if (state == QAudio::StoppedState && error != QAudio::NoError) {
      Finish(error == QAudio::OpenError ? "the audio device could not be opened" : "the audio device failed");
      return;
    }
    // Idle in pull mode: the buffer is consumed (an underrun at its end is
    // how the sink says so). The device's own buffer still plays: wait out
    // the rest of the sound's length from its start, and at least what the
    // device holds.
    if (state == QAudio::IdleState && buffer_.atEnd() && !tail_.isActive()) {
      const qint64 rest = std::max<qint64>(durationMs_ - clock_.elapsed(), 0);
      const qint64 held = HeldMs();
      const qint64 due = std::min<qint64>(std::max(rest, held), durationMs_ + kDrainLimitMs);
      tail_.start(static_cast<int>(std::max<qint64>(due - kNextStartMs, 0)));
    }
  }

  // The end is about to be heard: `done`, while the stream plays the rest
  // out; then the stream goes.
  void Played() {
    if (finished_) return;
    finished_ = true;
    watchdog_.stop();
    sink_->disconnect(this);
    std::function<void(const std::string&)> done = std::move(done_);
    std::function<void(Playing*, bool)> ended = std::move(ended_);
    ended(this, true);
    QTimer::singleShot(kTailKeptMs, this, [this] {
      sink_->stop();
      std::function<void(Playing*)> retired = std::move(retired_);
      deleteLater();
      retired(this);
    });
    if (done) done({});  // may start the next sound beside this tail
  }

  // What the device's buffer holds, in time.
  qint64 HeldMs() const {
    const qsizetype bytes = sink_->bufferSize();
    const int bytesPerSecond = format_.bytesForDuration(1000000);
    if (bytes <= 0 || bytesPerSecond <= 0) return 0;
    return static_cast<qint64>(bytes) * 1000 / bytesPerSecond;
  }

  void Finish(const std::string& error) {
    if (finished_) return;
    finished_ = true;
    tail_.stop();
    watchdog_.stop();
    if (sink_ != nullptr) {
      sink_->disconnect(this);
      sink_->stop();
    }
    // The callback may start the next sound, which replaces this one: let
    // the player forget this one first, and delete it once the event loop
    // is back.
    std::function<void(const std::string&)> done = std::move(done_);
    std::function<void(Playing*, bool)> ended = std::move(ended_);
    ended(this, false);
    deleteLater();
    if (done) done(error);
  }

  std::function<void(const std::string&)> done_;
  std::function<void(Playing*, bool)> ended_;
  std::function<void(Playing*)> retired_;
  QByteArray bytes_;
  QBuffer buffer_;
  QAudioFormat format_;
  qint64 durationMs_ = 0;
  std::unique_ptr<QAudioSink> sink_;
  QElapsedTimer clock_;
  QTimer tail_;
  QTimer watchdog_;
  bool refused_ = false;
  bool finished_ = false;
};

class QtAudioPlayer : public AudioPlayer {
 public:
  ~QtAudioPlayer() override { Stop(); }

  void Play(PcmSound sound, std::function<void(const std::string& error)> done) override {
    EndCurrent();  // a finished sound's tail plays on
    auto* playing = new Playing(
        std::move(sound), std::move(done),
        [this](Playing* ended, bool tail) {
          if (current_ == ended) current_ = nullptr;
          if (tail) tails_.push_back(ended);
        },
        [this](Playing* retired) { tails_.erase(std::remove(tails_.begin(), tails_.end(), retired), tails_.end()); });
    current_ = playing;
    playing->Start();
  }

  // Silence now: what plays, and the tails still playing out.
  void Stop() override {
    EndCurrent();
    std::vector<Playing*> tails;
    tails.swap(tails_);
    for (Playing* tail : tails) delete tail;
  }

 private:
  void EndCurrent() {
    if (current_ != nullptr) {
      Playing* playing = current_;
      current_ = nullptr;
      delete playing;
    }
  }

  Playing* current_ = nullptr;   // owned; deletes itself once it has finished
  std::vector<Playing*> tails_;  // owned: finished sounds whose streams play their tails out
};

}  // namespace

std::unique_ptr<AudioPlayer> CreateAudioPlayer() { return std::make_unique<QtAudioPlayer>(); }

}  // namespace tolvesk
