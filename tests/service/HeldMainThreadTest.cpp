// Does MRLService store every poll of a device a window shows, and of one only in a device tree, while its main thread is held for 30 s?
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/HeldMainThread.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::heldmainservice {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(HeldMainThread, TheServiceStoresEveryPollOfAnObservedDeviceWhileItsMainThreadIsHeld) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the service's main thread cannot be held";
#endif
  TStationFolder folder;
  const fs::path config = folder.Config();
  const std::string shown = "{00000001-0000-4000-8000-000000000001}";
  const std::string shownParameter = "{0000000A-0000-4000-8000-00000000000A}";
  const std::string treeOnly = "{00000003-0000-4000-8000-000000000003}";
  const std::string treeOnlyParameter = "{0000000C-0000-4000-8000-00000000000C}";
  folder.AddCalculator(shown, "В окне", 1000, shownParameter, "2+3", {});
  folder.AddCalculator(treeOnly, "В дереве", 1000, treeOnlyParameter, "4+4", {});
  const std::string tree = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  Write(config / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\n\r\n[Device0]\r\nGUID=" + shown +
            "\r\n\r\n[Device1]\r\nGUID=" + treeOnly + "\r\n");
  const std::string grid = "{0000EEEE-0000-4000-8000-00000000EEEE}";
  Write(config / "gridstatistics" / (grid + ".ini"),
        "[AttachableFrame]\r\nGUID=" + grid + "\r\nCaption=Таблица\r\n\r\n[GridStatisticFrame]\r\nAutoUpdateMode=1\r\n"
        "\r\n[Column0]\r\nGUID=" + shownParameter + "\r\nWidth=100\r\nVisible=1\r\n");

  TStationProcess station(folder.Binary(), {"-portable"}, {test::HoldMainThreadEntry(8000, 30000)});
  ASSERT_TRUE(station.Started());
  test::TMainThreadHold hold;
  ASSERT_TRUE(test::WaitForMainThreadHold(station, hold, 90s)) << station.Output() << station.Errors();

  const fs::path databases = config / "databases";
  for (const std::string& device : {shown, treeOnly}) {
    SCOPED_TRACE(device);
    const fs::path database = databases / (device + ".sqlite3");
    int64_t gap = -1;
    for (const auto until = SteadyClock::now() + 30s; gap < 0 && SteadyClock::now() < until;)
      if ((gap = test::LongestGapAcross(test::StoredPollTimes(database), hold)) < 0)
        station.WaitForOutput("\x01never", 200ms);
    ASSERT_GE(gap, 0) << "no poll stored before the hold, or none after it";
    // Polled every second: a poll that waited for the main thread leaves a
    // gap as long as the hold.
    EXPECT_LE(gap, 5000) << "polls lost while the main thread was held";
  }
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::heldmainservice
