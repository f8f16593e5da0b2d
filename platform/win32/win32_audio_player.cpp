// The audio player on winmm's waveOut: one buffer of the whole sound,
// opened on the wave mapper (the system's default output). The driver
// tells a message-only window of the user-interface thread when the buffer
// has been played (CALLBACK_WINDOW: the driver posts MM_WOM_DONE), so
// `done` always comes from the event loop and nothing of ours runs on the
// driver's thread. A driver that never says so is given up on after the
// sound's length and a margin, as an error.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/audio_player.h"
#include "platform/win32/win32_platform.h"

#include <mmsystem.h>

namespace tolvesk {
namespace {

constexpr wchar_t kWindowClass[] = L"TolveskAudioPlayer";
constexpr UINT kFailedMessage = WM_APP + 0x20;  // wParam: the sound's number
constexpr UINT_PTR kSilenceTimer = 1;
constexpr int kMaxSampleRate = 384000;
// Past the sound's own length: a driver that has said nothing by then has failed.
constexpr UINT kDriverMarginMs = 5000;

LRESULT CALLBACK PlayerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

void RegisterPlayerWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &PlayerWindowProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0;
  }();
  (void)registered;
}

std::string WaveError(const char* what, MMRESULT result) {
  return std::string(what) + " (waveOut error " + std::to_string(result) + ")";
}

class WaveOutPlayer : public AudioPlayer {
 public:
  WaveOutPlayer() {
    RegisterPlayerWindowClass();
    window_ = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                ::GetModuleHandleW(nullptr), nullptr);
    if (window_ != nullptr) ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~WaveOutPlayer() override {
    Stop();
    if (window_ != nullptr) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
      ::DestroyWindow(window_);  // drops the messages still posted to it
    }
  }

  WaveOutPlayer(const WaveOutPlayer&) = delete;
  WaveOutPlayer& operator=(const WaveOutPlayer&) = delete;

  void Play(PcmSound sound, std::function<void(const std::string& error)> done) override {
    Stop();
    done_ = std::move(done);
    ++number_;
    if (window_ == nullptr) {
      // Without its window nothing can answer from the event loop; the
      // caller still hears of it, not from inside this call's own work.
      Fail("no window for the audio player's messages");
      return;
    }
    if (sound.sampleRate <= 0 || sound.sampleRate > kMaxSampleRate || (sound.channels != 1 && sound.channels != 2)) {
      Fail("the sound's format is not one the player takes");
      return;
    }
    const std::size_t frames = sound.samples.size() / static_cast<std::size_t>(sound.channels);
    sound.samples.resize(frames * static_cast<std::size_t>(sound.channels));
    if (frames == 0) {
      Fail({});  // nothing to hear: done from the event loop
      return;
    }
    samples_ = std::move(sound.samples);

    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = static_cast<WORD>(sound.channels);
    format.nSamplesPerSec = static_cast<DWORD>(sound.sampleRate);
    format.wBitsPerSample = 16;
    format.nBlockAlign = static_cast<WORD>(sound.channels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    HWAVEOUT wave = nullptr;
    MMRESULT result = ::waveOutOpen(&wave, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(window_), 0,
                                    CALLBACK_WINDOW);
    if (result != MMSYSERR_NOERROR) {
      samples_.clear();
      Fail(result == MMSYSERR_BADDEVICEID || result == MMSYSERR_NODRIVER
               ? WaveError("no audio output device", result)
               : WaveError("the audio device could not be opened", result));
      return;
    }
    wave_ = wave;
    header_ = std::make_unique<WAVEHDR>();
    header_->lpData = reinterpret_cast<LPSTR>(samples_.data());
    header_->dwBufferLength = static_cast<DWORD>(samples_.size() * sizeof(std::int16_t));
    result = ::waveOutPrepareHeader(wave_, header_.get(), sizeof(WAVEHDR));
    if (result == MMSYSERR_NOERROR) {
      prepared_ = true;
      result = ::waveOutWrite(wave_, header_.get(), sizeof(WAVEHDR));
    }
    if (result != MMSYSERR_NOERROR) {
      Close();
      Fail(WaveError("the audio device failed", result));
      return;
    }
    const std::uint64_t lengthMs = frames * 1000 / static_cast<std::size_t>(sound.sampleRate);
    ::SetTimer(window_, kSilenceTimer, static_cast<UINT>(lengthMs) + kDriverMarginMs, nullptr);
  }

  void Stop() override {
    done_ = nullptr;
    ++number_;  // a failure posted for the sound before is not this one's
    Close();
  }

  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case MM_WOM_DONE:
        // Only the buffer of the sound playing now, once the driver has
        // marked it played: a message of a sound ended earlier (whose
        // handle or buffer address may be reused) finds no done buffer.
        if (wave_ != nullptr && reinterpret_cast<HWAVEOUT>(wp) == wave_ &&
            reinterpret_cast<WAVEHDR*>(lp) == header_.get() && (header_->dwFlags & WHDR_DONE) != 0) {
          Finish({});
        }
        return 0;
      case WM_TIMER:
        if (wp == kSilenceTimer && wave_ != nullptr) Finish("the audio device stopped answering");
        return 0;
      case kFailedMessage:
        if (wp == static_cast<WPARAM>(number_ & 0xFFFFFFFFu) && done_) {
          std::function<void(const std::string&)> done = std::move(done_);
          done_ = nullptr;
          const std::string error = std::move(failure_);
          done(error);
        }
        return 0;
      default:
        return ::DefWindowProcW(window_, msg, wp, lp);
    }
  }

 private:
  // Answers the sound started now from the event loop with `error` (empty:
  // done without one).
  void Fail(std::string error) {
    failure_ = std::move(error);
    if (window_ != nullptr) ::PostMessageW(window_, kFailedMessage, static_cast<WPARAM>(number_ & 0xFFFFFFFFu), 0);
  }

  void Finish(const std::string& error) {
    Close();
    std::function<void(const std::string&)> done = std::move(done_);
    done_ = nullptr;
    if (done) done(error);  // may start the next sound
  }

  // Ends the device's work and gives the buffer back.
  void Close() {
    if (window_ != nullptr) ::KillTimer(window_, kSilenceTimer);
    if (wave_ == nullptr) return;
    ::waveOutReset(wave_);
    if (prepared_) ::waveOutUnprepareHeader(wave_, header_.get(), sizeof(WAVEHDR));
    prepared_ = false;
    ::waveOutClose(wave_);
    wave_ = nullptr;
    // The header stays until the next sound replaces it: a done message of
    // this one may still be posted and is told apart by its flags.
    samples_.clear();
  }

  HWND window_ = nullptr;
  HWAVEOUT wave_ = nullptr;
  std::unique_ptr<WAVEHDR> header_;
  bool prepared_ = false;
  std::vector<std::int16_t> samples_;
  std::function<void(const std::string&)> done_;
  std::string failure_;
  std::uint64_t number_ = 0;  // of the sound started or stopped latest
};

LRESULT CALLBACK PlayerWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (auto* player = reinterpret_cast<WaveOutPlayer*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
    return player->Handle(msg, wp, lp);
  }
  return ::DefWindowProcW(hwnd, msg, wp, lp);
}

}  // namespace

std::unique_ptr<AudioPlayer> CreateAudioPlayer() { return std::make_unique<WaveOutPlayer>(); }

}  // namespace tolvesk
