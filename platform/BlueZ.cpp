/*
 * Talks to BlueZ over D-Bus with blocking calls: it lists devices, switches discovery, and finds,
 * reads and writes GATT characteristics. Each lookup fetches BlueZ's whole object tree through
 * TImpl::Objects and searches that snapshot locally, so no device data is kept between calls. The
 * object paths found this way are what WriteValue and ReadValue take, and TBleLink turns those two
 * into a message link. The public calls of one TBlueZ run one at a time under its mutex, and D-Bus
 * errors come back as return values, not as exceptions.
 */
#include "platform/BlueZ.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>

#include "platform/Text.h"

namespace mrl {

namespace {

using TProperties = std::map<std::string, sdbus::Variant>;
using TInterfaces = std::map<std::string, TProperties>;
using TObjects = std::map<sdbus::ObjectPath, TInterfaces>;

constexpr char kService[] = "org.bluez";
constexpr char kDevice[] = "org.bluez.Device1";
constexpr char kGattService[] = "org.bluez.GattService1";
constexpr char kGattCharacteristic[] = "org.bluez.GattCharacteristic1";

// Folds ASCII letters only, whatever the locale, which is enough for the hexadecimal digits of a
// UUID.
std::string Lower(std::string aText) {
  for (char& c : aText)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return aText;
}

// T must be the D-Bus type the property really has: a variant of another type throws on get and so
// counts as missing.
template <class T>
T Get(const TProperties& aProperties, const std::string& aName, T aDefault) {
  auto it = aProperties.find(aName);
  if (it == aProperties.end()) return aDefault;
  try {
    return it->second.get<T>();
  } catch (const sdbus::Error&) {
    return aDefault;
  }
}

// D-Bus keeps object paths and strings as distinct types, so a path property is taken out as
// ObjectPath and only then becomes a string.
std::string PathOf(const TProperties& aProperties, const std::string& aName) {
  auto it = aProperties.find(aName);
  if (it == aProperties.end()) return {};
  try {
    return it->second.get<sdbus::ObjectPath>();
  } catch (const sdbus::Error&) {
    return {};
  }
}

std::chrono::microseconds Timeout(const TDeadline& aDeadline) {
  // Remaining() rounds up, so it is 0 only once the deadline has passed: 300 ms left gives 300000
  // us, a passed deadline 1000 us.
  const auto left = aDeadline.Remaining();
  // sd-bus takes 0 as its own default (25 s): never let a passed deadline
  // become that.
  return left.count() > 0 ? std::chrono::microseconds(left) : std::chrono::microseconds(1000);
}

// Guards gInjected alone; the calls on the object itself are serialised by TImpl::Lock.
std::mutex gInjectLock;
std::shared_ptr<TBlueZ> gInjected;

}  // namespace

struct TBlueZ::TImpl {
  std::mutex Lock;
  // Declared before Root, so it is destroyed after it: the proxy works on this connection by
  // reference.
  std::unique_ptr<sdbus::IConnection> Connection;
  std::unique_ptr<sdbus::IProxy> Root;

  // Takes no lock itself; the caller must hold Lock. May block for up to five seconds.
  bool Objects(TObjects& aObjects) {
    try {
      Root->callMethod("GetManagedObjects")
          .onInterface("org.freedesktop.DBus.ObjectManager")
          .withTimeout(std::chrono::seconds(5))
          .storeResultsTo(aObjects);
      return true;
    } catch (const sdbus::Error&) {
      return false;
    }
  }
};

TBlueZ::TBlueZ(std::unique_ptr<TImpl> aImpl) : impl_(std::move(aImpl)) {}
// Defined here, where TImpl is complete, because unique_ptr needs the full type to delete it.
TBlueZ::~TBlueZ() = default;

std::shared_ptr<TBlueZ> TBlueZ::OnSystemBus(std::string& aError) {
  try {
    auto impl = std::make_unique<TImpl>();
    impl->Connection = sdbus::createSystemBusConnection();
    impl->Root = sdbus::createProxy(*impl->Connection, kService, "/");
    // The constructor is private, so std::make_shared could not call it.
    return std::shared_ptr<TBlueZ>(new TBlueZ(std::move(impl)));
  } catch (const sdbus::Error& e) {
    aError = e.getMessage();
    return nullptr;
  }
}

std::shared_ptr<TBlueZ> TBlueZ::AtAddress(const std::string& aAddress, std::string& aError) {
  try {
    auto impl = std::make_unique<TImpl>();
    // Only the connection differs from OnSystemBus: the service name and the root path are the
    // same, so a test bus has to offer its objects under the BlueZ name.
    impl->Connection = sdbus::createSessionBusConnectionWithAddress(aAddress);
    impl->Root = sdbus::createProxy(*impl->Connection, kService, "/");
    return std::shared_ptr<TBlueZ>(new TBlueZ(std::move(impl)));
  } catch (const sdbus::Error& e) {
    aError = e.getMessage();
    return nullptr;
  }
}

namespace {

std::vector<TBlueZ::TDevice> DevicesOf(const TObjects& objects) {
  std::vector<TBlueZ::TDevice> devices;
  for (const auto& [path, interfaces] : objects) {
    // The tree also holds adapters, services and characteristics; only objects with the device
    // interface count.
    auto it = interfaces.find(kDevice);
    if (it == interfaces.end()) continue;
    TBlueZ::TDevice d;
    d.Path = path;
    d.Name = Get<std::string>(it->second, "Name", Get<std::string>(it->second, "Alias", ""));
    d.Address = Get<std::string>(it->second, "Address", "");
    d.Paired = Get<bool>(it->second, "Paired", false);
    // Only the presence of the property matters, not its value.
    d.InRange = it->second.count("RSSI") > 0;
    devices.push_back(std::move(d));
  }
  return devices;
}

std::string CharacteristicOf(const TObjects& objects, const std::string& aDevicePath, const std::string& aService,
                             const std::string& aCharacteristic) {
  // The service objects of the device with the UUID, then their characteristic.
  std::vector<std::string> services;
  for (const auto& [path, interfaces] : objects) {
    auto it = interfaces.find(kGattService);
    if (it == interfaces.end()) continue;
    // Another device can offer a service with the same UUID, so the owner is compared as well.
    if (PathOf(it->second, "Device") != aDevicePath) continue;
    if (Lower(Get<std::string>(it->second, "UUID", "")) != Lower(aService)) continue;
    services.push_back(path);
  }
  // A characteristic names its service only by path, which is why the matching services are
  // collected first. With several matches the first in path order wins.
  for (const auto& [path, interfaces] : objects) {
    auto it = interfaces.find(kGattCharacteristic);
    if (it == interfaces.end()) continue;
    const std::string service = PathOf(it->second, "Service");
    bool ours = false;
    for (const std::string& s : services) ours = ours || s == service;
    if (ours && Lower(Get<std::string>(it->second, "UUID", "")) == Lower(aCharacteristic)) return path;
  }
  return {};
}

}  // namespace

std::vector<TBlueZ::TDevice> TBlueZ::Devices() {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  TObjects objects;
  if (!impl_->Objects(objects)) return {};
  return DevicesOf(objects);
}

bool TBlueZ::SetDiscovery(bool aOn, std::string& aError) {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  TObjects objects;
  if (!impl_->Objects(objects)) {
    aError = "BlueZ does not answer";
    return false;
  }
  bool taken = false;
  // Stands as the answer if the loop meets no adapter; a failing adapter replaces it with its own
  // message.
  aError = "no Bluetooth adapter";
  for (const auto& [path, interfaces] : objects) {
    if (interfaces.find("org.bluez.Adapter1") == interfaces.end()) continue;
    try {
      // BlueZ counts discovery per bus client, so start and stop must go over the same connection.
      auto adapter = sdbus::createProxy(*impl_->Connection, kService, path);
      // With no results to store, the call is sent when this statement ends, still inside the try.
      adapter->callMethod(aOn ? "StartDiscovery" : "StopDiscovery")
          .onInterface("org.bluez.Adapter1")
          .withTimeout(std::chrono::seconds(5));
      taken = true;
    } catch (const sdbus::Error& e) {
      aError = e.getMessage();
    }
  }
  // One willing adapter is enough, so messages from the others are dropped.
  if (taken) aError.clear();
  return taken;
}

std::string TBlueZ::Characteristic(const std::string& aDevicePath, const std::string& aService,
                                   const std::string& aCharacteristic) {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  TObjects objects;
  if (!impl_->Objects(objects)) return {};
  return CharacteristicOf(objects, aDevicePath, aService, aCharacteristic);
}

bool TBlueZ::FindGatt(const std::function<bool(const TDevice&)>& aPick, const std::string& aService,
                      const std::string& aFirst, const std::string& aSecond, TGatt& aGatt) {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  // Clears what an earlier search left, so a false return with an empty Device means none was
  // picked.
  aGatt = {};
  TObjects objects;
  if (!impl_->Objects(objects)) return false;
  for (const TDevice& d : DevicesOf(objects)) {
    // aPick runs with the lock held and must not call back into this TBlueZ, or it would deadlock.
    if (!aPick(d)) continue;
    aGatt.Device = d;
    aGatt.First = CharacteristicOf(objects, d.Path, aService, aFirst);
    aGatt.Second = CharacteristicOf(objects, d.Path, aService, aSecond);
    // The first picked device decides: if it lacks a characteristic, later devices are not tried.
    return !aGatt.First.empty() && !aGatt.Second.empty();
  }
  return false;
}

bool TBlueZ::WriteValue(const std::string& aPath, const std::vector<uint8_t>& aValue, const TDeadline& aDeadline,
                        std::string& aError) {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  try {
    auto proxy = sdbus::createProxy(*impl_->Connection, kService, aPath);
    // The empty map is the options argument that BlueZ's method signature demands.
    proxy->callMethod("WriteValue")
        .onInterface(kGattCharacteristic)
        .withTimeout(Timeout(aDeadline))
        .withArguments(aValue, std::map<std::string, sdbus::Variant>{});
    return true;
  } catch (const sdbus::Error& e) {
    // The D-Bus error name goes in front, so the kind of failure can be told apart from its
    // wording.
    aError = e.getName() + ": " + e.getMessage();
    return false;
  }
}

bool TBlueZ::ReadValue(const std::string& aPath, std::vector<uint8_t>& aValue, const TDeadline& aDeadline,
                       std::string& aError) {
  std::lock_guard<std::mutex> guard(impl_->Lock);
  try {
    auto proxy = sdbus::createProxy(*impl_->Connection, kService, aPath);
    proxy->callMethod("ReadValue")
        .onInterface(kGattCharacteristic)
        .withTimeout(Timeout(aDeadline))
        .withArguments(std::map<std::string, sdbus::Variant>{})
        .storeResultsTo(aValue);
    return true;
  } catch (const sdbus::Error& e) {
    aError = e.getName() + ": " + e.getMessage();
    return false;
  }
}

std::shared_ptr<TBlueZ> BlueZ() {
  std::lock_guard<std::mutex> guard(gInjectLock);
  // A failed connection leaves gInjected null, so the next call tries the bus again.
  if (!gInjected) {
    std::string error;
    gInjected = TBlueZ::OnSystemBus(error);
  }
  return gInjected;
}

// Links already built keep their own shared pointer and go on using the earlier object.
void SetBlueZ(std::shared_ptr<TBlueZ> aBlueZ) {
  std::lock_guard<std::mutex> guard(gInjectLock);
  gInjected = std::move(aBlueZ);
}

TLinkStatus TBleLink::Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) {
  std::string error;
  if (!bluez_ || !bluez_->WriteValue(request_, std::vector<uint8_t>(aData, aData + aSize), aDeadline, error)) {
    SetError(error);
    return TLinkStatus::Failed;
  }
  return TLinkStatus::Ok;
}

TLinkStatus TBleLink::Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) {
  std::string error;
  // Read into a local first, so a failed or oversized read leaves aBuffer as it was; a good one is
  // appended to it.
  std::vector<uint8_t> value;
  if (!bluez_ || !bluez_->ReadValue(reply_, value, aDeadline, error)) {
    SetError(error);
    return TLinkStatus::Failed;
  }
  // A value longer than its buffer is never cut or overrun.
  if (value.size() > aMax) return TLinkStatus::Oversize;
  aBuffer.insert(aBuffer.end(), value.begin(), value.end());
  return TLinkStatus::Ok;
}

}  // namespace mrl
