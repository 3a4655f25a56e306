#pragma once
// Bluetooth LE through BlueZ on D-Bus: the devices BlueZ knows (name, address,
// paired), the GATT characteristics of a service on one of them, and reading
// and writing a characteristic value. The bus connection is injected: the
// system bus by default, a private test bus in tests. D-Bus stays inside
// BlueZ.cpp.
//
// A TBlueZ object may be used from several threads; each call holds its lock
// for the duration of one D-Bus call, which has a time-out.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Link.h"

namespace mrl {

class TBlueZ {
 public:
  struct TDevice {
    std::string Path;     // the BlueZ object path
    std::string Name;     // "Name", else "Alias"
    std::string Address;  // "AA:BB:CC:DD:EE:FF"
    bool Paired = false;
    // BlueZ has heard it advertise ("RSSI" present): in range now.
    bool InRange = false;
  };

  // The system bus; null when there is none (no D-Bus, no BlueZ).
  static std::shared_ptr<TBlueZ> OnSystemBus(std::string& aError);
  // A bus at a D-Bus address (unix:path=...), for tests.
  static std::shared_ptr<TBlueZ> AtAddress(const std::string& aAddress, std::string& aError);
  ~TBlueZ();

  // Every device BlueZ knows; empty when the call fails.
  std::vector<TDevice> Devices();
  // Starts (true) or stops the discovery of advertising devices on every
  // adapter; devices heard meanwhile join Devices(). False when no adapter
  // took the call (aError says why).
  bool SetDiscovery(bool aOn, std::string& aError);
  // The object path of the characteristic aCharacteristic (UUID, any case) of
  // the service aService on the device at aDevicePath; empty when missing.
  std::string Characteristic(const std::string& aDevicePath, const std::string& aService,
                             const std::string& aCharacteristic);
  // The first device aPick takes, with the paths of two characteristics of a
  // service on it, from one look at BlueZ's objects. False when no device is
  // taken or a characteristic is missing (aDevice is still filled in).
  struct TGatt {
    TDevice Device;
    std::string First, Second;
  };
  bool FindGatt(const std::function<bool(const TDevice&)>& aPick, const std::string& aService,
                const std::string& aFirst, const std::string& aSecond, TGatt& aGatt);
  bool WriteValue(const std::string& aCharacteristicPath, const std::vector<uint8_t>& aValue,
                  const TDeadline& aDeadline, std::string& aError);
  bool ReadValue(const std::string& aCharacteristicPath, std::vector<uint8_t>& aValue, const TDeadline& aDeadline,
                 std::string& aError);

 private:
  struct TImpl;
  explicit TBlueZ(std::unique_ptr<TImpl> aImpl);
  std::unique_ptr<TImpl> impl_;
};

// The BlueZ the Bluetooth LE transport uses: injected, or the system bus on
// first use. Process-wide; set it before the first exchange (null: the system
// bus again).
std::shared_ptr<TBlueZ> BlueZ();
void SetBlueZ(std::shared_ptr<TBlueZ> aBlueZ);

// A message link over two characteristics: Write writes the request value,
// Read reads the reply value (Oversize when longer than the room).
class TBleLink : public TLink {
 public:
  TBleLink(std::shared_ptr<TBlueZ> aBlueZ, std::string aRequestPath, std::string aReplyPath)
      : bluez_(std::move(aBlueZ)), request_(std::move(aRequestPath)), reply_(std::move(aReplyPath)) {}
  TLinkFraming Framing() const override { return TLinkFraming::Message; }
  bool Open() override { return bluez_ != nullptr; }
  void Close() override {}
  bool IsOpen() const override { return bluez_ != nullptr; }
  void Purge() override {}
  TLinkStatus Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) override;
  TLinkStatus Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) override;
  using TLink::Write;

 private:
  std::shared_ptr<TBlueZ> bluez_;
  std::string request_, reply_;
};

}  // namespace mrl
