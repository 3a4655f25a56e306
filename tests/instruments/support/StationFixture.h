#pragma once
// MRLService run as a child in a folder of its own (the program copied beside
// a portable configuration folder), for the tests that drive the whole
// station against a simulated instrument.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/support/TestAssets.h"
#include "peers/PeerProcess.h"

namespace mrl::itest {

// A device of kind T as the add-device window makes it for the station: its
// name, the tech number 12345678, a poll a second written to its database,
// started with the program, on aTerminal; built with no features.
template <class T>
std::unique_ptr<T> PolledDevice(const std::string& aName, ICommunicationTerminalPtr aTerminal) {
  RegisterInstrumentClasses();
  auto device = std::make_unique<T>();
  device->SetName(aName);
  device->SetTechNumber("12345678");
  device->SetCommunicationTerminal(std::move(aTerminal));
  device->SetPollPeriod(1000);
  device->SetWriteStatistic(true);
  device->SetAutostart(true);
  device->BuildDevice({});
  return device;
}

class TStationFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_instrument_station_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root_ / "MRLService");
    std::filesystem::create_directories(root_ / "talvomirelon" / "devices");
  }
  void TearDown() override {
    station_.Stop();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path Config() const { return root_ / "talvomirelon"; }

  // Waits for aCondition while the station runs, keeping its output drained.
  bool WaitFor(const std::function<bool()>& aCondition,
               std::chrono::seconds aTimeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (aCondition()) return true;
      if (!station_.Alive()) return false;
      station_.Drain(100);
    }
    return aCondition();
  }

  // MRLService started on the portable folder, once it says where it reads.
  ::testing::AssertionResult StartStation() {
    if (!station_.Start({(root_ / "MRLService").string(), "-portable"}))
      return ::testing::AssertionFailure() << "MRLService did not start";
    std::string rest;
    if (!station_.WaitForPrefix("MRLService: configuration folder", rest, std::chrono::seconds(30)))
      return ::testing::AssertionFailure() << station_.Output();
    return ::testing::AssertionSuccess();
  }

  // Whether a row of aSQL's one column holds aValue.
  static bool ColumnHolds(const std::filesystem::path& aFile, const std::string& aSQL, const std::string& aValue) {
    for (const std::string& v : Column(aFile, aSQL))
      if (v == aValue) return true;
    return false;
  }

  // The measured column of the parameter at aAddress in the device file
  // aFile as the station last saved it (a device that builds its channels on
  // its first poll has none before); empty while there is none.
  static std::string SavedMeasureColumn(const std::filesystem::path& aFile, int32_t aAddress) {
    if (!std::filesystem::exists(aFile)) return {};
    const TMemIniFile ini(aFile.string(), TIniEncoding::UTF8);
    static const std::regex parameter("Channel[0-9]+_Parameter[0-9]+");
    for (const std::string& section : ini.ReadSections())
      if (std::regex_match(section, parameter) && ini.ReadInteger(section, "Address", -1) == aAddress)
        return GUIDToString(ini.ReadGUID(section, "GUID", GUID_NULL)) + "__measure";
    return {};
  }

  // SIGTERM ends the station within 5 s with exit status 0 and no sanitizer
  // report.
  ::testing::AssertionResult StopsCleanly() {
    const int status = station_.Stop(std::chrono::seconds(5));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return ::testing::AssertionFailure() << "status " << status << "\n" << station_.Output();
    if (station_.Output().find("runtime error") != std::string::npos ||
        station_.Output().find("Sanitizer") != std::string::npos)
      return ::testing::AssertionFailure() << station_.Output();
    return ::testing::AssertionSuccess();
  }

  std::filesystem::path root_;
  test::TPeerProcess station_;
};

}  // namespace mrl::itest
