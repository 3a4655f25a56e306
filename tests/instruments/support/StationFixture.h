#pragma once
// MRLService run as a child in a folder of its own (the program copied beside
// a portable configuration folder), for the tests that drive the whole
// station against a simulated instrument.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/Config.h"
#include "peers/PeerProcess.h"

namespace mrl::itest {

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

  std::filesystem::path root_;
  test::TPeerProcess station_;
};

}  // namespace mrl::itest
