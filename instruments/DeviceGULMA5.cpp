/*
 * Drives three thermoanemometers that share a velocity at R:0 and a temperature at R:4 but differ
 * in what they store. The GULMA-5-56 has a running archive described by tables and, apart from it,
 * a store of manually saved records that is downloaded as bytes and then parsed into rows. The
 * GULMA-5-53 keeps manual points that are read on a worker and shown as text, and the GULMA-5-59
 * is only polled. In both manual stores a count cell decides how much is read, and writing 0 to it
 * empties the store.
 */
#include "instruments/DeviceGULMA5.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/InstrumentDialogs.h"
#include "instruments/InstrumentTime.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsGULMA556Name, "GULMA-5-56"},
    {&rsGULMA559Name, "GULMA-5-59"},
    {&rsGULMA556Sentence,
     "which is a portable device in a black plastic case with a two-line liquid crystal segment indicator."},
    {&rsGULMA559Sentence, "which is a portable device in a black metal case without an indicator."},
    {&rsGULMA559Note, "With four-pin or seven-pin connector."},
    {&rsGULMA553Name, "GULMA-5-53"},
    {&rsGULMA553Sentence,
     "which is a portable device in a black metal case with a one-line liquid crystal segment indicator."},
    {&rsReadManualStatistic, "Download manually stored data from device internal memory"},
    {&rsReadManualStatisticQuestion, "Download manually stored statistics from the devices internal memory?"},
    {&rsReadManualStatisticError, "Error downloading manually stored statistics from the device internal memory!"},
    {&rsManualPoint, "Point №"},
    {&rsMetresPerSecond, "m/s"},
    {&rsManualStatisticCaption, "Device manually stored statistics"},
    {&rsReadingManualPoints, "Downloading manually stored statistics..."},
};

using DT = TDoubleParameterType;
using F = TArchiveAField;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr TTerminalClassGetter kCOM[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kPIDs556[] = {4105};
constexpr std::span<const TResourceString* const> kNone{};
constexpr const TResourceString* kNote559[] = {&rsGULMA559Note};

constexpr TModelAliasSpec kAliases556[] = {
    {13, &rsGULMA556Name, &rsDeviceKindThermoanemometerGULMA5, &rsGULMA556Sentence, kNone, {}}};
constexpr TModelAliasSpec kAliases553[] = {
    {13, &rsGULMA553Name, &rsDeviceKindThermoanemometerGULMA5, &rsGULMA553Sentence, kNone, {}}};
constexpr TModelAliasSpec kAliases559[] = {
    {13, &rsGULMA559Name, &rsDeviceKindThermoanemometerGULMA5, &rsGULMA559Sentence, kNote559, {}}};

constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptVelocityMPSTwo, 'R', 0, 4),
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 4, 4),
};

// Status word R:26 (and the GULMA-5-59's byte R:27, whose bits 0..2 are the
// same sensor bits).
constexpr TStatusRule kStatus556[] = {
    DeviceErrorBit(10, rsConfigurationMemoryFailure),
    DeviceErrorBit(11, rsCalibrationMissing),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 0, rsSensorFailure),
    FaultBit(0, 4, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
};
// Bit 1 faults the velocity, bit 0 the temperature and bit 2 both. The polls using this table go
// straight to ApplyValueBlock, so a device-error or warning rule added here would also need the
// ApplyStatusRules call that the GULMA-5-56 poll makes.
constexpr TStatusRule kStatus559[] = {
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 0, rsSensorFailure),
    FaultBit(0, 4, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
};

constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  d.Status = {'R', 26, 2};
  d.OverflowBit = 8;
  d.Pointer = {'R', 20, 4};
  // The end address counts from 0 while the archive begins at 512, hence the subtraction: an end
  // of 131072 leaves 130560 bytes.
  d.FullSizeKind = TDownloadSpec::TFullSize::CellMinus512;  // R:34 is the end address
  d.FullSizeCell = {'R', 34, 4};
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  // The first 512 bytes belong to the manual store that DownloadStore reads, so the archive starts
  // right behind them.
  d.ArchiveBase = 512;
  return d;
}
constexpr TDownloadSpec kDownload = Download();
constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::SixBytes, {'R', 28, 6}};

// The archive stream: 12-byte TIME blocks, NEXT, 4-byte records of a u16
// velocity x 100 and an i16 temperature x 10.
constexpr F kFields[] = {
    {0, F::TType::U16, 100, 0, 0},
    {2, F::TType::I16, 10, 0, 4},
};
constexpr TArchiveBSpec ArchiveB() {
  TArchiveBSpec b;
  b.HeaderPadding = 0;
  b.RecordSize = 4;
  b.Fields = kFields;
  b.FaultText = nullptr;
  b.AtNext = TArchiveBSpec::TAtNext::ReturnTrue;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::ForgetTime;
  return b;
}
constexpr TArchiveBSpec kArchive = ArchiveB();

}  // namespace

// TDeviceGULMA556::ReadDevice repeats the poll addresses and sizes as literals, so a change to
// Poll has to be made there too.
const TModelSpec kGULMA556Spec{
    .ClassName = "TDeviceGULMA556",
    .Type = {"{84ADE9B9-D255-4CE4-84B1-A1360292C6C2}", kUSB, kPIDs556, kMajor1},
    .Aliases = kAliases556,
    .Parameters = kParameters,
    .Poll = {{'R', 26, 2}, {'R', 0, 28}, kStatus556},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchive},
};

// ("Point №" keeps its sign in English, so it is not among the texts the
// registry checks for plain-ASCII twins.)
constexpr const TResourceString* kOwn553[] = {&rsReadManualStatistic, &rsReadManualStatisticQuestion,
                                             &rsReadManualStatisticError, &rsMetresPerSecond,
                                             &rsManualStatisticCaption};

// Has no download, period, clock or archive entry: the stored data of this model is reached only
// through the manual points commands below.
const TModelSpec kGULMA553Spec{
    .ClassName = "TDeviceGULMA553",
    .Type = {"{0791477C-0432-47D9-8D47-46AB53444B57}", kCOM, {}, kMajor1},
    .Aliases = kAliases553,
    .OwnTexts = kOwn553,
    .Parameters = kParameters,
    .Poll = {{'R', 27, 1}, {'R', 0, 8}, kStatus559},
};

const TModelSpec kGULMA559Spec{
    .ClassName = "TDeviceGULMA559",
    .Type = {"{E8800839-E59C-4342-B2D5-12D6DA13B36A}", kCOM, {}, kMajor1},
    .Aliases = kAliases559,
    .Parameters = kParameters,
    .Poll = {{'R', 27, 1}, {'R', 0, 8}, kStatus559},
};

// Shows the menu items for the manual store, which DownloadStore, ParseStore and ClearStore
// handle.
TDeviceGULMA556::TDeviceGULMA556() {
  FDownloadManualStatisticMenuItem.Visible = true;
  FResetManualStatisticMenuItem.Visible = true;
}

bool TDeviceGULMA556::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  // One read spans the values at 0 to 7 and the status at 26 and 27, so both come from the same
  // transfer. A device error ends the poll before any value is applied.
  uint8_t block[28];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, sizeof block)) return false;
  const std::span<const uint8_t> status(block + 26, 2);
  if (!ApplyStatusRules(*this, kStatus556, status)) return false;
  ApplyValueBlock(*this, kParameters, kStatus556, status, 'R', 0, block);
  return true;
}

// Sets the archive pointer to 0, then drops the wrap bit only if it is set, which saves a write on
// an archive that never filled. A false after the first step leaves the pointer already at 0.
bool TDeviceGULMA556::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 20, 4}, 0)) return false;
  uint8_t status[2];
  if (!terminal.Read('R', 26, status, 2)) return false;
  if (!GetBit(status, 8)) return true;
  SetBit(status, 8, false);
  return terminal.Write('R', 26, status, 2);
}

// On success aData holds whole records, or nothing when the count is 0. In that case the loop is
// skipped, so the division by size is never reached.
bool TDeviceGULMA556::DownloadStore(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  aData.clear();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint32_t count = 0;
  // The cell is two bytes wide, so even a count of 65535 times the 16-byte record is 1048560 and
  // cannot overflow the 32-bit product tested next.
  if (!ReadCell(terminal, {'I', 6150, 2}, count)) return false;
  // The store lies in F:0..511: a count beyond 32 records is not believed.
  if (count * kStoreRecord > kStoreBytes) {
    FLastDownloadResult = TDownloadResult::SizeAboveCap;
    return false;
  }
  if (aProgress) aProgress(0);
  const uint32_t size = count * kStoreRecord;
  aData.assign(size, 0);
  constexpr uint32_t kBlock = 128;
  // The last block is cut to what remains: 20 records are 320 bytes, read as 128, 128 and 64, with
  // progress 40, 80 and 100.
  for (uint32_t offset = 0; offset < size; offset += kBlock) {
    const uint32_t n = std::min(kBlock, size - offset);
    if (!terminal.Read('F', offset, aData.data() + offset, n)) {
      // Drops the zero-filled tail, so the caller keeps only bytes really read. A block holds
      // exactly 8 records, so no record is split.
      aData.resize(offset);
      FLastDownloadResult = TDownloadResult::BlockFailed;
      return false;
    }
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven((offset + n) * 100.0 / size)));
  }
  FLastDownloadResult = TDownloadResult::Ok;
  return true;
}

// Turns each 16-byte record into one row: velocity at byte 0, temperature at 4, the six-byte clock
// at 10. A parameter the device lacks is left out of the row, and a record without a valid clock
// is skipped while the parse goes on.
bool TDeviceGULMA556::ParseStore(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  const TTalvoDoubleParameter* velocity = FindTalvoDoubleParameter(this, 0);
  const TTalvoDoubleParameter* temperature = FindTalvoDoubleParameter(this, 4);
  TRowWriter row(*this, TDevice::TDataSource::dsManualStatistic);
  TArchiveClock clock;
  std::optional<int64_t> time;
  const std::size_t length = aData.size();
  // The subtraction is unsigned but cannot wrap, because position advances only when a full record
  // was left. A shorter tail is ignored, and empty data yields no rows and true.
  for (std::size_t position = 0; length - position >= kStoreRecord; position += kStoreRecord) {
    const uint8_t* record = aData.data() + position;
    // An invalid clock leaves the time unknown: no row until a valid one.
    const std::optional<int64_t> wall = SixBytesToWallSeconds(std::span<const uint8_t>(record + 10, 6));
    time = wall ? std::optional<int64_t>(clock.RowTime(*wall)) : std::nullopt;
    // The row object is reused, so it is emptied for each record, including after one that was not
    // written.
    row.Clear();
    if (velocity != nullptr) row.Value(velocity, static_cast<double>(LoadF32(record)));
    if (temperature != nullptr) row.Value(temperature, static_cast<double>(LoadF32(record + 4)));
    if (time) row.Write(*time);
    if (aProgress)
      aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position + kStoreRecord) * 100.0 / length)));
  }
  return true;
}

// Only the count is reset; the records in F stay in place, but DownloadStore then finds nothing to
// read.
bool TDeviceGULMA556::ClearStore() { return WriteCell(CommunicationTerminalTalvo(), {'I', 6150, 2}, 0); }

// Status and values come in two reads, and both must succeed before a value is applied. A faulted
// sensor marks its value but does not fail the poll.
bool TDeviceGULMA559::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t values[8], status = 0;
  if (!terminal.Read('R', 0, values, 8)) return false;
  if (!terminal.Read('R', 27, &status, 1)) return false;
  ApplyValueBlock(*this, kParameters, kStatus559, std::span<const uint8_t>(&status, 1), 'R', 0, values);
  return true;
}

// Follows the same sequence as the GULMA-5-59 poll, with the same addresses and rules.
bool TDeviceGULMA553::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t values[8], status = 0;
  if (!terminal.Read('R', 0, values, 8)) return false;
  if (!terminal.Read('R', 27, &status, 1)) return false;
  ApplyValueBlock(*this, kParameters, kStatus559, std::span<const uint8_t>(&status, 1), 'R', 0, values);
  return true;
}

// Appends to the commands of the base class: the manual read, a separator and the reset. The
// actions capture this, so the returned list must not be run after the device is gone.
TDeviceCommands TDeviceGULMA553::DeviceControlCommands() {
  TDeviceCommands commands = TTalvoDevice::DeviceControlCommands();
  TDeviceCommand read;
  read.Text = LoadResString(rsReadManualStatistic);
  read.ImageIndex = 13;
  read.Action = [this] {
    // With no user interface there is nobody to confirm, so the command ends without touching the
    // instrument.
    IDeviceCommandUserInterface* ui = DeviceCommandUserInterface();
    if (ui == nullptr || !ui->Confirm(LoadResString(rsReadManualStatisticQuestion))) return;
    // The read takes a while on a slow line: a worker, and the list in the
    // text window once it is complete.
    StartTextCommand(
        rsReadingManualPoints, rsReadManualPointsCancelled,
        [this](const TTalvoProgressCallback& aProgress) { return ReadManualPoints(aProgress, '.'); },
        [](const std::string& aText) {
          // This callback captures nothing and works from the finished text alone. The memo window
          // is preferred, a plain message is the fallback, and without either the text is dropped.
          const TInstrumentDialogs dialogs = InstrumentDialogs();
          if (dialogs.ShowMemo) {
            dialogs.ShowMemo(LoadResString(rsManualStatisticCaption), aText);
          } else if (IDeviceCommandUserInterface* ui = DeviceCommandUserInterface()) {
            ui->ShowMessage(aText);
          }
        });
  };
  commands.push_back(std::move(read));
  TDeviceCommand separator;
  separator.Text = "-";
  commands.push_back(std::move(separator));
  TDeviceCommand clear;
  clear.Text = LoadResString(rsResetManualStatistic);
  clear.ImageIndex = 10;
  clear.Action = [this] { ResetManualStatisticMenuItemClick(); };
  commands.push_back(std::move(clear));
  return commands;
}

// Zeroes the count byte that DownloadManualPoints reads first; a later ReadManualPoints then
// reports that there is no data.
bool TDeviceGULMA553::ClearStore() { return WriteCell(CommunicationTerminalTalvo(), {'R', 26, 1}, 0); }

bool TDeviceGULMA553::DownloadManualPoints(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  aData.clear();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t count = 0;
  if (!terminal.Read('R', 26, &count, 1)) return false;
  uint8_t unused[2];
  // The two bytes are discarded, but the read must succeed: a failure here ends the download even
  // when the count is 0.
  if (!terminal.Read('I', 4222, unused, 2)) return false;
  if (aProgress) aProgress(0);
  // The count is one byte, so the size is at most 4 * 255 = 1020 bytes and needs no cap.
  const uint32_t size = 4u * count;
  aData.assign(size, 0);
  constexpr uint32_t kBlock = 128;
  // With 40 points the 160 bytes arrive as 128 from I:4222 and 32 from I:4350, with progress 80
  // and 100.
  for (uint32_t offset = 0; offset < size; offset += kBlock) {
    const uint32_t n = std::min(kBlock, size - offset);
    if (!terminal.Read('I', 4222 + offset, aData.data() + offset, n)) {
      aData.resize(offset);
      return false;
    }
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven((offset + n) * 100.0 / size)));
  }
  return true;
}

std::string TDeviceGULMA553::ManualPointsText(const TTalvoBytes& aData, char aDecimalSeparator) const {
  // The list shows velocities: the velocity parameter's decimals.
  const TTalvoDoubleParameter* velocity = FindTalvoDoubleParameter(this, 0);
  const int decimals = velocity != nullptr ? velocity->Decimal() : 2;
  std::string text;
  // Adding to i instead of subtracting from the size keeps the unsigned test right for data
  // shorter than one point.
  for (std::size_t i = 0; i + 4 <= aData.size(); i += 4) {
    std::string value = FormatFixed(static_cast<double>(LoadF32(aData.data() + i)), decimals);
    for (char& c : value)
      if (c == '.') c = aDecimalSeparator;
    // The break goes before each point except the first, so the text has no empty last line.
    if (!text.empty()) text += "\r\n";
    // Points are numbered from 1: offset 8 is the third, giving for example "Point №3 1.25 m/s" in
    // English with two decimals.
    text += LoadResString(rsManualPoint) + std::to_string(i / 4 + 1) + " " + value + " " + LoadResString(rsMetresPerSecond);
  }
  return text;
}

// Reports a failed read and an empty store as two different exceptions, so a returned text holds
// at least one point. Partial data from a failed download is discarded, not shown.
std::string TDeviceGULMA553::ReadManualPoints(const TTalvoProgressCallback& aProgress, char aDecimalSeparator) {
  TTalvoBytes data;
  if (!DownloadManualPoints(data, aProgress)) throw std::runtime_error(LoadResString(rsReadManualStatisticError));
  if (data.empty()) throw std::runtime_error(LoadResString(rsStoreNoData));
  return ManualPointsText(data, aDecimalSeparator);
}

}  // namespace mrl
