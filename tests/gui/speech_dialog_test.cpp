// The speech settings dialog on real widgets, both back ends: its texts,
// its controls starting from the settings, the engine's voices listed for
// each category, the voice file's chooser, "試聴", and nothing taken before
// an OK that checks the values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/choosers.h"
#include "platform/message_box.h"
#include "resources/speech_dialog_template.h"
#include "settings/speech_dialog.h"
#include "tests/gui/driver/window_driver.h"

namespace tolvesk {
namespace {

class NoWork : public PendingWork {};

// Answers the voice list later, from the event loop, as the program's host does.
class TestHost : public SpeechDialogHost {
 public:
  std::unique_ptr<PendingWork> FetchEngineVoices(
      const std::string& url,
      std::function<void(std::vector<EngineVoiceEntry>, std::u16string)> done) override {
    fetchedFrom.push_back(url);
    // The queued callback and the returned Work share this flag. Destroying the Work before the
    // event loop runs sets it to false, so done is not called. The flag is tested before anything
    // reached through the captured this, so a cancelled request doesn't touch the host either.
    auto alive = std::make_shared<bool>(true);
    gui::RunSoon([alive, done, this] {
      // Both problem and voices are read when the loop runs this, not when the fetch was asked
      // for. A problem text wins: the list is then handed over empty, even though voices still
      // holds three entries.
      if (*alive) done(problem.empty() ? voices : std::vector<EngineVoiceEntry>{}, problem);
    });
    struct Work : PendingWork {
      std::shared_ptr<bool> alive;
      ~Work() override { *alive = false; }
    };
    auto work = std::make_unique<Work>();
    work->alive = alive;
    return work;
  }
  void Audition(const SpeechSettings& settings) override { auditions.push_back(settings); }
  void ShowStatus(const std::u16string& text) override { statuses.push_back(text); }

  // The ids 2, 0 and 3 all differ from their positions 0, 1 and 2, so a dialog that mixed up a
  // combo index with a speaker id would fail the tests. Id 0 is a real voice here, not a mark for
  // "none".
  std::vector<EngineVoiceEntry> voices{{u"四国めたん", u"ノーマル", 2}, {u"四国めたん", u"あまあま", 0},
                                       {u"ずんだもん", u"ノーマル", 3}};
  std::u16string problem;
  std::vector<std::string> fetchedFrom;
  std::vector<SpeechSettings> auditions;
  std::vector<std::u16string> statuses;
};

// Stands in for the file chooser. An empty answer acts as a cancelled chooser: it returns false
// and leaves path as it was.
class GivenFile : public FileChooser {
 public:
  bool Choose(const std::u16string&, const std::u16string&, const std::string& extension, std::string& path) override {
    askedFor = extension;
    // path carries the starting file in and the chosen file out, so it has to be copied before the
    // answer overwrites it.
    startedFrom = path;
    if (answer.empty()) return false;
    path = answer;
    return true;
  }
  std::string answer;
  std::string askedFor;
  std::string startedFrom;
};

class SpeechDialogTest : public ::testing::Test {
 protected:
  // Each category starts in a different state: 3 is the third listed voice, 0 the second, and -1
  // matches none. Speeds and volumes such as 1.25 and 0.5 are exact in binary, which lets the
  // tests compare doubles with EXPECT_EQ.
  SpeechDialogTest() {
    settings.output = SpeechOutputKind::kVoicevox;
    settings.voicevoxUrl = "http://127.0.0.1:50021";
    settings.voicevoxSpeakerSystem = 3;
    settings.voicevoxSpeakerNamed = 0;
    settings.voicevoxSpeakerAnonymous = -1;
    settings.openJTalkVoice = "/tmp/a.htsvoice";
    settings.speed = 1.25;
    settings.volume = 0.5;
    settings.queueLimit = 5;
    // Message boxes are collected as "caption: text" instead of being shown, so a test can go on
    // after a refused value and look at what was said.
    SetMessageBoxSeam([this](const std::u16string& text, const std::u16string& caption) {
      boxes.push_back(caption + u": " + text);
    });
  }
  ~SpeechDialogTest() override {
    if (dialog && !dialog->IsEnded()) dialog->EndDialog(IDCANCEL);
    // The seam's lambda holds this fixture's this, so it must be gone before the fixture is.
    SetMessageBoxSeam({});
  }
  // Create returns before the voices arrive, since the host answers from the event loop; hence the
  // wait. Exactly 3 entries are expected, so this suits only settings whose system voice is in the
  // host's list. A failed ASSERT here leaves Open, not the calling test.
  void Open() {
    dialog = std::make_unique<SpeechDialog>(settings, host, files);
    ASSERT_TRUE(dialog->Create());
    ASSERT_TRUE(gui::WaitFor([&] { return gui::ComboItems(Win(), kIdVoiceSystemCombo).size() == 3; }));
  }
  gui::Window Win() const { return gui::WindowOf(*dialog); }

  SpeechSettings settings;
  TestHost host;
  GivenFile files;
  std::vector<std::u16string> boxes;
  // Declared last so that it is destroyed first, while the settings, host and chooser it was given
  // still exist.
  std::unique_ptr<SpeechDialog> dialog;
};

TEST_F(SpeechDialogTest, StartsFromTheSettingsAndListsTheEnginesVoicesForEachCategory) {
  Open();
  EXPECT_EQ(gui::Title(Win()), u"読み上げ");
  EXPECT_EQ(gui::ComboItems(Win(), kIdSpeechOutputCombo),
            (std::vector<std::u16string>{u"棒読みちゃん", u"VOICEVOX互換エンジン", u"Open JTalk（内蔵）"}));
  EXPECT_EQ(gui::ComboSelection(Win(), kIdSpeechOutputCombo), 1);
  // One fetch serves all three categories.
  EXPECT_EQ(host.fetchedFrom, (std::vector<std::string>{"http://127.0.0.1:50021"}));
  const std::vector<std::u16string> listed{u"四国めたん（ノーマル）", u"四国めたん（あまあま）", u"ずんだもん（ノーマル）"};
  EXPECT_EQ(gui::ComboItems(Win(), kIdVoiceSystemCombo), listed);
  EXPECT_EQ(gui::ControlText(Win(), kIdVoiceSystemCombo), u"ずんだもん（ノーマル）");
  EXPECT_EQ(gui::ControlText(Win(), kIdVoiceNamedCombo), u"四国めたん（あまあま）");
  // None chosen yet: the engine's first voice.
  EXPECT_EQ(gui::ControlText(Win(), kIdVoiceAnonymousCombo), u"四国めたん（ノーマル）");
  EXPECT_EQ(gui::ControlText(Win(), kIdEngineUrlEdit), u"http://127.0.0.1:50021");
  EXPECT_EQ(gui::ControlText(Win(), kIdOpenJTalkVoiceEdit), u"/tmp/a.htsvoice");
  EXPECT_EQ(gui::ControlText(Win(), kIdSpeechSpeedEdit), u"1.25");
  EXPECT_EQ(gui::ControlText(Win(), kIdSpeechVolumeEdit), u"0.5");
  EXPECT_EQ(gui::ControlText(Win(), kIdQueueLimitEdit), u"5");
  EXPECT_FALSE(gui::IsChecked(Win(), kIdQueueSpeedUpCheck));
  EXPECT_FALSE(gui::IsChecked(Win(), kIdQuietActionsCheck));
  EXPECT_EQ(gui::ControlText(Win(), kIdAuditionButton), u"試聴");
  EXPECT_EQ(gui::ControlText(Win(), kIdQuietActionsCheck), u"操作を読み上げない");
  ASSERT_FALSE(host.statuses.empty());
  EXPECT_EQ(host.statuses.back(), u"VOICEVOX互換エンジンの声を 3 個読み込みました。");
}

TEST_F(SpeechDialogTest, OkTakesWhatIsChosenAndEscapeTakesNothing) {
  Open();
  gui::ChooseComboItem(Win(), kIdVoiceNamedCombo, 2);
  gui::ChooseComboItem(Win(), kIdSpeechOutputCombo, 2);
  gui::SetControlText(Win(), kIdSpeechSpeedEdit, u"１．５");  // full-width, as an IME types it
  gui::SetControlText(Win(), kIdQueueLimitEdit, u"0");
  gui::Click(Win(), kIdQuietActionsCheck);
  gui::Click(Win(), kIdQueueSpeedUpCheck);

  // A copy, because the dialog writes into settings itself when it is accepted.
  const SpeechSettings before = settings;
  gui::PressKey(Win(), gui::kTheWindow, gui::Key::Escape);
  ASSERT_TRUE(dialog->IsEnded());
  EXPECT_EQ(settings.output, before.output);
  EXPECT_EQ(settings.speed, before.speed);
  EXPECT_EQ(settings.quietActions, before.quietActions);

  // The second dialog starts again from the untouched settings, so the same edits are repeated and
  // only the way of closing differs.
  Open();
  gui::ChooseComboItem(Win(), kIdVoiceNamedCombo, 2);
  gui::ChooseComboItem(Win(), kIdSpeechOutputCombo, 2);
  gui::SetControlText(Win(), kIdSpeechSpeedEdit, u"１．５");
  gui::SetControlText(Win(), kIdQueueLimitEdit, u"0");
  gui::Click(Win(), kIdQuietActionsCheck);
  gui::Click(Win(), kIdQueueSpeedUpCheck);
  gui::Click(Win(), IDOK);
  ASSERT_TRUE(dialog->IsEnded());
  EXPECT_EQ(dialog->Result(), IDOK);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(settings.output, SpeechOutputKind::kOpenJTalk);
  EXPECT_EQ(settings.voicevoxSpeakerSystem, 3);
  // Entry 2 of the combo is the voice with id 3.
  EXPECT_EQ(settings.voicevoxSpeakerNamed, 3);
  // This combo was never touched. It showed the engine's first voice in place of -1, and OK takes
  // what is shown, so the setting becomes id 2.
  EXPECT_EQ(settings.voicevoxSpeakerAnonymous, 2);
  EXPECT_EQ(settings.speed, 1.5);
  EXPECT_EQ(settings.volume, 0.5);
  EXPECT_EQ(settings.queueLimit, 0);
  EXPECT_TRUE(settings.quietActions);
  EXPECT_TRUE(settings.queueSpeedUp);
}

TEST_F(SpeechDialogTest, AValueOutOfRangeIsRefusedWithABoxAndTheDialogStays) {
  Open();
  struct Case {
    int id;
    const char16_t* typed;
    const char16_t* said;
  };
  // In turn: a speed too high, a volume below zero, a count that isn't whole, and an address
  // without its scheme.
  for (const Case c : {Case{kIdSpeechSpeedEdit, u"3", u"速さ"}, Case{kIdSpeechVolumeEdit, u"-1", u"音量"},
                       Case{kIdQueueLimitEdit, u"2.5", u"待つ件数"}, Case{kIdEngineUrlEdit, u"127.0.0.1:50021", u"アドレス"}}) {
    // Only the first character goes into the trace, for example "2" for 2.5.
    SCOPED_TRACE(std::string(c.typed, c.typed + 1));
    const std::u16string was = gui::ControlText(Win(), c.id);
    gui::SetControlText(Win(), c.id, c.typed);
    boxes.clear();
    gui::Click(Win(), IDOK);
    EXPECT_FALSE(dialog->IsEnded());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find(c.said), std::u16string::npos);
    // rfind from position 0 can match only at the start, so this checks the caption.
    EXPECT_EQ(boxes[0].rfind(u"読み上げ: ", 0), 0u);
    EXPECT_EQ(settings.speed, 1.25);
    // The good value goes back, so the next case has a single bad field and its box can only be
    // about that one.
    gui::SetControlText(Win(), c.id, was);
  }
}

TEST_F(SpeechDialogTest, AnIdTheEngineLacksIsKeptAndAFailedListIsSaidOnTheStatusLine) {
  settings.voicevoxSpeakerSystem = 42;
  host.problem = u"VOICEVOX互換エンジンが応答しません。";
  dialog = std::make_unique<SpeechDialog>(settings, host, files);
  ASSERT_TRUE(dialog->Create());
  // Open would wait in vain for three entries, as the failed list brings none; the status line
  // shows that the answer has come.
  ASSERT_TRUE(gui::WaitFor([&] { return !host.statuses.empty(); }));
  EXPECT_EQ(host.statuses.back(), u"VOICEVOX互換エンジンが応答しません。");
  // The unlisted id gets an entry of its own, while -1 below gets none.
  EXPECT_EQ(gui::ComboItems(Win(), kIdVoiceSystemCombo), (std::vector<std::u16string>{u"ID 42"}));
  EXPECT_TRUE(gui::ComboItems(Win(), kIdVoiceAnonymousCombo).empty());

  // The button asks again, at the address typed now.
  host.problem.clear();
  gui::SetControlText(Win(), kIdEngineUrlEdit, u"http://127.0.0.1:10101");
  gui::Click(Win(), kIdEngineVoicesButton);
  // The engine's three voices plus the kept "ID 42".
  ASSERT_TRUE(gui::WaitFor([&] { return gui::ComboItems(Win(), kIdVoiceSystemCombo).size() == 4; }));
  EXPECT_EQ(host.fetchedFrom.back(), "http://127.0.0.1:10101");
  EXPECT_EQ(gui::ControlText(Win(), kIdVoiceSystemCombo), u"ID 42");
  gui::Click(Win(), IDOK);
  ASSERT_TRUE(dialog->IsEnded());
  EXPECT_EQ(settings.voicevoxSpeakerSystem, 42);
  EXPECT_EQ(settings.voicevoxUrl, "http://127.0.0.1:10101");
}

TEST_F(SpeechDialogTest, TheVoiceFileComesFromTheChooserAndAuditionSpeaksWhatIsChosenWithoutKeepingIt) {
  Open();
  files.answer = "/home/me/voices/mei_normal.htsvoice";
  gui::Click(Win(), kIdOpenJTalkVoiceButton);
  EXPECT_EQ(files.askedFor, "htsvoice");
  EXPECT_EQ(files.startedFrom, "/tmp/a.htsvoice");
  EXPECT_EQ(gui::ControlText(Win(), kIdOpenJTalkVoiceEdit), u"/home/me/voices/mei_normal.htsvoice");

  gui::ChooseComboItem(Win(), kIdSpeechOutputCombo, 2);
  gui::SetControlText(Win(), kIdSpeechVolumeEdit, u"2");
  gui::Click(Win(), kIdAuditionButton);
  ASSERT_EQ(host.auditions.size(), 1u);
  EXPECT_EQ(host.auditions[0].output, SpeechOutputKind::kOpenJTalk);
  EXPECT_EQ(host.auditions[0].openJTalkVoice, "/home/me/voices/mei_normal.htsvoice");
  EXPECT_EQ(host.auditions[0].volume, 2.0);
  // The audition got the edited values, yet the settings still hold the old ones because OK wasn't
  // pressed.
  EXPECT_EQ(settings.output, SpeechOutputKind::kVoicevox);
  EXPECT_EQ(settings.openJTalkVoice, "/tmp/a.htsvoice");

  // A bad value: a box, no sample.
  gui::SetControlText(Win(), kIdSpeechVolumeEdit, u"大");
  gui::Click(Win(), kIdAuditionButton);
  EXPECT_EQ(host.auditions.size(), 1u);
  // One box in the whole test, so the earlier volume of 2 was accepted without one.
  EXPECT_EQ(boxes.size(), 1u);
}

}  // namespace
}  // namespace tolvesk
