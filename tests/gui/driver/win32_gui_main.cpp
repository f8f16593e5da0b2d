// The GUI tests' entry on Windows: the real windows of the Win32 back end
// on the thread that runs the tests, then GoogleTest.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
