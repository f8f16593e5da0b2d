// The real program's command line, run as a child process: --help and
// --version answer and exit, --check-channel reads a channel from the
// service's stand-in and reports, anything else is refused with a short
// usage.
// The child gets a Qt platform that does not exist, so a program that went on
// to make its Qt application (and with it the window and the listener on
// port 8888) would abort instead of answering; the last case shows that it
// does abort when it is started without arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/fc2_stand_in.h"

namespace {

struct Outcome {
  bool exited = false;  // ended by exit(), not by a signal or the watchdog
  int code = -1;
  std::string out, err;
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs the program with `args`; a child still running after 30 seconds is
// killed and reported as not exited.
Outcome RunTolvesk(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
  char outPath[] = "/tmp/tolvesk_cli_out_XXXXXX", errPath[] = "/tmp/tolvesk_cli_err_XXXXXX";
  const int out = mkstemp(outPath), err = mkstemp(errPath);
  Outcome result;
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "no scratch files";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out, 1);
    dup2(err, 2);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    setenv("QT_QPA_PLATFORM", "tolvesk-test-no-such-platform", 1);
    for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(TOLVESK_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TOLVESK_BINARY, argv.data());
    _exit(127);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << "still running after 30 s";
  } else {
    result.exited = WIFEXITED(status);
    result.code = result.exited ? WEXITSTATUS(status) : -1;
  }
  close(out);
  close(err);
  result.out = ReadAll(outPath);
  result.err = ReadAll(errPath);
  unlink(outPath);
  unlink(errPath);
  return result;
}

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputAndExit) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> inOutput;
  };
  const Case cases[] = {
      {{"--help"}, {"Usage: tolvesk [options]\n", "-h, --help", "-v, --version", "--check-channel <page or number>", "tolvesk2.cfg"}},
      {{"-h"}, {"Usage: tolvesk [options]\n"}},
      {{"--version", "--help"}, {"Usage: tolvesk [options]\n"}},
      {{"--version"}, {"tolvesk 3.0\n"}},
      {{"-v"}, {"tolvesk 3.0\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = RunTolvesk(c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 0);
    for (const std::string& text : c.inOutput) EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(RunTolvesk({"--version"}).out, "tolvesk 3.0\n");
}

TEST(CommandLine, AnyOtherArgumentGetsAShortUsageOnStandardError) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  const Case cases[] = {
      {{"--bogus"}, "Unknown option 'bogus'."},
      {{"-x"}, "Unknown option 'x'."},
      {{"tolvesk2.cfg"}, "Unexpected argument 'tolvesk2.cfg'."},
      {{"--version", "extra"}, "Unexpected argument 'extra'."},
      {{""}, "Unexpected argument ''."},
      {{"-platform", "offscreen"}, "Unknown option 'platform'."},
      {{"--check-channel"}, "Missing value after '--check-channel'."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const Outcome r = RunTolvesk(c.args);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "tolvesk: " + c.problem + "\nUsage: tolvesk [--help | --version | --check-channel <page or number>]\n");
  }
}

TEST(CommandLine, WithoutArgumentsTheProgramGoesOnToItsWindow) {
  // Under the missing platform the Qt application cannot be made: the
  // program does not answer and does not end normally.
  const Outcome r = RunTolvesk({});
  EXPECT_FALSE(r.exited && r.code == 0);
  EXPECT_NE(r.err.find("tolvesk-test-no-such-platform"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// The check needs no window (the child's Qt platform does not exist) and
// reads the channel through the real network host.
TEST(CommandLine, CheckChannelReportsWhatTheServiceSaidAndTheFirstComments) {
  tolvesk::Fc2StandIn standIn("12345678");
  tolvesk::RecordedShapeOptions shape;
  shape.heartbeatsPerSocket = 0;
  tolvesk::PlayRecordedShape(standIn, shape);
  const Outcome r = RunTolvesk({"--check-channel", "https://live.fc2.com/12345678/"},
                               {{"TOLVESK_FC2_SITE", standIn.Site()}});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  for (const std::string& text :
       {std::string("channel 12345678 at ") + standIn.Site(), std::string("status: FC2ライブ 12345678 に接続しました。"),
        std::string("spoken notice: 接続中。"),
        std::string("comment 1: 2026-09-27 20:02:04 UTC  たろう: こんにちは <script>alert(1)</script> &amp; リンク\n"),
        std::string("comment 9: "), std::string("spoken notice: 接続を終了しました。"),
        std::string("Joined the channel's chat; 9 comments seen.\n")}) {
    EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
  }
  // Nothing said before joining and nothing the page leaves out is listed.
  EXPECT_EQ(r.out.find("前のコメント"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NGにされた発言"), std::string::npos) << r.out;
  EXPECT_EQ(standIn.problems(), std::vector<std::string>{});
}

// The report goes to the user's terminal: escape sequences a chat user
// writes (as character references or JSON escapes) or the service sends
// must reach it as plain text, never as the terminal's commands.
TEST(CommandLine, CheckChannelReportsControlCharactersAsPlainText) {
  tolvesk::Fc2StandIn standIn("12345678");
  tolvesk::MemberApiFacts facts;
  facts.channelId = "12345678";
  facts.title = "title &#27;]0;set&#7;";
  standIn.SetMemberApiAnswer(200, tolvesk::MemberApiBody(facts));
  standIn.AddSession({
      tolvesk::SendText(R"({"name":"connect_complete","arguments":{}})"),
      tolvesk::SendText(R"({"name":"comment","arguments":{"comments":[{"user_name":"a\u001b[2Jb",)"
                        R"("comment":"c&#27;[31md&#x9b;2Je\u007f\u0085f","timestamp":1790539323311}]}})"),
      tolvesk::SendText("{\"name\":\"\\u001b]52;c;eA==\\u0007\",\"arguments\":{}}"),
      tolvesk::CloseWith(1000, "bye\x1b[0m"),
  });
  const Outcome r = RunTolvesk({"--check-channel", "12345678"}, {{"TOLVESK_FC2_SITE", standIn.Site()}});
  EXPECT_TRUE(r.exited);
  EXPECT_NE(r.out.find("comment 1: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("a [2Jb: c [31md"), std::string::npos) << r.out;
  for (std::size_t i = 0; i < r.out.size(); ++i) {
    const auto c = static_cast<unsigned char>(r.out[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "control " << int(c) << " at " << i << ":\n" << r.out;
    EXPECT_NE(c, 0x7F) << r.out;
    if (c == 0xC2 && i + 1 < r.out.size()) {
      const auto next = static_cast<unsigned char>(r.out[i + 1]);
      EXPECT_FALSE(next >= 0x80 && next <= 0x9F) << "C1 control at " << i << ":\n" << r.out;
    }
  }
}

// A connection that carries comments but is never let in (no
// connect_complete) is no join: the check says so and fails.
TEST(CommandLine, CheckChannelCountsAJoinOnlyAtConnectComplete) {
  tolvesk::Fc2StandIn standIn("12345678");
  standIn.AddSession({
      tolvesk::SendText(R"({"name":"initial_connect","arguments":{"publish":1}})"),
      tolvesk::SendText(R"({"name":"comment","arguments":{"comments":[{"user_name":"early",)"
                        R"("comment":"before any join","timestamp":1790539323311}]}})"),
      tolvesk::CloseWith(1000),
  });
  const Outcome r = RunTolvesk({"--check-channel", "12345678"}, {{"TOLVESK_FC2_SITE", standIn.Site()}});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_EQ(r.out.find("before any join"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Never joined the channel's chat; 0 comments seen.\n"), std::string::npos) << r.out;
}

TEST(CommandLine, CheckChannelOfAChannelNotOnAirEndsWithoutWaitingAMinute) {
  tolvesk::Fc2StandIn standIn("12345678");
  standIn.SetLive(false);
  const Outcome r = RunTolvesk({"--check-channel", "12345678"}, {{"TOLVESK_FC2_SITE", standIn.Site()}});
  // RunTolvesk ends a program still running after 30 s: a check that sat
  // out its minute would not have exited by itself.
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("status: FC2ライブ 12345678 は配信していません。"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Never joined the channel's chat; 0 comments seen.\n"), std::string::npos) << r.out;
  EXPECT_TRUE(standIn.requestsTo("/api/getControlServer.php").empty());
}

TEST(CommandLine, CheckChannelRefusesATextThatIsNoChannelWithoutTheNetwork) {
  tolvesk::Fc2StandIn standIn("12345678");
  const Outcome r = RunTolvesk({"--check-channel", "https://example.com/123/"}, {{"TOLVESK_FC2_SITE", standIn.Site()}});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("names no FC2 LIVE channel"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("https://live.fc2.com/<number>/"), std::string::npos) << r.err;
  EXPECT_TRUE(standIn.requests().empty());
}

}  // namespace
