// The tests' stand-in for FC2 LIVE as a program of its own, for checks of
// an installed tolvesk (scripts/package-deb.sh): plays the session shaped
// like the recorded one on a free loopback port, prints the site for
// TOLVESK_FC2_SITE on its first line, and runs until its standard input
// ends. Whatever went wrong on the client's side is printed at the end.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/support/fc2_stand_in.h"

int main() {
  tolvesk::Fc2StandIn standIn("12345678");
  tolvesk::RecordedShapeOptions shape;
  shape.heartbeatsPerSocket = 0;
  tolvesk::PlayRecordedShape(standIn, shape);
  std::printf("%s\n", standIn.Site().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  standIn.Stop();
  for (const std::string& problem : standIn.problems()) std::printf("problem: %s\n", problem.c_str());
  return standIn.problems().empty() ? 0 : 1;
}
