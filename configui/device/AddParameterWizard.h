#pragma once
// The add-parameter wizard: a new parameter (or a copy of one) for a channel
// in three pages: the value type, the identity and the family's special
// settings. The result is owned by the channel's device-to-be but not in the
// channel's list yet.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "configui/device/ParameterSettings.h"
#include "core/Channel.h"
#include "core/LanguageManager.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsAddParameterPageType, "Тип параметра");
MRL_RESOURCESTRING(rsAddParameterPageCommon, "Общие настройки");
MRL_RESOURCESTRING(rsAddParameterPageSpecial, "Специальные настройки");
MRL_RESOURCESTRING(rsAddParameterTypeLabel, "Тип значения параметра");
MRL_RESOURCESTRING(rsAddParameterFloat, "Число с плавающей точкой");
MRL_RESOURCESTRING(rsAddParameterInteger, "Целое число");
MRL_RESOURCESTRING(rsAddParameterCaption, "Добавление нового параметра");
MRL_RESOURCESTRING(rsAddCalculatedParameterCaption, "Добавление нового вычисляемого параметра");
MRL_RESOURCESTRING(rsCopyCalculatedParameterCaption, "Копирование вычисляемого параметра");
MRL_RESOURCESTRING(rsAddMeasuredParameterCaption, "Добавление нового измеряемого параметра");
MRL_RESOURCESTRING(rsCopyMeasuredParameterCaption, "Копирование измеряемого параметра");
// Same Russian text, English twins of their own.
MRL_RESOURCESTRING(rsAddModbusParameterCaption, "Добавление нового измеряемого параметра");
MRL_RESOURCESTRING(rsCopyModbusParameterCaption, "Копирование измеряемого параметра");
MRL_RESOURCESTRING(rsAddOPCParameterCaption, "Добавление нового OPC-параметра");
MRL_RESOURCESTRING(rsCopyOPCParameterCaption, "Копирование OPC-параметра");
MRL_RESOURCESTRING(rsInvalidParameterType, "Неизвестный тип параметра!");

enum class TParameterFamily { Talvo, Modbus, Calculated, OPC };

// The special page of a parameter class: null for a class of no family here.
std::unique_ptr<IParameterSettingsModel> CreateSpecialSettingsModel(TParameterClass aClass);

class TAddParameterWizardModel {
 public:
  enum TPage { TypePage = 0, CommonPage = 1, SpecialPage = 2 };

  TAddParameterWizardModel(TParameterFamily aFamily, TChannel& aChannel);
  // A copy of aSource for aChannel: the type page is hidden.
  TAddParameterWizardModel(TParameterFamily aFamily, TParameter& aSource, TChannel& aChannel);

  std::string Caption() const;
  const std::vector<std::pair<std::string, TParameterClass>>& Types() const { return FTypes; }
  // Replaces the special page with a fresh one for the entry's class.
  void SelectType(int aIndex);
  int SelectedType() const { return FType; }
  TParameterClass SelectedClass() const;

  TParameterCommonSettingsModel& Common() { return FCommon; }
  IParameterSettingsModel* Special() { return FSpecial.get(); }

  TPage CurrentPage() const { return FPage; }
  bool PageVisible(TPage aPage) const { return aPage != TypePage || FSource == nullptr; }
  void Forward();
  void Backward();
  bool Valid() const;
  TViewState ViewState() const;

  // The new parameter (Done).
  std::unique_ptr<TParameter> Finish();

 private:
  void FillParameterTypes();
  void DecimalChanged(int aDecimal);

  TParameterFamily FFamily;
  TChannel& FChannel;
  const TDevice* FDevice;
  TParameter* FSource = nullptr;
  std::vector<std::pair<std::string, TParameterClass>> FTypes;
  int FType = -1;
  TParameterCommonSettingsModel FCommon;
  std::unique_ptr<IParameterSettingsModel> FSpecial;
  TPage FPage = TypePage;
};

}  // namespace mrl::configui
