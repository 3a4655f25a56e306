/*
 * Stores and loads the connection settings of Modbus slaves and passes register reads on to the
 * RTU, ASCII or TCP transport. The serial terminals turn their line settings into the numbers the
 * transport takes and share one port handle between Connect, Read and Disconnect. The TCP terminal
 * keeps a client for the same span, or connects for a single read when it has none. A time-out is
 * remembered by the port or the client, not by the terminal, and Read asks for it before it sends
 * anything.
 */
#include "communication/ModbusTerminal.h"

#include "communication/ModbusSerial.h"
#include "communication/ModbusTCP.h"
#include "core/IniFiles.h"

namespace mrl {

namespace {

// The TCP name has no entry here because its text is already English.
const TEnglishTwins kTwins{
    {&rsCommunicationTerminalModbusRTU, "COM-port (Modbus RTU)"},
    {&rsCommunicationTerminalModbusASCII, "COM-port (Modbus ASCII)"},
};

}  // namespace

// --- serial format ---------------------------------------------------------

uint8_t TCommunicationTerminalModbusCOM::LineDataBits(TDataBits aValue) {
  return aValue == TDataBits::Seven ? 7 : 8;
}

uint8_t TCommunicationTerminalModbusCOM::LineParity(TParity aValue) {
  // The enumeration runs None, Even, Odd while the line values are 1 for odd and 2 for even, so a
  // plain cast would swap the two parities: Even is 1 in the enumeration but must go out as 2.
  switch (aValue) {
    case TParity::Even: return 2;
    case TParity::Odd: return 1;
    default: return 0;
  }
}

uint8_t TCommunicationTerminalModbusCOM::LineStopBits(TStopBits aValue) {
  // One gives 0, which ModbusSerialSettings turns into one stop bit, as it does any value but 2.
  return aValue == TStopBits::Two ? 2 : 0;
}

void TCommunicationTerminalModbusCOM::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteEnum(aSection, "DataBits", FDataBits);
  aMemIniFile.WriteEnum(aSection, "Parity", FParity);
  aMemIniFile.WriteEnum(aSection, "StopBits", FStopBits);
}

void TCommunicationTerminalModbusCOM::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Load(aMemIniFile, aSection);
  // A stored value outside an enumeration keeps the current setting, so a
  // port is never opened with line settings from outside the mapping.
  FDataBits = aMemIniFile.ReadEnum(aSection, "DataBits", FDataBits, 2);
  // The last argument matches the number of enumerators, so a new parity has to raise it as well.
  FParity = aMemIniFile.ReadEnum(aSection, "Parity", FParity, 3);
  FStopBits = aMemIniFile.ReadEnum(aSection, "StopBits", FStopBits, 2);
}

void TCommunicationTerminalModbusSerial::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminalModbusCOM::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Port", FPort);
  aMemIniFile.WriteInteger(aSection, "Speed", FSpeed);
  aMemIniFile.WriteInteger(aSection, "SlaveID", FSlaveID);
}

void TCommunicationTerminalModbusSerial::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  // Each level loads its own keys after its base. The current fields are passed as defaults.
  TCommunicationTerminalModbusCOM::Load(aMemIniFile, aSection);
  FPort = aMemIniFile.ReadString(aSection, "Port", FPort);
  FSpeed = aMemIniFile.ReadInteger(aSection, "Speed", FSpeed);
  FSlaveID = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "SlaveID", FSlaveID));
}

// --- RTU -------------------------------------------------------------------

std::string TCommunicationTerminalModbusRTU::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalModbusRTU);
}

bool TCommunicationTerminalModbusRTU::Connect() {
  return ModbusRTUOpen(FPort, FSpeed, LineDataBits(FDataBits), LineParity(FParity),
                       LineStopBits(FStopBits), FPortHandle);
}

void TCommunicationTerminalModbusRTU::Disconnect() { ModbusRTUClose(FPortHandle); }

bool TCommunicationTerminalModbusRTU::Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData,
                                           uint16_t aCount) {
  // Emptied before the early return: a single byte left from an earlier read would look like an
  // exception code to the caller.
  aData.clear();
  // Once a read of this poll timed out, the rest of the poll fails at once
  // with the same error: a dead slave costs one time-out per poll.
  if (FPortHandle.TimedOut()) return false;
  // The time-out counts for each request, not for the whole read. With 500 ms and four requests,
  // replies that keep asking for a retry can stretch the wait to about 2 s.
  return ModbusRTURead(FPortHandle, static_cast<uint8_t>(FSlaveID), aFunction, aRegister, aCount, aData,
                       FReplyTimeoutMs);
}

// --- ASCII -----------------------------------------------------------------

std::string TCommunicationTerminalModbusASCII::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalModbusASCII);
}

bool TCommunicationTerminalModbusASCII::Connect() {
  return ModbusASCIIOpen(FPort, FSpeed, LineDataBits(FDataBits), LineParity(FParity),
                         LineStopBits(FStopBits), FPortHandle);
}

void TCommunicationTerminalModbusASCII::Disconnect() { ModbusASCIIClose(FPortHandle); }

bool TCommunicationTerminalModbusASCII::Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData,
                                             uint16_t aCount) {
  aData.clear();
  // The same rule as for RTU: after a time-out, no request is sent and the result reads as no
  // reply.
  if (FPortHandle.TimedOut()) return false;
  return ModbusASCIIRead(FPortHandle, static_cast<uint8_t>(FSlaveID), aFunction, aRegister, aCount,
                         aData, FReplyTimeoutMs);
}

// --- TCP -------------------------------------------------------------------

std::string TCommunicationTerminalModbusTCP::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalModbusTCP);
}

void TCommunicationTerminalModbusTCP::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  // "Port" is a number here, while the serial terminals keep a port name under the same key.
  aMemIniFile.WriteInteger(aSection, "Port", FPort);
  aMemIniFile.WriteInteger(aSection, "UnitID", FUnitID);
}

void TCommunicationTerminalModbusTCP::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Load(aMemIniFile, aSection);
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  FPort = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Port", FPort));
  FUnitID = static_cast<uint8_t>(aMemIniFile.ReadInteger(aSection, "UnitID", FUnitID));
}

bool TCommunicationTerminalModbusTCP::Connect() {
  // The mark of an earlier time-out goes away with the old client, so the new connection's reads
  // are tried again.
  ModbusTCPDisconnect(FIdTCPClient);
  FIdTCPClient = ModbusTCPConnect(FHost, FPort, kModbusTCPTimeoutMs, FReadTimeoutMs);
  // After a failure the client stays null, and a Read made anyway takes the single-read path
  // below.
  return FIdTCPClient != nullptr;
}

void TCommunicationTerminalModbusTCP::Disconnect() { ModbusTCPDisconnect(FIdTCPClient); }

bool TCommunicationTerminalModbusTCP::Read(uint8_t aFunction, uint16_t aRegister, TBytes& aData,
                                           uint16_t aCount) {
  aData.clear();
  // Once an exchange of this poll timed out on the connection, the rest of
  // the poll's reads on it fail at once with the same error: a peer that
  // accepts and never answers costs one time-out per poll, not one per
  // parameter.
  if (FIdTCPClient && FIdTCPClient->TimedOut()) return false;
  // This path takes no port lock and passes the full 16-bit count.
  if (FIdTCPClient)
    return ModbusTCPReadConnected(FIdTCPClient.get(), FUnitID, aFunction, aRegister, aCount, aData);
  // Both time-outs are kModbusTCPTimeoutMs here; FReadTimeoutMs applies only to the connection
  // made by Connect.
  return ModbusTCPRead(FHost, FPort, FUnitID, aFunction, aRegister, static_cast<uint8_t>(aCount), aData);
}

// --- text checks -------------------------------------------------------------

bool ConsistsOfChar(const std::string& aText, char aChar) {
  // Without this check the loop would accept an empty text.
  if (aText.empty()) return false;
  for (char c : aText)
    if (c != aChar) return false;
  return true;
}

// Signs, spaces and decimal points fail too: "007" passes, "-7" and "7.0" do not.
bool IsDigitString(const std::string& aText) {
  if (aText.empty()) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}


}  // namespace mrl
