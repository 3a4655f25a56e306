#pragma once
// The parameter base: one measured or calculated quantity of a channel, its
// texts, thresholds, observers, database columns and INI section; the
// parameter-class registry.
//
// Ownership: a channel owns its parameters (TChannel::Parameters), a
// parameter owns its thresholds and keeps a plain pointer to its channel.
// Visual delegates are not owned. A parameter has no lock of its own: the
// polling thread changes it under the owner device's monitor.
//
// Numeric kinds implement exactly one of IDoubleParameter and
// IIntegerParameter; both derive virtually from INumericParameter, so a kind
// that implements the units in a common base must derive from
// INumericParameter virtually too:
//   class TMyNumeric : public TMeasuredParameter, public virtual INumericParameter
//   class TMyDouble : public TMyNumeric, public IDoubleParameter
// "Supports" is a dynamic_cast to the interface.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/DeviceDatabase.h"
#include "core/GUIDAble.h"
#include "core/LanguageManager.h"
#include "core/Threshold.h"
#include "core/VisualDelegate.h"
#include "platform/Guid.h"

namespace mrl {

class TChannel;
class TDevice;
class TMemIniFile;
class TParameter;

// ---------------------------------------------------------------------------
// Parameter interfaces

class INumericParameter {
 public:
  virtual ~INumericParameter() = default;
  // The unit shown after the value.
  virtual std::string Units() const = 0;
  virtual void SetUnits(const std::string& aUnits) = 0;
};

// The name of a numeric parameter with its units: "name, units"; the one
// alone when the other is empty.
std::string NameWithUnits(const std::string& aName, const std::string& aUnits);

class IDoubleParameter : public virtual INumericParameter {
 public:
  // Among the active TDoubleThresholds with this direction and significance:
  // the lowest Value for Up, the highest for Down, the earliest on a tie.
  virtual TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                               TThreshold::TSignificance aSignificance) const = 0;
  virtual int32_t Decimal() const = 0;
  virtual void SetDecimal(int32_t aDecimal) = 0;
  virtual double Value() const = 0;
  virtual void SetValue(double aValue) = 0;
};

class IIntegerParameter : public virtual INumericParameter {
 public:
  virtual TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                                TThreshold::TSignificance aSignificance) const = 0;
  virtual int64_t Value() const = 0;
  virtual void SetValue(int64_t aValue) = 0;
};

// ---------------------------------------------------------------------------
// Class references and the registry

struct TParameterClassInfo {
  const char* ClassName;
  TGUID Identifier;  // ParameterIdentifier of the kind
  std::unique_ptr<TParameter> (*Create)(TChannel* aOwner);
  // Create, then the GUID's first 32-bit field := aD1 (devices mirroring
  // another instance build their parameters so).
  std::unique_ptr<TParameter> CreateWithD1(TChannel* aOwner, uint32_t aD1) const;
};
using TParameterClass = const TParameterClassInfo*;

// Declares the class reference of a concrete parameter kind inside its class;
// the kind also declares `static TGUID ParameterIdentifier();`.
#define MRL_PARAMETER_CLASS(T)                                                     \
 public:                                                                           \
  static ::mrl::TParameterClass StaticClass() {                                    \
    static const ::mrl::TParameterClassInfo info{                                  \
        #T, T::ParameterIdentifier(),                                              \
        [](::mrl::TChannel* aOwner) -> std::unique_ptr<::mrl::TParameter> {        \
          return std::make_unique<T>(aOwner);                                      \
        }};                                                                        \
    return &info;                                                                  \
  }                                                                                \
  ::mrl::TParameterClass ClassType() const override { return StaticClass(); }

// Appends the class (no test for duplicates). Kinds register from their
// unit's Register... function (see core/CoreClasses.h), on the main thread,
// before any device is loaded.
void RegisterParameterClass(TParameterClass aClass);
// The first registered class with that identifier; null when none.
TParameterClass FindParameterClass(const TGUID& aIdentifier);
const std::vector<TParameterClass>& ParameterClasses();
// Drops the classes registered after the first aCount (see core/Kinds.h).
void CutParameterClassesBackTo(std::size_t aCount);

// ---------------------------------------------------------------------------

class TParameter : public IGUIDAble {
 public:
  // A new random GUID; active; empty texts and lists.
  explicit TParameter(TChannel* aOwner);
  TParameter(TChannel* aOwner, uint32_t aD1);
  // Destroys the thresholds; Deattach on every delegate, last to first.
  ~TParameter() override;
  TParameter(const TParameter&) = delete;
  TParameter& operator=(const TParameter&) = delete;

  virtual TParameterClass ClassType() const = 0;

  // Properties
  const TGUID& GUID() const final { return FGUID; }
  TChannel* Owner() const { return FOwner; }
  // A parameter moved to another channel of its device (the new owner's list
  // takes it over).
  void SetOwner(TChannel* aOwner) { FOwner = aOwner; }
  TDevice* OwnerDevice() const;
  int IndexInChannel() const;
  int IndexInDevice() const;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& aValue) { FName = aValue; }
  const std::string& Symbol() const { return FSymbol; }
  void SetSymbol(const std::string& aValue) { FSymbol = aValue; }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& aValue) { FDescription = aValue; }
  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  bool Dormant() const { return FDormant; }
  void SetDormant(bool aValue) { FDormant = aValue; }
  bool Error() const { return FError; }
  void SetError(bool aValue) { FError = aValue; }
  int64_t CurrentDataTimestamp() const;
  bool Warning() const { return !FWarningString.empty(); }
  const std::string& ErrorString() const { return FErrorString; }
  void SetErrorString(const std::string& aValue) { FErrorString = aValue; }
  const std::string& WarningString() const { return FWarningString; }
  void SetWarningString(const std::string& aValue) { FWarningString = aValue; }
  const std::string& InfoString() const { return FInfoString; }
  void SetInfoString(const std::string& aValue) { FInfoString = aValue; }
  // The non-empty texts of error, warning and info joined by " | ".
  std::string ErrorAndWarningAndInfoString() const;
  TThresholdList& Thresholds() { return FThresholds; }
  const TThresholdList& Thresholds() const { return FThresholds; }
  TVisualDelegateList& VisualDelegates() { return FVisualDelegates; }
  const TVisualDelegateList& VisualDelegates() const { return FVisualDelegates; }

  std::string FullName() const { return GetFullName(); }
  std::string ShortName() const { return GetShortName(); }
  std::string OPCName() const;    // "(index) ShortName " (ends with a blank)
  std::string FullPath() const;   // "device {tech number}/channel/"
  std::string ShortPath() const;  // "device/" plus "channel/" with more than one channel
  std::string Label() const;
  std::string InvariantValueString() const { return GetInvariantValueString(); }
  std::string ValueString() const { return GetValueString(); }
  std::string ValueAndShortName() const;  // "value [short name]"
  std::string ValueLabel() const;         // "value units" for numeric kinds
  std::string MeasureFieldName() const;   // "{GUID}__measure"
  std::string CommentFieldName() const;   // "{GUID}__comment"
  bool Fixed() const { return GetFixed(); }
  bool Fluid() const { return GetFluid(); }
  bool Deletable() const { return GetDeletable(); }

  // Virtual slots
  virtual std::string GetFullName() const;   // "Name (Description)"
  virtual std::string GetShortName() const;  // "Symbol (Description)"
  virtual std::string GetInvariantValueString() const = 0;
  virtual std::string GetValueString() const = 0;
  virtual bool GetFixed() const = 0;
  virtual bool GetFluid() const { return !GetFixed(); }
  virtual bool GetDeletable() const = 0;
  virtual void DropErrors();  // also clears Dormant
  virtual void DropWarnings();
  virtual void DropInfos();
  // A new threshold of ThresholdClass owned by this parameter, not yet in
  // Thresholds.
  virtual std::unique_ptr<TThreshold> CreateThreshold() = 0;
  // Kinds call these first, then write/read their own keys.
  virtual void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  virtual void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection);
  // Settings and copies of the thresholds; never the GUID.
  virtual void Assign(const TParameter& aParameter);

  // State
  bool IsActive() const;
  bool IsError() const;
  bool IsExchangeUp() const;
  bool IsCorrect() const;
  void Panic(const std::string& aErrorString);
  void SetError(const std::string& aErrorString);
  // Keeps a text literal from choosing SetError(bool).
  void SetError(const char* aErrorString) { SetError(std::string(aErrorString)); }
  void AppendWarningString(const std::string& aString);

  // Thresholds
  void DropThresholds();
  std::vector<TThreshold*> ActiveThresholds() const;
  bool HasActiveThresholds() const;
  TThreshold* MostSignificantViolatedThreshold() const;
  TThresholdClass ThresholdClass() const;
  TThreshold* FindThresholdByOPCName(const std::string& aOPCName) const;

  // Visual delegates (main thread; attach and remove wait for it; update
  // off the main thread posts the device's update)
  void SynchronizedAttachVisualDelegates();
  void SynchronizedUpdateVisualDelegates();
  // Main thread: the refresh itself, which the device's update runs.
  void UpdateVisualDelegatesNow();
  void SynchronizedRemoveForeverVisualDelegates();

  // Database
  std::string MeasureFieldSQLSchema() const;
  std::string CommentFieldSQLSchema() const;
  // The cell (CommentFieldName, aValue) of a downloaded row.
  TMeasuredDataItem CommentFieldData(const std::string& aValue) const;
  void AddColumns();
  void DropColumns();
  // Deletes the per-user window settings files of this parameter.
  void DeleteUsersConfigFiles();

  void InitializeParameter(const std::string& aName, const std::string& aSymbol,
                           const std::string& aDescription);

 protected:
  // The innermost threshold of class C (for the kinds' InnermostThreshold):
  // the search starts from the value type's extreme (the largest for Up, the
  // lowest for Down) and keeps a threshold only when it is strictly inside
  // the best so far, so a tie keeps the earlier one and a threshold at the
  // extreme itself (or NaN) is never the answer.
  template <class C>
  C* InnermostThresholdOf(TNumericThreshold::TDirection aDirection,
                          TThreshold::TSignificance aSignificance) const {
    using V = decltype(std::declval<const C&>().Value());
    const bool up = aDirection == TNumericThreshold::TDirection::Up;
    V best = up ? std::numeric_limits<V>::max() : std::numeric_limits<V>::lowest();
    C* result = nullptr;
    for (const auto& threshold : FThresholds) {
      auto* candidate = dynamic_cast<C*>(threshold.get());
      if (candidate == nullptr || !candidate->Active() || candidate->Direction() != aDirection ||
          candidate->Significance() != aSignificance)
        continue;
      if (up ? candidate->Value() < best : candidate->Value() > best) {
        best = candidate->Value();
        result = candidate;
      }
    }
    return result;
  }

  TGUID FGUID;
  TChannel* FOwner;
  std::string FName;
  std::string FSymbol;
  std::string FDescription;
  bool FActive = true;
  bool FDormant = false;
  bool FError = false;
  std::string FErrorString;
  std::string FWarningString;
  std::string FInfoString;
  TThresholdList FThresholds;
  TVisualDelegateList FVisualDelegates;

 private:
  friend struct TParameterClassInfo;
};

using TParameterList = std::vector<std::unique_ptr<TParameter>>;

// Names of physical quantities given to parameters.
MRL_RESOURCESTRING(rsParameterTemperature, "Температура");
MRL_RESOURCESTRING(rsParameterHumidity, "Влажность");
MRL_RESOURCESTRING(rsParameterPressure, "Давление");
MRL_RESOURCESTRING(rsParameterHeatFluxDensity, "Плотность теплового потока");
MRL_RESOURCESTRING(rsParameterMethane, "Метан");
MRL_RESOURCESTRING(rsParameterOxygen, "Кислород");
MRL_RESOURCESTRING(rsParameterCarbonDioxide, "Диоксид углерода");
MRL_RESOURCESTRING(rsParameterCarbonMonoxide, "Монооксид углерода");
MRL_RESOURCESTRING(rsParameterAmmonia, "Аммиак");
MRL_RESOURCESTRING(rsParameterHydrogenSulfide, "Сероводород");
MRL_RESOURCESTRING(rsParameterNitrogenDioxide, "Диоксид азота");
MRL_RESOURCESTRING(rsParameterSulfurDioxide, "Диоксид серы");
MRL_RESOURCESTRING(rsParameterNitrogen, "Азот");
MRL_RESOURCESTRING(rsParameterFlowRate, "Скорость потока");
MRL_RESOURCESTRING(rsParameterFlowConsumption, "Расход");
MRL_RESOURCESTRING(rsParameterIlluminance, "Освещённость");
MRL_RESOURCESTRING(rsParameterParticulateMatter, "Взвешенные частицы");
MRL_RESOURCESTRING(rsParameterIonicActivityIndex, "Показатель активности ионов");
MRL_RESOURCESTRING(rsParameterOxidationReductionPotential, "Окислительно-восстановительный потенциал");
MRL_RESOURCESTRING(rsParameterMeasuringPotential, "Измерительный потенциал");
MRL_RESOURCESTRING(rsParameterBattery, "Батарея");
MRL_RESOURCESTRING(rsParameterSignal, "Сигнал");

}  // namespace mrl
