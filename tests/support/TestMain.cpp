// Runs every test with this thread registered as the program's main thread.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/MainThread.h"

int main(int argc, char** argv) {
  // Every test sees the same time zone and locale, run by CTest or by hand;
  // tests that need another zone set it for their own length.
  ::setenv("TZ", "Europe/Moscow", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::tzset();
  mrl::SetMainThread();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
