/*
 * Describes four serial instruments as constant tables and adds the few steps that tables cannot
 * express. Each model spec gathers its aliases, parameters, status rules, period, clock, download
 * and archive layout; the value addresses in the parameter table tie together the fault bits and
 * the archive fields that belong to one value. The hand-written part polls status and values in a
 * single read, builds the channels of the panel blocks and clears archives. Clearing is either a
 * plain series of register writes or a handshake that stops recording, starts the erase, polls for
 * its end and turns recording on again. The handshake's outcome and text are kept under a mutex
 * for later queries.
 */
#include "instruments/DeviceTaggedArchive.h"

#include <chrono>
#include <thread>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"

namespace mrl {

namespace {

// Pairs each resource string with its English text by the string's address, so a text added for
// one of these models needs its own row here.
const TEnglishTwins kTwins{
    {&rsDARBEN3F8LegacyName, "DARBEN-3 F 8 (model before 2019)"},
    {&rsDARBEN3F8ZLegacyName, "DARBEN-3 F 8-Z (model before 2019)"},
    {&rsDARBEN3FRName, "DARBEN-3 F-R"},
    {&rsDARBEN3FLegacyNote, "A discontinued model produced before 2019."},
    {&rsDARBEN3FLegacySentence, "which is a portable device in a black plastic case with a one-line liquid crystal display."},
    {&rsDARBEN3FRSentence, "which is a portable device in a black plastic case with a segment LED indicator."},
    {&rsFRStatisticParseError, "Statistic parse error!"},
    {&rsVEDUS96Name, "VEDUS-9/6"},
    {&rsPanelBlockSentence,
     "which is a stationary display unit device with connectable measuring transducers, the casing compatible with "
     "the DIN 43700 (1/8) standard."},
    {&rsPanelBlackCaseNote, "The device is made in a black plastic case."},
    {&rsPanelLEDNote, "The device has LED segment indicator."},
    {&rsVEDUS96OutputsNote,
     "The device has 2 relays/opto-isolators, or 2 current outputs, or 1 relay/opto-isolator and 1 current output, or "
     "has no output devices at all."},
    {&rsCurrentOutput1Failed, "Current output 1 failed!"},
    {&rsCurrentOutput2Failed, "Current output 2 failed!"},
    {&rsBlockSensorConnectionOrSettings, "Sensor connection error or incorrect settings!"},
    {&rsSUVAL83Name, "SUVAL-8/3-Zh-L (24 V)"},
    {&rsSUVAL86Name, "SUVAL-8/6-Zh-L (24 V)"},
    {&rsSUVAL8OutputsNote, "The device has 2 relays, or 2 current outputs, or 1 relay and 1 current output."},
    {&rsSUVAL8SupplyNote, "The device is powered by 12..24 V."},
    {&rsClearNotConfirmedReenabled, "The device did not confirm clearing the archive. Archive recording is enabled again."},
    {&rsClearNotConfirmedDisabled,
     "The device did not confirm clearing the archive. Archive recording could not be enabled again!"},
    {&rsClearReenableFailed, "The archive is cleared, but archive recording could not be enabled again!"},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

// The records carry no fault marks: no raw value is the fault value.
constexpr int32_t kNoFault = -0x7FFFFFFF;

constexpr TTerminalClassGetter kCOM[] = {&TCommunicationTerminalTalvoCOM::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kMajor2[] = {2};
constexpr int32_t kMajor4[] = {4};
constexpr int32_t kMajors12[] = {1, 2};

constexpr std::span<const TResourceString* const> kNoNotes{};

// ---- DARBEN-3 F serial ---------------------------------------------------------

constexpr const TResourceString* kLegacyNotes[] = {&rsDARBEN3FLegacyNote};
constexpr const TResourceString* kLegacyPressureNotes[] = {&rsPressureFeatureNote, &rsDARBEN3FLegacyNote};
constexpr int kLegacyPressure[] = {kDARBEN3FLegacyFeaturePressure};
// Both rows share one parameter table. Only the 8-Z row carries the pressure feature, and that
// feature is the condition on the R:12 value in LegacyPressure.
constexpr TModelAliasSpec kAliasesLegacy[] = {
    {2, &rsDARBEN3F8LegacyName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FLegacySentence, kLegacyNotes, {}},
    {2, &rsDARBEN3F8ZLegacyName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FLegacySentence,
     kLegacyPressureNotes, kLegacyPressure},
};
constexpr TModelAliasSpec kAliasesFR[] = {
    {2, &rsDARBEN3FRName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3FRSentence, kNoNotes, {}},
};

constexpr TModelParameterSpec LegacyPressure() {
  // The third value sits at R:12 in two bytes, not at R:8 after the two four-byte floats. The same
  // number 12 must appear in FaultBit(9, 12), in the third archive field and in ExtraWhenAddress,
  // because the address is what links them.
  TModelParameterSpec p = IntegerAt(IT::iptPressureMMHg, 'R', 12, 2, WhenFeature(kDARBEN3FLegacyFeaturePressure));
  p.Unsigned = true;
  return p;
}
constexpr TModelParameterSpec kParametersLegacy[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    LegacyPressure(),
};
constexpr TModelParameterSpec kParametersFR[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
};

// Status word R:14 (bit numbers of the word).
constexpr TStatusRule kStatusLegacy[] = {
    DeviceErrorBit(0, rsROMFailure),      DeviceErrorBit(10, rsFlashMemoryFailure),
    WarningBit(3, rsBatteryLow),          WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure),      FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 12, rsSensorFailure),
};
// Differs from the legacy word in bit 4, here a critical battery treated as a device error, and in
// having no bit 9, since this model has no value at R:12.
constexpr TStatusRule kStatusFR[] = {
    DeviceErrorBit(0, rsROMFailure),      DeviceErrorBit(4, rsBatteryCritical),
    DeviceErrorBit(10, rsFlashMemoryFailure), WarningBit(3, rsBatteryLow),
    WarningBit(8, rsStatisticsMemoryOverflowed), FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
};

constexpr TPeriodSpec kPeriodSeconds16{{'I', 16, 2}, 1, 65535};
constexpr TClockSpec kClockR20{TClockSpec::TForm::SixBytes, {'R', 20, 6}};

// The archive holds at most aCapacity bytes: the wrapped size, and the
// bound a u16 pointer is checked against.
constexpr TDownloadSpec SerialDownload(uint32_t aCapacity) {
  // The overflow bit is number 8 of the status word at R:14, the same bit that the status tables
  // report as a warning and that ClearStatistic resets. The three have to agree.
  TDownloadSpec d;
  d.Status = {'R', 14, 2};
  d.OverflowBit = 8;
  d.Pointer = {'R', 16, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = aCapacity;
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 16;
  return d;
}

// Each row gives the byte offset, raw type, divisor, fault value and the address of the parameter
// it feeds. A raw 235 at offset 0 divided by 10 becomes 23.5 for the value at R:0. The pressure is
// taken undivided from offset 4.
constexpr F kFieldsLegacy[] = {
    {0, F::TType::I16, 10, kNoFault, 0},
    {2, F::TType::U16, 10, kNoFault, 4},
    {4, F::TType::U16, 1, kNoFault, 12, true},
};
constexpr TArchiveBSpec ArchiveLegacy() {
  // A record is 4 bytes, and 2 more follow when the device has a parameter at address 12. The
  // pressure field at offset 4 lies in those extra bytes, so records are 6 bytes with pressure and
  // 4 without.
  TArchiveBSpec b;
  b.RecordSize = 4;
  b.ExtraSize = 2;
  b.ExtraWhenAddress = 12;
  b.Fields = kFieldsLegacy;
  b.AtNext = TArchiveBSpec::TAtNext::ReturnTrue;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::ForgetTime;
  return b;
}
constexpr TArchiveBSpec kArchiveLegacy = ArchiveLegacy();
constexpr TArchiveSpec kArchiveLegacyB{TArchiveSpec::TEngine::B, nullptr, &kArchiveLegacy};
// A default-constructed archive spec with no engine tables, given to firmware majors other than 4
// so that their data is not run through the tagged decoder.
constexpr TArchiveSpec kNoArchive{};
// Only firmware major 4 writes the tagged stream this decoder reads.
constexpr TFirmwareVariant kFirmwareLegacy[] = {
    {4, 0, 0x7FFFFFFF, nullptr, &kArchiveLegacyB, {}, {}, {}, nullptr},
    {-1, 0, 0x7FFFFFFF, nullptr, &kNoArchive, {}, {}, {}, nullptr},
};

// Two signed 16-bit values in tenths at bytes 0 and 2: the records of the
// F-R and of the SUVAL-8 alike.
constexpr F kFieldsTenthsPair[] = {
    {0, F::TType::I16, 10, kNoFault, 0},
    {2, F::TType::I16, 10, kNoFault, 4},
};
constexpr TArchiveBSpec ArchiveFR() {
  // Unlike the other archives here, which use ForgetTime, an invalid header fails this parse and
  // supplies its own error text.
  TArchiveBSpec b;
  b.RecordSize = 4;
  b.Fields = kFieldsTenthsPair;
  b.AtNext = TArchiveBSpec::TAtNext::ResultOfTime;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::Fail;
  b.InvalidHeaderText = &rsFRStatisticParseError;
  return b;
}
constexpr TArchiveBSpec kArchiveFR = ArchiveFR();
constexpr const TResourceString* kFROwnTexts[] = {&rsFRStatisticParseError};

// ---- VEDUS-9/6 --------------------------------------------------------------------

constexpr const TResourceString* kVEDUSNotes[] = {&rsPanelBlackCaseNote, &rsPanelLEDNote, &rsVEDUS96OutputsNote};
constexpr TModelAliasSpec kAliasesVEDUS[] = {
    {6, &rsVEDUS96Name, &rsDeviceKindThermometerControllerVEDUS9, &rsPanelBlockSentence, kVEDUSNotes, {}},
};
constexpr TModelParameterSpec kParametersVEDUS[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 4, 4),
};
// R:40 device status, R:41 and R:42 the channels' status (bits 8.. and 16..).
constexpr TStatusRule kStatusVEDUS[] = {
    DeviceErrorBit(0, rsADCFailure),
    DeviceErrorBit(1, rsFlashMemoryFailure),
    WarningBit(2, rsStatisticsMemoryOverflowed),
    WarningBit(5, rsCurrentOutput1Failed),
    WarningBit(6, rsCurrentOutput2Failed),
    FaultBit(8, 0, rsBlockSensorConnectionOrSettings),
    FaultBit(9, 0, rsBlockSensorConnectionOrSettings),
    FaultBit(16, 4, rsBlockSensorConnectionOrSettings),
    FaultBit(17, 4, rsBlockSensorConnectionOrSettings),
};
// The period cell accepts 2 to 65535 and is flagged as whole seconds; the archive spec carries the
// matching PeriodWholeSeconds flag, so the two should be changed together.
constexpr TPeriodSpec PeriodVEDUS() {
  TPeriodSpec p{{'I', 4100, 2}, 2, 65535};
  p.WholeSeconds = true;
  return p;
}
constexpr TClockSpec kClockVEDUS{TClockSpec::TForm::SixBytes, {'R', 45, 6}};
constexpr char kDecimalsTrailer[] = "NEXTPCED";

// Only the pointer address differs between firmware generations, 16 or 32, so it is the one
// argument. The trailer text and the two-byte cell I:4118 go with the downloaded data, and the
// archive decoder is given the same trailer constant to recognise them by.
constexpr TDownloadSpec DownloadVEDUS(int32_t aPointer) {
  TDownloadSpec d;
  d.Status = {'R', 40, 1};
  d.OverflowBit = 2;
  d.Pointer = {'R', aPointer, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = 65536;
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 32;
  d.Trailer = kDecimalsTrailer;
  d.TrailerCell = {'I', 4118, 2};
  return d;
}
constexpr TDownloadSpec kDownloadVEDUSNew = DownloadVEDUS(16);
constexpr TDownloadSpec kDownloadVEDUSOld = DownloadVEDUS(32);
// Old firmware is 1.0 to 1.4: its pointer and erase register lie higher.
constexpr TFirmwareVariant kFirmwareVEDUS[] = {
    {1, 0, 4, &kDownloadVEDUSOld, nullptr, {'R', 32, 2}, {'R', 34, 2}, {}, nullptr},
    {-1, 0, 0x7FFFFFFF, &kDownloadVEDUSNew, nullptr, {'R', 16, 2}, {'R', 18, 2}, {}, nullptr},
};

// The divisor is 1 because the stored integers carry no fixed scale, unlike the tenths of the
// other models; the scale depends on the decimals setting that travels in the trailer.
constexpr F kFieldsVEDUS[] = {
    {0, F::TType::I16, 1, kNoFault, 0, false, 0, true},
    {2, F::TType::I16, 1, kNoFault, 4, false, 0, true},
};
constexpr TArchiveBSpec ArchiveVEDUS() {
  // Records are 8 bytes apart although the two fields take only bytes 0 to 3. Shrinking RecordSize
  // to fit the fields would put every record after the first at a wrong offset.
  TArchiveBSpec b;
  b.UnitsPerSecond = 2;
  b.PeriodWholeSeconds = true;
  b.RecordSize = 8;
  b.Fields = kFieldsVEDUS;
  b.AtNext = TArchiveBSpec::TAtNext::ReturnTrue;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::ForgetTime;
  b.Trailer = kDecimalsTrailer;
  return b;
}
constexpr TArchiveBSpec kArchiveVEDUS = ArchiveVEDUS();

// ---- SUVAL-8 ------------------------------------------------------------------------

constexpr const TResourceString* kSUVALNotes[] = {&rsPanelBlackCaseNote, &rsPanelLEDNote, &rsSUVAL8OutputsNote,
                                                  &rsSUVAL8SupplyNote};
constexpr TModelAliasSpec kAliasesSUVAL[] = {
    {10, &rsSUVAL83Name, &rsDeviceKindGasAnalyzerSUVAL8, &rsPanelBlockSentence, kSUVALNotes, {}},
    {10, &rsSUVAL86Name, &rsDeviceKindGasAnalyzerSUVAL8, &rsPanelBlockSentence, kSUVALNotes, {}},
};
// Bit numbers in the configuration at I:4096. They serve as the conditions in the parameter table,
// and InitializeDevice tests the same bits to decide which channels exist.
constexpr int kSUVALInput1Bit = 2;
constexpr int kSUVALInput2Bit = 3;
constexpr TModelParameterSpec kParametersSUVAL[] = {
    DoubleAt(DT::dptO2PercentOne, 'R', 0, 4, WhenConfigBit(kSUVALInput1Bit)),
    DoubleAt(DT::dptO2PercentOne, 'R', 4, 4, WhenConfigBit(kSUVALInput2Bit)),
};
// Bits 3 and 4 mark faults of the values at R:0 and R:4. They belong to the status byte R:12 and
// are unrelated to configuration bits 2 and 3, which say whether an input is present.
constexpr TStatusRule kStatusSUVAL[] = {
    DeviceErrorBit(0, rsADCFailure),   DeviceErrorBit(1, rsFlashMemoryFailure),
    WarningBit(2, rsStatisticsMemoryOverflowed),
    FaultBit(3, 0, rsSensorFailure),   FaultBit(4, 4, rsSensorFailure),
};
constexpr TPeriodSpec kPeriodSUVAL{{'I', 4100, 2}, 1, 65535};
constexpr TClockSpec kClockSUVAL{TClockSpec::TForm::SixBytes, {'R', 15, 6}};
constexpr TDownloadSpec DownloadSUVAL() {
  TDownloadSpec d;
  d.Status = {'R', 12, 1};
  d.OverflowBit = 2;
  d.Pointer = {'R', 8, 2};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = 65536;
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 32;
  return d;
}
constexpr TArchiveBSpec ArchiveSUVAL() {
  TArchiveBSpec b;
  b.RecordSize = 4;
  b.Fields = kFieldsTenthsPair;
  b.AtNext = TArchiveBSpec::TAtNext::ReturnTrue;
  b.InvalidHeader = TArchiveBSpec::TInvalidHeader::ForgetTime;
  return b;
}
constexpr TArchiveBSpec kArchiveSUVAL = ArchiveSUVAL();

// Besides the sensor and output texts, the list holds the three messages that
// THandshakeClearDevice::ClearStatistic can produce for this model.
constexpr const TResourceString* kHandshakeOwnTexts[] = {
    &rsCurrentOutput1Failed, &rsCurrentOutput2Failed, &rsBlockSensorConnectionOrSettings,
    &rsClearNotConfirmedReenabled, &rsClearNotConfirmedDisabled, &rsClearReenableFailed};
constexpr const TResourceString* kSUVALOwnTexts[] = {&rsClearNotConfirmedReenabled, &rsClearNotConfirmedDisabled,
                                                     &rsClearReenableFailed};

}  // namespace

// ---- The registered models ---------------------------------------------------

const TModelSpec kDARBEN3F8LegacySpec{
    .ClassName = "TDeviceDARBEN3F8Legacy",
    .Type = {"{97B607FE-46B1-4EC4-A22F-758B8010709A}", kCOM, {}, kMajor4, true},
    .Aliases = kAliasesLegacy,
    .Parameters = kParametersLegacy,
    .Poll = {{'R', 14, 2}, {'R', 0, 16}, kStatusLegacy},
    .Period = kPeriodSeconds16,
    .Clock = kClockR20,
    .Download = SerialDownload(32758),
    .Firmware = kFirmwareLegacy,
};

const TModelSpec kDARBEN3FRSpec{
    .ClassName = "TDeviceDARBEN3FR",
    .Type = {"{61B64CEC-1F76-41A8-9726-EEE0255F81F2}", kCOM, {}, kMajor1},
    .Aliases = kAliasesFR,
    .OwnTexts = kFROwnTexts,
    .Parameters = kParametersFR,
    .Poll = {{'R', 14, 2}, {'R', 0, 16}, kStatusFR},
    .Period = kPeriodSeconds16,
    .Clock = kClockR20,
    .Download = SerialDownload(32750),
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchiveFR},
};

// The new-generation download stands here as the default, and the firmware rows replace it:
// versions 1.0 to 1.4 select the pointer at R:32. The polled block R:0 to R:47 has to contain the
// status bytes R:40 to R:42, because ReadDevice cuts them out of it.
const TModelSpec kBlockVEDUS96Spec{
    .ClassName = "TDeviceBlockVEDUS96",
    .Type = {"{52772CA4-A0B7-44B2-B1AC-5D30642DFD21}", kCOM, {}, kMajors12},
    .Aliases = kAliasesVEDUS,
    .OwnTexts = kHandshakeOwnTexts,
    .Parameters = kParametersVEDUS,
    .Poll = {{'R', 40, 3}, {'R', 0, 48}, kStatusVEDUS},
    .Period = PeriodVEDUS(),
    .Clock = kClockVEDUS,
    .Download = kDownloadVEDUSNew,
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchiveVEDUS},
    .Firmware = kFirmwareVEDUS,
};

// BuildOnInitialize goes with the class's own InitializeDevice: the set of channels is known only
// after the configuration at I:4096 has been read from the instrument.
const TModelSpec kSUVAL8LRBSpec{
    .ClassName = "TDeviceSUVAL8LRB",
    .Type = {"{D5EC4551-C692-4FD4-8FB7-5EE8DCB59351}", kCOM, {}, kMajor2},
    .Aliases = kAliasesSUVAL,
    .OwnTexts = kSUVALOwnTexts,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 4096, 4},
    .Parameters = kParametersSUVAL,
    .Poll = {{'R', 12, 1}, {'R', 0, 16}, kStatusSUVAL},
    .Period = kPeriodSUVAL,
    .Clock = kClockSUVAL,
    .Download = DownloadSUVAL(),
    .Archive = {.Engine = TArchiveSpec::TEngine::B, .B = &kArchiveSUVAL},
};

// ---- Hand-written parts --------------------------------------------------------

bool TSingleBlockModelDevice::ReadDevice() {
  // Reads the values and the status in one transfer, so both come from the same poll, then applies
  // the rules to the status part and decodes the whole block.
  if (!TTalvoDevice::ReadDevice()) return false;
  const TPollSpec& poll = Spec().Poll;
  std::vector<uint8_t> block(static_cast<std::size_t>(poll.Values.Size));
  if (!CommunicationTerminalTalvo().Read(poll.Values.Area, static_cast<uint32_t>(poll.Values.Address), block.data(),
                                         static_cast<uint32_t>(block.size())))
    return false;
  // Offset of the status inside the block: 40 - 0 = 40 for the VEDUS-9/6 and 12 - 0 = 12 for the
  // SUVAL-8. The status must lie in the same area as the values and wholly within their range, or
  // the span would reach outside the buffer.
  const int32_t at = poll.Status.Address - poll.Values.Address;
  const std::span<const uint8_t> status(block.data() + at, static_cast<std::size_t>(poll.Status.Size));
  // The rules come before the values: when they return false the poll ends here and the values of
  // this block are not applied.
  if (!ApplyStatusRules(*this, poll.Rules, status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, poll.Rules, status, poll.Values.Area, poll.Values.Address, block);
  // Runs after ApplyValueBlock, since a channel's error is derived from its parameters: it is set
  // only when all its measured parameters are in error, so one good value keeps the channel out of
  // error.
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

// Clears without waiting for the instrument: zeroes the pointer at R:16, writes 10 to R:18, sets
// bit 15 of the word at I:0 and finally resets the overflow bit 8 of the status R:14. The two
// words are read before being written so that their other bits keep their values. The first failed
// transfer ends the sequence with false, leaving the earlier writes in effect.
bool TDeviceDARBEN3FSerial::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  if (!WriteCell(terminal, {'R', 16, 2}, 0)) return false;
  if (!WriteCell(terminal, {'R', 18, 2}, 10)) return false;
  uint8_t word[2];
  if (!terminal.Read('I', 0, word, 2)) return false;
  SetBit(word, 15, true);
  if (!terminal.Write('I', 0, word, 2)) return false;
  if (!terminal.Read('R', 14, word, 2)) return false;
  SetBit(word, 8, false);
  return terminal.Write('R', 14, word, 2);
}

// Runs the whole clear over registers named by the spec, so one sequence serves both panel blocks.
// The outcome separates a transfer that failed during preparation from an erase that was not
// confirmed, and also tells whether recording could be turned on again.
TClearOutcome RunClearHandshake(ICommunicationTerminalTalvo& aTerminal, const TClearHandshakeSpec& aSpec,
                                const THandshakeWait& aWait) {
  uint32_t config = 0;
  // The configuration is read first because the later writes are built from this copy: the
  // recording bit is cleared in one and set in the other, while the remaining bits go back as they
  // were. Recording is therefore on after a successful run even if it was off before.
  if (!ReadCell(aTerminal, aSpec.Config, config)) return TClearOutcome::Failed;
  if (!WriteCell(aTerminal, aSpec.Erase, aSpec.EraseStart)) return TClearOutcome::Failed;
  const uint32_t recording = 1u << aSpec.RecordingBit;
  if (!WriteCell(aTerminal, aSpec.Config, config & ~recording)) return TClearOutcome::Failed;
  if (!WriteCell(aTerminal, aSpec.Pointer, 0)) return TClearOutcome::Failed;
  uint32_t status = 0;
  if (!ReadCell(aTerminal, aSpec.Status, status)) return TClearOutcome::Failed;
  if (!WriteCell(aTerminal, aSpec.Status, status & ~(1u << aSpec.OverflowBit))) return TClearOutcome::Failed;
  bool done = false;
  // Reads the erase register up to three times and stops as soon as it equals Done. A miss on the
  // first read is retried at once; a miss on the second or third waits WaitMs first. An erase
  // confirmed on the first or second read therefore costs no wait.
  for (int read = 1; read <= 3 && !done; ++read) {
    uint32_t value = 0;
    if (!ReadCell(aTerminal, aSpec.Erase, value)) {
      // Recording stays off only while the instrument erases: try to turn it
      // on again before giving up.
      return WriteCell(aTerminal, aSpec.Config, config | recording) ? TClearOutcome::TimedOutReenabled
                                                                     : TClearOutcome::TimedOutDisabled;
    }
    done = value == aSpec.Done;
    if (!done && read >= 2 && aWait) aWait(aSpec.WaitMs);
  }
  // Recording is turned on again whether or not the erase was confirmed, and the two facts are
  // combined: confirmed but not enabled gives ReenableFailed, unconfirmed but enabled gives
  // TimedOutReenabled.
  const bool enabled = WriteCell(aTerminal, aSpec.Config, config | recording);
  if (done) return enabled ? TClearOutcome::Done : TClearOutcome::ReenableFailed;
  return enabled ? TClearOutcome::TimedOutReenabled : TClearOutcome::TimedOutDisabled;
}

// Replaces the pause used between erase polls. A clear already running keeps the copy it took at
// its start; an empty function brings back the ordinary sleep.
void THandshakeClearDevice::SetHandshakeWait(THandshakeWait aWait) {
  std::lock_guard<std::mutex> guard(FMutex);
  FWait = std::move(aWait);
}

// Returns a copy made under the mutex, so the caller's text does not change when another clear
// finishes. It is empty after a successful clear.
std::string THandshakeClearDevice::LastClearError() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FLastClearError;
}

TClearOutcome THandshakeClearDevice::LastClearOutcome() const {
  std::lock_guard<std::mutex> guard(FMutex);
  return FLastClearOutcome;
}

// Asks the model for its registers through HandshakeSpec, runs the handshake and turns the outcome
// into a text for LastClearError. Only Done returns true; ReenableFailed returns false although
// the archive has been erased.
bool THandshakeClearDevice::ClearStatistic() {
  TClearHandshakeSpec spec;
  TClearOutcome outcome = TClearOutcome::Failed;
  THandshakeWait wait;
  {
    // The lock covers only the copying. Holding it through the handshake would block
    // SetHandshakeWait and the two getters for as long as the transfers and pauses last.
    std::lock_guard<std::mutex> guard(FMutex);
    wait = FWait;
  }
  if (!wait) wait = [](int aMs) { std::this_thread::sleep_for(std::chrono::milliseconds(aMs)); };
  // When HandshakeSpec returns false the handshake is not started, and the outcome keeps its
  // initial Failed, which is reported with the no-data text.
  if (HandshakeSpec(spec)) outcome = RunClearHandshake(CommunicationTerminalTalvo(), spec, wait);
  std::string text;
  switch (outcome) {
    // Leaves the text empty, which also wipes the message of an earlier failed clear when it is
    // stored below.
    case TClearOutcome::Done: break;
    case TClearOutcome::Failed: text = LoadResString(rsNoDataReceived); break;
    case TClearOutcome::TimedOutReenabled: text = LoadResString(rsClearNotConfirmedReenabled); break;
    case TClearOutcome::TimedOutDisabled: text = LoadResString(rsClearNotConfirmedDisabled); break;
    case TClearOutcome::ReenableFailed: text = LoadResString(rsClearReenableFailed); break;
  }
  {
    // Outcome and text are stored under one lock so they change together. The getters lock
    // separately, however, so two calls in a row may straddle the end of another clear.
    std::lock_guard<std::mutex> guard(FMutex);
    FLastClearOutcome = outcome;
    FLastClearError = text;
  }
  return outcome == TClearOutcome::Done;
}

// Builds two fixed channels with one temperature each, the first from R:0 and the second from R:4.
// The names and kParametersVEDUS are walked by the same index, so their orders must match.
void TDeviceBlockVEDUS96::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  const TResourceString* names[] = {&rsChannel1, &rsChannel2};
  for (int i = 0; i < 2; ++i) {
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(*names[i]));
    const TModelParameterSpec& spec = kParametersVEDUS[i];
    auto p = TTalvoDoubleParameter::CreateParameter(channel.get(), static_cast<TDoubleParameterType>(spec.Preset));
    p->InitializeParameter(spec.Area, spec.Address, spec.Size, spec.StatisticAvailable);
    p->SetFluidity(true);
    channel->Parameters().push_back(std::move(p));
    Channels().push_back(std::move(channel));
  }
  // Comes last because initialisation should find both channels already in the list.
  InitializeDevice();
}

// Sets the COM block to 32, the same size as in the download spec. The cast gives null for a
// missing terminal or one of another class, and then nothing is set.
void TDeviceBlockVEDUS96::OnCommunicationTerminalChanged() {
  TSingleBlockModelDevice::OnCommunicationTerminalChanged();
  if (auto* com = dynamic_cast<TCommunicationTerminalTalvoCOM*>(CommunicationTerminal().get())) com->SetCOMBlock(32);
}

bool TDeviceBlockVEDUS96::HandshakeSpec(TClearHandshakeSpec& aSpec) {
  // The erase and pointer registers depend on the firmware, so without a matching variant there is
  // no address to write and the clear is refused. Firmware 1.0 to 1.4 gives erase R:34 and pointer
  // R:32; the fallback row gives R:18 and R:16.
  const TFirmwareVariant* variant = FirmwareVariant();
  if (variant == nullptr) return false;
  aSpec.Config = {'I', 4096, 2};
  aSpec.Erase = variant->Erase;
  // Each generation's own pointer is reset (old firmware keeps it at R:32).
  aSpec.Pointer = variant->Pointer;
  aSpec.Status = {'R', 40, 1};
  aSpec.OverflowBit = 2;
  return true;
}

// Rebuilds the channel list from the configuration on each call. The objects of the previous list
// are destroyed, so pointers to channels or parameters must not be kept across it.
bool TDeviceSUVAL8LRB::InitializeDevice() {
  std::vector<uint8_t> config(4);
  // Read before the list is cleared, so a failed read returns false with the existing channels
  // untouched.
  if (!CommunicationTerminalTalvo().Read('I', 4096, config.data(), 4)) return false;
  Channels().clear();
  const TResourceString* names[] = {&rsChannel1, &rsChannel2};
  for (int i = 0; i < 2; ++i) {
    const TModelParameterSpec& spec = kParametersSUVAL[i];
    // Condition.Value is the configuration bit of this input, 2 or 3. With bit 2 clear and bit 3
    // set, the first pass is skipped and a single channel is built, bound to R:4 and still named
    // from rsChannel2, as the name follows the input and not the position in the list. With both
    // bits clear the device has no channels.
    if (!GetBit(config.data(), static_cast<uint16_t>(spec.Condition.Value))) continue;
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(*names[i]));
    auto p = TTalvoDoubleParameter::CreateParameter(channel.get(), static_cast<TDoubleParameterType>(spec.Preset));
    p->InitializeParameter(spec.Area, spec.Address, spec.Size, spec.StatisticAvailable);
    channel->Parameters().push_back(std::move(p));
    Channels().push_back(std::move(channel));
  }
  // The base initialisation follows the rebuild so that it works on the new channels, and its
  // result becomes the result of the whole call.
  return TTalvoDevice::InitializeDevice();
}

// The registers are fixed for this model, so it succeeds without asking for a firmware variant.
// Pointer, status and overflow bit repeat those in DownloadSUVAL and must stay equal to them, or a
// clear would reset other cells than the download reads.
bool TDeviceSUVAL8LRB::HandshakeSpec(TClearHandshakeSpec& aSpec) {
  aSpec.Config = {'I', 4096, 2};
  aSpec.Erase = {'R', 10, 2};
  aSpec.Pointer = {'R', 8, 2};
  aSpec.Status = {'R', 12, 1};
  aSpec.OverflowBit = 2;
  return true;
}

}  // namespace mrl
