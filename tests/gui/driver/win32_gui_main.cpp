// The GUI tests' entry on Windows: the real windows of the Win32 back end
// on the thread that runs the tests, then GoogleTest.
#include <gtest/gtest.h>

#include "tests/support/child_helper.h"

int main(int argc, char** argv) {
  // Started as a child by the child-process tests: only the helper runs.
  if (const int helper = tolvesk::test::RunChildHelperIfAsked(argc, argv); helper >= 0) return helper;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
