#pragma once
// Thresholds: a limit watched on one parameter's value after every poll.
//
// Ownership: a parameter owns its thresholds (TParameter::Thresholds); a
// threshold keeps a plain pointer to its owner. Thresholds are changed by the
// owner device's polling thread under the device's monitor and by the main
// thread (settings); they have no lock of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/GUIDAble.h"
#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;
class TParameter;
class TThreshold;

// The class reference of a threshold kind: its name and its constructor.
struct TThresholdClassInfo {
  const char* ClassName;
  std::unique_ptr<TThreshold> (*Create)(TParameter* aOwner);
};
using TThresholdClass = const TThresholdClassInfo*;

// Declares the class reference of a concrete threshold kind inside its class.
#define MRL_THRESHOLD_CLASS(T)                                                      \
 public:                                                                            \
  static ::mrl::TThresholdClass StaticClass() {                                     \
    static const ::mrl::TThresholdClassInfo info{                                   \
        #T, [](::mrl::TParameter* aOwner) -> std::unique_ptr<::mrl::TThreshold> {   \
          return std::make_unique<T>(aOwner);                                       \
        }};                                                                         \
    return &info;                                                                   \
  }                                                                                 \
  ::mrl::TThresholdClass ClassType() const override { return StaticClass(); }

class TThreshold : public IGUIDAble {
 public:
  enum class TSignificance : uint8_t { Low = 0, Medium = 1, High = 2 };
  static constexpr int SignificanceCount = 3;

  // A new random GUID, active, Low, not violated.
  explicit TThreshold(TParameter* aOwner);
  ~TThreshold() override;
  TThreshold(const TThreshold&) = delete;
  TThreshold& operator=(const TThreshold&) = delete;

  virtual TThresholdClass ClassType() const = 0;

  const TGUID& GUID() const final { return FGUID; }
  TParameter* Owner() const { return FOwner; }
  // Position in the owner's Thresholds; -1 without an owner.
  int Index() const;
  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  TSignificance Significance() const { return FSignificance; }
  void SetSignificance(TSignificance aValue) { FSignificance = aValue; }
  bool Violated() const { return FViolated; }

  std::string Description() const { return GetDescription(); }
  std::string SummaryDescription() const { return GetSummaryDescription(); }
  std::string SymbolicDescription() const { return GetSymbolicDescription(); }
  std::string SMSDescription() const { return GetSMSDescription(); }
  std::string CommanLineDescription() const { return GetCommanLineDescription(); }
  std::string ChartLabel() const { return GetChartLabel(); }
  // "(index) Description " (ends with a blank).
  std::string OPCName() const;

  virtual std::string GetDescription() const = 0;
  virtual std::string GetSummaryDescription() const = 0;
  virtual std::string GetSymbolicDescription() const = 0;
  virtual std::string GetSMSDescription() const = 0;
  virtual std::string GetCommanLineDescription() const = 0;
  virtual std::string GetChartLabel() const = 0;
  // Evaluates the threshold against the owner's current value and journals a
  // change of Violated.
  virtual void Proceed() = 0;
  // "GUID", "Active", "Significance"; kinds add their keys after these.
  virtual void SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  // Same keys, each defaulting to the current value.
  virtual void LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection);
  // Settings only: GUID, owner and Violated stay.
  virtual void Assign(const TThreshold& aThreshold);

  void DropViolated() { FViolated = false; }

 protected:
  TGUID FGUID;
  TParameter* FOwner;
  bool FActive = true;
  TSignificance FSignificance = TSignificance::Low;
  bool FViolated = false;
};

class TNumericThreshold : public TThreshold {
 public:
  // Down: the value must stay above the limit; Up: below it.
  enum class TDirection : uint8_t { Down = 0, Up = 1 };
  static constexpr int DirectionCount = 2;

  using TThreshold::TThreshold;

  TDirection Direction() const { return FDirection; }
  void SetDirection(TDirection aValue) { FDirection = aValue; }

  void SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TThreshold& aThreshold) override;

 protected:
  TDirection FDirection = TDirection::Down;
  // The six texts from the value text with and without units.
  std::string DescriptionFrom(const std::string& aValueWithUnits) const;
  std::string SummaryDescriptionFrom(const std::string& aValueWithUnits) const;
  std::string SymbolicDescriptionFrom(const std::string& aValueWithUnits) const;
  std::string SMSDescriptionFrom(const std::string& aValue) const;
  std::string CommanLineDescriptionFrom(const std::string& aValue) const;
  std::string ChartLabelFrom(const std::string& aValue) const;
  // The owner's units through INumericParameter; empty without one.
  std::string OwnerUnits() const;
  // "value units" when units are given, else the value alone.
  static std::string WithUnits(const std::string& aValue, const std::string& aUnits);
};

// A limit on a parameter that supports IDoubleParameter.
class TDoubleThreshold : public TNumericThreshold {
  MRL_THRESHOLD_CLASS(TDoubleThreshold)
 public:
  using TNumericThreshold::TNumericThreshold;

  double Value() const { return FValue; }
  void SetValue(double aValue) { FValue = aValue; }
  // Down: aValue <= Value; Up: aValue >= Value. NaN never violates.
  bool IsViolates(double aValue) const;

  std::string GetDescription() const override;
  std::string GetSummaryDescription() const override;
  std::string GetSymbolicDescription() const override;
  std::string GetSMSDescription() const override;
  std::string GetCommanLineDescription() const override;
  std::string GetChartLabel() const override;
  void Proceed() override;
  void SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TThreshold& aThreshold) override;

 protected:
  double FValue = 0.0;
  // Two decimals without an owner, the owner's Decimal with one.
  std::string ValueText() const;
};

// A limit on a parameter that supports IIntegerParameter.
class TIntegerThreshold : public TNumericThreshold {
  MRL_THRESHOLD_CLASS(TIntegerThreshold)
 public:
  using TNumericThreshold::TNumericThreshold;

  int64_t Value() const { return FValue; }
  void SetValue(int64_t aValue) { FValue = aValue; }
  bool IsViolates(int64_t aValue) const;

  std::string GetDescription() const override;
  std::string GetSummaryDescription() const override;
  std::string GetSymbolicDescription() const override;
  std::string GetSMSDescription() const override;
  std::string GetCommanLineDescription() const override;
  std::string GetChartLabel() const override;
  void Proceed() override;
  void SaveThreshold(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadThreshold(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TThreshold& aThreshold) override;

 protected:
  int64_t FValue = 0;
};

using TThresholdList = std::vector<std::unique_ptr<TThreshold>>;

// Texts of directions and significances, in the current language.
std::string ThresholdDirectionName(TNumericThreshold::TDirection aDirection);
std::string ThresholdDirectionArrow(TNumericThreshold::TDirection aDirection);  // "↓" / "↑"
std::string ThresholdDirectionSign(TNumericThreshold::TDirection aDirection);   // "<" / ">"
std::string ThresholdSignificanceName(TThreshold::TSignificance aSignificance);
std::string ThresholdSignificanceMark(TThreshold::TSignificance aSignificance);  // "!" .. "!!!"

MRL_RESOURCESTRING(rsThresholdDirectionDown, "Пренижение");
MRL_RESOURCESTRING(rsThresholdDirectionUp, "Превышение");
MRL_RESOURCESTRING(rsThresholdSignificanceLow, "Низкая");
MRL_RESOURCESTRING(rsThresholdSignificanceMedium, "Средняя");
MRL_RESOURCESTRING(rsThresholdSignificanceHigh, "Высокая");
MRL_RESOURCESTRING(rsThresholdSignificance, "значимость");

// Units of measurement that numeric parameters carry.
MRL_RESOURCESTRING(rsUnitMmHg, "мм.рт.ст.");
MRL_RESOURCESTRING(rsUnitWattPerSquareMetre, "Вт/м²");
MRL_RESOURCESTRING(rsUnitVolt, "В");
MRL_RESOURCESTRING(rsUnitMillivolt, "мВ");
MRL_RESOURCESTRING(rsUnitMilligramPerCubicMetre, "мг/м³");
MRL_RESOURCESTRING(rsUnitMicrogramPerCubicMetre, "мкг/м³");
MRL_RESOURCESTRING(rsUnitGramPerCubicMetre, "г/м³");
MRL_RESOURCESTRING(rsUnitMetrePerSecond, "м/с");
MRL_RESOURCESTRING(rsUnitCubicMetrePerHour, "м³/ч");
MRL_RESOURCESTRING(rsUnitLux, "лк");
MRL_RESOURCESTRING(rsUnitDecibelMilliwatt, "дБм");

}  // namespace mrl
