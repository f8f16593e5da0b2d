// The relay thread with headless Chromium beside it (Linux only), for the
// tests of the pages Tolvesk serves: the relay on a free port (or the one
// asked, to come back on after a restart) with its origins and overlay
// style files in a folder of the test's own, and the browser's profile
// there too.
#pragma once

#if !defined(_WIN32)

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "relay/origin_guard.h"
#include "relay/relay_thread.h"
#include "tests/support/headless_chromium.h"
#include "tests/support/relay_fixture.h"
#include "tests/support/scratch_folder.h"

namespace tolvesk {

class RelayBrowserFixture : public RelayFixture {
 public:
  explicit RelayBrowserFixture(const std::string& name) : folder_(name), browser_(folder_ / "browser") {
    beforeStart_ = [this](RelayThread& relay) { relay.SetOverlayStyleFile(folder_ / kOverlayStyleFileName); };
  }
  ~RelayBrowserFixture() override {
    browser_.Stop();
    if (relay_) relay_->Stop();
  }

  // The relay on `port` (0: a free one): the bound port, 0 after a failed start.
  std::uint16_t StartRelay(std::uint16_t port = 0) {
    relay_.reset();
    StartRelayThread(0, "127.0.0.1", port, folder_ / kOriginsFileName);
    return port_;
  }

  // Starts chromium and opens a blank page of its own: the page's DevTools
  // connection, or null after a failure this reports.
  std::unique_ptr<DevTools> OpenPage(const std::string& chromium) {
    std::string error;
    auto page = browser_.OpenPage(chromium, error);
    if (!page) ADD_FAILURE() << error;
    return page;
  }

  std::string BrowserLog() const { return browser_.Log(); }

  ScratchFolder folder_;
  HeadlessChromium browser_;
};

}  // namespace tolvesk

#endif
