// Does MRLService store every poll of a device a window shows, of one only in a device tree, and of an OPC device reading its own OPC server, while its main thread is held for 30 s, and show each in its live grid afterwards?
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/HeldMainThread.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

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
  // An OPC device reading the shown device's value from the station's own
  // OPC server, whose objects live on the main thread.
  const std::string reader = "{000000D3-0000-4000-8000-0000000000D3}";
  test::WriteStationFile(folder.Config() / "opcserver.ini", "[OPCServer]\r\nDA2Active=1\r\nHDAActive=0\r\nAEActive=0\r\nSPActive=0\r\n");
  test::WriteStationFile(folder.Config() / "devices" / (reader + ".ini"),
        "[Device]\r\nIdentifier={0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}\r\nName=Читатель\r\nTechNumber=\r\n"
        "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalOPC\r\nHost=\r\n"
        "ClassID={B3DF26E2-91DA-4870-B310-3A97914F73A8}\r\nUsePrivateSecurity=0\r\nUsername=\r\nPassword=\r\n\r\n"
        "[Channel0]\r\nGUID={000000D3-0000-4000-8000-0000000000C0}\r\nName=Сервер\r\nActive=1\r\n\r\n"
        "[Channel0_Parameter0]\r\nIdentifier={A0BE9E12-1F71-47E0-A34F-2C6BD6538037}\r\n"
        "GUID={000000D3-0000-4000-8000-0000000000B1}\r\nName=T\r\nSymbol=T\r\nDescription=\r\nActive=1\r\n"
        "ItemID={000000E1-0000-4000-8000-0000000000E1}\r\nAcceptUncertainQuality=0\r\nUnits=\r\nDecimal=2\r\n");
  TStationProcess station(folder.Binary(), {"-portable"}, {test::HoldMainThreadEntry(8000, 30000)});
  ASSERT_TRUE(station.Started());
  test::TMainThreadHold hold;
  ASSERT_TRUE(test::WaitForMainThreadHold(station, hold, 90s)) << station.Output() << station.Errors();
  test::ExpectEveryPollStoredAcross(station, folder, devices, hold, {reader});
  test::ExpectLiveGridShowsEveryPollOfTheHold(station, folder, devices, hold);
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::heldmainservice
