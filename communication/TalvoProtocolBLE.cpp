/*
 * Talks to a paired Bluetooth LE instrument chosen by the eight-digit number in its name. Each
 * exchange function checks its arguments, then WithBLE looks the instrument up, takes its lock and
 * hands a ready session to the shared exchange routines. Reading the identification is a command
 * exchange with no request data. Nothing is kept here between calls, so each one repeats the
 * lookup, and a missing BlueZ connection gives false or an empty string.
 */
#include "communication/TalvoProtocolBLE.h"

#include <cstring>

#include "communication/TalvoExchange.h"
#include "communication/TalvoFrames.h"
#include "platform/BlueZ.h"
#include "platform/PortLock.h"
#include "platform/Text.h"

namespace mrl {

namespace {

bool Digits(const std::string& aText, std::size_t aAt, std::size_t aCount) {
  if (aAt + aCount > aText.size()) return false;
  for (std::size_t i = aAt; i < aAt + aCount; ++i)
    if (aText[i] < '0' || aText[i] > '9') return false;
  return true;
}

// A paired maker's instrument with the number (any for the wildcard).
bool Takes(const TBlueZ::TDevice& aDevice, const std::string& aTechNumber) {
  if (!aDevice.Paired) return false;
  // The number is empty for a name of any other form, which keeps the wildcard from taking an
  // unrelated paired device.
  const std::string number = TalvoBLETechNumber(aDevice.Name);
  return !number.empty() && (aTechNumber == kTalvoAnyTechNumber || number == aTechNumber);
}

// "AA:BB:CC:DD:EE:FF" as 12 lower-case digits; empty when it is not one.
std::string AddressDigits(const std::string& aAddress) {
  std::string address;
  for (char c : aAddress) {
    if (c == ':') continue;
    address += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Seventeen characters less five colons leave 12; any other count gives an empty string.
  return address.size() == 12 ? address : std::string();
}

bool FindGatt(TBlueZ& aBlueZ, const std::string& aTechNumber, TBlueZ::TGatt& aGatt) {
  // The predicate holds aTechNumber by reference, so it must not be used after this call ends.
  return aBlueZ.FindGatt([&](const TBlueZ::TDevice& d) { return Takes(d, aTechNumber); }, kTalvoBLEService,
                         kTalvoBLERequest, kTalvoBLEReply, aGatt);
}

// Looks the instrument up (no lock yet: one that is not paired fails without
// it), then runs aBody under its lock on a link over its two characteristics.
template <class F>
bool WithBLE(const std::string& aTechNumber, F&& aBody) {
  std::shared_ptr<TBlueZ> bluez = BlueZ();
  if (!bluez) return false;
  TBlueZ::TGatt gatt;
  if (!FindGatt(*bluez, aTechNumber, gatt)) return false;
  TBleLink link(bluez, gatt.First, gatt.Second);
  TExchangeLock lock("BLE" + aTechNumber);
  // The session borrows the link's address. Locals are destroyed in reverse order, so the link
  // outlives the session, but aBody must not keep either beyond its return.
  TTalvoSession session;
  session.Link = &link;
  // The same key as the lock: number 12345678 gives "BLE12345678" for both.
  session.Resource = "BLE" + aTechNumber;
  return aBody(session);
}

}  // namespace

// In "TALVO-123-12345678" the type is at 6-8, the second dash at 9 and the number at 10-17, 18
// characters in all. aType is written only after the whole name has matched.
std::string TalvoBLETechNumber(const std::string& aName, std::string* aType) {
  // "^TALVO-\d{3}-(\d{8})$", letter case ignored.
  if (aName.size() != 18) return {};
  static constexpr char kPrefix[] = "talvo-";
  for (std::size_t i = 0; i < 6; ++i) {
    char c = aName[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kPrefix[i]) return {};
  }
  if (!Digits(aName, 6, 3) || aName[9] != '-' || !Digits(aName, 10, 8)) return {};
  if (aType) *aType = aName.substr(6, 3);
  return aName.substr(10, 8);
}

std::string FindBLEDevice(const std::string& aTechNumber) {
  std::shared_ptr<TBlueZ> bluez = BlueZ();
  if (!bluez) return {};
  // With the wildcard, the first paired instrument in the list's order is returned.
  for (const TBlueZ::TDevice& d : bluez->Devices())
    if (Takes(d, aTechNumber)) return AddressDigits(d.Address);
  return {};
}

std::string FindBLEDevicePath(const std::string& aTechNumber) {
  std::shared_ptr<TBlueZ> bluez = BlueZ();
  TBlueZ::TGatt gatt;
  if (!bluez || !FindGatt(*bluez, aTechNumber, gatt)) return {};
  // Cutting the last path element leaves the parent object. In BlueZ a characteristic's parent is
  // its service, so ".../service0010/char0011" gives ".../service0010".
  const std::size_t slash = gatt.First.rfind('/');
  return slash == std::string::npos ? std::string() : gatt.First.substr(0, slash);
}

bool ExchangeBLERead(const std::string& aTechNumber, char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  uint8_t area = 0;
  // The area number serves only as a check here, made before any Bluetooth work; the exchange gets
  // the letter. Passing true admits P and D as well as R, F and I.
  if (!TalvoAreaNumber(aMem, true, area) || aData == nullptr || aCount == 0) return false;
  return WithBLE(aTechNumber, [&](TTalvoSession& s) {
    return TalvoExchangeRead(TalvoBLETransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeBLEWrite(const std::string& aTechNumber, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount) {
  uint8_t area = 0;
  if (!TalvoAreaNumber(aMem, true, area) || aData == nullptr || aCount == 0) return false;
  return WithBLE(aTechNumber, [&](TTalvoSession& s) {
    return TalvoExchangeWrite(TalvoBLETransport(), s, aMem, aAddr, aData, aCount);
  });
}

// aData and aLen work both ways: aLen request bytes go out, then the reply replaces them and aLen
// becomes its length. The buffer must hold the larger of aLen and aRoom.
bool ExchangeBLECommand(const std::string& aTechNumber, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                        uint32_t aRoom) {
  if (aLen > kTalvoBLEBlock) return false;
  return WithBLE(aTechNumber, [&](TTalvoSession& s) {
    // A separate length leaves the caller's aLen unchanged when the exchange fails.
    std::size_t length = 0;
    if (!TalvoExchangeCommand(TalvoBLETransport(), s, aCommand, aData, aLen, aData, aRoom, length)) return false;
    aLen = static_cast<uint32_t>(length);
    return true;
  });
}

bool ExchangeBLEIDRead(const std::string& aTechNumber, std::string& aIDString) {
  aIDString.clear();
  uint8_t buffer[kTalvoBLECommandRoom + 1] = {};
  uint32_t length = 0;
  if (!ExchangeBLECommand(aTechNumber, kTalvoIdentifyCommand, buffer, length, kTalvoBLECommandRoom)) return false;
  // The text ends at the first zero byte or at the reply's length: 20 bytes with a zero at index
  // 12 give 12 characters.
  const std::size_t end = strnlen(reinterpret_cast<const char*>(buffer), length);
  aIDString = CP1251ToUTF8(std::string_view(reinterpret_cast<const char*>(buffer), end));
  return true;
}

}  // namespace mrl
