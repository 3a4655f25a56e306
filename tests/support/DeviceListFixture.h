#pragma once
// A configuration folder of its own, a clock pinned at kT, and test devices
// in the device list that leave it again when the test ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "platform/Clock.h"
#include "support/TestKinds.h"

namespace mrl::test {

class TDeviceListFixture : public ::testing::Test {
 protected:
  // The folder is made under /tmp, its name starting with aPrefix.
  explicit TDeviceListFixture(std::string aPrefix) : FPrefix(std::move(aPrefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + FPrefix + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
    SetConfigDirectoryOverride(FDir);
    SetClock(&FClock);
  }
  void TearDown() override {
    for (TDevice* d : FDevices) Devices().Extract(d).reset();
    SetClock(nullptr);
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // A new test device in the device list, without channels.
  dbtest::TTestDevice* AddTestDevice() {
    auto* d = static_cast<dbtest::TTestDevice*>(Devices().Add(std::make_unique<dbtest::TTestDevice>()));
    FDevices.push_back(d);
    return d;
  }

  static constexpr int64_t kT = 1710493200000;  // 2024-03-15 12:00:00 in Moscow
  TFakeClock FClock{kT};
  std::string FPrefix;
  std::string FDir;
  std::vector<TDevice*> FDevices;
};

}  // namespace mrl::test
