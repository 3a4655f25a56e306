/*
 * Builds and polls a display unit with one or four identical measuring channels, the number coming
 * from the device features. Each channel holds an ion index, a redox potential, an electrode
 * voltage and a temperature, and its mode byte decides whether the ion index or the redox
 * potential is active. BuildDevice lays the parameters out at regular addresses, and ReadDevice
 * relies on that order and spacing to find each value and its status byte. The reads are sized by
 * the number of channels, so the channels must exist before the first poll.
 */
#include "instruments/DeviceNOLFA4G.h"

#include <cmath>
#include <string>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "core/TalvoParameter.h"
#include "instruments/ValueStatus.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsNOLFA43Name, "NOLFA-4/3"},
    {&rsNOLFA49Name, "NOLFA-4/9"},
    {&rsNOLFA4Sentence, "which is a stationary desktop display unit in a dark plastic case with a color TFT indicator."},
    {&rsNOLFA4OneSet, "The device allows connection of one set of measuring transducers."},
    {&rsNOLFA4FourSets, "The device allows connection of four sets of measuring transducers."},
    {&rsSensorConnectionOrSettingsError, "Sensor connection error or incorrect settings!"},
    {&rsInvalidMRLChannelConfiguration, "Invalid MRL-channel configuration!"},
};

using DT = TDoubleParameterType;

constexpr TTerminalClassGetter kUSB[] = {&TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDs[] = {4122};
constexpr int32_t kMajor1[] = {1};
constexpr const TResourceString* kOneSet[] = {&rsNOLFA4OneSet};
constexpr const TResourceString* kFourSets[] = {&rsNOLFA4FourSets};
constexpr int kF0[] = {kNOLFA4FeatureOneSet}, kF1[] = {kNOLFA4FeatureFourSets};

constexpr TModelAliasSpec kAliases[] = {
    {9, &rsNOLFA43Name, &rsDeviceKindPHMeterNOLFA4, &rsNOLFA4Sentence, kOneSet, kF0},
    {9, &rsNOLFA49Name, &rsDeviceKindPHMeterNOLFA4, &rsNOLFA4Sentence, kFourSets, kF1},
};

// One channel's parameters, in channel order, at their channel-0 addresses.
struct TChannelParameter {
  DT Preset;
  int32_t Address;
};
// The first two rows share address 8: it is one value, shown as an ion index or as a redox
// potential depending on the mode. ReadDevice recognises them by position 0 and 1, so the order
// must not change.
constexpr TChannelParameter kChannelParameters[] = {
    {DT::dptIonicActivityIndexTwo, 8},
    {DT::dptRedoxPotentialOne, 8},
    {DT::dptElectrodeVoltageOne, 4},
    {DT::dptTemperatureCelsiusOne, 0},
};

// Ion names by mode; the table's length is where the redox modes begin.
constexpr const char* kIons[] = {"H",  "Na", "K",  "NO₃", "Cl", "NH₄", "Ca", "Ag",
                                 "Cu", "Pb", "Cd", "F",   "Br", "I",   "Ba", "Mg"};
// Modes 0..15 name an ion and 16 upwards are redox modes. Adding a name to the table moves that
// border.
constexpr int kIonModes = static_cast<int>(std::size(kIons));

constexpr TStatusRule kDeviceStatus[] = {
    DeviceErrorBit(5, rsADCFailure),
    DeviceErrorBit(1, rsConfigurationMissing),
    DeviceErrorBit(2, rsFlashMemoryFailure),
    WarningBit(4, rsTFTIndicatorFailure),
};

// At most one text is reported for a value, even if its status byte has several bits set.
constexpr TValueStatusBit kValueStatus[] = {
    {0, &rsTransducerConnectionError}, {3, &rsSensorConnectionOrSettingsError},
    {4, &rsInternalError},             {5, &rsInvalidTransducerType},
    {6, &rsCalculationError},          {7, &rsCalculationError},
};

constexpr const TResourceString* kOwnTexts[] = {&rsSensorConnectionOrSettingsError,
                                                &rsInvalidMRLChannelConfiguration};

}  // namespace

// The value cell has length 0 because ReadDevice sizes its own reads by the number of channels.
const TModelSpec kNOLFA4GSpec{
    .ClassName = "TDeviceNOLFA4G",
    .Type = {"{294FDA0A-38F4-4268-B469-FE3D31A7A350}", kUSB, kPIDs, kMajor1},
    .Aliases = kAliases,
    .OwnTexts = kOwnTexts,
    .Poll = {{'R', 676, 4}, {'R', 0, 0}, kDeviceStatus},
};

void TDeviceNOLFA4G::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  // Four sets win if both features are present; with neither the device gets no channels.
  const int channels = aDeviceFeatures.Contains(kNOLFA4FeatureFourSets)  ? 4
                       : aDeviceFeatures.Contains(kNOLFA4FeatureOneSet) ? 1
                                                                         : 0;
  for (int k = 0; k < channels; ++k) {
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(rsChannel) + " " + std::to_string(k + 1));
    for (const TChannelParameter& c : kChannelParameters) {
      auto p = TTalvoDoubleParameter::CreateParameter(channel.get(), c.Preset);
      // The stride has to match the 16 bytes per channel that ReadDevice fetches, or values would
      // land on the wrong parameters.
      p->InitializeParameter('R', k * kChannelStride + c.Address, 4, false);
      channel->Parameters().push_back(std::move(p));
    }
    Channels().push_back(std::move(channel));
  }
  // Called once the channels are in place.
  InitializeDevice();
}

bool TDeviceNOLFA4G::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  const std::size_t n = Channels().size();
  // Each channel has four 4-byte values and one status byte per value, hence 16 and 4.
  std::vector<uint8_t> modes(n), values(n * 16), valueStatus(n * 4);
  // The mode is the last byte of a channel's 256-byte settings area: I:255 for the first channel,
  // I:511 for the second.
  for (std::size_t k = 0; k < n; ++k)
    if (!terminal.Read('I', static_cast<uint32_t>(k * 256 + 255), &modes[k], 1)) return false;
  // With no channels there is nothing to read, and the zero-length requests are skipped.
  if (n > 0 && !terminal.Read('R', 0, values.data(), static_cast<uint32_t>(values.size()))) return false;
  if (n > 0 && !terminal.Read('R', 128, valueStatus.data(), static_cast<uint32_t>(valueStatus.size())))
    return false;
  uint8_t status[4];
  if (!terminal.Read('R', 676, status, 4)) return false;
  // The whole transfer is complete by now, so a failed read or a device error leaves the
  // parameters untouched.
  if (!ApplyStatusRules(*this, kDeviceStatus, status)) return false;

  for (std::size_t k = 0; k < n; ++k) {
    TChannel& channel = *Channels()[k];
    const std::vector<TMeasuredParameter*> parameters = channel.MeasuredParameters();
    // The loop below gives positions 0 and 1 a special meaning, so a channel with another number
    // of parameters is refused.
    if (parameters.size() != std::size(kChannelParameters)) {
      SetErrorString(LoadResString(rsInvalidMRLChannelConfiguration));
      return false;
    }
    for (std::size_t i = 0; i < parameters.size(); ++i) {
      auto* p = dynamic_cast<TTalvoDoubleParameter*>(parameters[i]);
      if (p == nullptr) {
        SetErrorString(LoadResString(rsInvalidMRLChannelConfiguration));
        return false;
      }
      // The value's number in the block also selects its status byte: address 24 gives 6, so the
      // value is at bytes 24..27 and the status at R:134.
      const long idx = std::lround(p->Address() / 4.0);
      // One test covers both buffers, because the values take exactly four bytes per status byte.
      if (idx < 0 || static_cast<std::size_t>(idx) >= valueStatus.size()) {
        // A binding outside the values read is a channel set up wrongly.
        SetErrorString(LoadResString(rsInvalidMRLChannelConfiguration));
        return false;
      }
      if (i == 0) {
        // In a redox mode the ion index goes dormant and is skipped, so the shared value at
        // address 8 is not shown as an ion index.
        if (modes[k] >= kIonModes) {
          p->SetDormant(true);
          continue;
        }
        // The mode indexes the table directly, which the test above keeps within range: mode 3
        // gives NO₃.
        p->SetInfoString(kIons[modes[k]]);
      } else if (i == 1 && modes[k] < kIonModes) {
        // The reverse case: in an ion mode the redox potential sleeps. Voltage and temperature are
        // read in either mode.
        p->SetDormant(true);
        continue;
      }
      // A fault replaces the value: a parameter gets an error text or a new number in one poll,
      // not both.
      if (const TResourceString* fault = FirstValueFault(kValueStatus, valueStatus[static_cast<std::size_t>(idx)]))
        p->SetError(LoadResString(*fault));
      else
        p->SetValue(static_cast<double>(LoadF32(values.data() + 4 * idx)));
    }
  }
  // Runs after the parameter loop because it sums up their error states. The flag is set either
  // way, so it also drops once a parameter recovers.
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

}  // namespace mrl
