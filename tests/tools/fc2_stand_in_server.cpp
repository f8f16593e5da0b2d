// The tests' stand-in for FC2 LIVE as a program of its own, for checks of
// an installed tolvesk (scripts/package-deb.sh). Prints the site for
// TOLVESK_FC2_SITE on its first line and runs until its standard input
// ends; then prints how each control socket ended and whatever went wrong
// on the client's side.
//   fc2_stand_in_server            the session shaped like the recorded one
//   fc2_stand_in_server --join     one socket that joins and waits for the
//                                  client to leave (the program's close)
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/support/fc2_stand_in.h"

int main(int argc, char** argv) {
  tolvesk::Fc2StandIn standIn("12345678");
  if (argc > 1 && std::strcmp(argv[1], "--join") == 0) {
    standIn.SetLive(true);
    standIn.AddSession({tolvesk::SendText("{\"name\":\"initial_connect\",\"arguments\":{\"publish\":1,\"subpublish\":0,"
                                          "\"server_time\":1790000000000,\"publish_method\":\"web\"}}"),
                        tolvesk::SendText("{\"name\":\"connect_complete\",\"arguments\":{}}"),
                        tolvesk::WaitForClientClose(3600 * 1000)});
  } else {
    tolvesk::RecordedShapeOptions shape;
    shape.heartbeatsPerSocket = 0;
    tolvesk::PlayRecordedShape(standIn, shape);
  }
  std::printf("%s\n", standIn.Site().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  const auto sockets = standIn.sockets();
  standIn.Stop();
  for (std::size_t i = 0; i < sockets.size(); ++i) {
    std::printf("socket %zu: %s, the client's close frame %d\n", i, sockets[i].ended ? "ended" : "open",
                sockets[i].clientCloseCode);
  }
  for (const std::string& problem : standIn.problems()) std::printf("problem: %s\n", problem.c_str());
  return 0;
}
