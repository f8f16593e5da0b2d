// The relay thread as its tests run it: on a free loopback port, with the
// fake main window, the fake speech server and the three speech prefixes
// the tests' expectations are written with. Each suite adds its own
// waits and peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "relay/relay_thread.h"
#include "speech/speech_client.h"
#include "state/app_state.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/socket_library.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {

class RelayFixture : public ::testing::Test {
 public:  // some suites' cases reach the fixture from functions of their own
  RelayFixture() : app_(std::make_unique<AppState>()), window_(app_.get()) { SetTestSpeechPrefixes(app_->settings); }
  ~RelayFixture() override {
    if (relay_) relay_->Stop();
  }

  // Makes the speech client (to `speechPort`, or the fake server's) and the
  // relay, starts it and waits until it listens: port_ is the bound port,
  // 0 after a failed start. Without `originsFile` the relay keeps its own.
  void StartRelayThread(std::uint16_t speechPort = 0, std::string address = "127.0.0.1", std::uint16_t port = 0,
                        std::optional<std::filesystem::path> originsFile = std::nullopt) {
    speech_ = std::make_unique<SpeechClient>("127.0.0.1", speechPort != 0 ? speechPort : speechServer_.port());
    relay_ = std::make_unique<RelayThread>(*app_, window_, *speech_, std::move(address), port);
    if (originsFile) relay_->SetOriginsFile(*originsFile);
    if (beforeStart_) beforeStart_(*relay_);
    relay_->Start();
    port_ = relay_->WaitListening();
  }

  ScopedSocketLibrary sockets_;  // first in, last out
  std::unique_ptr<AppState> app_;
  FakeMainWindow window_;
  FakeSpeechServer speechServer_;
  std::unique_ptr<SpeechClient> speech_;
  std::unique_ptr<RelayThread> relay_;
  std::uint16_t port_ = 0;
  // What a suite sets on each relay before it starts.
  std::function<void(RelayThread&)> beforeStart_;
};

}  // namespace tolvesk
