// The program as its user meets it, over real sockets: the start-up notices
// and the policy exchange, comments listed and spoken with their prefixes,
// the duplicate and repeat rules, selecting with the left button, copying
// to the real clipboard and restricting with the right one, "最新発言", a
// prefix changed in the settings dialog, the file every way of closing
// writes, and a second instance that cannot take the port.
#include <string>
#include <vector>

#include "moderation/restriction_list.h"
#include "platform/text.h"
#include "relay/chat_framing.h"
#include "resources/settings_dialog_template.h"
#include "tests/support/chat_page_client.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fake_speech_server.h"
#include "tests/support/file_bytes.h"

namespace tolvesk {
namespace {

constexpr char16_t kReadChannel[] = u"FC2ライブのチャンネルを読むには";
constexpr char16_t kWhereChannel[] = u"設定の「FC2ライブ」にチャンネルのアドレスを入れて下さい。";

class UserSessionTest : public MainDialogFixture {
 protected:
  // The page goes first: a relay blocked in a receive from it is woken by
  // its close (Winsock's shutdown does not wake it).
  void TearDown() override {
    page_.Close();
    MainDialogFixture::TearDown();
  }

  // Opens the window with the platform's own clipboard and waits until the
  // relay has spoken its start-up notices.
  void OpenAndWaitForTheNotices() {
    Open();
    ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2; }));
  }

  void ConnectPage() {
    ASSERT_EQ(WhileServing([port = relayPort_] { return ExchangePolicy(port, 10); }),
              std::vector<std::uint8_t>(kPolicyResponse, kPolicyResponse + kPolicyResponseBytes));
    ASSERT_TRUE(page_.Connect(relayPort_));
  }

  // Sends one comment and waits until the relay has counted it.
  void Say(const std::string& user, const std::string& text, long long timeMs = 1300000000123LL) {
    const std::int32_t before = CommentTotal();
    ASSERT_TRUE(page_.Send(ChatMessageBytes(user, text, timeMs)));
    ASSERT_TRUE(WaitFor([&] { return CommentTotal() > before && !app_->store.uiBusy.load(); }, 20000));
    gui::RunEvents();
  }

  std::int32_t CommentTotal() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.commentTotal;
  }

  bool Heard(const std::u16string& text) {
    return WaitFor([&] {
      for (const auto& t : speech_.texts())
        if (t == text) return true;
      return false;
    });
  }

  int TimesHeard(const std::u16string& text) {
    int n = 0;
    for (const auto& t : speech_.texts()) n += t == text ? 1 : 0;
    return n;
  }

  // A left click in the middle of a visible row.
  void ClickRow(int row) {
    ASSERT_TRUE(PaintingSettles());
    const ListBox& list = dialog_->commentList();
    ASSERT_GE(row, list.GetTopIndex());
    int y = 0;
    for (int r = list.GetTopIndex(); r < row; ++r) y += list.GetItemHeight(r);
    ClickList(30, y + list.GetItemHeight(row) / 2);
  }

  int SelectedRow() {
    std::lock_guard<std::mutex> lock(app_->access);
    return app_->store.selectedRow;
  }

  ChatPageConnection page_;
};

TEST_F(UserSessionTest, StartsWithTheTwoNoticesAndAnswersThePolicyRequest) {
  OpenAndWaitForTheNotices();
  EXPECT_EQ(speech_.texts(), (std::vector<std::u16string>{std::u16string(u"声(1)") + kReadChannel,
                                                           std::u16string(u"声(1)") + kWhereChannel}));
  EXPECT_TRUE(WaitFor([&] {
    return gui::ControlText(Win(), IDC_STATUS_EDIT) == std::u16string(kReadChannel) + kWhereChannel;
  }));
  ConnectPage();
  EXPECT_TRUE(WaitFor([&] { return gui::ControlText(Win(), IDC_STATUS_EDIT) == u"接続中。"; }));
}

TEST_F(UserSessionTest, CommentsAreListedAndSpokenWithTheirPrefixesExceptDuplicatesAndRepeats) {
  OpenAndWaitForTheNotices();
  ConnectPage();
  Say("たろう", "こんにちは");
  Say("匿名さん", "はじめまして");
  EXPECT_TRUE(Heard(u"声(2)こんにちは"));
  EXPECT_TRUE(Heard(u"声(3)はじめまして"));
  // The first comment of the connection emptied the start-up table.
  EXPECT_EQ(dialog_->commentList().GetCount(), 2);
  // The title reaches the window system within a frame.
  EXPECT_TRUE(WaitFor([&] { return gui::Title(Win()) == u"TolveskⅡ  CommentUsers 2  2 comments "; })) << Utf16ToUtf8(gui::Title(Win()));

  // The same text again within 19 comments is listed, not spoken.
  Say("はなこ", "こんにちは");
  Say("はなこ", "目印");
  EXPECT_TRUE(Heard(u"声(2)目印"));
  EXPECT_EQ(TimesHeard(u"声(2)こんにちは"), 1);
  EXPECT_EQ(dialog_->commentList().GetCount(), 4);

  // The repeat guard, switched on in the settings dialog: a long repeat is
  // announced, not spoken, and restricts its author.
  ASSERT_TRUE(UseSettings([&](gui::Window settings) { gui::Click(settings, kIdRepeatGuardCheck); }));
  ASSERT_TRUE(app_->settings.repeatGuard);
  std::string grass;
  for (int i = 0; i < 13; ++i) grass += "草";
  Say("じろう", grass);
  EXPECT_TRUE(Heard(u"声(1)連呼を検知しました。棒読み規制です。じろう"));
  EXPECT_EQ(TimesHeard(u"声(2)" + Utf8ToUtf16(grass)), 0);
  EXPECT_EQ(FindRestriction(app_->restrictions, u"じろう"), 0);
  EXPECT_EQ(dialog_->commentList().GetCount(), 5);
  // The title reaches the window system within a frame.
  EXPECT_TRUE(WaitFor([&] { return gui::Title(Win()) == u"TolveskⅡ  CommentUsers 4  5 comments "; })) << Utf16ToUtf8(gui::Title(Win()));
}

TEST_F(UserSessionTest, TheMouseSelectsCopiesToTheClipboardAndRestrictsAndTheButtonReturnsToTheNewest) {
  OpenAndWaitForTheNotices();
  ConnectPage();
  Say("たろう", "配信はこちら http://live.fc2.com/4711/ です");
  Say("はなこ", "見てます");
  Say("はなこ", "楽しい");
  ASSERT_EQ(dialog_->commentList().GetCount(), 3);
  ASSERT_EQ(SelectedRow(), 2);  // the selection followed the newest comment
  EXPECT_FALSE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));

  ClickRow(0);
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 0);
  EXPECT_EQ(SelectedRow(), 0);
  EXPECT_TRUE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));

  // Over the comment column: the address, to the end of the comment.
  ASSERT_NE(gui::ClipboardText(), u"http://live.fc2.com/4711/ です");
  RightPressList(dialog_->columnNameEnd() + 5, 5);
  EXPECT_EQ(gui::ClipboardText(), u"http://live.fc2.com/4711/ です");
  EXPECT_TRUE(Heard(u"声(1)コピー中。http://live.fc2.com/4711/ です。"));

  // Over the user column: the row's author restricted, and saved at once.
  RightPressList(dialog_->columnNameEnd() - 1, 5);
  EXPECT_EQ(FindRestriction(app_->restrictions, u"たろう"), 0);
  EXPECT_TRUE(Heard(u"声(1)棒読み規制中。たろう"));
  EXPECT_TRUE(std::filesystem::exists(configPath_));
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 0);  // a right press never selects
  Say("たろう", "もう読まれない");
  Say("はなこ", "次の目印");
  EXPECT_TRUE(Heard(u"声(2)次の目印"));
  EXPECT_EQ(TimesHeard(u"声(2)もう読まれない"), 0);

  // The selection stayed with the comment being read; the button brings
  // it back to the newest.
  EXPECT_EQ(SelectedRow(), 0);
  gui::Click(Win(), IDC_LATEST_BUTTON);
  EXPECT_EQ(dialog_->commentList().GetCurSel(), 4);
  EXPECT_EQ(SelectedRow(), 4);
  EXPECT_FALSE(gui::IsEnabled(Win(), IDC_LATEST_BUTTON));
}

TEST_F(UserSessionTest, APrefixChangedInTheSettingsDialogIsUsedByTheNextComment) {
  OpenAndWaitForTheNotices();
  ConnectPage();
  Say("たろう", "前");
  EXPECT_TRUE(Heard(u"声(2)前"));
  ASSERT_TRUE(UseSettings([&](gui::Window settings) {
    gui::Type(settings, kIdHandleCommandEdit, u"速");
    gui::Type(settings, kIdAnonymousCommandEdit, u"遅");
  }));
  Say("たろう", "後");
  Say("匿名さん", "後も");
  EXPECT_TRUE(Heard(u"声(2)速後"));
  EXPECT_TRUE(Heard(u"声(3)遅後も"));
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::vector<std::uint8_t> bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(f);
  }
  return bytes;
}

TEST_F(UserSessionTest, EveryWayOfClosingWritesTheSameFileForTheSameActions) {
  for (EndBy how : {EndBy::CloseBox, EndBy::Enter, EndBy::Esc}) {
    SCOPED_TRACE(static_cast<int>(how));
    page_.Close();
    dialog_.reset();
    std::filesystem::remove(configPath_);
    app_ = std::make_unique<AppState>();
    OpenAndWaitForTheNotices();
    ConnectPage();

    // A comment, its author restricted with the right button, the settings
    // changed, then the restricted author speaks again.
    Say("たろう", "最初の発言", 1300000000123LL);
    ClickRow(0);
    RightPressList(dialog_->columnNameEnd() - 1, 5);
    ASSERT_EQ(FindRestriction(app_->restrictions, u"たろう"), 0);
    ASSERT_TRUE(UseSettings([&](gui::Window settings) {
      gui::Type(settings, kIdHandleCommandEdit, u"x");
      gui::Click(settings, kIdReverseOrderCheck);
    }));
    Say("たろう", "二度目の発言", 1300000005999LL);
    ASSERT_TRUE(app_->main.configDirty);  // the restricted entry changed

    EndMainWindow(how);
    ASSERT_TRUE(dialog_->IsEnded());

    // The window's size and rectangle are the machine's; all else is fixed.
    const Rect outer = dialog_->GetWindowRect();
    FileBytes want;
    want.u16(1).i32(outer.Width()).i32(outer.Height());
    // The list font: the template's font ("MS UI Gothic", 12 points) at
    // cell height 30, without strike-out.
    want.i32(30).i32(0).i32(0).i32(0).i32(400);
    want.u8(0).u8(0).u8(0).u8(128).u8(0).u8(0).u8(0).u8(0);
    const std::u16string face = u"MS UI Gothic";
    want.units(face);
    for (std::size_t i = face.size(); i < 32; ++i) want.u16(0);
    want.u32(0x000000).u32(0xFF80F0).u32(0xDCF0F0);
    want.u8(1).i32(1300000005).record16(u"たろう").record16(u"二度目の発言");
    want.i32(outer.left).i32(outer.top).i32(outer.right).i32(outer.bottom);
    want.record32(u"声(1)").record32(u"声(2)x").record32(u"声(3)");
    EXPECT_EQ(ReadFile(configPath_), want.bytes);
  }
}

// 棒読みちゃん started after Tolvesk, then closed and started again while
// the page stays connected: the status line says it is not running only
// while its requests fail.
TEST_F(UserSessionTest, TheStatusLineFollowsTheSpeechServerComingAndGoing) {
  FakeSpeechServer speech;
  ASSERT_TRUE(speech.ok());
  speech.SetPhase(SpeechPhase::kDown);
  speechPort_ = speech.port();
  Open();
  const auto status = [&] { return gui::ControlText(Win(), IDC_STATUS_EDIT); };
  ASSERT_TRUE(WaitFor([&] { return status() == std::u16string(kReadChannel) + kWhereChannel; }));
  ConnectPage();
  EXPECT_TRUE(WaitFor([&] { return status() == u"棒読みちゃんが起動していません。"; }, 20000)) << Utf16ToUtf8(status());

  speech.SetPhase(SpeechPhase::kUp);
  ASSERT_TRUE(speech.ok());
  Say("たろう", "聞こえますか");
  EXPECT_TRUE(WaitFor([&] { return status() == u"接続中。"; }, 20000)) << Utf16ToUtf8(status());

  speech.SetPhase(SpeechPhase::kDown);
  Say("たろう", "もう一度");
  EXPECT_TRUE(WaitFor([&] { return status() == u"棒読みちゃんが起動していません。"; }, 20000)) << Utf16ToUtf8(status());

  speech.SetPhase(SpeechPhase::kUp);
  ASSERT_TRUE(speech.ok());
  Say("はなこ", "戻りました");
  EXPECT_TRUE(WaitFor([&] { return status() == u"接続中。"; }, 20000)) << Utf16ToUtf8(status());
  // The server records a request after the client has sent it whole, which
  // may be after the status line has already followed.
  EXPECT_TRUE(WaitFor([&] { return speech.requests().size() >= 2; }, 20000));
  std::vector<std::u16string> heard;
  for (const auto& r : speech.requests()) heard.push_back(r.text);
  EXPECT_EQ(heard, (std::vector<std::u16string>{u"声(2)聞こえますか", u"声(2)戻りました"}));
}

TEST_F(UserSessionTest, ASecondInstanceEndsWithTheBindErrorBox) {
  OpenAndWaitForTheNotices();
  MainDialogOptions second = Options();
  second.relayPort = relayPort_;
  std::vector<int> secondEnds;
  second.endProcess = [&](int status) { secondEnds.push_back(status); };
  AppState secondState;
  MainDialog other(secondState, second);
  other.Create();
  ASSERT_TRUE(WaitFor([&] { return !secondEnds.empty(); }, 20000));
  EXPECT_EQ(secondEnds, std::vector<int>{1});  // after the box: not a success
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, u"ソケットエラー bind()\nTolvesk がすでに起動しているか、ほかのプログラムがポート " +
                                 AsciiToUtf16(std::to_string(relayPort_)) + u" を使っています。");
  EXPECT_EQ(boxes_[0].second, u"TolveskⅡ");
  EXPECT_TRUE(gui::Title(Win()).starts_with(boxes_[0].second));  // the program's name as its window has it
  other.EndDialog(IDCANCEL);

  // The first instance still holds the port and serves the page.
  ConnectPage();
  EXPECT_TRUE(WaitFor([&] { return gui::ControlText(Win(), IDC_STATUS_EDIT) == u"接続中。"; }));
}

}  // namespace
}  // namespace tolvesk
