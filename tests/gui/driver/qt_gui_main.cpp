// The GUI tests' entry: Qt's offscreen platform unless told otherwise, one
// QApplication for the whole run, then GoogleTest.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

// The offscreen platform's own screen is 800 x 600, smaller than most
// desktops; the main window's size is bounded by the screen, so the tests
// run on a screen of a common desktop size instead.
void UseDesktopSizedOffscreenScreen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::strcmp(platform, "offscreen") != 0) return;
  const std::filesystem::path config =
      std::filesystem::temp_directory_path() / ("tolvesk_gui_screen_" + std::to_string(::getpid()) + ".json");
  std::FILE* f = std::fopen(config.c_str(), "w");
  if (f == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return;
  }
  std::fputs(R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
             R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})",
             f);
  std::fclose(f);
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  UseDesktopSizedOffscreenScreen();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform != nullptr) {
    const std::string p = platform;
    const std::string key = "offscreen:configfile=";
    if (p.rfind(key, 0) == 0) std::remove(p.substr(key.size()).c_str());
  }
  return result;
}
