/*
 * Connects the five terminal kinds to their transports: each memory read, memory write and
 * identification passes the terminal's stored settings to the matching exchange function and
 * returns its result. The serial kind carries port, speed, address and block size, UDP and Wi-Fi
 * carry host and port, and USB and Bluetooth LE carry only the technological number. Save and Load
 * move these settings through an INI section under the same key names, and Load keeps the present
 * value for a missing key. No connection is kept here between calls, so changed settings apply
 * from the next call.
 */
#include "communication/TalvoTerminal.h"

#include <mutex>
#include <stdexcept>

#include "communication/TalvoProtocol.h"
#include "communication/TalvoProtocolCOM.h"
#include "communication/TalvoProtocolIP.h"
#include "communication/TalvoProtocolBLE.h"
#include "communication/TalvoProtocolUSB.h"
#include "communication/LinkErrors.h"
#include "platform/SerialPort.h"
#include "core/IniFiles.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// English texts for the names that differ by language; the names of the other four terminal kinds
// are fixed literals and need none.
const TEnglishTwins kTwins{
    {&rsCommunicationTerminalTalvoCOM, "COM-port"},
    {&rsInvalidCommunicationInterface, "Invalid communication interface!"},
    {&rsBLEDeviceType006, "DARBEN-3 F 4"},
    {&rsBLEDeviceType007, "DARBEN-3 F 4-Z"},
    {&rsBLEDeviceType013, "DARBEN-3 F 4-3"},
    {&rsBLEDeviceType014, "DARBEN-3 F 4-Z-3"},
    {&rsBLEDeviceTypeUnknown, "Unknown device"},
};

}  // namespace

// --- COM

std::string TCommunicationTerminalTalvoCOM::Description() const {
  // With port "/dev/ttyS0", speed 115200 and address 1 the part after the base text is "
  // /dev/ttyS0:115200 (1)".
  return TCommunicationTerminal::Description() + " " + FPort + ":" + UIntToStr(FSpeed) + " (" + UIntToStr(FAddress) +
         ")";
}

void TCommunicationTerminalTalvoCOM::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  // The "Port" key holds the serial port's name here, but a number for the UDP and Wi-Fi kinds.
  aMemIniFile.WriteString(aSection, "Port", FPort);
  // Written as 64 bits because an unsigned 32-bit speed such as 3000000000 does not fit a signed
  // 32-bit integer.
  aMemIniFile.WriteInt64(aSection, "Speed", FSpeed);
  aMemIniFile.WriteInteger(aSection, "Address", FAddress);
  aMemIniFile.WriteInteger(aSection, "COMBlock", FCOMBlock);
}

// The present field values serve as defaults, so on a new terminal an empty section leaves speed
// 115200, address 1 and block 64.
void TCommunicationTerminalTalvoCOM::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FPort = aMemIniFile.ReadString(aSection, "Port", FPort);
  FSpeed = static_cast<uint32_t>(aMemIniFile.ReadInt64(aSection, "Speed", FSpeed));
  FAddress = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Address", FAddress));
  FCOMBlock = ClampTalvoBlock(aMemIniFile.ReadInteger(aSection, "COMBlock", FCOMBlock));
}

// Clamps just as Load does, so both ways in keep the block size within 1 to 255: 0 becomes 1 and
// 300 becomes 255.
void TCommunicationTerminalTalvoCOM::SetCOMBlock(uint16_t aValue) { FCOMBlock = ClampTalvoBlock(aValue); }

std::string TCommunicationTerminalTalvoCOM::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalTalvoCOM);
}

// The serial exchange is the only one given a block size; the other kinds pass none.
bool TCommunicationTerminalTalvoCOM::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  return ExchangeCOMRead(FPort, FSpeed, FAddress, aMem, aAddr, aData, aCount, FCOMBlock);
}

bool TCommunicationTerminalTalvoCOM::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  return ExchangeCOMWrite(FPort, FSpeed, FAddress, aMem, aAddr, aData, aCount, FCOMBlock);
}

// Judged from the speed setting alone, not from the last exchange, so the text appears for an
// unsupported rate even before the first call.
std::string TCommunicationTerminalTalvoCOM::LastErrorText() const {
  // A speed above the int range is looked up as -1 rather than as a wrapped value; the message
  // still gets the original FSpeed.
  const int speed = FSpeed > 0x7FFFFFFFu ? -1 : static_cast<int>(FSpeed);
  return SerialSpeedKnown(speed) ? std::string() : UnsupportedBaudRateText(FPort, FSpeed);
}

bool TCommunicationTerminalTalvoCOM::IDRead(std::string& aIDString) {
  // Emptied before the exchange so that a failure cannot leave the text of an earlier instrument.
  aIDString.clear();
  return ExchangeCOMIDRead(FPort, FSpeed, FAddress, aIDString);
}

// --- USB

std::string TCommunicationTerminalTalvoUSB::Description() const {
  return TCommunicationTerminal::Description() + " " + FTechNumber;
}

void TCommunicationTerminalTalvoUSB::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "TechNumber", FTechNumber);
}

void TCommunicationTerminalTalvoUSB::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  // Kept as text, not as a number, so leading zeros stay part of it.
  FTechNumber = aMemIniFile.ReadString(aSection, "TechNumber", FTechNumber);
}

std::string TCommunicationTerminalTalvoUSB::CommunicationTerminalName() { return "USB (HID)"; }

// The terminal holds no device path; the USB layer finds the device by its technological number.
bool TCommunicationTerminalTalvoUSB::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  return ExchangeUSBRead(FTechNumber, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoUSB::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  return ExchangeUSBWrite(FTechNumber, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoUSB::IDRead(std::string& aIDString) {
  aIDString.clear();
  return ExchangeUSBIDRead(FTechNumber, aIDString);
}
// The USB layer keeps the reason per thread, so ask on the thread that made the failed call and
// before its next one.
std::string TCommunicationTerminalTalvoUSB::LastErrorText() const { return LastUSBError(); }

// --- UDP

std::string TCommunicationTerminalTalvoUDP::Description() const {
  return TCommunicationTerminal::Description() + " " + FHost + ":" + UIntToStr(FPort);
}

void TCommunicationTerminalTalvoUDP::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  aMemIniFile.WriteInteger(aSection, "Port", FPort);
}

void TCommunicationTerminalTalvoUDP::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  FPort = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Port", FPort));
}

std::string TCommunicationTerminalTalvoUDP::CommunicationTerminalName() { return "Ethernet (UDP/IP)"; }

bool TCommunicationTerminalTalvoUDP::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  return ExchangeUDPRead(FHost, FPort, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoUDP::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  return ExchangeUDPWrite(FHost, FPort, aMem, aAddr, aData, aCount);
}
// This kind does not override LastErrorText, so a failure shows only as false and an empty text.
bool TCommunicationTerminalTalvoUDP::IDRead(std::string& aIDString) {
  aIDString.clear();
  return ExchangeUDPIDRead(FHost, FPort, aIDString);
}

// --- Wi-Fi

std::string TCommunicationTerminalTalvoWiFi::Description() const {
  return TCommunicationTerminal::Description() + " " + FHost + ":" + UIntToStr(FPort);
}

void TCommunicationTerminalTalvoWiFi::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  aMemIniFile.WriteInteger(aSection, "Port", FPort);
}

// A new terminal without a "Port" key stays at 502, where the UDP kind stays at 1337.
void TCommunicationTerminalTalvoWiFi::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  FPort = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Port", FPort));
}

std::string TCommunicationTerminalTalvoWiFi::CommunicationTerminalName() { return "Wi-Fi (TCP/IP)"; }

bool TCommunicationTerminalTalvoWiFi::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  return ExchangeWiFiRead(FHost, FPort, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoWiFi::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  return ExchangeWiFiWrite(FHost, FPort, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoWiFi::IDRead(std::string& aIDString) {
  aIDString.clear();
  return ExchangeWiFiIDRead(FHost, FPort, aIDString);
}

// --- Bluetooth LE

std::string TCommunicationTerminalTalvoBLE::Description() const {
  return TCommunicationTerminal::Description() + " " + FTechNumber;
}

void TCommunicationTerminalTalvoBLE::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "TechNumber", FTechNumber);
}

// Uses the same key as the USB kind and the same starting number, "10000000".
void TCommunicationTerminalTalvoBLE::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FTechNumber = aMemIniFile.ReadString(aSection, "TechNumber", FTechNumber);
}

std::string TCommunicationTerminalTalvoBLE::CommunicationTerminalName() { return "Bluetooth (BLE)"; }

bool TCommunicationTerminalTalvoBLE::Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) {
  return ExchangeBLERead(FTechNumber, aMem, aAddr, aData, aCount);
}
bool TCommunicationTerminalTalvoBLE::Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) {
  return ExchangeBLEWrite(FTechNumber, aMem, aAddr, aData, aCount);
}
// Like UDP and Wi-Fi, this kind keeps the default, empty LastErrorText.
bool TCommunicationTerminalTalvoBLE::IDRead(std::string& aIDString) {
  aIDString.clear();
  return ExchangeBLEIDRead(FTechNumber, aIDString);
}

// Compares the whole text, zeros included: "006" finds its model, while "6" or an empty text gives
// the unknown-device name.
std::string TCommunicationTerminalTalvoBLE::DeviceType(const std::string& aBLE3Number) {
  if (aBLE3Number == "006") return LoadResString(rsBLEDeviceType006);
  if (aBLE3Number == "007") return LoadResString(rsBLEDeviceType007);
  if (aBLE3Number == "013") return LoadResString(rsBLEDeviceType013);
  if (aBLE3Number == "014") return LoadResString(rsBLEDeviceType014);
  return LoadResString(rsBLEDeviceTypeUnknown);
}

// Declared [[noreturn]], so it must throw on every path; returning would be undefined behaviour.
void RaiseInvalidCommunicationInterface() {
  throw std::runtime_error(LoadResString(rsInvalidCommunicationInterface));
}


}  // namespace mrl
