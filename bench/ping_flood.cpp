// What a control socket costs when the service floods it with pings: the
// build's network host against the stand-in, which sends pings for a few
// seconds either reading the pongs or never reading them. Prints the
// process's resident memory before and at its highest, how many ping bytes
// went out, and how the socket ended. Linux only (it reads /proc).
//   ping_flood [seconds]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/web_client.h"
#include "tests/support/fc2_stand_in.h"

namespace {

using namespace tolvesk;

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

struct Ending : WebSocketHandler {
  void OnOpen() override {}
  void OnText(const std::string&) override {}
  void OnClosed(int c, const std::string& r) override {
    code = c;
    reason = r;
  }
  int code = 0;
  std::string reason;
};

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::unique_ptr<NetworkHost> host = CreateNetworkHost();
  for (const bool reading : {false, true}) {
    Fc2StandIn standIn;
    standIn.AddSession({FloodPings(seconds * 1000, reading), CloseWith(1000)});
    HttpReply grant;
    bool granted = false;
    auto request = host->Post(standIn.Site() + "/api/getControlServer.php", "channel_id=12345678", {}, [&](HttpReply r) {
      grant = std::move(r);
      granted = true;
    });
    RunNetworkEventsUntil([&] { return granted; }, 10000);
    const GrantAnswer answer = standIn.grants().at(0);
    const long before = ResidentKiB();
    long highest = before;
    Ending ending;
    auto link = host->OpenWebSocket(answer.url + "?control_token=" + answer.controlToken, {}, ending);
    const auto until = host->NowMs() + (seconds + 5) * 1000;
    RunNetworkEventsUntil(
        [&] {
          highest = std::max(highest, ResidentKiB());
          return ending.code != 0 || host->NowMs() > until;
        },
        (seconds + 6) * 1000);
    link.reset();
    standIn.WaitForSocketEnded(0, std::chrono::seconds(seconds + 5));
    const std::vector<SeenSocket> sockets = standIn.sockets();
    std::printf("%s: resident %ld MiB before, %ld MiB at most (+%ld MiB); %lld KiB of pings sent; ended %d %s\n",
                reading ? "peer reads its pongs" : "peer never reads", before / 1024, highest / 1024,
                (highest - before) / 1024, sockets.empty() ? 0LL : sockets[0].floodBytes / 1024, ending.code,
                ending.reason.c_str());
    std::fflush(stdout);
    standIn.Stop();
  }
  return 0;
}
