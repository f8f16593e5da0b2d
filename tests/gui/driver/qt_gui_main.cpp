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
// run on a screen of a common desktop size instead. Every run writes the
// same description to the same file (a new file renamed over it, so runs
// side by side never read half of one) and leaves it for the next.
void UseDesktopSizedOffscreenScreen() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && std::strcmp(platform, "offscreen") != 0) return;
  const std::filesystem::path config = std::filesystem::temp_directory_path() / "tolvesk_gui_screen_1920x1080.json";
  const std::filesystem::path fresh = config.string() + "." + std::to_string(::getpid());
  std::FILE* f = std::fopen(fresh.c_str(), "w");
  const bool written =
      f != nullptr &&
      std::fputs(R"({"screens": [{"name": "OffscreenScreen", "x": 0, "y": 0, "width": 1920, "height": 1080,)"
                 R"( "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})",
                 f) >= 0;
  if (f != nullptr && std::fclose(f) != 0) std::remove(fresh.c_str());
  std::error_code ec;
  if (!written || (std::filesystem::rename(fresh, config, ec), ec)) {
    std::filesystem::remove(fresh, ec);
    if (!std::filesystem::exists(config, ec)) {
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      return;
    }
  }
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config.string()).c_str(), 1);
}

}  // namespace

int main(int argc, char** argv) {
  UseDesktopSizedOffscreenScreen();
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
