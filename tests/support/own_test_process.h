// Runs one test of this very test program in a process of its own, with
// variables added to its environment: for a test of what a process meets
// once, at its start (no sound server), which the process running the
// other tests has long since met otherwise.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tolvesk::test {

struct OwnProcessResult {
  bool started = false;
  bool finished = false;  // within the time limit; else it was ended
  int exitCode = -1;
  std::string output;     // its standard output and error
};

// The running test, alone (--gtest_filter=<its suite>.<its name>), with
// `environment` ("NAME=value") added; waits at most `limitMs`.
OwnProcessResult RunCurrentTestAlone(const std::vector<std::string>& environment, int limitMs = 60000);

// The value of an environment variable of this process; empty when unset.
std::string EnvironmentValue(const char* name);

}  // namespace tolvesk::test
