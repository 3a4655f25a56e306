#pragma once
// A ZEFRA-3-S radio modem on firmware 3 for the station tests: its archive
// table of client records, dropped once the station acknowledges them, and
// the devices a user adds for the modem and for the clients bound to it.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "communication/InternalTerminal.h"
#include "communication/TalvoTerminal.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/support/FakeTalvoInstrument.h"

namespace mrl::itest {

// A 32-byte client record as the modem keeps it on firmware 3.
struct TRadioRecord {
  uint32_t Wall = 0;  // the modem's local clock, seconds since 1970
  uint8_t Address = 0;
  uint8_t Model = 1;  // 0 DARBEN-3 F 9-3, 1 DARBEN-3 F 9, 2 BURVEL-2
  uint16_t Configs = 0;
  uint16_t Errors = 0;
  int16_t Tenths = 0;  // temperature, tenths of a °C
  int16_t Humidity = 0;
  uint16_t Pressure = 0;
  uint8_t Battery = 0;
  std::array<uint16_t, 6> Gases{};  // the BURVEL-2's gas slots, raw
  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(32, 0);
    const auto put16 = [&b](std::size_t aAt, uint16_t aValue) {
      b[aAt] = static_cast<uint8_t>(aValue);
      b[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
    };
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(Wall >> (8 * i));
    put16(6, Configs);
    put16(8, Errors);
    b[10] = Battery;
    put16(12, static_cast<uint16_t>(Tenths));
    put16(14, static_cast<uint16_t>(Humidity));
    put16(16, Pressure);
    for (std::size_t k = 0; k < Gases.size(); ++k) put16(18 + 2 * k, Gases[k]);
    b[30] = Address;
    b[31] = Model;
    return b;
  }
};

// The modem's clock at aWall and aRecords in its archive table, in the
// serial model or in the UDP/Wi-Fi one.
template <class TInstrument>
void HoldArchive(TInstrument& aModem, uint32_t aWall, const std::vector<TRadioRecord>& aRecords) {
  aModem.SetMemory('R', 4, U32LE(aWall));
  for (std::size_t i = 0; i < aRecords.size(); ++i)
    aModem.SetMemory('R', static_cast<uint32_t>(4112 + 32 * i), aRecords[i].Bytes());
  aModem.SetMemory('R', 12, U32LE(static_cast<uint32_t>(aRecords.size())));
}

// The modem on a serial line, holding aRecords; it drops the records once
// the station has acknowledged them.
inline std::shared_ptr<TFakeTalvoInstrument> ArchiveModem(uint32_t aWall, const std::vector<TRadioRecord>& aRecords) {
  auto modem = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
  modem->SetIdentification("ZEFRA-3-S 12345678 r3.0");
  HoldArchive(*modem, aWall, aRecords);
  modem->SetAfterWrite([](TFakeTalvoInstrument& aModem, const TExchange& aWrite) {
    if (aWrite.Area == 'R' && aWrite.Address == 14) aModem.SetU16('R', 12, 0);
  });
  return modem;
}

// The modem device on aTerminal, saved into the configuration folder in
// force.
inline std::unique_ptr<TDeviceZEFRA3S> SavedModem(ICommunicationTerminalPtr aTerminal) {
  auto radio = std::make_unique<TDeviceZEFRA3S>();
  radio->SetName("Радиомодем");
  radio->SetTechNumber("12345678");
  radio->SetCommunicationTerminal(std::move(aTerminal));
  radio->SetPollPeriod(1000);
  radio->SetAutostart(true);
  radio->BuildDevice({});
  radio->SaveDevice();
  return radio;
}
inline std::unique_ptr<TDeviceZEFRA3S> SavedModem(const std::string& aSerialPort) {
  auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
  terminal->SetPort(aSerialPort);
  return SavedModem(std::move(terminal));
}

// A client device bound to the modem at its radio address, as the
// add-device window makes it (not yet saved).
template <class T>
std::unique_ptr<T> BoundClient(const TDeviceZEFRA3S& aModem, int32_t aAddress, const std::string& aName) {
  auto internal = std::make_shared<TCommunicationTerminalMRLInternal>();
  internal->SetDataSource(aModem.GUID());
  internal->SetClientAddress(aAddress);
  auto client = std::make_unique<T>();
  client->SetName(aName);
  client->SetTechNumber("0000000" + std::to_string(aAddress));
  client->SetCommunicationTerminal(internal);
  client->SetPollPeriod(120000);
  client->SetWriteStatistic(true);
  client->SetAutostart(true);
  client->BuildDevice({});
  return client;
}

}  // namespace mrl::itest
