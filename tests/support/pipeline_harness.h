// The comment pipeline wired to a fake main window and a loopback speech
// server, with the speech prefixes the tests know.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "state/app_state.h"
#include "pipeline/process_comment.h"
#include "pipeline/user_tally.h"
#include "speech/speech_client.h"
#include "tests/support/fake_main_window.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/speech_prefixes.h"

namespace tolvesk {

struct PipelineHarness {
  std::unique_ptr<AppState> app = std::make_unique<AppState>();
  std::unique_ptr<UserTally> tally = std::make_unique<UserTally>();
  FakeMainWindow window{app.get()};
  FakeSpeechServer server;
  SpeechClient speech{"127.0.0.1", server.port()};
  PipelineContext ctx{*app, *tally, window, speech};

  PipelineHarness() {
    SetTestSpeechPrefixes(app->settings);
  }

  // Returns the slot the comment went to.
  int Comment(const std::u16string& user, const std::u16string& text, std::int32_t time = 1700000000) {
    int slot = 0;
    {
      std::lock_guard<std::mutex> lock(app->access);
      slot = app->store.commentTotal % kRingSlots;
    }
    ProcessComment(ctx, IncomingComment{user, text, time, CommentSource::kListener, false, time});
    return slot;
  }

  // Sends one more comment, spoken for sure, and returns the texts of every
  // request the speech server received before it (they arrive in order).
  std::vector<std::u16string> SpokenBeforeMarker() {
    const std::u16string marker = u"目印" + std::u16string(1, static_cast<char16_t>(u'A' + markers++ % 26));
    Comment(u"marker", marker);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<std::u16string> texts = server.texts();
      if (!texts.empty() && texts.back() == settingsHandle() + marker) {
        texts.pop_back();
        return texts;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the marker comment never reached the speech server";
        return texts;
      }
      server.WaitForRequests(texts.size() + 1, std::chrono::milliseconds(100));
    }
  }

  CommentStore& store() { return app->store; }
  RestrictionList& restrictions() { return app->restrictions; }

 private:
  std::u16string settingsHandle() {
    std::lock_guard<std::mutex> lock(app->access);
    return app->settings.handleCommand;
  }
  int markers = 0;
};

}  // namespace tolvesk
