#pragma once
// The contract every parameter settings page keeps, and the page of a
// parameter's identity (name, symbol, units, description, decimals).
#include <functional>
#include <string>
#include <vector>

#include "configui/device/FormState.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsParameterNameLabel, "Название");
MRL_RESOURCESTRING(rsParameterSymbolLabel, "Символ");
MRL_RESOURCESTRING(rsParameterUnitsLabel, "Единицы измерения");
MRL_RESOURCESTRING(rsParameterDescriptionLabel, "Описание");
MRL_RESOURCESTRING(rsParameterDecimalLabel, "Разрядность");
MRL_RESOURCESTRING(rsParameterDecimalHint, "Количество знаков после запятой");
MRL_RESOURCESTRING(rsParameterCommonCaption, "Общие настройки");
MRL_RESOURCESTRING(rsParameterThresholdsCaption, "Настройки пороговых значений");
MRL_RESOURCESTRING(rsParameterCalculationCaption, "Настройки вычисления");
MRL_RESOURCESTRING(rsParameterReadCaption, "Настройки вычитывания");
MRL_RESOURCESTRING(rsParameterOPCCaption, "Настройки OPC");

// One page of the parameter form or of the add-parameter wizard.
class IParameterSettingsModel {
 public:
  virtual ~IParameterSettingsModel() = default;
  virtual void GetSettings(TParameter& aParameter) = 0;
  virtual void SetSettings(TParameter& aParameter) = 0;
  virtual void ApplyRestrictions(const TDevice* aDevice) = 0;
  virtual void ApplyRestrictions(const TParameter& aParameter) = 0;
  virtual void ApplyRestrictions(TParameterClass aParameterClass) = 0;
  virtual bool Valid() const = 0;
  virtual TViewState ViewState() const = 0;
};

// Whether a parameter class implements the numeric interfaces (a class is
// asked through a temporary instance without an owner).
bool ClassIsNumeric(TParameterClass aClass);
bool ClassIsDouble(TParameterClass aClass);
bool ClassIsInteger(TParameterClass aClass);

// The suggestion lists of the identity page, in the current language.
std::vector<std::string> StandardQuantityNames();
std::vector<std::string> StandardQuantitySymbols();
std::vector<std::string> StandardUnits();

class TParameterCommonSettingsModel : public IParameterSettingsModel {
 public:
  using TDecimalChanged = std::function<void(int)>;

  void GetSettings(TParameter& aParameter) override;
  void SetSettings(TParameter& aParameter) override;
  void ApplyRestrictions(const TDevice*) override {}
  void ApplyRestrictions(const TParameter& aParameter) override;
  void ApplyRestrictions(TParameterClass aParameterClass) override;
  // A group: only the decimals row, starting at 0.
  void GetSettings(const std::vector<TParameter*>&) {}
  void SetSettings(const std::vector<TParameter*>& aParameters) const;
  void ApplyRestrictions(const std::vector<TParameter*>& aParameters);
  bool Valid() const override { return true; }
  TViewState ViewState() const override;

  void SetName(const std::string& aValue) { FName = aValue; }
  void SetSymbol(const std::string& aValue) { FSymbol = aValue; }
  void SetUnits(const std::string& aValue) { FUnits = aValue; }
  void SetDescription(const std::string& aValue) { FDescription = aValue; }
  // 0 to 8; every change is reported.
  void SetDecimal(int aValue);
  void SetDecimalChanged(TDecimalChanged aHandler) { FDecimalChanged = std::move(aHandler); }

  const std::string& Name() const { return FName; }
  const std::string& Symbol() const { return FSymbol; }
  const std::string& Units() const { return FUnits; }
  const std::string& Description() const { return FDescription; }
  int Decimal() const { return FDecimal; }

 private:
  std::string FName, FSymbol, FUnits, FDescription;
  int FDecimal = 0;
  bool FIdentityEnabled = true;
  bool FIdentityShown = true;
  bool FUnitsShown = true;
  bool FDecimalShown = true;
  TDecimalChanged FDecimalChanged;
};

}  // namespace mrl::configui
