#pragma once
// Devices of the test kinds in the device list with their databases, in a
// configuration folder of their own under a pinned clock, for the window tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "platform/Clock.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"
#include "windows/views/StatisticView.h"

namespace mrl::windowstest {

using dbtest::TTestDevice;
using dbtest::TTestDoubleParameter;
using dbtest::TTestIntegerParameter;

class WindowsFixture : public test::TDeviceListFixture {
 protected:
  WindowsFixture() : TDeviceListFixture("mrl-windows") {}
  void SetUp() override {
    TDeviceListFixture::SetUp();
    RegisterStatisticViewClasses();
  }

  // A device named aName with aChannels channels of the parameter kinds
  // given (one entry per parameter of every channel); its database opened.
  template <class... P>
  TTestDevice* NewDevice(const std::string& aName, int aChannels = 1, bool aDatabase = true) {
    TTestDevice* d = AddTestDevice();
    d->SetName(aName);
    for (int c = 0; c < aChannels; ++c) {
      TChannel* channel = d->AddChannel("Канал " + std::to_string(c + 1));
      (TTestDevice::AddParameter<P>(channel), ...);
    }
    if (aDatabase) d->InitializeDatabase();
    return d;
  }
};

}  // namespace mrl::windowstest
