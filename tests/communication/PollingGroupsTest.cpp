// Do devices on the real Modbus terminals share a polling thread by serial port and by host?
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communication/ModbusTerminal.h"
#include "core/Device.h"
#include "core/PollingThread.h"

namespace mrl {
namespace {

// Attached only: its poll reads nothing, so no port is opened.
class TGroupedDevice : public TDevice {
  MRL_DEVICE_CLASS(TGroupedDevice)
 public:
  static TDeviceType DeviceType() { return {}; }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }
};

// RTU and ASCII build different terminal classes on the same kind of port name, which lets the
// test put two protocols on one serial port.
std::shared_ptr<TCommunicationTerminalModbusRTU> RTU(const std::string& aPort) {
  auto t = std::make_shared<TCommunicationTerminalModbusRTU>();
  t->SetPort(aPort);
  return t;
}

std::shared_ptr<TCommunicationTerminalModbusASCII> ASCII(const std::string& aPort) {
  auto t = std::make_shared<TCommunicationTerminalModbusASCII>();
  t->SetPort(aPort);
  return t;
}

std::shared_ptr<TCommunicationTerminalModbusTCP> TCP(const std::string& aHost, uint16_t aPort) {
  auto t = std::make_shared<TCommunicationTerminalModbusTCP>();
  t->SetHost(aHost);
  t->SetPort(aPort);
  return t;
}

TEST(PollingGroups, ModbusDevicesShareThreadsByPortAndHost) {
  const std::vector<ICommunicationTerminalPtr> terminals = {
      RTU("/dev/ttyS3"), TCP("10.0.0.7", 502), ASCII("/dev/ttyS3"), TCP("10.0.0.7", 503), RTU("/dev/ttyS4"),
  };
  // Held by pointer, so a device that is already polling keeps its address when the vector grows.
  std::vector<std::unique_ptr<TGroupedDevice>> devices;
  for (const auto& terminal : terminals) {
    devices.push_back(std::make_unique<TGroupedDevice>());
    devices.back()->SetPollPeriod(3600000);
    devices.back()->SetCommunicationTerminal(terminal);
    devices.back()->StartPolling();
  }
  // The count covers the whole process, so it holds only if no earlier test left a device polling.
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 3u);
  EXPECT_EQ(devices[2]->DeviceCommunicationThread(), devices[0]->DeviceCommunicationThread());
  EXPECT_EQ(devices[3]->DeviceCommunicationThread(), devices[1]->DeviceCommunicationThread());
  EXPECT_NE(devices[4]->DeviceCommunicationThread(), devices[0]->DeviceCommunicationThread());
  EXPECT_NE(devices[1]->DeviceCommunicationThread(), devices[0]->DeviceCommunicationThread());
  // Every device must stop first: a shared thread goes away only with its last device.
  for (const auto& device : devices) device->StopPolling();
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 0u);
}

}  // namespace
}  // namespace mrl
