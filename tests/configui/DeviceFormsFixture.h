#pragma once
// What the device form tests share: the real class registries, two small
// device kinds of their own (one pollable with a chosen minimal poll period,
// one neither pollable nor written), and devices put into the device list
// for the length of a test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "core/CalculatedParameters.h"
#include "core/Channel.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "instruments/InstrumentClasses.h"
#include "remote/devices/RemoteClasses.h"

namespace mrl::configui::test {

inline int32_t gMinimalPollPeriod = 1000;

class TFormTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TFormTestDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{6B1C9E52-7D0A-4E1B-9C35-2F4A8E7D1B01}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static int32_t MinimalPollPeriod(TCommunicationTerminalClass) { return gMinimalPollPeriod; }
  bool ReadDevice() override { return true; }
};

class TFormPassiveDevice : public TDevice {
  MRL_DEVICE_CLASS(TFormPassiveDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{6B1C9E52-7D0A-4E1B-9C35-2F4A8E7D1B02}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static bool Pollable() { return false; }
  static bool Statisticable() { return false; }
  bool ReadDevice() override { return true; }
};

// Registers the program's kinds; every device the test put into the device
// list is taken out and destroyed afterwards.
class DeviceForms : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCoreClasses();
    RegisterCommunicationClasses();
    RegisterInstrumentClasses();
    RegisterRemoteClasses();
    gMinimalPollPeriod = 1000;
  }
  void TearDown() override {
    for (TDevice* device : added_) Devices().Extract(device);
  }

  template <class T = TFormTestDevice>
  T& AddDevice(const std::string& aName, const std::string& aTechNumber) {
    auto device = std::make_unique<T>();
    device->SetName(aName);
    device->SetTechNumber(aTechNumber);
    T& ref = *device;
    added_.push_back(Devices().Add(std::move(device)));
    return ref;
  }

  static TChannel& AddChannel(TDevice& aDevice, const std::string& aName = "Channel") {
    auto channel = std::make_unique<TChannel>(&aDevice);
    channel->SetName(aName);
    TChannel& ref = *channel;
    aDevice.Channels().push_back(std::move(channel));
    return ref;
  }

  template <class P>
  static P& AddParameter(TChannel& aChannel, const std::string& aName) {
    auto parameter = std::make_unique<P>(&aChannel);
    parameter->SetName(aName);
    parameter->SetSymbol(aName);
    P& ref = *parameter;
    aChannel.Parameters().push_back(std::move(parameter));
    return ref;
  }

 private:
  std::vector<TDevice*> added_;
};

}  // namespace mrl::configui::test
