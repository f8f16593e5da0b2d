// Comments the way the relay stores and lists them, for the tests of the
// list's frames on either back end: from a worker, through the main
// dialog's marshalled window operations, while the user-interface thread
// serves its events.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "app/main_dialog.h"
#include "pipeline/process_comment.h"
#include "pipeline/user_tally.h"
#include "speech/speech_client.h"
#include "state/app_state.h"
#include "tests/gui/driver/window_driver.h"

namespace tolvesk {

// n in decimal digits.
inline std::u16string DecimalText(int n) {
  std::u16string out;
  for (char c : std::to_string(n)) out.push_back(static_cast<char16_t>(c));
  return out;
}

// Comments first .. first + count - 1; every fourth wraps over two lines.
// The authors are five users in turn, or a new visitor for each. True once
// all are listed.
inline bool FeedComments(AppState& app, UserTally& tally, MainDialog& dialog, SpeechOutput& speech, int first,
                         int count, bool uniqueUsers, int timeoutMs) {
  auto done = std::async(std::launch::async, [&] {
    for (int n = first; n < first + count; ++n) {
      std::u16string text = u"コメント " + DecimalText(n);
      if (n % 4 == 0) text += u" 長いコメントは列の幅で折り返して表示されます。もう少し長くします。";
      PipelineContext ctx{app, tally, dialog.relayWindow(), speech};
      const std::int32_t time = 1300000000 + n * 60;
      ProcessComment(ctx, IncomingComment{uniqueUsers ? u"visitor" + DecimalText(n) : u"user" + DecimalText(n % 5),
                                          std::move(text), time, CommentSource::kListener, false, time});
    }
  });
  return gui::WaitFor([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs);
}

}  // namespace tolvesk
