// The GUI tests' entry: Qt's offscreen platform unless told otherwise, one
// QApplication for the whole run, then GoogleTest.
#include <QApplication>

#include <cstdlib>
#include <cstring>


#include <gtest/gtest.h>

#include "tests/support/child_helper.h"
#include "tests/support/pulse_sink.h"

namespace {

// The offscreen platform's own screen is 800 x 600, smaller than most
// desktops; the main window's size is bounded by the screen, so the tests
// run on a screen of a common desktop size instead, described in a file the
// build wrote.
void UseDesktopSizedOffscreenScreen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::strcmp(platform, "offscreen") != 0) return;
  setenv("QT_QPA_PLATFORM", "offscreen:configfile=" TOLVESK_GUI_SCREEN_FILE, 1);
}

}  // namespace

int main(int argc, char** argv) {
  // Started as a child by the child-process tests: only the helper runs.
  if (const int helper = tolvesk::test::RunChildHelperIfAsked(argc, argv); helper >= 0) return helper;
  UseDesktopSizedOffscreenScreen();
  // Whatever plays sound in a test plays into the tests' own server, never
  // on the machine's speakers.
  tolvesk::test::UseTestSoundServer();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
