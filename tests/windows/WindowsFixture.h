#pragma once
// A configuration folder of its own, a pinned clock, and devices of the test
// kinds in the device list with their databases, for the window tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "platform/Clock.h"
#include "support/TestKinds.h"
#include "windows/views/StatisticView.h"

namespace mrl::windowstest {

using dbtest::TTestDevice;
using dbtest::TTestDoubleParameter;
using dbtest::TTestIntegerParameter;

class WindowsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-windows-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    SetConfigDirectoryOverride(FDir);
    SetClock(&FClock);
    RegisterStatisticViewClasses();
  }
  void TearDown() override {
    for (TDevice* d : FDevices) Devices().Extract(d).reset();
    SetClock(nullptr);
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // A device named aName with aChannels channels of the parameter kinds
  // given (one entry per parameter of every channel); its database opened.
  template <class... P>
  TTestDevice* NewDevice(const std::string& aName, int aChannels = 1, bool aDatabase = true) {
    auto* d = static_cast<TTestDevice*>(Devices().Add(std::make_unique<TTestDevice>()));
    FDevices.push_back(d);
    d->SetName(aName);
    for (int c = 0; c < aChannels; ++c) {
      TChannel* channel = d->AddChannel("Канал " + std::to_string(c + 1));
      (TTestDevice::AddParameter<P>(channel), ...);
    }
    if (aDatabase) d->InitializeDatabase();
    return d;
  }

  static constexpr int64_t kT = 1710493200000;  // 2024-03-15 12:00:00 in Moscow
  TFakeClock FClock{kT};
  std::string FDir;
  std::vector<TDevice*> FDevices;
};

}  // namespace mrl::windowstest
