/*
 * Describes five DARBEN-3 and ZUNAR-6 models as constant tables and registers each as a model
 * spec. The models share one register map, so period, clock, download and battery cell are common,
 * while parameters, status rules and archive fields vary by model. Parameters, fault rules and
 * archive fields refer to each other by register address and must be changed together. Two
 * operations are written by hand: clearing the statistics, and a ZUNAR-6 check that rejects values
 * when the transducer type is invalid.
 */
#include "instruments/DeviceDARBEN3F.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3FLName, "DARBEN-3 F L"},
    {&rsDARBEN3F3Name, "DARBEN-3 F 3"},
    {&rsDARBEN3F6Name, "DARBEN-3 F 6"},
    {&rsDARBEN3F0ZName, "DARBEN-3 F 0-Z"},
    {&rsDARBEN3F8Name, "DARBEN-3 F 8"},
    {&rsDARBEN3F8ZName, "DARBEN-3 F 8-Z"},
    {&rsDARBEN3F4Name, "DARBEN-3 F 4"},
    {&rsDARBEN3F4ZName, "DARBEN-3 F 4-Z"},
    {&rsZUNAR6LKName, "ZUNAR-6 L-K"},
    {&rsDARBEN3LName, "DARBEN-3 L"},
    {&rsDARBEN3F360ZSentence, "which is a portable device in a black plastic case with a segment LED indicator."},
    {&rsDARBEN3F8Sentence, "which is a portable device in a black plastic case with a one-line liquid crystal display."},
    {&rsDARBEN3F4Sentence, "which is a portable device in a black plastic case with a one-line liquid crystal display."},
    {&rsDARBEN3LSentence, "which is a portable device in a black plastic case with a one-line liquid crystal display."},
    {&rsNonRemovableTransducerNote, "With a non-removable transducer."},
    {&rsPressureFeatureNote, "With the pressure measurement feature."},
    {&rsZUNAR6InvalidTransducerType, "Invalid transducer type!"},
};

using P = TModelParameterSpec;
using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

// ---- Type records ----------------------------------------------------------

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr TTerminalClassGetter kCOMUSB[] = {&TCommunicationTerminalTalvoCOM::StaticClass,
                                            &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr TTerminalClassGetter kBLEUSB[] = {&TCommunicationTerminalTalvoBLE::StaticClass,
                                            &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajor1[] = {1};
constexpr int32_t kPIDs360Z[] = {4133, 4389, 4134, 4390};
constexpr int32_t kPIDs8[] = {4379};
// Both values also occur in kPIDs360Z, so the PID alone does not separate the F 4 from the F 3, F
// 6 and F 0-Z family.
constexpr int32_t kPIDs4[] = {4134, 4390};
// Used by both the ZUNAR-6 L-K and the DARBEN-3 L. Their transport and version lists are the same
// too, so their type records differ only in the identifier.
constexpr int32_t kPIDs4391[] = {4391};

// ---- Aliases ---------------------------------------------------------------

constexpr const TResourceString* kNoNotes[] = {nullptr};
constexpr const TResourceString* kNonRemovable[] = {&rsNonRemovableTransducerNote};
constexpr const TResourceString* kPressureNote[] = {&rsPressureFeatureNote};
// An alias that lists this feature is what satisfies the WhenFeature condition on the pressure
// parameter; aliases with an empty list get no pressure.
constexpr int kPressure[] = {kDARBEN3FeaturePressure};
// C++ has no arrays of length zero, so the empty list is a zero-length span over a one-element
// array. The null in that array is never reached through this span.
constexpr std::span<const TResourceString* const> kNone(kNoNotes, 0);

constexpr TModelAliasSpec kAliases360Z[] = {
    {2, &rsDARBEN3FLName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F360ZSentence, kNonRemovable, {}},
    {2, &rsDARBEN3F3Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F360ZSentence, kNone, {}},
    {2, &rsDARBEN3F6Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F360ZSentence, kNone, {}},
    {2, &rsDARBEN3F0ZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F360ZSentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliases8[] = {
    {2, &rsDARBEN3F8Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F8Sentence, kNone, {}},
    {2, &rsDARBEN3F8ZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F8Sentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliases4[] = {
    {2, &rsDARBEN3F4Name, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F4Sentence, kNone, {}},
    {2, &rsDARBEN3F4ZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3F4Sentence, kPressureNote, kPressure},
};
constexpr TModelAliasSpec kAliasesZUNAR[] = {
    {1, &rsZUNAR6LKName, &rsDeviceKindHygrometerZUNAR6, &rsDARBEN3LSentence, kNone, {}},
};
constexpr TModelAliasSpec kAliasesL[] = {
    {2, &rsDARBEN3LName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3LSentence, kNone, {}, true},
};

// ---- Parameters ------------------------------------------------------------

constexpr int64_t kPressureCoefficients[] = {700, 1};

// Every cell here lies within the 64 bytes from R:0 that PollWith reads in one block; a parameter
// placed beyond R:63 would fall outside it. The pressure polynomial adds 700, so a raw 45 means
// 745 mmHg.
constexpr P kParametersFL3680Z4[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    IntegerAt(IT::iptPressureMMHg, 'R', 36, 2, WhenFeature(kDARBEN3FeaturePressure), kPressureCoefficients),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};
// The same two cells as in the table above, but R:4 carries the dew point here instead of
// humidity.
constexpr P kParametersZUNAR[] = {
    DoubleAt(DT::dptAirTemperature, 'R', 0, 4),
    DoubleAt(DT::dptDewPointTemperature, 'R', 4, 4),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};

// Bit 17 lies in the third byte of the status word, so a two-byte read of R:28 would not reach it.
constexpr int kBlackGlobeBit = 17;
// Parameter addresses in the order the formulas take them: X0 is the temperature at R:0, X1 the
// black ball temperature at R:12, X2 the humidity at R:4. The order is that of the arguments, not
// of the addresses.
constexpr int32_t kHeatStressVariables[] = {0, 12, 4};
// The cell at R:0 is the same in both cases; only the preset changes. With the black globe bit set
// it is shown as air temperature, to stand beside the globe temperature.
constexpr P LTemperature() {
  P p = DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4);
  p.AlternativeWhen = WhenStatusBit(kBlackGlobeBit);
  p.AlternativePreset = static_cast<uint8_t>(DT::dptAirTemperature);
  return p;
}
// One status bit governs four things at once: the preset of the first row, the black ball cell and
// both calculated indices. The calculated rows therefore appear only together with the R:12 cell
// they need.
constexpr P kParametersL[] = {
    LTemperature(),
    DoubleAt(DT::dptBlackBallTemperature, 'R', 12, 4, WhenStatusBit(kBlackGlobeBit)),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    Calculated(DT::dptWBGT1, "TL1(X0, X1, X2, 1013.25)", kHeatStressVariables, WhenStatusBit(kBlackGlobeBit)),
    Calculated(DT::dptWBGT2, "TL2(X0, X1, X2, 1013.25)", kHeatStressVariables, WhenStatusBit(kBlackGlobeBit)),
    IntegerAt(IT::iptBatteryPercent, 'R', 54, 2),
};

// ---- Status word R:28 ------------------------------------------------------

constexpr TStatusRule kStatusFL3680Z4[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    DeviceErrorBit(3, rsBatteryCritical),
    WarningBit(13, rsBatteryLow),
    WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
    FaultBit(9, 36, rsSensorFailure),
};
// Differs from the rules above in its fault bits: bit 19 marks the black ball sensor at R:12, and
// there is no rule for R:36 because this model has no pressure parameter.
constexpr TStatusRule kStatusL[] = {
    DeviceErrorBit(15, rsFlashMemoryFailure),
    DeviceErrorBit(3, rsBatteryCritical),
    WarningBit(13, rsBatteryLow),
    WarningBit(12, rsClockOutOfSync),
    WarningBit(8, rsStatisticsMemoryOverflowed),
    FaultBit(1, 0, rsSensorFailure),
    FaultBit(19, 12, rsSensorFailure),
    FaultBit(2, 4, rsSensorFailure),
};

// All four status bytes are read because kStatusL goes up to bit 19, and the ZUNAR-6 check needs
// bit 18.
constexpr TPollSpec PollWith(std::span<const TStatusRule> aRules) {
  return {{'R', 28, 4}, {'R', 0, 64}, aRules};
}

// ---- Period, clock, download -------------------------------------------------

constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 32, 4}};

constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  // Two bytes are enough here, since the overflow flag is bit 8.
  d.Status = {'R', 28, 2};
  d.OverflowBit = 8;
  // The same cell that ClearStatistic sets to zero.
  d.Pointer = {'R', 24, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 50, 4};
  d.BlockCOM = 64;
  // USB moves 128 bytes per block, twice as much as the other lines.
  d.BlockUSB = 128;
  d.BlockBLE = 64;
  d.BlockOther = 64;
  d.PageKind = TDownloadSpec::TPage::BaseOffset;
  d.PageCell = {'R', 60, 4};
  d.HardCap = 16u << 20;
  return d;
}
constexpr TDownloadSpec kDownload = Download();

// ---- Archive records ---------------------------------------------------------

constexpr F kFieldsFL3680Z4[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::U8, 1, 255, 4},
    {7, F::TType::I8, 1, -1, 36, true},
};
constexpr TArchiveASpec kArchiveFL3680Z4{8, 0, -1, 8, 4, 54, 255, kFieldsFL3680Z4, &rsSensorFailure};

// Dew point takes a two-byte signed field at bytes 6 and 7, where the other DARBEN-3 F records
// keep one byte of humidity and one of pressure.
constexpr F kFieldsZUNAR[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::I16, 10, -1, 4},
};
constexpr TArchiveASpec kArchiveZUNAR{8, 0, -1, 8, 4, 54, 255, kFieldsZUNAR, &rsSensorFailure};

// The globe temperature at bytes 8 and 9 lies past the end of an eight-byte record, so this field
// needs the longer form that kArchiveL allows for.
constexpr F kFieldsL[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::U8, 1, 255, 4},
    {8, F::TType::I16, 10, -1, 12},
};
constexpr TArchiveASpec kArchiveL{8, 16, 12, 8, 4, 54, 255, kFieldsL, &rsValueOutOfRange, false, true, true};

// The text that CheckValueStatus reports; it belongs to this model alone.
constexpr const TResourceString* kZUNAROwnTexts[] = {&rsZUNAR6InvalidTransducerType};

}  // namespace

// ---- The registered models ---------------------------------------------------

const TModelSpec kDARBEN3F360ZSpec{
    .ClassName = "TDeviceDARBEN3F360Z",
    .Type = {"{1B6273A9-7B60-40AE-9BB7-D465D4B52A84}", kUSB, kPIDs360Z, kMajor1},
    .Aliases = kAliases360Z,
    .Parameters = kParametersFL3680Z4,
    .Poll = PollWith(kStatusFL3680Z4),
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::A, &kArchiveFL3680Z4},
};

const TModelSpec kDARBEN3F8Spec{
    .ClassName = "TDeviceDARBEN3F8",
    .Type = {"{64B0F055-F770-4D36-97FD-ACE69CE861C5}", kCOMUSB, kPIDs8, kMajor1},
    .Aliases = kAliases8,
    .Parameters = kParametersFL3680Z4,
    .Poll = PollWith(kStatusFL3680Z4),
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::A, &kArchiveFL3680Z4},
};

const TModelSpec kDARBEN3F4Spec{
    .ClassName = "TDeviceDARBEN3F4",
    .Type = {"{F1C08728-B28F-4BB9-AB4B-5A9C7992EF0C}", kBLEUSB, kPIDs4, kMajor1},
    .Aliases = kAliases4,
    .Parameters = kParametersFL3680Z4,
    .Poll = PollWith(kStatusFL3680Z4),
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::A, &kArchiveFL3680Z4},
};

// Uses the shared status rules: their addresses 0 and 4 fall on the air temperature and the dew
// point here. The transducer type bit is not among them and is handled in CheckValueStatus.
const TModelSpec kZUNAR6LKSpec{
    .ClassName = "TDeviceZUNAR6LK",
    .Type = {"{34EA3F1D-4814-476B-8875-1979416310C2}", kUSB, kPIDs4391, kMajor1},
    .Aliases = kAliasesZUNAR,
    .OwnTexts = kZUNAROwnTexts,
    .Parameters = kParametersZUNAR,
    .Poll = PollWith(kStatusFL3680Z4),
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::A, &kArchiveZUNAR},
};

// The parameter table depends on status bit 17, so this spec also names a four-byte status cell
// for initialization. The other models here have no status conditions and leave it out.
const TModelSpec kDARBEN3LSpec{
    .ClassName = "TDeviceDARBEN3L",
    .Type = {"{E893B568-1C61-4BC1-AD30-EE1BCDAE1ED7}", kUSB, kPIDs4391, kMajor1},
    .Aliases = kAliasesL,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 6144, 2},
    .InitStatus = {'R', 28, 4},
    .Parameters = kParametersL,
    .Poll = PollWith(kStatusL),
    .Period = kPeriod,
    .Clock = kClock,
    .Download = kDownload,
    .Archive = {TArchiveSpec::TEngine::A, &kArchiveL},
};

// ---- Hand-written parts --------------------------------------------------------

bool TDeviceDARBEN3F::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // Every step returns false on failure and leaves the earlier ones in effect, so a failed call
  // may already have reset the pointer.
  if (!WriteCell(terminal, {'R', 24, 4}, 0)) return false;
  uint8_t status[4];
  if (!terminal.Read('R', 28, status, 4)) return false;
  // Bit 8 is the first bit of the second byte. The other bits go back as they were read, which is
  // why the word is not simply overwritten.
  SetBit(status, 8, false);
  if (!terminal.Write('R', 28, status, 4)) return false;
  // Reached only when the pointer is reset and the overflow flag has been written back.
  return WriteCell(terminal, {'R', 56, 4}, 5);
}

bool TDeviceZUNAR6LK::CheckValueStatus(const std::vector<uint8_t>& aStatus) {
  // Bit 18 is in the third byte, hence the size test before GetBit. A shorter status is not
  // treated as an error and passes as valid.
  if (aStatus.size() >= 3 && GetBit(aStatus.data(), 18)) {
    AppendErrorString(LoadResString(rsZUNAR6InvalidTransducerType));
    SetError(true);
    return false;
  }
  return true;
}

}  // namespace mrl
