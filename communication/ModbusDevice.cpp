/*
 * Polls a device's Modbus parameters over one connection per cycle and turns the outcomes into the
 * device's own state. ReadDevice() gets the terminal, connects, lets ReadParameter() read and
 * decode each Modbus parameter in turn, disconnects, and only then counts errors. A failed read
 * stays with its parameter, so one bad register does not stop the reads after it; an exception
 * does end the cycle.
 */
#include "communication/ModbusDevice.h"

#include <mutex>
#include <stdexcept>

#include "communication/LinkErrors.h"
#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusParameter.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsModbusInvalidCommunicationInterface, "Invalid communication interface!"},
    {&rsModbusInvalidSize, "Invalid size!"},
    {&rsModbusEveryParameterFailed, "Every parameters poll failed!"},
    {&rsModbusSomeParametersFailed, "Some parameters poll failed"},
    {&rsModbusDeviceAliasName, "Modbus Device"},
    {&rsModbusDeviceAliasDescription, "Device with Modbus (RTU/ASCII/TCP) protocol support"},
};

// Reads one parameter through the open terminal.
void ReadParameter(ICommunicationTerminalModbus& aTerminal, TModbusParameter& aParameter) {
  TBytes data;
  const bool ok = aTerminal.Read(aParameter.Function(), aParameter.Register(), data, aParameter.RegisterCount());
  if (!ok) {
    aParameter.SetError(true);
    // A failed read that still left one byte carries the Modbus exception code; with any other
    // length the failure is shown as a connection error.
    if (data.size() == 1) {
      aParameter.SetModbusErrorCode(data[0]);
      aParameter.SetErrorString(aParameter.ModbusErrorString());
    } else {
      aParameter.SetErrorString(LoadResString(rsConnectionError));
    }
    return;
  }
  // A reply of another length than the value (odd sizes over the serial
  // framings) is no exception reply: its first byte is data.
  if (static_cast<int64_t>(data.size()) != aParameter.Size()) {
    aParameter.SetError(LoadResString(rsModbusInvalidSize));
    return;
  }
  aParameter.SetError(false);
  // The length check above ensures Size() bytes here; the byte order is applied before decoding.
  aParameter.DecodeValue(aParameter.ApplyByteOrder(data));
}

}  // namespace

TDeviceType TDeviceModbusProtocol::DeviceType() {
  TDeviceType type;
  type.Identifier = StringToGUID("{9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}");
  type.CommunicationTerminals = {TCommunicationTerminalModbusRTU::StaticClass(),
                                 TCommunicationTerminalModbusASCII::StaticClass(),
                                 TCommunicationTerminalModbusTCP::StaticClass()};
  type.Platforms = AllDevicePlatforms;
  return type;
}

std::vector<TDeviceAlias> TDeviceModbusProtocol::DeviceAliases() {
  return {TDeviceAlias::Create(0, LoadResString(rsModbusDeviceAliasName),
                               LoadResString(rsModbusDeviceAliasDescription), TDeviceFeatures())};
}

ICommunicationTerminalModbus& TDeviceModbusProtocol::CommunicationTerminalModbus() const {
  // A missing terminal also ends in the throw, as dynamic_cast of a null pointer gives null.
  // ReadDevice() calls this before Connect(), so the throw leaves no connection of that cycle
  // open.
  auto* terminal = dynamic_cast<ICommunicationTerminalModbus*>(FCommunicationTerminal.get());
  if (!terminal) throw std::runtime_error(LoadResString(rsModbusInvalidCommunicationInterface));
  return *terminal;
}

bool TDeviceModbusProtocol::ReadDevice() {
  ICommunicationTerminalModbus& terminal = CommunicationTerminalModbus();
  if (!terminal.Connect()) {
    // A rate the line cannot take is this device's own error, named.
    if (auto* serial = dynamic_cast<TCommunicationTerminalModbusSerial*>(&terminal);
        serial && !SerialSpeedKnown(serial->Speed()))
      SetErrorString(UnsupportedBaudRateText(serial->Port(), serial->Speed()));
    return false;
  }
  const std::vector<TMeasuredParameter*> parameters = MeasuredParameters();
  try {
    for (TMeasuredParameter* p : parameters)
      if (auto* modbus = dynamic_cast<TModbusParameter*>(p)) ReadParameter(terminal, *modbus);
  } catch (...) {
    // Closes the connection before passing the exception on, since the normal Disconnect() below
    // is skipped.
    terminal.Disconnect();
    throw;
  }
  terminal.Disconnect();

  // Counts over the whole list, including parameters of other types that the loop above did not
  // read, with the error state they already have.
  size_t failed = 0;
  for (const TMeasuredParameter* p : parameters)
    if (p->Error()) ++failed;
  // With five parameters, five failures give an error and false, two give a warning and true. An
  // empty list has 0 equal to 0 and takes the error branch.
  if (failed == parameters.size()) {
    SetErrorString(LoadResString(rsModbusEveryParameterFailed));
    return false;
  }
  if (failed > 0) SetWarningString(LoadResString(rsModbusSomeParametersFailed));
  return true;
}

void TDeviceModbusProtocol::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TDevice::BuildDevice(aDeviceFeatures);
  InitializeDatabase();
}


}  // namespace mrl
