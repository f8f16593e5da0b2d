// The whole program reading an FC2ライブ channel from the service's
// stand-in on loopback: the channel typed into the settings, the session
// listed and spoken as the chat page shows it, the list kept across the
// reconnections, the status line, the channel file, a change of channel at
// OK and the close frame at the end.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "history/comment_store.h"
#include "platform/text.h"
#include "resources/settings_dialog_template.h"
#include "settings/channel_file.h"
#include "state/speech_status.h"
#include "tests/gui/gui_support.h"
#include "tests/support/fc2_stand_in.h"

#include <fstream>
#include <iterator>

namespace tolvesk {
namespace {

constexpr char16_t kJoined[] = u"声(1)接続中。";
constexpr char16_t kEnded[] = u"声(1)接続を終了しました。";

// A session that joins and then waits for the client to leave.
std::vector<StandInStep> JoinAndWait() {
  return {SendText("{\"name\":\"initial_connect\",\"arguments\":{\"publish\":1,\"subpublish\":0,"
                   "\"server_time\":1790000000000,\"publish_method\":\"web\"}}"),
          SendText("{\"name\":\"connect_complete\",\"arguments\":{}}"), WaitForClientClose(60000)};
}

class ChannelProgramTest : public MainDialogFixture {
 protected:
  void SetUp() override {
    MainDialogFixture::SetUp();
    channelSite_ = standIn_.Site();
  }
  void TearDown() override {
    MainDialogFixture::TearDown();
    standIn_.Stop();
  }

  // Opens the main window and, when no channel is read from the start,
  // waits for the relay's two start-up notices, so that what the channel
  // makes spoken follows them (with a channel there are none).
  void OpenAndWaitForTheNotices() {
    const bool channelAtStart = std::filesystem::exists(dir_ / kChannelFileName);
    Open();
    if (!channelAtStart) {
      ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2; }));
    }
  }

  // Types the text into the settings' channel field and presses OK; true
  // when the dialog took it and closed.
  bool TypeChannelAndOk(const std::u16string& text) {
    bool closed = false;
    gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
      if (!shown) return;
      const gui::Window settings = gui::WindowTitled(u"設定");
      gui::SetControlText(settings, kIdChannelEdit, text);
      gui::Click(settings, IDOK);
      closed = !gui::WindowTitled(u"設定");
      if (!closed) gui::PressKey(settings, gui::kTheWindow, gui::Key::Escape);
    });
    gui::Click(Win(), IDC_SETTINGS_BUTTON);
    return closed;
  }

  std::u16string Status() { return gui::ControlText(Win(), IDC_STATUS_EDIT); }
  // The status line says `text`, or says that the speech server is not
  // answering in its place (a loaded machine's speech server can be slow
  // enough for that), with `text` the status it stands in for.
  bool StatusBecomes(const std::u16string& text, int ms = 20000) {
    const bool became = WaitFor(
        [&] {
          const std::u16string shown = Status();
          if (shown == text) return true;
          std::lock_guard<std::mutex> lock(app_->access);
          return shown == kSpeechOfflineStatus && app_->main.connectionStatus == text;
        },
        ms);
    if (!became) ADD_FAILURE() << "the status line says " << Utf16ToUtf8(Status());
    return became;
  }

  // The listed rows, top to bottom: user and text.
  std::vector<std::pair<std::u16string, std::u16string>> Rows() {
    std::vector<std::pair<std::u16string, std::u16string>> rows;
    const int count = dialog_->commentList().GetCount();
    std::lock_guard<std::mutex> lock(app_->access);
    for (int row = 0; row < count; ++row) {
      const int slot = RowToSlot(app_->store, row, app_->settings.reverseOrder, count);
      rows.emplace_back(app_->store.ringUser[slot], app_->store.ringText[slot]);
    }
    return rows;
  }

  std::string ChannelFileBytes() {
    std::ifstream in(dir_ / kChannelFileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  Fc2StandIn standIn_{"12345678"};
};

TEST_F(ChannelProgramTest, TheRecordedSessionIsListedAndSpokenInOrderAcrossTheReconnections) {
  RecordedShapeOptions shape;
  shape.heartbeatsPerSocket = 0;
  const std::vector<ScriptedComment> items = PlayRecordedShape(standIn_, shape);
  std::vector<ScriptedComment> listed;
  for (const ScriptedComment& c : items) {
    if (c.listed) listed.push_back(c);
  }
  ASSERT_EQ(listed.size(), 9u);

  OpenAndWaitForTheNotices();
  ASSERT_TRUE(TypeChannelAndOk(u"https://live.fc2.com/12345678/"));
  EXPECT_EQ(ChannelFileBytes(), "https://live.fc2.com/12345678/\n");

  // Three sockets: the first ends with 4500, the second moves the reader to
  // another node, the third ends the broadcast.
  ASSERT_TRUE(WaitFor([&] { return Rows().size() == listed.size(); }, 60000)) << Rows().size();
  EXPECT_TRUE(StatusBecomes(u"FC2ライブ 12345678 の配信は終了しました。30秒ごとに確認します。"))
      << Utf16ToUtf8(Status());
  ASSERT_TRUE(WaitFor([&] { return speech_.texts().size() >= 2 + 1 + listed.size() + 1; }, 20000));

  // Every comment in the order the chat page shows them: the start-up table
  // went with the first one, the reconnections emptied nothing.
  const auto rows = Rows();
  for (std::size_t i = 0; i < listed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].second, listed[i].shownText);
    if (listed[i].anonymous) {
      EXPECT_EQ(rows[i].first.rfind(u"匿名", 0), 0u) << Utf16ToUtf8(rows[i].first);
      EXPECT_GT(rows[i].first.size(), 2u);
    } else {
      EXPECT_EQ(rows[i].first, listed[i].shownUser);
    }
  }
  // One anonymous viewer keeps one name; another gets another.
  EXPECT_EQ(rows[1].first, rows[6].first);  // the same viewer before and after 4500
  EXPECT_NE(rows[1].first, rows[3].first);

  // Spoken: the relay's own two notices, the join once (not at each
  // reconnection), each comment behind its prefix, the end.
  std::vector<std::u16string> expected{speech_.texts()[0], speech_.texts()[1], kJoined};
  for (std::size_t i = 0; i < listed.size(); ++i) {
    expected.push_back((listed[i].anonymous ? u"声(3)" : u"声(2)") + listed[i].shownText);
  }
  expected.push_back(kEnded);
  EXPECT_EQ(speech_.texts(), expected);

  // The title's counts went on across the reconnections: 6 users, 9 comments.
  EXPECT_TRUE(WaitFor([&] { return gui::Title(Win()) == u"TolveskⅡ  CommentUsers 6  9 comments "; }))
      << Utf16ToUtf8(gui::Title(Win()));

  // Each socket was opened with a fresh grant's token, each grant taken
  // only while live.
  const std::vector<SeenSocket> sockets = standIn_.sockets();
  ASSERT_GE(sockets.size(), 3u);
  EXPECT_NE(sockets[0].token, sockets[1].token);
  EXPECT_NE(sockets[1].token, sockets[2].token);
  EXPECT_EQ(standIn_.problems(), std::vector<std::string>{});
}

TEST_F(ChannelProgramTest, TheChannelFileIsReadAtStartAndTheCloseBoxEndsTheSocketWithACloseFrame) {
  standIn_.AddSession(JoinAndWait());
  {
    std::ofstream out(dir_ / kChannelFileName, std::ios::binary);
    out << "12345678\n";
  }
  Open();
  EXPECT_EQ(app_->channel.text, u"12345678");
  ASSERT_TRUE(WhileServing([&] { return standIn_.WaitForSockets(1, std::chrono::seconds(20)); }));
  // With a channel to read, the start-up does not send the user to the chat
  // page's socket setting: the first thing said is the join.
  ASSERT_TRUE(WaitFor([&] { return !speech_.texts().empty(); }, 20000));
  EXPECT_EQ(speech_.texts(), std::vector<std::u16string>{kJoined});
  EXPECT_TRUE(StatusBecomes(u"FC2ライブ 12345678 に接続しました。")) << Utf16ToUtf8(Status());

  gui::PressCloseBox(Win());
  ASSERT_TRUE(dialog_->IsEnded());
  // The save came first and took nothing of the channel's time.
  EXPECT_TRUE(std::filesystem::exists(configPath_));
  // The close frame reaches the service within a second.
  EXPECT_TRUE(WhileServing([&] { return standIn_.WaitForSocketEnded(0, std::chrono::milliseconds(1000)); }));
  EXPECT_EQ(standIn_.sockets()[0].clientCloseCode, 1000);
  // The channel file was only read.
  EXPECT_EQ(ChannelFileBytes(), "12345678\n");
}

TEST_F(ChannelProgramTest, OkWithAnotherChannelStopsTheOldOneFirstAndAnEmptyFieldStopsReading) {
  standIn_.AddSession(JoinAndWait());
  {
    std::ofstream out(dir_ / kChannelFileName, std::ios::binary);
    out << "12345678\n";
  }
  OpenAndWaitForTheNotices();
  ASSERT_TRUE(WhileServing([&] { return standIn_.WaitForSockets(1, std::chrono::seconds(20)); }));
  ASSERT_TRUE(StatusBecomes(u"FC2ライブ 12345678 に接続しました。")) << Utf16ToUtf8(Status());

  // The same channel in another spelling: the connection goes on.
  ASSERT_TRUE(TypeChannelAndOk(u"https://live.fc2.com/ja/12345678/"));
  EXPECT_EQ(ChannelFileBytes(), "https://live.fc2.com/ja/12345678/\n");
  gui::RunEvents(200);
  EXPECT_FALSE(standIn_.sockets()[0].ended);
  const std::size_t requests = standIn_.requests().size();

  // Another channel: the old socket gets its close frame, then the new
  // channel's grant is asked for.
  ASSERT_TRUE(TypeChannelAndOk(u"87654321"));
  EXPECT_TRUE(WhileServing([&] { return standIn_.WaitForSocketEnded(0, std::chrono::seconds(2)); }));
  EXPECT_EQ(standIn_.sockets()[0].clientCloseCode, 1000);
  ASSERT_TRUE(WhileServing([&] { return standIn_.WaitForRequests(requests + 1); }));
  const SeenHttpRequest asked = standIn_.requests()[requests];
  EXPECT_EQ(asked.target, "/api/memberApi.php");
  EXPECT_EQ(FieldValue(DecodeForm(asked.body), "streamid"), "87654321");
  EXPECT_EQ(ChannelFileBytes(), "87654321\n");

  // Emptied: no channel is read, and the status line says so.
  ASSERT_TRUE(TypeChannelAndOk(u""));
  EXPECT_TRUE(StatusBecomes(u"FC2ライブのチャンネルは読んでいません。"));
  // A request already on the wire when the reader stopped may still arrive;
  // after that, nothing more comes.
  gui::RunEvents(300);
  const std::size_t after = standIn_.requests().size();
  gui::RunEvents(1000);
  EXPECT_EQ(standIn_.requests().size(), after);
  EXPECT_EQ(ChannelFileBytes(), "\n");
}

TEST_F(ChannelProgramTest, ARefusedTextChangesNeitherTheChannelNorItsFile) {
  OpenAndWaitForTheNotices();
  bool refused = false;
  gui::RunWhen([] { return static_cast<bool>(gui::WindowTitled(u"設定")); }, [&](bool shown) {
    if (!shown) return;
    const gui::Window settings = gui::WindowTitled(u"設定");
    gui::SetControlText(settings, kIdChannelEdit, u"https://example.com/12345678/");
    gui::Click(settings, IDOK);
    refused = static_cast<bool>(gui::WindowTitled(u"設定"));
    gui::PressKey(settings, gui::kTheWindow, gui::Key::Escape);
  });
  gui::Click(Win(), IDC_SETTINGS_BUTTON);
  EXPECT_TRUE(refused);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].first, kChannelRefusedText);
  EXPECT_EQ(app_->channel.text, u"");
  EXPECT_FALSE(std::filesystem::exists(dir_ / kChannelFileName));
  gui::RunEvents(300);
  EXPECT_TRUE(standIn_.requests().empty());
}

// What the status line says when the channel cannot be joined, each on
// the status line alone: network states never open a box, and a channel
// that is not live or cannot be read gets no control socket.
TEST_F(ChannelProgramTest, ChannelsThatCannotBeJoinedAreSaidOnTheStatusLineWithoutABox) {
  struct Case {
    const char* name;
    std::function<void(Fc2StandIn&)> arrange;
    std::u16string status;
  };
  const Case cases[] = {
      {"not live", [](Fc2StandIn& s) { s.SetLive(false); },
       u"FC2ライブ 12345678 は配信していません。30秒ごとに確認します。"},
      {"login only",
       [](Fc2StandIn& s) {
         MemberApiFacts facts;
         facts.channelId = "12345678";
         facts.loginOnly = 1;
         s.SetMemberApiAnswer(200, MemberApiBody(facts));
       },
       u"FC2ライブ 12345678 はログインが必要な配信のため読めません。5分ごとに確認します。"},
      {"no such channel",
       [](Fc2StandIn& s) {
         MemberApiFacts facts;
         facts.channelId = "12345678";
         facts.exists = false;
         s.SetMemberApiAnswer(200, MemberApiBody(facts));
       },
       u"FC2ライブ 12345678 というチャンネルはありません。5分ごとに確認します。"},
      // Off the air, a restriction flag the service leaves set does not count.
      {"not live and limited",
       [](Fc2StandIn& s) {
         MemberApiFacts facts;
         facts.channelId = "12345678";
         facts.live = false;
         facts.isLimited = 1;
         s.SetMemberApiAnswer(200, MemberApiBody(facts));
       },
       u"FC2ライブ 12345678 は配信していません。30秒ごとに確認します。"},
      {"server error", [](Fc2StandIn& s) { s.SetMemberApiAnswer(503, "busy"); },
       u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fc2StandIn standIn("12345678");
    c.arrange(standIn);
    channelSite_ = standIn.Site();
    {
      std::ofstream out(dir_ / kChannelFileName, std::ios::binary | std::ios::trunc);
      out << "12345678\n";
    }
    OpenAndWaitForTheNotices();
    EXPECT_TRUE(StatusBecomes(c.status)) << Utf16ToUtf8(Status());
    EXPECT_TRUE(boxes_.empty());
    EXPECT_TRUE(standIn.requestsTo("/api/getControlServer.php").empty());
    EXPECT_TRUE(standIn.sockets().empty());
    dialog_.reset();
    standIn.Stop();
  }
}

// After a network error the status line tells the wait while Tolvesk
// waits, and that it is connecting once the next try is under way, however
// long the site then takes to answer.
TEST_F(ChannelProgramTest, TheStatusLineSaysTheWaitOnlyWhileWaiting) {
  standIn_.SetMemberApiAnswer(503, "busy");
  {
    std::ofstream out(dir_ / kChannelFileName, std::ios::binary);
    out << "12345678\n";
  }
  Open();
  ASSERT_TRUE(StatusBecomes(u"FC2ライブ 12345678: 通信エラーです。2秒後に再試行します。")) << Utf16ToUtf8(Status());
  const std::size_t before = standIn_.requests().size();
  standIn_.HoldHttpAnswers(true);
  ASSERT_TRUE(WhileServing([&] { return standIn_.WaitForRequests(before + 1, std::chrono::seconds(10)); }));
  EXPECT_TRUE(StatusBecomes(u"FC2ライブ 12345678 に接続しています。")) << Utf16ToUtf8(Status());
  gui::RunEvents(1500);
  EXPECT_EQ(Status(), u"FC2ライブ 12345678 に接続しています。");
  standIn_.SetMemberApiGenerated();
  standIn_.HoldHttpAnswers(false);
}

}  // namespace
}  // namespace tolvesk
