// The application's start-up when the socket layer cannot start.
#include "app/relay_app.h"
#include "resources/strings.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

TEST(RelayAppTest, ASocketLayerFailureShowsString103AndNoWindowAndLeavesTheFileAlone) {
  // The process id keeps test runs side by side apart, and removing a leftover file makes the
  // later check that none exists meaningful.
  const auto path = std::filesystem::temp_directory_path() / ("tolvesk_app_" + std::to_string(TestProcessId()) + ".cfg");
  std::filesystem::remove(path);
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
  // The seam's lambda refers to the local list of boxes, so it is cleared again before the test
  // ends.
  SetMessageBoxSeam([&](const std::u16string& text, const std::u16string& caption) { boxes.emplace_back(text, caption); });
  const int windowsBefore = gui::TopLevelWindowCount();

  MainDialogOptions options;
  options.configPath = path.string();
  options.relayPort = 0;
  RelayApp app(options);
  // Replaced before InitInstance runs, so that start-up meets the failure; it must then return
  // false.
  app.socketStartup = [] { return false; };
  AppState state;
  EXPECT_FALSE(app.InitInstance(state));
  SetMessageBoxSeam({});

  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"Windows ｿｹｯﾄの初期化に失敗しました。");
  EXPECT_EQ(gui::TopLevelWindowCount(), windowsBefore);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(state.settings.systemCommand, u"");  // the configuration was never read
}

}  // namespace
}  // namespace tolvesk
