// The channel field as the main window's settings button runs it: the
// field starts from tolvesk-channel.txt beside tolvesk2.cfg, OK writes what
// was typed there, and Esc or a refused text leaves the file alone.
#include <fstream>
#include <iterator>
#include <string>

#include "resources/settings_dialog_template.h"
#include "settings/channel_file.h"
#include "tests/gui/gui_support.h"

namespace tolvesk {
namespace {

class ChannelSettingTest : public MainDialogFixture {
 protected:
  std::string FileBytes() {
    std::ifstream in(dir_ / kChannelFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void WriteFile(const std::string& bytes) {
    std::ofstream out(dir_ / kChannelFileName, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  // Presses the settings button; `inside` gets the settings window and
  // ends it itself.
  void WithSettings(const std::function<void(gui::Window)>& inside) {
    bool seen = false;
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
      if (!shown) return;
      seen = true;
      inside(gui::WindowTitled(u"設定"));
    });
    gui::Click(Win(), IDC_SETTINGS_BUTTON);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(gui::WindowTitled(u"設定"));
  }
};

TEST_F(ChannelSettingTest, TheFieldStartsFromTheFileAndOkWritesWhatWasTyped) {
  WriteFile("\xEF\xBB\xBF" "123\r\n");
  Open();
  EXPECT_EQ(app_->channel.text, u"123");
  WithSettings([](gui::Window settings) {
    EXPECT_EQ(gui::ControlText(settings, kIdChannelEdit), u"123");
    gui::SetControlText(settings, kIdChannelEdit, u"https://live.fc2.com/ja/4567/");
    gui::Click(settings, IDOK);
  });
  EXPECT_EQ(FileBytes(), "https://live.fc2.com/ja/4567/\n");

  // Emptied: the file says no channel.
  WithSettings([](gui::Window settings) {
    gui::SetControlText(settings, kIdChannelEdit, u"");
    gui::Click(settings, IDOK);
  });
  EXPECT_EQ(FileBytes(), "\n");
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(ChannelSettingTest, EscARefusedTextOrAnUnchangedFieldLeaveTheFileAlone) {
  Open();
  WithSettings([](gui::Window settings) {
    gui::SetControlText(settings, kIdChannelEdit, u"4567");
    gui::PressKey(settings, gui::kTheWindow, gui::Key::Escape);
  });
  EXPECT_FALSE(std::filesystem::exists(dir_ / kChannelFileName));

  WithSettings([](gui::Window settings) {
    gui::SetControlText(settings, kIdChannelEdit, u"https://example.com/4567/");
    gui::Click(settings, IDOK);  // refused: the dialog stays
    EXPECT_TRUE(static_cast<bool>(gui::WindowTitled(u"設定")));
    gui::PressKey(settings, gui::kTheWindow, gui::Key::Escape);
  });
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, kChannelRefusedText);
  EXPECT_FALSE(std::filesystem::exists(dir_ / kChannelFileName));

  // OK on the field as it was writes nothing either: only a change is kept.
  WithSettings([](gui::Window settings) { gui::Click(settings, IDOK); });
  EXPECT_FALSE(std::filesystem::exists(dir_ / kChannelFileName));
  EXPECT_TRUE(std::filesystem::exists(configPath_));  // the settings' own save still ran
}

}  // namespace
}  // namespace tolvesk
