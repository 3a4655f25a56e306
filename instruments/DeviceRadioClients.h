#pragma once
// The battery-powered radio clients of the ZEFRA-3 modem, reached two ways:
// directly over USB through their memory map and archive (the model tables),
// or bound to a modem device through an internal terminal, taking the
// client records the modem buffered for their radio address.
//   TRadioClientDevice   the radio road, written once: the newest record is
//                        the current values (unless older than one poll
//                        period), the older ones become downloaded rows
//   TDeviceDARBEN3F9     the DARBEN-3 F 9 / F 9-Z thermohygrometer
//   TDeviceBURVEL2       the BURVEL-2 air-quality analyser: the channel
//                        follows the fitted sensors of its configuration word
//   TDeviceDARBEN3F93    the DARBEN-3 F 9-3 / F 9-Z-3 thermohygrometer, also
//                        reached by the JSON datagrams it pushes over Wi-Fi;
//                        its 96-byte Wi-Fi settings block is read, edited and
//                        written over USB
// Their tables are in instruments/DeviceRadioClients.cpp.
#include <functional>
#include <string>
#include <vector>

#include "communication/InternalTerminal.h"
#include "communication/PassiveJSON.h"
#include "instruments/ClientRecords.h"
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F9Spec;
extern const TModelSpec kBURVEL2Spec;
extern const TModelSpec kDARBEN3F93Spec;

class TRadioClientDevice : public TModelDevice {
 public:
  // Over the native terminal the model's own initialisation; over the
  // internal terminal the channel built from the newest buffered record;
  // then the base's. Nothing is built with another terminal.
  bool InitializeDevice() override;
  // The base, then the native poll or the radio records.
  bool ReadDevice() override;
  // The statistic commands work only over USB.
  TDeviceCommands DeviceControlCommands() override;
  int32_t MinimalStatisticPeriod() const override { return 60000; }

  // The terminal as the internal terminal; throws std::runtime_error with
  // "Некорректный интерфейс связи!" otherwise.
  ICommunicationTerminalMRLInternal& RadioTerminal() const;
  bool OverRadio() const;

  // One record to the current values: false with "Данные от %s!" when it is
  // older than one poll period (values unchanged), or with the other-type
  // text for a record of another model.
  bool ApplyClientData(const TClientData& aRecord);
  // One record as a downloaded row (automatic statistic); false, nothing
  // written, for a record of another model.
  bool StoreClientData(const TClientData& aRecord);

  // The smallest poll period over the internal terminal.
  static constexpr int32_t kRadioMinimalPollPeriod = 120000;

 protected:
  struct TRecordValue {
    int32_t Address;  // of the floating-point parameter
    float Value;
  };
  virtual bool IsOwnRecord(const TClientData& aRecord) const = 0;
  // The record's floating-point values in parameter order.
  virtual std::vector<TRecordValue> RecordValues(const TClientData& aRecord) const = 0;
  // Whether a parameter of the table exists for a device built from aRecord:
  // here a floating-point one when the record sends its value (a fault
  // counts as sent), every other one always.
  virtual bool IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const;
  // Device warnings a record carries.
  virtual std::vector<const TResourceString*> RecordWarnings(const TClientData& aRecord) const { return {}; }
  // Over the maker's terminal.
  virtual bool InitializeNative() = 0;
  virtual bool ReadNative() = 0;
  // Over a terminal of another kind; false, nothing built, here.
  virtual bool InitializeOther() { return false; }
  virtual bool ReadOther() { return false; }

  bool InitializeInternal();
  bool ReadInternal();
  // The channel from the model's table, initialised at once (the models
  // whose table fixes every parameter).
  void BuildFromTable(const TDeviceFeatures& aDeviceFeatures);
  // The values of a ZEFRA-3S client record: temperature, humidity, pressure.
  static std::vector<TRecordValue> ZEFRA3SRecordValues(const TClientData& aRecord);
};

class TDeviceDARBEN3F9 : public TRadioClientDevice {
  MRL_MODEL_CLASS(TDeviceDARBEN3F9, kDARBEN3F9Spec)
 public:
  static int32_t MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass);

  // The add-device wizard: the channel for the alias's features (pressure
  // with feature 0), then the base's initialisation.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // R:24 := 0; R:28 read, bit 8 cleared, written back.
  bool ClearStatistic() override;

 protected:
  bool IsOwnRecord(const TClientData& aRecord) const override { return IsDARBEN3F9Record(aRecord); }
  std::vector<TRecordValue> RecordValues(const TClientData& aRecord) const override;
  // I:6144: humidity unless bit 6, pressure with bit 11.
  bool InitializeNative() override;
  // R:0, 56 bytes: status word at R:28, values, battery; the signal dormant.
  bool ReadNative() override;
};

class TDeviceBURVEL2 : public TRadioClientDevice {
  MRL_MODEL_CLASS(TDeviceBURVEL2, kBURVEL2Spec)
 public:
  static int32_t MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass);

  // 16-byte records: time 0 is an empty record; three gas slots filled by
  // the first three fitted gases in address order.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // R:28 read, bit 8 cleared, written back; then R:24 := 0.
  bool ClearStatistic() override;

 protected:
  bool IsOwnRecord(const TClientData& aRecord) const override { return IsBURVEL2Record(aRecord); }
  std::vector<TRecordValue> RecordValues(const TClientData& aRecord) const override;
  // By the record's Configs word, as by the configuration word over USB.
  bool IncludeFromRecord(const TModelParameterSpec& aSpec, const TClientData& aRecord) const override;
  // Errors bit 3: the battery is low.
  std::vector<const TResourceString*> RecordWarnings(const TClientData& aRecord) const override;
  // I:6144: the fitted sensors.
  bool InitializeNative() override;
  // R:0, 96 bytes: values, status word at R:28, gases, battery.
  bool ReadNative() override;
};

// The Wi-Fi settings of a DARBEN-3 F 9-3, as the 96-byte block from I:6144
// holds them.
struct TWiFiConfiguration {
  std::string AccessPoint;  // the instrument's bytes (code page 1251), at most 32
  std::string Password;     // the same
  uint32_t ServerIP = 0;    // first octet in the most significant byte
  uint16_t ServerPort = 0;
  uint16_t RecordPeriod = 0;  // seconds
  uint16_t SendPeriod = 0;    // multiples of the record period
  bool Active = false;        // Wi-Fi transmission on
};
inline constexpr std::size_t kWiFiBlockSize = 96;
inline constexpr uint32_t kWiFiBlockAddress = 6144;
TWiFiConfiguration WiFiConfigurationFromBlock(std::span<const uint8_t> aBlock);
// Writes the fields into the block; every other byte stays as it is. Longer
// texts are cut to 32 bytes.
void WiFiConfigurationToBlock(const TWiFiConfiguration& aConfiguration, std::span<uint8_t> aBlock);

class TDeviceDARBEN3F93 : public TRadioClientDevice {
  MRL_MODEL_CLASS(TDeviceDARBEN3F93, kDARBEN3F93Spec)
 public:
  static int32_t MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass);

  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // Firmware 2: the period at I:6148; 3: at I:6146; false for another.
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  // R:24 := 0, then bit 8 of R:28 (2 bytes on firmware 2, 4 on 3) cleared.
  bool ClearStatistic() override;

  // One datagram to the current values, or as a downloaded row.
  bool ApplyJSONData(const TTalvoPassiveJSONDeviceData& aData);
  bool StoreJSONData(const TTalvoPassiveJSONDeviceData& aData);

  // The configuration word as last read over USB; -1 while unknown.
  int32_t DeviceConfiguration() const { return FDeviceConfiguration; }
  // Whether the instrument has the Wi-Fi transfer (or it is not known yet).
  bool WiFiConfigurable() const { return FDeviceConfiguration == -1 || (FDeviceConfiguration & 15) == 13; }
  // Reads the Wi-Fi block over USB, lets aEdit change the settings, and
  // writes the block back when it returns true (the port set to the JSON
  // receiver's). True when written. Throws std::runtime_error with the
  // connection or no-Wi-Fi text; nothing is written then.
  bool ConfigureWiFi(const std::function<bool(TWiFiConfiguration&)>& aEdit);
  // The radio client's commands, with the Wi-Fi configuration right after
  // the clock's: over USB, and hidden once the instrument is known to have
  // no Wi-Fi.
  TDeviceCommands DeviceControlCommands() override;

 protected:
  bool IsOwnRecord(const TClientData& aRecord) const override { return IsDARBEN3F93Record(aRecord); }
  std::vector<TRecordValue> RecordValues(const TClientData& aRecord) const override;
  bool InitializeNative() override;
  bool ReadNative() override;
  // The Wi-Fi JSON terminal: the channel from the first datagram's
  // "configs"; the datagrams as the radio records are.
  bool InitializeOther() override;
  bool ReadOther() override;

 private:
  int32_t FDeviceConfiguration = -1;
};

MRL_RESOURCESTRING(rsDARBEN3F93Name, "ДАРБЕН-3 Ф 9-3");
MRL_RESOURCESTRING(rsDARBEN3F9Z3Name, "ДАРБЕН-3 Ф 9-З-3");
MRL_RESOURCESTRING(rsDARBEN3F93Note, "С возможностью передачи данных по радиоканалу (LoRa или Wi-Fi).");
MRL_RESOURCESTRING(rsWiFiConnectionError, "Ошибка связи с прибором!");
MRL_RESOURCESTRING(rsNoWiFiFeature, "В подключенном приборе нет функции передачи данных по Wi-Fi!");
MRL_RESOURCESTRING(rsWiFiConfigurationWritten, "Конфигурация записана");
MRL_RESOURCESTRING(rsWiFiConfigurationCommand, "Конфигурация Wi-Fi");

MRL_RESOURCESTRING(rsBURVEL2TName, "БУРВЕЛ-2-Т");
MRL_RESOURCESTRING(rsBURVEL2KName, "БУРВЕЛ-2-К");
MRL_RESOURCESTRING(rsBURVEL2TSentence, "представляющий собой стационарный прибор в светлом пластиковом корпусе.");
MRL_RESOURCESTRING(rsBURVEL2KSentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");

MRL_RESOURCESTRING(rsDARBEN3F9Name, "ДАРБЕН-3 Ф 9");
MRL_RESOURCESTRING(rsDARBEN3F9ZName, "ДАРБЕН-3 Ф 9-З");
MRL_RESOURCESTRING(rsRadioTransferNote, "С возможностью передачи данных по радиоканалу.");
MRL_RESOURCESTRING(rsDataFrom, "Данные от %s!");
MRL_RESOURCESTRING(rsRadioSetWritePeriod,
                   "Установить период записи во внутреннюю память прибора (период передачи данных по радио)");

}  // namespace mrl
