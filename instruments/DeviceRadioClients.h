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
// Their tables are in instruments/DeviceRadioClients.cpp.
#include <vector>

#include "communication/InternalTerminal.h"
#include "instruments/ClientRecords.h"
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F9Spec;
extern const TModelSpec kBURVEL2Spec;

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

  bool InitializeInternal();
  bool ReadInternal();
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
