#pragma once
// The five terminal kinds of the maker's instruments (serial port, USB HID,
// Ethernet UDP, Wi-Fi TCP, Bluetooth LE): their settings, INI keys and
// descriptions, and the memory read, memory write and identification that the
// maker's devices call through ICommunicationTerminalTalvo.
//
// A terminal holds only its settings; every call opens and closes its
// connection inside the port lock of its transport. The calls run on the
// device's polling thread, a worker thread or the main thread; a terminal has
// no lock of its own. Failures of an exchange give false, never an exception.
#include <cstdint>
#include <string>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"

namespace mrl {

// What a maker's device asks of its terminal. Memory areas are the letters
// "R", "F", "I", "P" and "D"; an area the transport does not take gives false
// without an exchange. After a failed Read the buffer may hold the blocks that
// came before the failure.
class ICommunicationTerminalTalvo {
 public:
  virtual ~ICommunicationTerminalTalvo() = default;
  virtual bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) = 0;
  virtual bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) = 0;
  // The identification text (UTF-8); emptied first, so it stays empty on
  // failure.
  virtual bool IDRead(std::string& aIDString) = 0;
  // Why the last call of the calling thread could not reach the instrument,
  // when the transport knows more than "no reply" (a device node the program
  // may not open, a rate the port cannot take); empty otherwise. The device
  // shows it as its error.
  virtual std::string LastErrorText() const { return {}; }
};

// The abstract base of the five kinds.
class TCommunicationTerminalTalvo : public TCommunicationTerminal, public ICommunicationTerminalTalvo {
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
};

class TCommunicationTerminalTalvoCOM : public TCommunicationTerminalTalvo, public ISerialCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoCOM)
 public:
  using TCommunicationTerminalTalvo::Load;
  using TCommunicationTerminalTalvo::Save;

  // "[COM-port] port:speed (address)"
  std::string Description() const override;
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // A "COMBlock" outside 1..255 is brought into it: a block holds 1 to 255
  // bytes.
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  static std::string CommunicationTerminalName();  // "COM-порт" / "COM-port"

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;

  std::string PortName() const override { return FPort; }
  std::string LastErrorText() const override;

  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& aValue) { FPort = aValue; }
  uint32_t Speed() const { return FSpeed; }
  void SetSpeed(uint32_t aValue) { FSpeed = aValue; }
  uint16_t Address() const { return FAddress; }
  void SetAddress(uint16_t aValue) { FAddress = aValue; }
  uint16_t COMBlock() const { return FCOMBlock; }
  void SetCOMBlock(uint16_t aValue);

 protected:
  std::string FPort;
  uint32_t FSpeed = 115200;
  uint16_t FAddress = 1;
  uint16_t FCOMBlock = 64;
};

// The USB, UDP, Wi-Fi and Bluetooth LE kinds: each forwards to its transport.
class TCommunicationTerminalTalvoUSB : public TCommunicationTerminalTalvo {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoUSB)
 public:
  using TCommunicationTerminalTalvo::Load;
  using TCommunicationTerminalTalvo::Save;

  std::string Description() const override;  // "[USB (HID)] technumber"
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  static std::string CommunicationTerminalName();  // "USB (HID)"

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;
  std::string LastErrorText() const override;

  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue) { FTechNumber = aValue; }

 protected:
  std::string FTechNumber = "10000000";
};

class TCommunicationTerminalTalvoUDP : public TCommunicationTerminalTalvo {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoUDP)
 public:
  using TCommunicationTerminalTalvo::Load;
  using TCommunicationTerminalTalvo::Save;

  std::string Description() const override;  // "[Ethernet (UDP/IP)] host:port"
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  static std::string CommunicationTerminalName();  // "Ethernet (UDP/IP)"

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t aValue) { FPort = aValue; }

 protected:
  std::string FHost;
  uint16_t FPort = 1337;
};

class TCommunicationTerminalTalvoWiFi : public TCommunicationTerminalTalvo {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoWiFi)
 public:
  using TCommunicationTerminalTalvo::Load;
  using TCommunicationTerminalTalvo::Save;

  std::string Description() const override;  // "[Wi-Fi (TCP/IP)] host:port"
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  static std::string CommunicationTerminalName();  // "Wi-Fi (TCP/IP)"

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t aValue) { FPort = aValue; }

 protected:
  std::string FHost;
  uint16_t FPort = 502;
};

class TCommunicationTerminalTalvoBLE : public TCommunicationTerminalTalvo {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalTalvoBLE)
 public:
  using TCommunicationTerminalTalvo::Load;
  using TCommunicationTerminalTalvo::Save;

  std::string Description() const override;  // "[Bluetooth (BLE)] technumber"
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  static std::string CommunicationTerminalName();  // "Bluetooth (BLE)"

  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override;
  bool Write(char aMem, uint32_t aAddr, const uint8_t* aData, uint32_t aCount) override;
  bool IDRead(std::string& aIDString) override;

  // The model name of the 3-digit type number in an instrument's Bluetooth
  // name; "Неизвестный прибор" for any number not in the table.
  static std::string DeviceType(const std::string& aBLE3Number);

  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue) { FTechNumber = aValue; }

 protected:
  std::string FTechNumber = "10000000";
};

// Throws std::runtime_error with "Некорректный интерфейс связи!": a maker's
// device whose terminal is of another kind.
[[noreturn]] void RaiseInvalidCommunicationInterface();

MRL_RESOURCESTRING(rsCommunicationTerminalTalvoCOM, "COM-порт");
MRL_RESOURCESTRING(rsInvalidCommunicationInterface, "Некорректный интерфейс связи!");
MRL_RESOURCESTRING(rsBLEDeviceType006, "ДАРБЕН-3 Ф 4");
MRL_RESOURCESTRING(rsBLEDeviceType007, "ДАРБЕН-3 Ф 4-З");
MRL_RESOURCESTRING(rsBLEDeviceType013, "ДАРБЕН-3 Ф 4-3");
MRL_RESOURCESTRING(rsBLEDeviceType014, "ДАРБЕН-3 Ф 4-З-3");
MRL_RESOURCESTRING(rsBLEDeviceTypeUnknown, "Неизвестный прибор");

}  // namespace mrl
