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

struct TFoundBLE {
  std::string Path;
  std::string Address;
};

TFoundBLE Find(TBlueZ& aBlueZ, const std::string& aTechNumber) {
  for (const TBlueZ::TDevice& d : aBlueZ.Devices()) {
    if (!d.Paired) continue;
    const std::string number = TalvoBLETechNumber(d.Name);
    if (number.empty() || (aTechNumber != kTalvoAnyTechNumber && number != aTechNumber)) continue;
    std::string address;
    for (char c : d.Address) {
      if (c == ':') continue;
      address += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    if (address.size() != 12) continue;
    return {d.Path, address};
  }
  return {};
}

// Looks the instrument up (no lock yet), then runs aBody under its lock on a
// link over its two characteristics.
template <class F>
bool WithBLE(const std::string& aTechNumber, F&& aBody) {
  std::shared_ptr<TBlueZ> bluez = BlueZ();
  if (!bluez) return false;
  const TFoundBLE found = Find(*bluez, aTechNumber);
  if (found.Path.empty()) return false;
  const std::string request = bluez->Characteristic(found.Path, kTalvoBLEService, kTalvoBLERequest);
  const std::string reply = bluez->Characteristic(found.Path, kTalvoBLEService, kTalvoBLEReply);
  if (request.empty() || reply.empty()) return false;
  TBleLink link(bluez, request, reply);
  TExchangeLock lock("BLE" + aTechNumber);
  TTalvoSession session;
  session.Link = &link;
  session.Resource = "BLE" + aTechNumber;
  return aBody(session);
}

}  // namespace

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
  return bluez ? Find(*bluez, aTechNumber).Address : std::string();
}

std::string FindBLEDevicePath(const std::string& aTechNumber) {
  std::shared_ptr<TBlueZ> bluez = BlueZ();
  if (!bluez) return {};
  const TFoundBLE found = Find(*bluez, aTechNumber);
  if (found.Path.empty()) return {};
  const std::string characteristic = bluez->Characteristic(found.Path, kTalvoBLEService, kTalvoBLERequest);
  const std::size_t slash = characteristic.rfind('/');
  return slash == std::string::npos ? std::string() : characteristic.substr(0, slash);
}

bool ExchangeBLERead(const std::string& aTechNumber, char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  uint8_t area = 0;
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

bool ExchangeBLECommand(const std::string& aTechNumber, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                        uint32_t aRoom) {
  if (aLen > kTalvoBLEBlock) return false;
  return WithBLE(aTechNumber, [&](TTalvoSession& s) {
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
  const std::size_t end = strnlen(reinterpret_cast<const char*>(buffer), length);
  aIDString = CP1251ToUTF8(std::string_view(reinterpret_cast<const char*>(buffer), end));
  return true;
}

}  // namespace mrl
