// Does MRLService load a device file of every device kind the libraries register, and list each in its devices tree with no file skipped?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/DeviceTypes.h"
#include "instruments/InstrumentClasses.h"
#include "notifications/NotificationClasses.h"
#include "opcserver/client/OPCClientDevice.h"
#include "platform/Guid.h"
#include "remote/devices/RemoteClasses.h"
#include "support/StationProcess.h"

namespace mrl::stationkinds {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What the devices trees the station keeps say, all files together.
std::string DevicesTrees(const fs::path& aConfig) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(aConfig / "devicestrees", ec)) {
    std::ifstream in(entry.path(), std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return text;
}

TEST(StationKinds, LoadsADeviceOfEveryRegisteredKindAndListsItInItsTree) {
  // The expected kinds come from each library's own registration, not from
  // the station's: a library the programs leave out is a kind the service
  // skips, and fails here.
  RegisterCommunicationClasses();
  RegisterInstrumentClasses();
  RegisterRemoteClasses();
  RegisterNotificationsClasses();
  opc::RegisterOPCClientClasses();

  TStationFolder folder;
  const fs::path config = folder.Config();
  struct TCase {
    std::string Class;
    std::string GUID;
  };
  std::vector<TCase> cases;
  // Each as a user's file would hold it: the kind's first terminal, not
  // started (no instrument is attached here), writing its statistic.
  for (TDeviceClass kind : DeviceClasses()) {
    const TDeviceType type = kind->DeviceType();
    char guid[40];
    std::snprintf(guid, sizeof guid, "{%08zX-0000-4000-8000-%012zX}", cases.size() + 1, cases.size() + 1);
    std::string ini = "[Device]\r\nIdentifier=" + GUIDToString(type.Identifier) + "\r\nName=" + kind->ClassName +
                      "\r\nTechNumber=" + std::to_string(cases.size() + 1) +
                      "\r\nPollPeriod=60000\r\nWriteStatistic=1\r\nAutostart=0\r\nActive=0\r\n";
    if (!type.CommunicationTerminals.empty())
      ini += std::string("\r\n[CommunicationTerminal]\r\nTerminal=") + type.CommunicationTerminals.front()->ClassName +
             "\r\n";
    std::ofstream(config / "devices" / (std::string(guid) + ".ini"), std::ios::binary) << ini;
    cases.push_back({kind->ClassName, guid});
  }
  ASSERT_FALSE(cases.empty());

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  // A loaded device that no tree holds is put in the lost-and-found tree; a
  // skipped file never is.
  std::string trees;
  const auto listed = [&](const TCase& aCase) { return trees.find("GUID=" + aCase.GUID + "\r\n") != std::string::npos; };
  for (const auto until = SteadyClock::now() + 60s; SteadyClock::now() < until;) {
    trees = DevicesTrees(config);
    bool all = true;
    for (const TCase& c : cases) all = all && listed(c);
    if (all) break;
    station.WaitForOutput("\x01never", 200ms);
  }
  for (const TCase& c : cases) EXPECT_TRUE(listed(c)) << c.Class << " " << c.GUID << " is in no devices tree";

  ExpectCleanStopOnSigterm(station);
  EXPECT_EQ(station.Errors().find("was skipped"), std::string::npos) << station.Errors();
}

}  // namespace
}  // namespace mrl::stationkinds
