#pragma once
// The Modbus terminals: the connection settings of one Modbus slave, the open
// serial port or TCP connection between Connect and Disconnect, and one read
// per parameter for the generic Modbus device.
//
// Ownership: a device holds its terminal (std::shared_ptr). Connect, Read and
// Disconnect run on the device's polling thread; settings frames fill terminal
// objects on the main thread. A terminal holds no lock.
#include <cstdint>
#include <memory>
#include <string>

#include "communication/ModbusFraming.h"
#include "communication/ModbusSerial.h"
#include "communication/ModbusTCP.h"
#include "platform/SerialPort.h"
#include "platform/TcpClient.h"
#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"

namespace mrl {

// What the Modbus device asks of its terminal.
class ICommunicationTerminalModbus {
 public:
  virtual ~ICommunicationTerminalModbus() = default;
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  // aData is emptied first. True with the data bytes; False with one byte (the
  // slave's exception code); False with no data.
  virtual bool Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData, uint16_t aCount) = 0;
};

class TCommunicationTerminalModbus : public TCommunicationTerminal,
                                     public ICommunicationTerminalModbus {};

// The serial line format shared by RTU and ASCII.
class TCommunicationTerminalModbusCOM : public TCommunicationTerminalModbus,
                                        public ISerialCommunicationTerminal {
 public:
  enum class TDataBits : uint8_t { Seven, Eight };
  enum class TParity : uint8_t { None, Even, Odd };
  enum class TStopBits : uint8_t { One, Two };

  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;

  TDataBits DataBits() const { return FDataBits; }
  void SetDataBits(TDataBits aValue) { FDataBits = aValue; }
  TParity Parity() const { return FParity; }
  void SetParity(TParity aValue) { FParity = aValue; }
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits aValue) { FStopBits = aValue; }

  // The line values of the enumerations: byte size 7 or 8; parity 0 none,
  // 1 odd, 2 even; stop bits 0 one, 2 two.
  static uint8_t LineDataBits(TDataBits aValue);
  static uint8_t LineParity(TParity aValue);
  static uint8_t LineStopBits(TStopBits aValue);

  // The open port; closed between polls.
  const TSerialPort& PortHandle() const { return FPortHandle; }

 protected:
  TDataBits FDataBits = TDataBits::Eight;
  TParity FParity = TParity::None;
  TStopBits FStopBits = TStopBits::One;
  TSerialPort FPortHandle;
};

// RTU and ASCII differ only in the transport functions and their names.
class TCommunicationTerminalModbusSerial : public TCommunicationTerminalModbusCOM {
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  std::string PortName() const override { return FPort; }

  const std::string& Port() const { return FPort; }
  void SetPort(const std::string& aValue) { FPort = aValue; }
  int32_t Speed() const { return FSpeed; }
  void SetSpeed(int32_t aValue) { FSpeed = aValue; }
  uint16_t SlaveID() const { return FSlaveID; }
  void SetSlaveID(uint16_t aValue) { FSlaveID = aValue; }

  // How long a read waits for the slave's reply. Not a setting of the line:
  // it is never stored; tests on a loaded machine lengthen it for slaves that
  // do answer.
  int ReplyTimeoutMs() const { return FReplyTimeoutMs; }
  void SetReplyTimeoutMs(int aValue) { FReplyTimeoutMs = aValue; }

 protected:
  std::string FPort;
  int32_t FSpeed = 115200;
  uint16_t FSlaveID = 1;
  int FReplyTimeoutMs = kModbusSerialReplyTimeoutMs;
};

class TCommunicationTerminalModbusRTU : public TCommunicationTerminalModbusSerial {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalModbusRTU)
 public:
  static std::string CommunicationTerminalName();
  bool Connect() override;
  void Disconnect() override;
  bool Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData, uint16_t aCount) override;
};

class TCommunicationTerminalModbusASCII : public TCommunicationTerminalModbusSerial {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalModbusASCII)
 public:
  static std::string CommunicationTerminalName();
  bool Connect() override;
  void Disconnect() override;
  bool Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData, uint16_t aCount) override;
};

class TCommunicationTerminalModbusTCP : public TCommunicationTerminalModbus, public IHostCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalModbusTCP)
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  static std::string CommunicationTerminalName();
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  bool Connect() override;
  void Disconnect() override;
  // Over the open connection; without one, a read on a connection of its own
  // under the port lock (the count then travels as one byte). After a read
  // of this poll timed out, the rest fail at once until the next Connect.
  bool Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData, uint16_t aCount) override;

  // Devices on one host share a polling thread.
  std::string Host() const override { return FHost; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  uint16_t Port() const { return FPort; }
  void SetPort(uint16_t aValue) { FPort = aValue; }
  uint8_t UnitID() const { return FUnitID; }
  void SetUnitID(uint8_t aValue) { FUnitID = aValue; }
  bool Connected() const { return FIdTCPClient != nullptr; }
  // How long a read waits for the reply (not stored; tests shorten it).
  int ReadTimeoutMs() const { return FReadTimeoutMs; }
  void SetReadTimeoutMs(int aValue) { FReadTimeoutMs = aValue; }

 private:
  int FReadTimeoutMs = kModbusTCPTimeoutMs;
  std::string FHost;
  uint16_t FPort = 1337;
  uint8_t FUnitID = 1;
  std::unique_ptr<TTcpClient> FIdTCPClient;
};

// 8-bit text checks.
// The text is not empty and every character is aChar.
bool ConsistsOfChar(const std::string& aText, char aChar);
// The text is not empty and holds only "0" to "9".
bool IsDigitString(const std::string& aText);

MRL_RESOURCESTRING(rsCommunicationTerminalModbusRTU, "COM-порт (Modbus RTU)");
MRL_RESOURCESTRING(rsCommunicationTerminalModbusASCII, "COM-порт (Modbus ASCII)");
MRL_RESOURCESTRING(rsCommunicationTerminalModbusTCP, "Ethernet (Modbus TCP)");

}  // namespace mrl
