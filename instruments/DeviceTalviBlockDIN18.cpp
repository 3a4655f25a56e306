/*
 * Polls a family of meters that share one register layout and differ in the quantity their feature
 * selects. The tables tie each feature to a name, a parameter address and the texts for status
 * bits. ReadDevice fetches three blocks, lets the device status end the poll, and then gives each
 * of two four-byte slots to the parameter bound to its address, either as a value or as an error
 * text.
 */
#include "instruments/DeviceTalviBlockDIN18.h"

#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/DeviceTypes.h"
#include "instruments/ValueStatus.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsTalviKMName, "TALVI-K-M"},
    {&rsTalviKZKName, "TALVI-K-ZK"},
    {&rsTalviKSFName, "TALVI-K-SF"},
    {&rsTalviBlockDIN18Sentence, "which is a device in a light metal case without an indicator."},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kCOMUSB[] = {&TCommunicationTerminalTalvoCOM::StaticClass,
                                            &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kMajor1[] = {1};

constexpr int kF0[] = {0}, kF1[] = {1}, kF2[] = {2}, kF3[] = {3}, kF4[] = {4}, kF5[] = {5}, kF6[] = {6},
              kF7[] = {7}, kF8[] = {8}, kF9[] = {9};
constexpr std::span<const TResourceString* const> kNone{};
constexpr const TResourceString* kGas = &rsDeviceKindGasConcentrationMeterTALVI;
constexpr const TResourceString* kSentence = &rsTalviBlockDIN18Sentence;

// The first eight rows share one name, so the feature list and the formula tell them apart. The
// number in a feature list must match the WhenFeature number of its row in kParameters.
constexpr TModelAliasSpec kAliases[] = {
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF0, false, "CH₄"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF1, false, "O₂"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF2, false, "CO₂"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF3, false, "CO"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF4, false, "NH₃"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF5, false, "H₂S"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF6, false, "NO₂"},
    {14, &rsTalviKMName, kGas, kSentence, kNone, kF7, false, "SO₂"},
    {14, &rsTalviKZKName, &rsDeviceKindDustConcentrationMeterTALVI, kSentence, kNone, kF8},
    {14, &rsTalviKSFName, &rsDeviceKindIlluminanceMeterTALVI, kSentence, kNone, kF9},
};

// Rows may repeat R:0 because each belongs to a different feature. Feature 8 alone has a second
// row, at R:4.
constexpr TModelParameterSpec kParameters[] = {
    DoubleAt(DT::dptCH4PercentTwo, 'R', 0, 4, WhenFeature(0)),
    DoubleAt(DT::dptO2PercentOne, 'R', 0, 4, WhenFeature(1)),
    DoubleAt(DT::dptCO2PPMZero, 'R', 0, 4, WhenFeature(2)),
    DoubleAt(DT::dptCOMGM3Zero, 'R', 0, 4, WhenFeature(3)),
    DoubleAt(DT::dptNH3MGM3One, 'R', 0, 4, WhenFeature(4)),
    DoubleAt(DT::dptH2SMGM3One, 'R', 0, 4, WhenFeature(5)),
    DoubleAt(DT::dptNO2MGM3One, 'R', 0, 4, WhenFeature(6)),
    DoubleAt(DT::dptSO2MGM3One, 'R', 0, 4, WhenFeature(7)),
    DoubleAt(DT::dptPM25, 'R', 0, 4, WhenFeature(8)),
    DoubleAt(DT::dptPM10, 'R', 4, 4, WhenFeature(8)),
    DoubleAt(DT::dptIlluminanceLuxOne, 'R', 0, 4, WhenFeature(9)),
};

// Device status R:192: all device errors, in this order.
constexpr TStatusRule kDeviceStatus[] = {
    DeviceErrorBit(10, rsLSEGeneratorFailure),
    DeviceErrorBit(1, rsConfigurationMissing),
    DeviceErrorBit(2, rsFlashMemoryFailure),
};

// Each value's status byte; the first set bit decides (bit 3 is not a fault
// on these meters).
constexpr TValueStatusBit kValueStatus[] = {
    {0, &rsTransducerConnectionError}, {1, &rsBelowLowLimit},   {2, &rsAboveHighLimit}, {4, &rsInternalError},
    {5, &rsInvalidTransducerType},     {6, &rsCalculationError}, {7, &rsCalculationError},
};

}  // namespace

// Poll does not list the value status bytes at R:144; ReadDevice fetches them itself.
const TModelSpec kTalviBlockDIN18Spec{
    .ClassName = "TDeviceTalviBlockDIN18",
    .Type = {"{9A8F4D34-E5BA-49D2-9DFC-29D91235679F}", kCOMUSB, {}, kMajor1},
    .Aliases = kAliases,
    .Parameters = kParameters,
    .Poll = {{'R', 192, 4}, {'R', 0, 8}, kDeviceStatus},
};

bool TDeviceTalviBlockDIN18::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t values[8], valueStatus[2], status[4];
  // All three blocks are read before a parameter changes, so a failed exchange here does not leave
  // one value new and the other old.
  if (!terminal.Read('R', 0, values, 8)) return false;
  if (!terminal.Read('R', 144, valueStatus, 2)) return false;
  if (!terminal.Read('R', 192, status, 4)) return false;
  if (!ApplyStatusRules(*this, kDeviceStatus, status)) return false;
  for (int i = 0; i < 2; ++i) {
    TTalvoDoubleParameter* p = FindTalvoDoubleParameter(this, 4 * i);
    // Finding no parameter at R:4 is normal for the gas and illuminance meters, so the slot is
    // skipped without failing the poll.
    if (p == nullptr) continue;
    // For example, 0x06 has bits 1 and 2 set and shows the low-limit text, because bit 1 stands
    // earlier in the table.
    if (const TResourceString* fault = FirstValueFault(kValueStatus, valueStatus[i]))
      p->SetError(LoadResString(*fault));
    else
      p->SetValue(static_cast<double>(LoadF32(values + 4 * i)));
  }
  // A value put in error still counts as a successful poll.
  return true;
}

}  // namespace mrl
