// Runs every test with this thread registered as the program's main thread.
#include <gtest/gtest.h>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  mrl::SetMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
