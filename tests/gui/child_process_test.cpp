// The build's child-process runner (QProcess, or CreateProcess under Wine)
// running this very test program as its child (tests/support/child_helper):
// exit codes, what reaches its standard input, arguments passed as they
// are and never read by a shell, a program that is not there, one that
// never ends, one that talks too much, and a handle dropped early.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/child_process.h"
#include "tests/gui/driver/window_driver.h"
#include "tests/support/child_helper.h"

namespace tolvesk {
namespace {

using Clock = std::chrono::steady_clock;

class ChildProcessTest : public testing::Test {
 protected:
  ChildProcessSpec Helper(std::vector<std::string> arguments) {
    ChildProcessSpec spec;
    spec.program = test::OwnProgramPath();
    spec.arguments = {"--child-helper"};
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    return spec;
  }

  // Runs `spec` and serves events until its answer (nullopt: none within
  // `limitMs`). The answer never comes from inside Run.
  std::optional<ChildProcessResult> RunAndWait(ChildProcessSpec spec, int limitMs = 20000) {
    std::optional<ChildProcessResult> answer;
    int answers = 0;
    std::unique_ptr<ChildProcess> child = runner_->Run(std::move(spec), [&](ChildProcessResult result) {
      answer = std::move(result);
      ++answers;
    });
    EXPECT_FALSE(answer.has_value()) << "answered from inside Run";
    gui::WaitFor([&] { return answer.has_value(); }, limitMs);
    gui::RunEvents(20);
    EXPECT_LE(answers, 1);
    return answer;
  }

  std::unique_ptr<ChildProcessRunner> runner_ = CreateChildProcessRunner();
};

// The exit code and what the child wrote to both streams; an input the
// child never reads (it ends first, the pipe breaks) costs us nothing.
TEST_F(ChildProcessTest, TheExitCodeAndBothOutputStreamsCome) {
  for (const int code : {0, 3, 200}) {
    SCOPED_TRACE(code);
    ChildProcessSpec spec = Helper({"exit", std::to_string(code)});
    if (code == 3) spec.input = std::string(2 * 1024 * 1024, 'z');
    const std::optional<ChildProcessResult> result = RunAndWait(std::move(spec));
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->started);
    EXPECT_FALSE(result->timedOut);
    EXPECT_EQ(result->exitCode, code);
    EXPECT_NE(result->output.find("to stdout"), std::string::npos) << result->output;
    EXPECT_NE(result->output.find("to stderr"), std::string::npos) << result->output;
  }
}

// The text reaches the child's standard input byte for byte, a text that
// begins with "-" as well, and the input is closed after it (the child
// reads to its end). A large input while the child answers as it reads
// blocks neither side.
TEST_F(ChildProcessTest, TheInputReachesTheChildWholeAndIsClosed) {
  const std::string large(300 * 1024, 'a');
  for (const std::string& input : {std::string("-x /etc/passwd\n"), std::string("こんにちは\r\n８８８８\twww\n"),
                                   std::string(), large}) {
    SCOPED_TRACE(input.substr(0, 20));
    ChildProcessSpec spec = Helper({"cat"});
    spec.input = input;
    spec.maxOutputBytes = 1024 * 1024;
    const std::optional<ChildProcessResult> result = RunAndWait(std::move(spec));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->exitCode, 0);
    EXPECT_TRUE(result->output == input + "<" + std::to_string(input.size()) + " bytes>")
        << result->output.substr(0, 200);
  }
}

// Each argument arrives as one argument, exactly: options, blanks, quotes,
// backslashes (before a quote and at the end), an empty one, Japanese, and
// what a shell would expand or run.
TEST_F(ChildProcessTest, ArgumentsArriveAsTheyAreAndNoShellReadsThem) {
  const std::vector<std::string> arguments = {"-x",          "--help",      "a b",   "say \"hi\"", "back\\slash",
                                              "end\\",       "two\\\\",     "\\\"",  "",           "日本語 テスト",
                                              "$(id) `id`", "a&b|c<d>e^f", "%PATH%", "*",          "'quoted'"};
  std::vector<std::string> spec = {"args"};
  spec.insert(spec.end(), arguments.begin(), arguments.end());
  const std::optional<ChildProcessResult> result = RunAndWait(Helper(spec));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->exitCode, 0);
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(result->output, expected);
}

TEST_F(ChildProcessTest, AProgramThatIsNotThereIsAnErrorNotAStart) {
  ChildProcessSpec spec;
#ifdef _WIN32
  spec.program = "C:\\tolvesk-no-such-folder\\open_jtalk.exe";
#else
  spec.program = "/tolvesk-no-such-folder/open_jtalk";
#endif
  spec.arguments = {"-x", "dic"};
  spec.input = "text";
  const std::optional<ChildProcessResult> result = RunAndWait(std::move(spec), 10000);
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->started);
  EXPECT_FALSE(result->timedOut);
  EXPECT_NE(result->error, "");
}

// A child still running at its time-out is ended and said to be: what it
// wrote before is kept, and the answer comes at the time-out, not at the
// child's own end a minute later.
TEST_F(ChildProcessTest, AChildPastItsTimeOutIsEnded) {
  ChildProcessSpec spec = Helper({"hang"});
  // Long enough for the child to start and write first, also where a new
  // process takes a second to start (Wine); far short of its own end.
  spec.timeoutMs = 5000;
  const Clock::time_point start = Clock::now();
  const std::optional<ChildProcessResult> result = RunAndWait(std::move(spec), 15000);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->started);
  EXPECT_TRUE(result->timedOut);
  EXPECT_NE(result->error, "");
  EXPECT_NE(result->output.find("hanging"), std::string::npos) << result->output;
  EXPECT_GE(took, 4500);  // a coarse timer may come up to a twentieth early
  EXPECT_LT(took, 30000);
  ASSERT_NE(result->output.find("pid "), std::string::npos);
  const long pid = std::stol(result->output.substr(result->output.find("pid ") + 4));
  EXPECT_TRUE(gui::WaitFor([&] { return !test::ProcessRuns(pid); }, 5000));
}

// Output past the cap is read and dropped: the child is never held up
// writing it, and no more than the cap is kept.
TEST_F(ChildProcessTest, OutputPastTheCapIsDroppedAndTheChildEnds) {
  ChildProcessSpec spec = Helper({"flood"});
  spec.maxOutputBytes = 1000;
  const std::optional<ChildProcessResult> result = RunAndWait(std::move(spec));
  ASSERT_TRUE(result.has_value());
  EXPECT_FALSE(result->timedOut);
  EXPECT_EQ(result->exitCode, 7);
  EXPECT_EQ(result->output, std::string(1000, 'x'));
}

// Dropping the handle ends the child at once, and no answer ever comes.
TEST_F(ChildProcessTest, DroppingTheHandleEndsTheChildWithoutAnAnswer) {
  int answers = 0;
  const std::string pidFile = test::HelperPidFile();
  std::unique_ptr<ChildProcess> child = runner_->Run(Helper({"hang", pidFile}), [&](ChildProcessResult) { ++answers; });
  ASSERT_TRUE(gui::WaitFor([&] { return test::ReadPid(pidFile) > 0; }, 10000));
  const long pid = test::ReadPid(pidFile);
  EXPECT_TRUE(test::ProcessRuns(pid));
  child.reset();
  EXPECT_TRUE(gui::WaitFor([&] { return !test::ProcessRuns(pid); }, 5000));
  gui::RunEvents(300);
  EXPECT_EQ(answers, 0);
  std::remove(pidFile.c_str());
}

}  // namespace
}  // namespace tolvesk
