/*
 * Describes a family of single-gas analysers in constant tables and adds the poll, the archive
 * guard and the clear that work on them. An alias carries one feature, the feature enables one
 * entry of kParameters, and the address of that entry then links the gas to its fault bit and its
 * archive field. A poll takes the status word and the value from one block read, so both belong to
 * the same moment. The status, pointer and overflow cells named in the download record are also
 * the ones that clearing resets.
 */
#include "instruments/DevicePortableGasanalyzerLED.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/ArchiveEngines.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsSUVAL8TLKName, "SUVAL-8 T-L-K"},
    {&rsSUVAL8NLKName, "SUVAL-8 N-L-K"},
    {&rsSUVAL8NLKZName, "SUVAL-8 N-L-K-Z"},
    {&rsSUVAL8TREKName, "SUVAL-8 T-RE-K"},
    {&rsSUVAL8NREKName, "SUVAL-8 N-RE-K"},
    {&rsSUVAL8NREKZName, "SUVAL-8 N-RE-K-Z"},
    {&rsFAVIR7TKName, "FAVIR-7 T-K"},
    {&rsFAVIR7NKName, "FAVIR-7 N-K"},
    {&rsFAVIR7NKZName, "FAVIR-7 N-K-Z"},
    {&rsPortableGasanalyzerLEDSentence,
     "which is a portable device in a black plastic case with a one-line liquid crystal display."},
    {&rsPortableGasanalyzerPressureManual, "The pressure sensor is broken or missing, manual pressure value is used"},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDs[] = {4381};
constexpr int32_t kMajor2[] = {2};
constexpr std::span<const TResourceString* const> kNone{};
constexpr int kO2[] = {kGasanalyzerLEDFeatureO2}, kCO2[] = {kGasanalyzerLEDFeatureCO2},
              kCO[] = {kGasanalyzerLEDFeatureCO};
constexpr const TResourceString* kSUVAL = &rsDeviceKindGasAnalyzerSUVAL8;
constexpr const TResourceString* kFAVIR = &rsDeviceKindGasAnalyzerFAVIR7;
constexpr const TResourceString* kSentence = &rsPortableGasanalyzerLEDSentence;

// Each row has exactly one feature in its last column, which is why ReadDevice can work with the
// first measured parameter alone. A FAVIR row carries kCO2, for instance, so its parameter is the
// one at R:8.
constexpr TModelAliasSpec kAliases[] = {
    {10, &rsSUVAL8TLKName, kSUVAL, kSentence, kNone, kO2},  {10, &rsSUVAL8NLKName, kSUVAL, kSentence, kNone, kO2},
    {10, &rsSUVAL8NLKZName, kSUVAL, kSentence, kNone, kO2}, {10, &rsSUVAL8TREKName, kSUVAL, kSentence, kNone, kCO},
    {10, &rsSUVAL8NREKName, kSUVAL, kSentence, kNone, kCO}, {10, &rsSUVAL8NREKZName, kSUVAL, kSentence, kNone, kCO},
    {11, &rsFAVIR7TKName, kFAVIR, kSentence, kNone, kCO2},  {11, &rsFAVIR7NKName, kFAVIR, kSentence, kNone, kCO2},
    {11, &rsFAVIR7NKZName, kFAVIR, kSentence, kNone, kCO2},
};

// Feature -> gas: preset, current value, fault bit of the status word.
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptO2PercentOne, 'R', 4, 4, WhenFeature(kGasanalyzerLEDFeatureO2)),
    DoubleAt(DT::dptCO2PPMZero, 'R', 8, 4, WhenFeature(kGasanalyzerLEDFeatureCO2)),
    DoubleAt(DT::dptCOMGM3Zero, 'R', 12, 4, WhenFeature(kGasanalyzerLEDFeatureCO)),
};

// Status word R:78, in the order the texts are appended.
constexpr TStatusRule kStatus[] = {
    DeviceErrorBit(0, rsFlashMemoryFailure),
    WarningBit(5, rsBatteryLow),
    WarningBit(6, rsStatisticsMemoryOverflowed),
    WarningBit(2, rsClockOutOfSync),
    FaultBit(9, 4, rsSensorFailure),
    FaultBit(10, 8, rsSensorFailure),
    FaultBit(11, 12, rsSensorFailure),
};
// Kept out of kStatus because its text belongs to the gas parameter, not to the device, and
// depends on which gas is fitted.
constexpr int kPressureBit = 1;
// The same bit as the overflow warning in kStatus; the download record and ClearStatistic use it
// too, so the two numbers must change together.
constexpr int kOverflowBit = 6;

constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  d.Status = {'R', 78, 2};
  d.OverflowBit = kOverflowBit;
  d.Pointer = {'R', 76, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 92, 4};
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  return d;
}
constexpr TDownloadSpec kDownload = Download();
constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 80, 4}};

// The record: u32 local time, f32 value of whichever gas the device has.
constexpr TArchiveCField kFields[] = {{4, 4}, {4, 8}, {4, 12}};
constexpr uint32_t kEmptySlot[] = {0};
// The entries of kFields share record offset 4 and differ only in the parameter address 4, 8 or
// 12, so the one stored value goes to whichever gas exists. Time 0 is listed as a time that gives
// no row.
constexpr TArchiveCSpec ArchiveC() {
  TArchiveCSpec c{8, 0, false, kFields};
  c.NoRowTimes = kEmptySlot;
  return c;
}
constexpr TArchiveCSpec kArchive = ArchiveC();

constexpr const TResourceString* kOwnTexts[] = {&rsPortableGasanalyzerPressureManual};

}  // namespace

const TModelSpec kPortableGasanalyzerLEDSpec{
    .ClassName = "TDevicePortableGasanalyzerLED",
    .Type = {"{DCEAFB98-1B05-414D-A1A1-6761FFF24894}", kUSB, kPIDs, kMajor2},
    .Aliases = kAliases,
    .OwnTexts = kOwnTexts,
    .Parameters = kParameters,
    .Poll = {{'R', 78, 2}, {'R', 0, 128}, kStatus},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {.Engine = TArchiveSpec::TEngine::C, .C = &kArchive},
};

bool TDevicePortableGasanalyzerLED::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  uint8_t block[128];
  if (!CommunicationTerminalTalvo().Read('R', 0, block, sizeof block)) return false;
  // The block starts at R:0, so an index into it equals the cell address.
  const std::span<const uint8_t> status(block + 78, 2);
  if (!ApplyStatusRules(*this, kStatus, status)) return false;
  const std::vector<TMeasuredParameter*> measured = MeasuredParameters();
  // A device without a gas has still been polled successfully, hence true.
  if (measured.empty()) return true;
  auto* p = dynamic_cast<TTalvoDoubleParameter*>(measured.front());
  if (p == nullptr) return true;
  const int32_t address = p->Address();
  // Only the gases at R:4 and R:8 get this note; carbon monoxide at R:12 does not.
  if ((address == 4 || address == 8) && GetBit(status.data(), kPressureBit))
    p->AppendWarningString(LoadResString(rsPortableGasanalyzerPressureManual));
  // A fault takes the place of the value: with bit 10 set, the gas at address 8 gets the error
  // text and no new number. Otherwise four bytes are taken at the address, and the bound keeps
  // them inside the block, 124 being the last address that fits.
  if (const TResourceString* fault = ParameterFault(kStatus, status, address))
    p->SetError(LoadResString(*fault));
  else if (address >= 0 && address + 4 <= static_cast<int32_t>(sizeof block))
    p->SetValue(static_cast<double>(LoadF32(block + address)));
  return true;
}

bool TDevicePortableGasanalyzerLED::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  // Checked first, so that the shared parser runs only when there is a parameter to receive the
  // values.
  if (MeasuredParameters().empty()) return false;
  return TModelDevice::ParseStatistic(aData, aProgress);
}

bool TDevicePortableGasanalyzerLED::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 76, 2}, 0)) return false;
  uint8_t status[2];
  if (!terminal.Read('R', 78, status, 2)) return false;
  if (GetBit(status, kOverflowBit)) {
    // The other bits go back as they were read: a word of 0x0060 becomes 0x0020, which keeps the
    // battery warning.
    SetBit(status, kOverflowBit, false);
    if (!terminal.Write('R', 78, status, 2)) return false;
  }
  // Reached only once the pointer is zero and the overflow bit is clear; a failure in an earlier
  // step returns before this write.
  return WriteCell(terminal, {'R', 96, 2}, 1);
}

}  // namespace mrl
