#pragma once
// The base of the table-driven instrument models: a maker's device whose
// type record, aliases, channel, poll, archive download and decoding, record
// period and clock all come from its TModelSpec (instruments/ModelTables.h).
// A model class derives from it (or from a family base), names its spec with
// MRL_MODEL_CLASS and overrides only what the tables cannot express.
//
// Threads as for every maker's device (communication/TalvoDevice.h): the poll
// on the polling thread under the device's monitor, downloads on a worker,
// period, clock and clear on the main thread. The tables are constant; the
// device keeps no state beyond TTalvoDevice's.
#include <cstdint>
#include <functional>
#include <vector>

#include "communication/TalvoDevice.h"
#include "instruments/ModelEngines.h"
#include "instruments/ModelTables.h"

namespace mrl {

// The type record and aliases of a spec, the texts in the current language.
TDeviceType ModelDeviceType(const TModelSpec& aSpec);
std::vector<TDeviceAlias> ModelDeviceAliases(const TModelSpec& aSpec);
// "Kind, sentence" then CR LF and each note (and the trailing CR LF).
std::string ModelAliasDescription(const TModelAliasSpec& aAlias);

// What the conditions of the parameter table are tested against.
struct TModelConditionState {
  TDeviceFeatures Features;
  std::vector<uint8_t> Config;
  std::vector<uint8_t> Status;
  int MajorVersion = -1;
};
bool ModelConditionHolds(const TModelCondition& aCondition, const TModelConditionState& aState);

class TModelDevice : public TTalvoDevice {
 public:
  virtual const TModelSpec& Spec() const = 0;

  TDeviceCommands DeviceControlCommands() override;
  // Builds the channel from the parameter table for the alias's features,
  // then InitializeDevice; nothing for models that build on initialisation.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // Models that build on initialisation: reads the configuration and status
  // cells of the model tables (false, nothing built, when a read fails), builds the
  // channel, then the base's InitializeDevice.
  bool InitializeDevice() override;
  // The base, the status cell, the status rules (a device error ends the
  // poll), then the values block decoded into the parameters.
  bool ReadDevice() override;

  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  bool SynchronizeClock() override;

  // The last download's outcome (for the journal and the tests).
  TDownloadResult LastDownloadResult() const { return FLastDownloadResult; }

 protected:
  // One channel "Канал 1" with the table's parameters whose conditions hold,
  // appended to the device (also when building raised).
  void BuildChannel(const TModelConditionState& aState);
  // The same with the table's parameters that aInclude accepts.
  void BuildChannel(const TModelConditionState& aState,
                    const std::function<bool(const TModelParameterSpec&)>& aInclude);
  // Reads the status cell into aStatus; false on a failed read.
  bool ReadStatus(std::vector<uint8_t>& aStatus);
  // Step 5 of the poll: the values block into the parameters.
  bool ReadValues(const std::vector<uint8_t>& aStatus);
  // Tested on the status word inside the values block before any value is
  // set; false (with the device's error set) ends the poll. True here.
  virtual bool CheckValueStatus(const std::vector<uint8_t>& aStatus) { return true; }

  // The firmware generation of the table that the instrument's version
  // names (read first when unknown); null when the version cannot be read
  // or no generation matches.
  const TFirmwareVariant* FirmwareVariant();

  TDownloadResult FLastDownloadResult = TDownloadResult::Ok;
};

// Declares a registered model class over its spec.
#define MRL_MODEL_CLASS(T, SPEC)                                                                      \
  MRL_DEVICE_CLASS(T)                                                                                 \
  static ::mrl::TDeviceType DeviceType() { return ::mrl::ModelDeviceType(SPEC); }                     \
  static std::vector<::mrl::TDeviceAlias> DeviceAliases() { return ::mrl::ModelDeviceAliases(SPEC); } \
  static const ::mrl::TModelSpec& StaticSpec() { return SPEC; }                                       \
  const ::mrl::TModelSpec& Spec() const override { return SPEC; }

}  // namespace mrl
