// Running a program as a child, for the speech output that synthesizes with
// Open JTalk. Never through a shell: the program is named by its path and
// each argument is passed as one argument, so no text can become a command
// or an option it was not meant to be. The back end only starts, feeds,
// reads and ends the process (QProcess on Linux, CreateProcess on Windows).
//
// Threading: made, called and answered on the user-interface thread; `done`
// comes later from its event loop, never from inside Run.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tolvesk {

struct ChildProcessSpec {
  std::string program;                 // a path, UTF-8
  std::vector<std::string> arguments;  // UTF-8, each passed as it is
  std::string input;                   // written to its standard input, which is then closed
  int timeoutMs = 10000;               // a child still running then is ended; 0: no limit
  std::size_t maxOutputBytes = 64 * 1024;  // of standard output and error together; the rest is discarded
};

struct ChildProcessResult {
  bool started = false;   // false: the program could not be started (missing, not executable)
  bool timedOut = false;  // ended by us after timeoutMs
  int exitCode = -1;      // when it ended by itself
  std::string output;     // standard output and error, at most maxOutputBytes
  std::string error;      // what went wrong, in English, for the log
};

// Dropping the handle ends the child (if it still runs) and `done` is never
// called.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
};

class ChildProcessRunner {
 public:
  virtual ~ChildProcessRunner() = default;
  virtual std::unique_ptr<ChildProcess> Run(ChildProcessSpec spec,
                                            std::function<void(ChildProcessResult)> done) = 0;
};

std::unique_ptr<ChildProcessRunner> CreateChildProcessRunner();

}  // namespace tolvesk
