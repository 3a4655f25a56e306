#pragma once
// The ZEFRA-3 radio modem: it hears the radio clients on air, stamps their
// readings with its clock and keeps them in an on-air table and an archive
// table in its RAM. Each poll checks its status and clock and moves client
// records from one of the tables into this device's buffer, from which the
// devices bound to single clients take them (IDataSource) through their
// internal terminals.
//
// Threads: ReadDevice on the polling thread under the device's monitor; the
// IDataSource calls from the bound devices' polling threads and
// ReadDevicesOnAir from the main thread, without the monitor. The buffer has
// its own lock, taken by each buffer operation on its own and never across
// an exchange with the modem.
#include <atomic>
#include <mutex>
#include <vector>

#include "core/PollingThread.h"
#include "instruments/ClientRecords.h"
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kZEFRA3SSpec;

class TDeviceZEFRA3S : public TModelDevice, public IDataSource {
  MRL_MODEL_CLASS(TDeviceZEFRA3S, kZEFRA3SSpec)
 public:
  using TTalvoDevice::LoadDevice;
  using TTalvoDevice::SaveDevice;

  // No buffered records per client address beyond this.
  static constexpr int kBufferCapPerAddress = 1024;
  // The on-air table's capacity for either record size.
  static constexpr uint32_t kOnAirCapacity = 128;

  // Initialised from the start: the modem has no channels to build.
  TDeviceZEFRA3S();

  static bool Pollable() { return false; }
  static bool Statisticable() { return false; }

  // The base menu without statistic commands, and the devices-on-air window.
  TDeviceCommands DeviceControlCommands() override;
  // No channel.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // Status, clock, then the records of the table of the buffer mode into
  // the buffer, and the acknowledgement.
  bool ReadDevice() override;
  // The computer's local wall-clock time into R:4 (since 2000 on firmware 1
  // and 2, since 1970 on 3).
  bool SynchronizeClock() override;

  // "CurrentBufferMode" in section "ZEFRAS3".
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  void Assign(const TDevice& aDevice) override;

  int ClientDataCount(int32_t aClientAddress) override;
  TClientDataArray ExtractClientData(int32_t aClientAddress) override;
  bool PeekClientData(int32_t aClientAddress, TClientDataPtr& aClientData) override;
  bool ReadDevicesOnAir(TClientDataArray& aClientDatas) override;

  // False: records come from the archive table; true: from the on-air table.
  bool CurrentBufferMode() const { return FCurrentBufferMode.load(); }
  void SetCurrentBufferMode(bool aValue) { FCurrentBufferMode.store(aValue); }

  // Records buffered for every address together.
  std::size_t BufferSize() const;

 private:
  // Adds the record unless its address has kBufferCapPerAddress records.
  void AddToBuffer(const TClientDataPtr& aRecord);

  mutable std::mutex FBufferLock;
  std::vector<TClientDataPtr> FBuffer;
  std::atomic<bool> FCurrentBufferMode{false};
};

MRL_RESOURCESTRING(rsZEFRA3SYName, "ЗЕФРА-3-S-Y");
MRL_RESOURCESTRING(rsZEFRA3SMName, "ЗЕФРА-3-S-M");
MRL_RESOURCESTRING(rsZEFRA3SSentence,
                   "представляющий собой стационарный прибор в светлом пластиковом корпусе с OLED-индикатором.");
MRL_RESOURCESTRING(rsZEFRA3SWiFiNote, "Со встроенным WiFi-передатчиком.");
MRL_RESOURCESTRING(rsZEFRA3SGSMNote, "Со встроенным GSM-модемом.");
MRL_RESOURCESTRING(rsZEFRA3SWiFiModuleError, "WiFi-модуль неисправен!");
MRL_RESOURCESTRING(rsZEFRA3STooManyDevicesOnAir, "Превышено количество приборов в эфире!");
MRL_RESOURCESTRING(rsZEFRA3SBufferOverflow, "Память переполнена!");
MRL_RESOURCESTRING(rsDevicesOnAirCommand, "Приборы на связи");
MRL_RESOURCESTRING(rsZEFRA3SGSMModuleError, "GSM-модуль неисправен!");

}  // namespace mrl
