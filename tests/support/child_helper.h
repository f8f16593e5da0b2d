// The test program as a child of its own, for the child-process tests:
// started with "--child-helper <what>" it does one small thing a speech
// engine's program might (read its standard input, print its arguments,
// fail, hang, talk too much) and ends, without starting any test. The same
// program on both back ends, so the tests need no outside program whose
// behaviour differs between Linux and Windows.
#pragma once

#include <string>

namespace tolvesk::test {

// Call first in main: when argv asks for the helper, does what it asks and
// returns its exit code; otherwise returns -1 and the tests run.
int RunChildHelperIfAsked(int argc, char** argv);

// This program's own path, for a test to run it as a child (UTF-8).
std::string OwnProgramPath();

// Whether the process `pid` still runs (one that has ended but not been
// reaped does not).
bool ProcessRuns(long pid);
// The process id "hang <file>" wrote to <file>; 0 while there is none.
long ReadPid(const std::string& path);
// A file for that, of this test process's own.
std::string HelperPidFile();

}  // namespace tolvesk::test
