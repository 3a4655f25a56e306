#pragma once
// The display blocks of the later generation, whose channels come from the
// measure-attribute and display tables in their configuration memory:
//   TDeviceRudor2014      base: builds one channel per configured display and
//                         one value per configured measure index on first
//                         initialisation, reads the value and status blocks up
//                         to the highest bound address, period, clock, clear
//   TDeviceBlock804OLED   the Block804 line's memory map and status words
//   TDeviceBlock804       42 desktop blocks; 1536-byte RAM-image archive of
//                         up to 1 GiB, streamed through a temporary file
//   TDeviceBlockOLED      3 DIN-rail blocks; 4 + 4n-byte records, 64 KiB
//   TDeviceDuvuv2009      the older 2009 panel blocks: 2-byte attributes,
//                         15-byte displays of two values, a statistic
//                         bitmap, six-byte clock, paged 256 KiB archive
//   TDeviceBlockVEDUS931G the VEDUS-9/31-G thermometer-controller: one value
//                         per display, tables read again on the first poll
//                         of every run; RAM-image archive as the Block804's
//   TDeviceBlockDIN18     8 panel blocks of 32 values and 2 displays of 4;
//                         4 + 4m-byte records of the recorded values
// A line's differing constants are one TRudor2014Line record.
#include <cstdint>
#include <memory>
#include <mutex>

#include "instruments/ArchiveEngines.h"
#include "instruments/DisplayRecords.h"
#include "instruments/ModelDevice.h"

namespace mrl {

struct TRudor2014Line {
  uint32_t StatisticControlAddress;  // I, u32: bit 24 overflowed, bit 26 clears
  uint32_t StatisticPeriodAddress;   // I, u32 seconds
  uint32_t ValuesAddress;            // R, f32 per measure index
  uint32_t ValueStatusAddress;       // R, u8 per measure index
  uint32_t ClockAddress;             // R, u32 seconds since 2000 (local)
  uint32_t ArchiveAddress;           // F
  uint32_t MeasureAttributesAddress;
  uint32_t MeasureAttributeCount;
  uint32_t DisplayConfigsAddress;
  uint32_t DisplayConfigCount;
  uint32_t DisplayParameterLimit;    // above 6 counts as 6
  const char* IniSection;            // where "MaxAddress" is kept
  // The poll reads the statistic control word first and warns of an
  // overflowed archive.
  bool OverflowWarning;
  uint8_t ValueStatusMask = 0xF7;  // the value status bits that are faults
  const TResourceString* Bit3Text = nullptr;  // the fault text of value status bit 3
};

class TDeviceRudor2014 : public TModelDevice {
 public:
  virtual const TRudor2014Line& Line() const = 0;

  int32_t MaxAddress() const { return FMaxAddress; }

  using TTalvoDevice::LoadDevice;
  using TTalvoDevice::SaveDevice;
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  void Assign(const TDevice& aDevice) override;

  // Reads both tables (false, nothing built, when a read fails), builds the
  // channels, then the base's initialisation.
  bool InitializeDevice() override;
  // The line's status words and rules, then the values and status bytes.
  bool ReadDevice() override;
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  bool SynchronizeClock() override;
  bool ClearStatistic() override;

 protected:
  // Builds the channels from tables already read (bounded by their bytes).
  void BuildChannels(std::span<const uint8_t> aAttributes, std::span<const uint8_t> aDisplays);
  // A value parameter bound to measure index aIndex, named from the tables;
  // MaxAddress grows to its address.
  void AddValue(TChannel& aChannel, unsigned aIndex, unsigned aQuantity, unsigned aUnit, int aDecimal, bool aRecorded);
  // Journals an index beyond the attribute table; the entry is none.
  void MeasureIndexOutOfTable(unsigned aIndex) const;
  // Reads the value and status blocks up to MaxAddress and decodes them.
  bool ReadValueBlocks();
  // The archive of the last download when it was streamed to a file.
  virtual bool StreamsArchive() const { return false; }
  virtual bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) = 0;

  int32_t FMaxAddress = 0;

 private:
  std::mutex FArchiveMutex;
  std::unique_ptr<TArchiveTempFile> FArchive;
};

class TDeviceBlock804OLED : public TDeviceRudor2014 {
 public:
  const TRudor2014Line& Line() const override;
};

extern const TModelSpec kBlock804Spec;
extern const TModelSpec kBlockOLEDSpec;
extern const TModelSpec kBlockDIN18Spec;
extern const TModelSpec kDuvuv2009Spec;
extern const TModelSpec kBlockVEDUS931GSpec;

class TDeviceBlock804 : public TDeviceBlock804OLED {
  MRL_MODEL_CLASS(TDeviceBlock804, kBlock804Spec)
 protected:
  bool StreamsArchive() const override { return true; }
  bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) override;
};

class TDeviceBlockOLED : public TDeviceBlock804OLED {
  MRL_MODEL_CLASS(TDeviceBlockOLED, kBlockOLEDSpec)
 protected:
  bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) override;
};

class TDeviceBlockDIN18 : public TDeviceRudor2014 {
  MRL_MODEL_CLASS(TDeviceBlockDIN18, kBlockDIN18Spec)
 public:
  const TRudor2014Line& Line() const override;

 protected:
  bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) override;
};

class TDeviceDuvuv2009 : public TDeviceRudor2014 {
  MRL_MODEL_CLASS(TDeviceDuvuv2009, kDuvuv2009Spec)
 public:
  const TRudor2014Line& Line() const override;
  bool InitializeDevice() override;
  bool ReadDevice() override;
  bool SynchronizeClock() override;
  // Bits 16 and 26 set in the control word, then its complement written.
  bool ClearStatistic() override;

 protected:
  bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) override;
};

class TDeviceBlockVEDUS931G : public TDeviceRudor2014 {
  MRL_MODEL_CLASS(TDeviceBlockVEDUS931G, kBlockVEDUS931GSpec)
 public:
  const TRudor2014Line& Line() const override;
  using TTalvoDevice::LoadDevice;
  using TTalvoDevice::SaveDevice;
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  void Assign(const TDevice& aDevice) override;
  // Builds, or refreshes, one channel per display in use: the channel that
  // display had before, the parameter bound to its value moved there when
  // it sat elsewhere, its texts and flags from the tables.
  bool InitializeDevice() override;
  // Refreshes on the first poll of a run, then the status words and values.
  bool ReadDevice() override;
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;

  // Takes the bindings the next parse decodes, under the device's monitor
  // (the download does; never while the database's monitor is held).
  void SnapshotBindings();

  // The display each channel stands for, by channel position.
  const std::vector<int>& ChannelDisplays() const { return FChannelDisplays; }

 protected:
  bool StreamsArchive() const override { return true; }
  bool ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) override;

 private:
  TChannel* ChannelOfDisplay(int aDisplay);
  std::vector<int> FChannelDisplays;
  // The bindings a download's parse decodes, taken under the device's
  // monitor when the download starts: a refresh may change the lists while
  // the parse runs.
  struct TBinding {
    TTalvoDoubleParameter* Parameter;
    int32_t Address;
  };
  std::mutex FBindingsMutex;
  std::vector<TBinding> FBindings;
};

// The records of the recorded values only: a time (u32 seconds since 2000 at
// 0, or six calendar bytes) in a header of aHeaderSize bytes, then one f32 per
// measured floating-point parameter whose statistic is kept, in device order.
// NaN is "no valid value"; a parameter without statistic gets its comment. A
// record whose six calendar bytes form no date is not stored. True at the end.
enum class TRecordTime : uint8_t { Seconds2000, SixBytes };
bool ParseRecordedValues(TDevice& aDevice, const IArchiveSource& aSource, TRecordTime aTime, uint32_t aHeaderSize,
                         const TTalvoProgressCallback& aProgress);

MRL_RESOURCESTRING(rsMeasureIndexOutOfTable, "Индекс измеряемой величины вне таблицы, значение пропущено: ");
MRL_RESOURCESTRING(rsArchiveNeedsUSBOrUDP,
                   "Архив больше 64 КБ: загрузите статистику через USB или UDP.");

}  // namespace mrl
