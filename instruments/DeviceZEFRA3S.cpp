/*
 * Polls a radiomodem for the records of its clients and holds them in a buffer, shared under
 * FBufferLock, until a consumer takes them by client address. One poll checks the status word,
 * corrects the clock, reads either the on-air table or the archive according to CurrentBufferMode,
 * buffers the decoded records and acknowledges them last. The firmware major decides the record
 * size, the archive base and the clock epoch, so EnsureVersion has to succeed before any of these
 * is used. ReadDevicesOnAir reads the on-air table separately and leaves the buffer alone.
 */
#include "instruments/DeviceZEFRA3S.h"

#include <algorithm>
#include <cstdlib>

#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "core/IniFiles.h"
#include "instruments/InstrumentDialogs.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"
#include "platform/LittleEndian.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsZEFRA3SYName, "ZEFRA-3-S-Y"},
    {&rsZEFRA3SMName, "ZEFRA-3-S-M"},
    {&rsZEFRA3SSentence, "which is a stationary device in a light plastic case with an OLED indicator."},
    {&rsZEFRA3SWiFiNote, "With Wi-Fi module."},
    {&rsZEFRA3SGSMNote, "With GSM module."},
    {&rsZEFRA3SWiFiModuleError, "Wi-Fi module error!"},
    {&rsZEFRA3STooManyDevicesOnAir, "The number of devices on air has been exceeded!"},
    {&rsDevicesOnAirCommand, "Devices on air"},
    {&rsZEFRA3SBufferOverflow, "Buffer overflow!"},
    {&rsZEFRA3SGSMModuleError, "GSM-module error!"},
};

constexpr TTerminalClassGetter kTerminals[] = {
    &TCommunicationTerminalTalvoCOM::StaticClass, &TCommunicationTerminalTalvoUSB::StaticClass,
    &TCommunicationTerminalTalvoUDP::StaticClass, &TCommunicationTerminalTalvoWiFi::StaticClass};
constexpr int32_t kPIDs[] = {4124, 4382};
constexpr int32_t kMajors[] = {3};

constexpr const TResourceString* kWiFiNote[] = {&rsZEFRA3SWiFiNote};
constexpr const TResourceString* kGSMNote[] = {&rsZEFRA3SGSMNote};
// Both names share one class, kind and sentence and differ in the note; no method here branches on
// the alias.
constexpr TModelAliasSpec kAliases[] = {
    {12, &rsZEFRA3SYName, &rsDeviceKindRadiomodemZEFRA3, &rsZEFRA3SSentence, kWiFiNote, {}},
    {12, &rsZEFRA3SMName, &rsDeviceKindRadiomodemZEFRA3, &rsZEFRA3SSentence, kGSMNote, {}},
};
constexpr const TResourceString* kOwnTexts[] = {&rsZEFRA3SWiFiModuleError, &rsZEFRA3STooManyDevicesOnAir,
                                                &rsZEFRA3SBufferOverflow, &rsZEFRA3SGSMModuleError};

// Status word R:0. Bit 8 raises the clock warning as bit 0 does: the poll
// folds it into bit 0 before the rules are applied.
constexpr int kClockBit = 0;
constexpr int kClockResyncBit = 8;
constexpr TStatusRule kStatus[] = {
    DeviceErrorBit(1, rsConfigurationMissing),     DeviceErrorBit(7, rsLSEGeneratorFailure),
    WarningBit(kClockBit, rsClockOutOfSync),       WarningBit(3, rsZEFRA3SWiFiModuleError),
    WarningBit(4, rsRadioModuleFailure),           WarningBit(5, rsZEFRA3STooManyDevicesOnAir),
    WarningBit(6, rsZEFRA3SBufferOverflow),        WarningBit(9, rsZEFRA3SGSMModuleError),
};

// The memory map, area R.
constexpr char kArea = 'R';
constexpr uint32_t kStatusAddress = 0;
constexpr uint32_t kClockAddress = 4;
constexpr uint32_t kOnAirCountAddress = 8;
constexpr uint32_t kAcknowledgeAddress = 14;
constexpr uint32_t kOnAirBase = 16;
constexpr uint16_t kCurrentValuesAcknowledge = 0xFFFF;
// A difference of exactly 30 seconds is tolerated; 31 makes the poll set the clock.
constexpr int64_t kMaxClockSkewSeconds = 30;

// The table layout of a firmware major: record size and archive base; none
// for a version whose records are not known.
struct TTableLayout {
  uint32_t RecordSize = 0;
  uint32_t ArchiveBase = 0;
  // Records the archive may hold: what a 16-bit address reaches, as a serial
  // request carries it.
  uint32_t ArchiveCapacity() const { return (0x10000u - ArchiveBase) / RecordSize; }
};
// The on-air table starts at 16 and ends where the archive begins: 2064 - 16 leaves 128 records of
// 16 bytes, 4112 - 16 leaves 128 of 32. ArchiveCapacity gives 3967 and 1919 records. An unknown
// major yields a zero RecordSize, which callers must test before using ArchiveCapacity, as it
// divides by it.
TTableLayout LayoutOf(int aMajor) {
  if (aMajor == 1 || aMajor == 2) return {16, 2064};
  if (aMajor == 3) return {32, 4112};
  return {};
}
// These majors count their clock from kEpoch2000Seconds, so that offset is added on reading and
// subtracted on writing.
bool OldEpoch(int aMajor) { return aMajor == 1 || aMajor == 2; }

// The sort is stable, so records with equal timestamps stay in the order they were buffered.
void SortOldestFirst(TClientDataArray& aRecords) {
  std::stable_sort(aRecords.begin(), aRecords.end(), [](const TClientDataPtr& a, const TClientDataPtr& b) {
    return ClientDataTimestampCompare(*a, *b) < 0;
  });
}

}  // namespace

const TModelSpec kZEFRA3SSpec{
    .ClassName = "TDeviceZEFRA3S",
    .Type = {"{6B1A2246-AB78-42D2-A40A-FF48BA3AF187}", kTerminals, kPIDs, kMajors},
    .Aliases = kAliases,
    .OwnTexts = kOwnTexts,
    .Poll = {{kArea, 0, 4}, {}, kStatus},
};

// There are no channels to build from the instrument, so the device counts as initialized from the
// start; LoadDevice sets the flag again after the base class has loaded.
TDeviceZEFRA3S::TDeviceZEFRA3S() { FInitialized = true; }

TDeviceCommands TDeviceZEFRA3S::DeviceControlCommands() {
  TDeviceCommands commands = TTalvoDevice::DeviceControlCommands();
  TDeviceCommand onAir;
  onAir.Text = LoadResString(rsDevicesOnAirCommand);
  onAir.ImageIndex = 4;
  // The action captures this, so the command must not outlive the device. It does nothing when no
  // dialog is installed, and an exception from the dialog ends as a message instead of reaching
  // the caller.
  onAir.Action = [this] {
    const TInstrumentDialogs dialogs = InstrumentDialogs();
    if (!dialogs.ShowDataSourceClients) return;
    try {
      dialogs.ShowDataSourceClients(*this, *this);
    } catch (const std::exception& e) {
      if (IDeviceCommandUserInterface* ui = DeviceCommandUserInterface()) ui->ShowMessage(e.what());
    }
  };
  commands.push_back(std::move(onAir));
  return commands;
}

// Calls TTalvoDevice directly and so passes over TModelDevice's own build step.
void TDeviceZEFRA3S::BuildDevice(const TDeviceFeatures& aDeviceFeatures) { TTalvoDevice::BuildDevice(aDeviceFeatures); }

// Order matters here: version, status, clock, records, acknowledgement. A failure at one step
// returns before the later ones, so records that were not completely read are not acknowledged.
bool TDeviceZEFRA3S::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  if (!EnsureVersion()) {
    SetErrorString(LoadResString(rsFirmwareVersionUndetermined));
    return false;
  }
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> status(4, 0);
  if (!terminal.Read(kArea, kStatusAddress, status.data(), 4)) return false;
  // Bit 8 is bit 0 of the second byte. The folding changes the local copy alone; the resync test
  // further down looks at bit 8 in a fresh read.
  if ((status[kClockResyncBit / 8] >> (kClockResyncBit % 8)) & 1) status[kClockBit / 8] |= 1u << (kClockBit % 8);
  if (!ApplyStatusRules(*this, kStatus, status)) return false;

  std::vector<uint8_t> head(16, 0);
  // One read covers the header: status at 0, clock at 4, on-air count at 8, archive count at 12.
  if (!terminal.Read(kArea, kStatusAddress, head.data(), 16)) return false;
  const int major = FMajorVersion;
  int64_t modemWall = LoadU32(head.data() + 4);
  if (OldEpoch(major)) modemWall += kEpoch2000Seconds;
  const int64_t pcWall = UnixMsToWallSeconds(NowUnixMs());
  const bool resync = (LoadU32(head.data()) >> kClockResyncBit) & 1u;
  // Runs before the records are read, and a failed correction ends the poll with the tables
  // untouched.
  if ((std::llabs(pcWall - modemWall) > kMaxClockSkewSeconds || resync) && !SynchronizeClock()) return false;

  const TTableLayout layout = LayoutOf(major);
  // Records of another firmware are of unknown size: the tables stay unread.
  if (layout.RecordSize == 0) return true;

  const bool current = CurrentBufferMode();
  // The archive count is the low half of R:12: R:14 above it is the
  // acknowledgement this program writes.
  const uint32_t n = current ? LoadU32(head.data() + 8) : (LoadU32(head.data() + 12) & 0xFFFFu);
  // An empty table is a successful poll and needs no acknowledgement.
  if (n == 0) return true;
  const uint32_t capacity = current ? kOnAirCapacity : layout.ArchiveCapacity();
  if (n > capacity) return false;  // no table holds that many: nothing is read or acknowledged

  const uint32_t base = current ? kOnAirBase : layout.ArchiveBase;
  std::vector<uint8_t> records(static_cast<std::size_t>(n) * layout.RecordSize, 0);
  // The whole set is read before anything is decoded, so a failure midway leaves the buffer as it
  // was.
  for (uint32_t i = 0; i < n; ++i)
    if (!terminal.Read(kArea, base + i * layout.RecordSize, records.data() + std::size_t{i} * layout.RecordSize,
                       layout.RecordSize))
      return false;

  for (uint32_t i = 0; i < n; ++i) {
    std::shared_ptr<TClientData> record = DecodeClientData(
        major, std::span<const uint8_t>(records).subspan(std::size_t{i} * layout.RecordSize, layout.RecordSize));
    // A record that does not decode is passed over but remains part of n, and so of the
    // acknowledgement.
    if (record == nullptr) continue;
    if (current) {
      // Stamped before it is shared: the buffer keeps the newest per client.
      record->Timestamp = NowUnixMs();
      // The extracted records are discarded on purpose: removing the client's older entry makes
      // the new one its replacement and frees its place under the per-address cap.
      ExtractClientData(record->Address);
    }
    AddToBuffer(record);
  }

  // Current values are confirmed with the fixed word, archive records with their number. The
  // capacity check keeps n below 0xFFFF, so the two cannot be confused. The count is of records
  // read, not of those buffered.
  const uint16_t acknowledge = current ? kCurrentValuesAcknowledge : static_cast<uint16_t>(n);
  const uint8_t bytes[2] = {static_cast<uint8_t>(acknowledge), static_cast<uint8_t>(acknowledge >> 8)};
  return terminal.Write(kArea, kAcknowledgeAddress, bytes, 2);
}

// The version comes first because it selects the epoch; a wrong choice would shift the clock by
// kEpoch2000Seconds. The seconds go out as four bytes, low byte first, the order in which
// ReadDevice loads them.
bool TDeviceZEFRA3S::SynchronizeClock() {
  if (!EnsureVersion()) return false;
  int64_t value = UnixMsToWallSeconds(NowUnixMs());
  if (OldEpoch(FMajorVersion)) value -= kEpoch2000Seconds;
  const uint32_t v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 24)};
  return CommunicationTerminalTalvo().Write(kArea, kClockAddress, bytes, 4);
}

void TDeviceZEFRA3S::SaveDevice(TMemIniFile& aMemIniFile) const {
  TModelDevice::SaveDevice(aMemIniFile);
  aMemIniFile.WriteBool("ZEFRAS3", "CurrentBufferMode", CurrentBufferMode());
}

void TDeviceZEFRA3S::LoadDevice(const TMemIniFile& aMemIniFile) {
  TModelDevice::LoadDevice(aMemIniFile);
  FInitialized = true;
  // A file without the key keeps the present mode. Section and key must match those in SaveDevice,
  // or the setting is silently lost.
  SetCurrentBufferMode(aMemIniFile.ReadBool("ZEFRAS3", "CurrentBufferMode", CurrentBufferMode()));
}

void TDeviceZEFRA3S::Assign(const TDevice& aDevice) {
  TModelDevice::Assign(aDevice);
  // A source of another class passes on just what the base class copies; the buffer mode here then
  // stays.
  if (const auto* source = dynamic_cast<const TDeviceZEFRA3S*>(&aDevice))
    SetCurrentBufferMode(source->CurrentBufferMode());
}

// The cap applies per client address, so one busy client cannot use up the room of others. At the
// cap the new record is dropped and the older ones stay. Counting and adding share one lock, so
// concurrent callers cannot exceed it.
void TDeviceZEFRA3S::AddToBuffer(const TClientDataPtr& aRecord) {
  std::lock_guard lock(FBufferLock);
  const auto count = std::count_if(FBuffer.begin(), FBuffer.end(), [&](const TClientDataPtr& r) {
    return r->Address == aRecord->Address;
  });
  if (count < kBufferCapPerAddress) FBuffer.push_back(aRecord);
}

std::size_t TDeviceZEFRA3S::BufferSize() const {
  std::lock_guard lock(FBufferLock);
  return FBuffer.size();
}

int TDeviceZEFRA3S::ClientDataCount(int32_t aClientAddress) {
  std::lock_guard lock(FBufferLock);
  return static_cast<int>(std::count_if(FBuffer.begin(), FBuffer.end(), [&](const TClientDataPtr& r) {
    return r->Address == aClientAddress;
  }));
}

// Removes the client's records from the buffer and hands them over oldest first; an unknown
// address gives an empty array. The partition is stable, so the other clients' records keep their
// order.
TClientDataArray TDeviceZEFRA3S::ExtractClientData(int32_t aClientAddress) {
  TClientDataArray taken;
  {
    std::lock_guard lock(FBufferLock);
    auto keep = std::stable_partition(FBuffer.begin(), FBuffer.end(), [&](const TClientDataPtr& r) {
      return r->Address != aClientAddress;
    });
    taken.assign(std::make_move_iterator(keep), std::make_move_iterator(FBuffer.end()));
    FBuffer.erase(keep, FBuffer.end());
  }
  // Sorting works on the local array, so it is done after the lock is released.
  SortOldestFirst(taken);
  return taken;
}

// Leaves the record in the buffer, unlike ExtractClientData. On equal timestamps the later entry
// wins through >=. When the client has none, aClientData is not changed.
bool TDeviceZEFRA3S::PeekClientData(int32_t aClientAddress, TClientDataPtr& aClientData) {
  std::lock_guard lock(FBufferLock);
  TClientDataPtr newest;
  for (const TClientDataPtr& r : FBuffer)
    if (r->Address == aClientAddress && (newest == nullptr || ClientDataTimestampCompare(*r, *newest) >= 0))
      newest = r;
  if (newest == nullptr) return false;
  aClientData = newest;
  return true;
}

// Fetches the table in a single read and sends no acknowledgement, so the next poll is not
// affected. The output is cleared first and stays empty on failure. An unknown firmware layout
// counts as a failure here, whereas ReadDevice accepts it and skips the tables.
bool TDeviceZEFRA3S::ReadDevicesOnAir(TClientDataArray& aClientDatas) {
  aClientDatas.clear();
  if (!EnsureVersion()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> count(4, 0);
  if (!terminal.Read(kArea, kOnAirCountAddress, count.data(), 4)) return false;
  const uint32_t n = LoadU32(count.data());
  if (n == 0) return true;
  if (n > kOnAirCapacity) return false;
  const int major = FMajorVersion;
  const TTableLayout layout = LayoutOf(major);
  if (layout.RecordSize == 0) return false;
  std::vector<uint8_t> table(static_cast<std::size_t>(n) * layout.RecordSize, 0);
  if (!terminal.Read(kArea, kOnAirBase, table.data(), static_cast<uint32_t>(table.size()))) return false;
  // Records that do not decode are left out, so the result may be shorter than n.
  for (uint32_t i = 0; i < n; ++i)
    if (auto record = DecodeClientData(
            major, std::span<const uint8_t>(table).subspan(std::size_t{i} * layout.RecordSize, layout.RecordSize)))
      aClientDatas.push_back(std::move(record));
  return true;
}

}  // namespace mrl
