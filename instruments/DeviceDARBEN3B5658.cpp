/*
 * Describes the DARBEN-3 B-56 and B-58 instruments as constant tables, joined in one model spec,
 * and adds the two operations that need code. InitializeDevice reads the configuration word,
 * builds the channel from the parameter table and then adjusts the battery parameter by its code.
 * The tables are tied together by register addresses: a status rule or an archive field refers to
 * a parameter by the address the parameter table gives it, so an address must be changed in all of
 * them together.
 */
#include "instruments/DeviceDARBEN3B5658.h"

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/DeviceDARBEN3F.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDARBEN3B56UName, "DARBEN-3 B-56-U"},
    {&rsDARBEN3B56UZName, "DARBEN-3 B-56-U-Z"},
    {&rsDARBEN3B58UName, "DARBEN-3 B-58-U"},
    {&rsDARBEN3B58UZName, "DARBEN-3 B-58-U-Z"},
    {&rsDARBEN3B5658Sentence, "which is a portable device with built-in sensors, designed for autonomous data recording."},
    {&rsLightMetalCaseNote, "The device is made in a light metal case."},
    {&rsBlackPlasticCaseNote, "The device is made in a black plastic case."},
};

using DT = TDoubleParameterType;
using IT = TIntegerParameterType;
using F = TArchiveAField;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDs[] = {4099, 4355};
constexpr int32_t kMajor4[] = {4};

constexpr const TResourceString* kLight[] = {&rsLightMetalCaseNote};
constexpr const TResourceString* kLightPressure[] = {&rsLightMetalCaseNote, &rsPressureFeatureNote};
constexpr const TResourceString* kPlastic[] = {&rsBlackPlasticCaseNote};
constexpr const TResourceString* kPlasticPressure[] = {&rsBlackPlasticCaseNote, &rsPressureFeatureNote};
// Each description is "kind, sentence", then CR LF before each note; the
// variants without pressure end with CR LF.
constexpr TModelAliasSpec kAliases[] = {
    {2, &rsDARBEN3B56UName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3B5658Sentence, kLight, {}, true},
    {2, &rsDARBEN3B56UZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3B5658Sentence, kLightPressure, {}},
    {2, &rsDARBEN3B58UName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3B5658Sentence, kPlastic, {}, true},
    {2, &rsDARBEN3B58UZName, &rsDeviceKindThermohygrometerDARBEN3, &rsDARBEN3B5658Sentence, kPlasticPressure, {}},
};

// Bit 12 lies in the second byte of the configuration word, which is why InitializeDevice has to
// fetch both bytes.
constexpr int kPressureBit = 12;
// Polynomial coefficients, constant term first: the cell holds the pressure above 700 mmHg, so a
// raw 45 means 745.
constexpr int64_t kPressureCoefficients[] = {700, 1};
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptTemperatureCelsiusOne, 'R', 0, 4),
    DoubleAt(DT::dptHumidityPercentZero, 'R', 4, 4),
    IntegerAt(IT::iptPressureMMHg, 'R', 30, 2, WhenConfigBit(kPressureBit), kPressureCoefficients),
    DoubleAt(DT::dptBatteryVoltageTwo, 'R', 16, 4),  // preset replaced by the battery code
};

// The battery code (configuration bits 0-3): the battery's preset and the
// polynomial from its voltage.
struct TBatteryCode {
  DT Preset;
  // When false, C0 and C1 are ignored and InitializeDevice installs the identity polynomial
  // instead.
  bool Percent;
  double C0, C1;
};
constexpr TBatteryCode kVoltage{DT::dptBatteryVoltageTwo, false, 0, 0};
// Gives 0 % at about 3.3 V and 100 % at about 4.2 V.
constexpr TBatteryCode kLithium{DT::dptBatteryPercentZero, true, -366.666, 111.111};
// Gives 0 % at 2.2 V and 100 % at 3.2 V, so 2.7 V reads as 50 %.
constexpr TBatteryCode kAlkaline{DT::dptBatteryPercentZero, true, -220.0, 100.0};
// Indexed by the low four bits of the configuration word. All sixteen entries are filled, so no
// code can index past the end, and codes without a percent curve show plain volts.
constexpr TBatteryCode kBatteryCodes[16] = {
    kVoltage, kLithium, kAlkaline, kLithium, kLithium, kVoltage, kVoltage, kVoltage,
    kVoltage, kVoltage, kVoltage, kVoltage, kVoltage, kVoltage, kVoltage, kVoltage,
};

// The second argument of a FaultBit is the address of the parameter it concerns: 0 temperature, 4
// humidity, 30 pressure.
constexpr TStatusRule kStatus[] = {
    DeviceErrorBit(0, rsFlashMemoryFailure),
    WarningBit(1, rsClockOutOfSync),
    WarningBit(4, rsStatisticsMemoryOverflowed),
    FaultBit(7, 0, rsSensorFailure),
    FaultBit(6, 4, rsSensorFailure),
    FaultBit(2, 30, rsSensorFailure),
};

constexpr TPeriodSpec kPeriod{{'I', 6146, 2}, 1, 65535};
constexpr TClockSpec kClock{TClockSpec::TForm::Unix1970, {'R', 24, 4}};

// The write pointer R:20 is checked against the archive length R:40 and the
// length against the line's capacity before anything is sized.
constexpr TDownloadSpec Download() {
  TDownloadSpec d;
  d.Status = {'R', 28, 2};
  // The same bit raises the statistics overflow warning in kStatus and is cleared by
  // ClearStatistic.
  d.OverflowBit = 4;
  d.Pointer = {'R', 20, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 40, 4};
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  // 16 MiB, or 16777216 bytes.
  d.HardCap = 16u << 20;
  return d;
}

// The last number of each row is the parameter's address. The fields fill bytes 4 to 7 of the
// eight-byte record.
constexpr F kFields[] = {
    {4, F::TType::I16, 10, -1, 0},
    {6, F::TType::U8, 1, 255, 4},
    {7, F::TType::I8, 1, -1, 30, true},
};
constexpr TArchiveASpec ArchiveA() {
  TArchiveASpec a{8, 0, -1, 8, 4, 16, 255, kFields, &rsSensorFailure};
  a.MarkerToPercentDouble = true;
  return a;
}
constexpr TArchiveASpec kArchive = ArchiveA();

}  // namespace

const TModelSpec kDARBEN3B5658Spec{
    .ClassName = "TDeviceDARBEN3B5658",
    .Type = {"{F970CD7B-361A-4138-84C5-777DDDF25B2F}", kUSB, kPIDs, kMajor4},
    .Aliases = kAliases,
    .BuildOnInitialize = true,
    .InitConfig = {'I', 6144, 2},
    .Parameters = kParameters,
    .Poll = {{'R', 28, 2}, {'R', 0, 32}, kStatus},
    .Period = kPeriod,
    .Clock = kClock,
    .Download = Download(),
    .Archive = {TArchiveSpec::TEngine::A, &kArchive},
};

bool TDeviceDARBEN3B5658::InitializeDevice() {
  TModelConditionState state;
  state.Config.assign(2, 0);
  // Reading comes before clearing, so a failed read leaves the existing channels as they were.
  if (!CommunicationTerminalTalvo().Read('I', 6144, state.Config.data(), 2)) return false;
  state.MajorVersion = MajorVersion();
  Channels().clear();
  BuildChannel(state);
  const TBatteryCode& code = kBatteryCodes[state.Config[0] & 0x0F];
  // 16 is the battery's address in kParameters. The lookup can only succeed after BuildChannel,
  // and a null result skips the adjustment.
  if (TTalvoDoubleParameter* battery = FindTalvoDoubleParameter(this, 16)) {
    InitializeDoubleParameter(battery, code.Preset);
    // Both branches set the coefficients, so the polynomial always matches the preset chosen just
    // above.
    battery->SetPolynomialCoefficients(code.Percent ? std::vector<double>{code.C0, code.C1} : std::vector<double>{0, 1});
  }
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceDARBEN3B5658::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  // The pointer is reset first. If a later step fails, the method returns false with the pointer
  // already at zero.
  if (!WriteCell(terminal, {'R', 20, 4}, 0)) return false;
  uint8_t word[2];
  if (!terminal.Read('R', 28, word, 2)) return false;
  // The word is read, changed and written back whole so that its other status bits keep their
  // values.
  SetBit(word, 4, false);
  return terminal.Write('R', 28, word, 2);
}

}  // namespace mrl
