/*
 * Runs an instrument from constant tables: the spec returned by Spec() decides which parameters
 * are created, which cells are polled and how archive, record period and clock are handled.
 * Building turns table rows into the parameters of one channel, from the alias features or from
 * cells read first. A poll reads the status cell, applies the status rules and passes the values
 * block to ApplyValueBlock, which finds parameters by address, so the channel has to exist by
 * then. Download and parsing first settle which table applies, by firmware version where tables
 * differ, and leave the work to the shared engines.
 */
#include "instruments/ModelDevice.h"

#include <algorithm>

#include "communication/BitFields.h"
#include "core/CalculatedParameters.h"
#include "instruments/ArchiveEngines.h"
#include "platform/Clock.h"
#include "platform/Guid.h"

namespace mrl {

namespace {

// Bits are numbered through the whole array, so bit 9 needs two bytes (9 / 8 = 1 must be below the
// size). A negative or out-of-range bit reads as clear, which also covers cells that were not
// read.
bool BitOf(const std::vector<uint8_t>& aBytes, int aBit) {
  if (aBit < 0 || static_cast<std::size_t>(aBit) / 8 >= aBytes.size()) return false;
  return GetBit(aBytes.data(), static_cast<uint16_t>(aBit));
}

// An absent cell (area 0 or no size) counts as success and yields zero-filled bytes of the stated
// size, so callers need no special case for models without it.
bool ReadBytes(ICommunicationTerminalTalvo& aTerminal, const TCellSpec& aCell, std::vector<uint8_t>& aBytes) {
  aBytes.assign(static_cast<std::size_t>(aCell.Size > 0 ? aCell.Size : 0), 0);
  if (aCell.Area == 0 || aCell.Size <= 0) return true;
  return aTerminal.Read(aCell.Area, static_cast<uint32_t>(aCell.Address), aBytes.data(),
                        static_cast<uint32_t>(aCell.Size));
}

}  // namespace

TDeviceType ModelDeviceType(const TModelSpec& aSpec) {
  TDeviceType type;
  type.Identifier = StringToGUID(aSpec.Type.Identifier);
  for (TTerminalClassGetter getter : aSpec.Type.Terminals) type.CommunicationTerminals.push_back(getter());
  type.PIDs.assign(aSpec.Type.PIDs.begin(), aSpec.Type.PIDs.end());
  type.MajorVersions.assign(aSpec.Type.MajorVersions.begin(), aSpec.Type.MajorVersions.end());
  type.Discontinued = aSpec.Type.Discontinued;
  type.Platforms = aSpec.Type.Platforms;
  return type;
}

std::string ModelAliasDescription(const TModelAliasSpec& aAlias) {
  std::string text = LoadResString(*aAlias.Kind) + ", " + LoadResString(*aAlias.Sentence);
  for (const TResourceString* note : aAlias.Notes) text += "\r\n" + LoadResString(*note);
  if (aAlias.TrailingLineBreak) text += "\r\n";
  return text;
}

std::vector<TDeviceAlias> ModelDeviceAliases(const TModelSpec& aSpec) {
  std::vector<TDeviceAlias> aliases;
  for (const TModelAliasSpec& alias : aSpec.Aliases) {
    TDeviceFeatures features;
    for (int f : alias.Features) features.Include(f);
    std::string name = LoadResString(*alias.Name);
    if (alias.Formula != nullptr) name += std::string(" (") + alias.Formula + ")";
    aliases.emplace_back(alias.Category, name, ModelAliasDescription(alias), features);
  }
  return aliases;
}

bool ModelConditionHolds(const TModelCondition& aCondition, const TModelConditionState& aState) {
  // The negation is taken off a copy and the plain condition tested, so the recursion is one level
  // deep. A bit outside the bytes held is false, and its negation is therefore true.
  if (aCondition.Negated) {
    TModelCondition plain = aCondition;
    plain.Negated = false;
    return !ModelConditionHolds(plain, aState);
  }
  switch (aCondition.Kind) {
    case TModelCondition::TKind::Always: return true;
    case TModelCondition::TKind::Feature: return aState.Features.Contains(aCondition.Value);
    case TModelCondition::TKind::ConfigBit: return BitOf(aState.Config, aCondition.Value);
    case TModelCondition::TKind::StatusBit: return BitOf(aState.Status, aCondition.Value);
    case TModelCondition::TKind::Firmware: return aState.MajorVersion == aCondition.Value;
  }
  return false;
}

TDeviceCommands TModelDevice::DeviceControlCommands() {
  TDeviceCommands commands = TTalvoDevice::DeviceControlCommands();
  // Poll-only models keep the plain menu; a model whose archive depends on
  // its firmware has one.
  const bool archive =
      Spec().Archive.Engine != TArchiveSpec::TEngine::None ||
      std::any_of(Spec().Firmware.begin(), Spec().Firmware.end(), [](const TFirmwareVariant& v) {
        return v.Archive != nullptr && v.Archive->Engine != TArchiveSpec::TEngine::None;
      });
  // All firmware variants were looked at, not just the connected instrument's, so the menu is
  // decided without asking for the version.
  if (archive) CreateStatisticMenuItems(commands);
  return commands;
}

void TModelDevice::BuildChannel(const TModelConditionState& aState) {
  BuildChannel(aState, [&aState](const TModelParameterSpec& aSpec) {
    return ModelConditionHolds(aSpec.Condition, aState);
  });
}

void TModelDevice::BuildChannel(const TModelConditionState& aState,
                                const std::function<bool(const TModelParameterSpec&)>& aInclude) {
  auto channel = std::make_unique<TChannel>(this);
  channel->SetName(LoadResString(rsChannel1));
  // The destructor appends the channel even when an exception leaves it half filled. It refers to
  // the local pointer, which is declared earlier and so outlives it.
  struct TAppend {
    TDevice* Device;
    std::unique_ptr<TChannel>& Channel;
    ~TAppend() { Device->Channels().push_back(std::move(Channel)); }
  } append{this, channel};

  for (const TModelParameterSpec& spec : Spec().Parameters) {
    // The filter decides on the main condition (by default the table's own);
    // the second condition always applies.
    if (!aInclude(spec) || !ModelConditionHolds(spec.AndWhen, aState)) continue;
    // A negative Value marks a row without an alternative. It has to be tested separately, because
    // a condition of kind Always ignores Value and would hold.
    const bool alternative =
        spec.AlternativeWhen.Value >= 0 && ModelConditionHolds(spec.AlternativeWhen, aState);
    const uint8_t preset = alternative ? spec.AlternativePreset : spec.Preset;
    switch (spec.Kind) {
      case TModelParameterSpec::TKind::Double: {
        auto p = TTalvoDoubleParameter::CreateParameter(channel.get(), static_cast<TDoubleParameterType>(preset));
        p->InitializeParameter(spec.Area, spec.Address, spec.Size, spec.StatisticAvailable);
        channel->Parameters().push_back(std::move(p));
        break;
      }
      case TModelParameterSpec::TKind::Integer: {
        auto p = TTalvoIntegerParameter::CreateParameter(channel.get(), static_cast<TIntegerParameterType>(preset));
        if (!spec.Coefficients.empty())
          p->SetPolynomialCoefficients(std::vector<int64_t>(spec.Coefficients.begin(), spec.Coefficients.end()));
        p->SetUnsigned(spec.Unsigned);
        p->InitializeParameter(spec.Area, spec.Address, spec.Size, spec.StatisticAvailable);
        channel->Parameters().push_back(std::move(p));
        break;
      }
      case TModelParameterSpec::TKind::Calculated: {
        auto p = std::make_unique<TCalculatedDoubleParameter>(channel.get());
        std::vector<TParameter*> variables;
        // Variables are matched by address among the parameters already added, so a calculated row
        // must stand after the rows it uses. One that is not found is passed as null, which keeps
        // the later variables in their positions.
        for (int32_t address : spec.Variables) {
          TParameter* found = nullptr;
          for (auto& q : channel->Parameters())
            if (auto* t = dynamic_cast<TTalvoParameter*>(q.get()); t != nullptr && t->Address() == address) {
              found = t;
              break;
            }
          variables.push_back(found);
        }
        p->InitializeParameter(variables, spec.Formula);
        InitializeDoubleParameter(p.get(), static_cast<TDoubleParameterType>(preset));
        channel->Parameters().push_back(std::move(p));
        break;
      }
    }
  }
}

void TModelDevice::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TTalvoDevice::BuildDevice(aDeviceFeatures);
  if (Spec().BuildOnInitialize) return;
  TModelConditionState state;
  // Only the features are known here: Config and Status stay empty and MajorVersion stays -1, so
  // plain bit conditions are false on this path.
  state.Features = aDeviceFeatures;
  BuildChannel(state);
  InitializeDevice();
}

bool TModelDevice::InitializeDevice() {
  if (Spec().BuildOnInitialize) {
    TModelConditionState state;
    ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
    // Both reads come before the channels are cleared, so a failed read leaves the earlier
    // channels in place.
    if (!ReadBytes(terminal, Spec().InitConfig, state.Config)) return false;
    if (!ReadBytes(terminal, Spec().InitStatus, state.Status)) return false;
    state.MajorVersion = FMajorVersion;
    // Without this a repeated initialisation would add a second channel.
    Channels().clear();
    BuildChannel(state);
  }
  return TTalvoDevice::InitializeDevice();
}

bool TModelDevice::ReadStatus(std::vector<uint8_t>& aStatus) {
  return ReadBytes(CommunicationTerminalTalvo(), Spec().Poll.Status, aStatus);
}

bool TModelDevice::ReadValues(const std::vector<uint8_t>& aStatus) {
  const TCellSpec& values = Spec().Poll.Values;
  std::vector<uint8_t> block;
  if (!ReadBytes(CommunicationTerminalTalvo(), values, block)) return false;
  // The status word inside the values block is the fresher one.
  std::vector<uint8_t> status = aStatus;
  const TCellSpec& cell = Spec().Poll.Status;
  // The cell must lie wholly inside the block. With values at 100, size 20, and status at 116,
  // size 2, 118 <= 120 holds and bytes 16 and 17 replace the status read earlier.
  if (cell.Area == values.Area && cell.Address >= values.Address &&
      cell.Address + cell.Size <= values.Address + values.Size)
    status.assign(block.begin() + (cell.Address - values.Address),
                  block.begin() + (cell.Address - values.Address + cell.Size));
  if (!CheckValueStatus(status)) return false;
  ApplyValueBlock(*this, Spec().Parameters, Spec().Poll.Rules, status, values.Area, values.Address, block);
  for (auto& channel : Channels()) channel->SetError(channel->AreAllMeasuredParametersInError());
  return true;
}

bool TModelDevice::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  std::vector<uint8_t> status;
  if (!ReadStatus(status)) return false;
  // The rules come before the values read, so a device error saves that read and no value from
  // this poll is stored.
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  return ReadValues(status);
}

const TFirmwareVariant* TModelDevice::FirmwareVariant() {
  if (!EnsureVersion()) return nullptr;
  return FindFirmwareVariant(Spec(), FMajorVersion, FMinorVersion);
}

bool TModelDevice::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                     const TTalvoProgressCallback& aProgress) {
  aData.clear();
  const TDownloadSpec* spec = &Spec().Download;
  // The version is needed only when some variant has its own download table. A matching variant
  // without one falls back to the common table.
  if (std::any_of(Spec().Firmware.begin(), Spec().Firmware.end(),
                  [](const TFirmwareVariant& v) { return v.Download != nullptr; })) {
    const TFirmwareVariant* variant = FirmwareVariant();
    if (variant == nullptr) return false;
    if (variant->Download != nullptr) spec = variant->Download;
  }
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  TByteArraySink sink(aData);
  FLastDownloadResult = DownloadArchive(terminal, *spec, TerminalKindOf(terminal), aTreatAsOverflowed, sink, aProgress);
  if (FLastDownloadResult != TDownloadResult::Ok) return false;
  // The 8 bytes of Trailer and then the cell's contents follow the archive, so a 4-byte cell adds
  // 12 bytes. This waits for the download to end because the sink writes by offset from the start
  // of aData. If the cell cannot be read, nothing is added and the download still succeeds.
  if (spec->Trailer != nullptr && spec->TrailerCell.Area != 0 && spec->TrailerCell.Size > 0) {
    std::vector<uint8_t> cell(static_cast<std::size_t>(spec->TrailerCell.Size));
    if (terminal.Read(spec->TrailerCell.Area, static_cast<uint32_t>(spec->TrailerCell.Address), cell.data(),
                      static_cast<uint32_t>(cell.size()))) {
      aData.insert(aData.end(), spec->Trailer, spec->Trailer + 8);
      aData.insert(aData.end(), cell.begin(), cell.end());
    }
  }
  return true;
}

bool TModelDevice::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  const TArchiveSpec* spec = &Spec().Archive;
  // The table is chosen as in DownloadStatistic, so parsing data already downloaded can also fail
  // for want of a version.
  if (std::any_of(Spec().Firmware.begin(), Spec().Firmware.end(),
                  [](const TFirmwareVariant& v) { return v.Archive != nullptr; })) {
    const TFirmwareVariant* variant = FirmwareVariant();
    if (variant == nullptr) return false;
    if (variant->Archive != nullptr) spec = variant->Archive;
  }
  return ParseArchive(*this, *spec, aData, aProgress);
}

bool TModelDevice::ReadStatisticPeriod(int32_t& aPeriod) {
  return ReadPeriod(CommunicationTerminalTalvo(), Spec().Period, aPeriod);
}

bool TModelDevice::WriteStatisticPeriod(int32_t aPeriod) {
  return WritePeriod(CommunicationTerminalTalvo(), Spec().Period, aPeriod);
}

// A spec whose clock form is None gives no bytes to write, and the result is then false.
bool TModelDevice::SynchronizeClock() {
  return WriteClock(CommunicationTerminalTalvo(), Spec().Clock, NowUnixMs());
}

}  // namespace mrl
