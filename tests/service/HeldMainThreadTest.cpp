// Does MRLService store every poll of a device a window shows, and of one only in a device tree, while its main thread is held for 30 s, and show each in its live grid afterwards?
#include <gtest/gtest.h>

#include <chrono>

#include "support/HeldMainThread.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::heldmainservice {
namespace {

using namespace std::chrono_literals;

TEST(HeldMainThread, TheServiceStoresEveryPollOfAnObservedDeviceWhileItsMainThreadIsHeld) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the service's main thread cannot be held";
#endif
  TStationFolder folder;
  const test::TObservedStation devices = test::WriteObservedStation(folder, "Таблица");
  TStationProcess station(folder.Binary(), {"-portable"}, {test::HoldMainThreadEntry(8000, 30000)});
  ASSERT_TRUE(station.Started());
  test::TMainThreadHold hold;
  ASSERT_TRUE(test::WaitForMainThreadHold(station, hold, 90s)) << station.Output() << station.Errors();
  test::ExpectEveryPollStoredAcross(station, folder, devices, hold);
  test::ExpectLiveGridShowsEveryPollOfTheHold(station, folder, devices, hold);
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::heldmainservice
