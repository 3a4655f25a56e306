// Does MRLService say at its start how many devices it loaded and polls, which windows it loaded and where its servers listen, and keep Qt's runtime-folder notice out of its output?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "peers/MosquittoBroker.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::startlines {
namespace {

using namespace std::chrono_literals;
using test::FrameSection;
using test::WriteStationFile;

TEST(StartLines, TheServiceSaysWhatItLoadedAndWhereItListens) {
  // A service started by systemd for a system user has no runtime folder.
  ::unsetenv("XDG_RUNTIME_DIR");
  TStationFolder folder;
  const auto config = folder.Config();
  folder.AddCalculator("{00000001-0000-4000-8000-0000000000F7}", "Котёл", 1000, "{0000000A-0000-4000-8000-0000000000F7}",
                       "2+3", {});
  folder.AddCalculator("{00000002-0000-4000-8000-0000000000F7}", "Резерв", 1000, "{0000000B-0000-4000-8000-0000000000F7}",
                       "1", {});
  // The second device is kept from polling.
  const auto reserve = config / "devices" / "{00000002-0000-4000-8000-0000000000F7}.ini";
  std::string text = test::StationFileText(reserve);
  text.replace(text.find("Autostart=1"), 11, "Autostart=0");
  WriteStationFile(reserve, text);
  WriteStationFile(config / "gridstatistics" / "{0000EEEE-0000-4000-8000-0000000000F7}.ini",
                   FrameSection("{0000EEEE-0000-4000-8000-0000000000F7}", "Таблица котла"));
  WriteStationFile(config / "devicestrees" / "{0000FFFF-0000-4000-8000-0000000000F7}.ini",
                   FrameSection("{0000FFFF-0000-4000-8000-0000000000F7}", "Цех") +
                       "[Device0]\r\nGUID={00000001-0000-4000-8000-0000000000F7}\r\n\r\n"
                       "[Device1]\r\nGUID={00000002-0000-4000-8000-0000000000F7}\r\n");
  const uint16_t port = test::FreeLoopbackPort();
  WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  for (const std::string& line : {std::string("MRLService: devices loaded: 2, polled: 1\n"),
                                  std::string("MRLService: device tree window \"Цех\" loaded\n"),
                                  std::string("MRLService: grid window \"Таблица котла\" loaded\n"),
                                  "MRLService: web server listens on port " + std::to_string(port) + "\n"})
    EXPECT_TRUE(station.WaitForOutput(line, 30s)) << line << "\n" << station.Output() << station.Errors();
  ExpectCleanStopOnSigterm(station);
  EXPECT_EQ(station.Errors().find("XDG_RUNTIME_DIR"), std::string::npos) << station.Errors();
  EXPECT_EQ(station.Output().find("XDG_RUNTIME_DIR"), std::string::npos) << station.Output();
}

}  // namespace
}  // namespace mrl::startlines
