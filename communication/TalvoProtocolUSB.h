#pragma once
// The maker's USB HID instruments (vendor 0x3412): found by technological
// number among the hidraw devices, with the number's device path kept in a
// process-wide cache; exchanges of feature reports through the maker's
// exchange of TalvoExchange.h with the USB table.
//
// Every exchange takes the port lock "USB_" + the path's hash. Failures give
// false or an empty record; nothing raises. The cache has a reader-writer lock
// of its own; exchanges run outside it.
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

inline constexpr uint16_t kTalvoUSBVendor = 0x3412;
// Product identifiers for "any" in FindUSBDevice and FindUSBDevices.
inline constexpr uint16_t kTalvoAnyPID = 0xFFFF;

struct TUSBConnInfo {
  std::string ciPath;
  bool ciCheckSum = false;
  std::string ciTechNumber;
  uint16_t ciBlockLength = 0;
  uint16_t ciPID = 0;
};

bool ExchangeUSBRead(const std::string& aTechNumber, char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount);
bool ExchangeUSBWrite(const std::string& aTechNumber, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount);
// The identification text (UTF-8 from code page 1251).
bool ExchangeUSBIDRead(const std::string& aTechNumber, std::string& aIDString);
// The identification of the device at aPath; when it cannot be opened, the
// device is looked up by number and product and aPath and aCheckSum updated.
bool ExchangeUSBIDReadByPath(const std::string& aTechNumber, uint16_t aPID, std::string& aPath, bool& aCheckSum,
                             std::string& aIDString);
// The first present maker's device with the number (any for "99999999") and
// product (0 or 0xFFFF for any); an empty record when there is none.
TUSBConnInfo FindUSBDevice(const std::string& aTechNumber, uint16_t aPID);
// Every present maker's device of the product (0xFFFF any) whose number can
// be read, by number in ascending byte order.
std::vector<TUSBConnInfo> FindUSBDevices(uint16_t aPID);

// Why the last operation of the calling thread failed to reach its device
// (a node it may not open is named); empty otherwise.
const std::string& LastUSBError();
// Forgets every cached path (tests).
void ClearUSBCache();

}  // namespace mrl
