#pragma once
// The maker's Bluetooth LE instruments through BlueZ: the paired instrument of
// a technological number found by its name ("TALVO-" + 3-digit type + "-" +
// 8-digit number, letter case ignored), a frame written into one
// characteristic of the maker's GATT service and the reply read from the
// other, through the maker's exchange of TalvoExchange.h with the BLE table.
//
// The instrument is looked up before the port lock "BLE" + number is taken, so
// an instrument that is not paired fails without the lock. Nothing is kept
// between operations. Failures give false; nothing raises.
#include <cstdint>
#include <string>

namespace mrl {

inline constexpr char kTalvoBLEService[] = "d973f2e0-b19e-11e2-9e96-0800200c9a66";
inline constexpr char kTalvoBLERequest[] = "d973f2e2-b19e-11e2-9e96-0800200c9a66";
inline constexpr char kTalvoBLEReply[] = "d973f2e1-b19e-11e2-9e96-0800200c9a66";

// The 8-digit number of a maker's instrument name; empty when the name is not
// one ("talvo-013-12345678" gives "12345678"). aType receives the 3 digits.
std::string TalvoBLETechNumber(const std::string& aName, std::string* aType = nullptr);

// The 12-digit Bluetooth address (lower-case hex) of the paired instrument
// with the number (any for "99999999"); empty when there is none.
std::string FindBLEDevice(const std::string& aTechNumber);
// The BlueZ object path of the maker's service on that instrument; empty when
// there is none.
std::string FindBLEDevicePath(const std::string& aTechNumber);

bool ExchangeBLERead(const std::string& aTechNumber, char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount);
bool ExchangeBLEWrite(const std::string& aTechNumber, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount);
// aLen in: the command data length; out: the reply data copied to aData
// (room aRoom; a longer reply fails).
bool ExchangeBLECommand(const std::string& aTechNumber, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                        uint32_t aRoom);
// The identification text up to its first zero byte (UTF-8 from code page
// 1251).
bool ExchangeBLEIDRead(const std::string& aTechNumber, std::string& aIDString);

}  // namespace mrl
