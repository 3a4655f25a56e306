#pragma once
// The add-device wizard: a new device of a registered class and model, or a
// copy of an existing device, in up to three pages (type and model,
// communication interface, common settings). The result is a configured
// device in no list and not saved yet.
#include <memory>
#include <string>
#include <vector>

#include "configui/device/CommunicationSettings.h"
#include "configui/device/DeviceCommonSettings.h"
#include "configui/device/FormState.h"
#include "core/Device.h"
#include "core/DeviceTypes.h"
#include "core/LanguageManager.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsAddDevicePageType, "Тип и модификация прибора");
MRL_RESOURCESTRING(rsAddDevicePageTerminal, "Интерфейс связи");
MRL_RESOURCESTRING(rsAddDevicePageCommon, "Общие настройки");
MRL_RESOURCESTRING(rsAddDeviceCaption, "Добавление нового прибора");
MRL_RESOURCESTRING(rsCopyDeviceCaption, "Копирование прибора");
MRL_RESOURCESTRING(rsAddDeviceCategoryLabel, "Тип прибора");
MRL_RESOURCESTRING(rsAddDeviceTypeLabel, "Модификация прибора");
MRL_RESOURCESTRING(rsAddDeviceTypeHint,
                   "Для уточнения конкретной модификации вашего прибора обратитесь к его паспорту");
MRL_RESOURCESTRING(rsAddDeviceShowDiscontinued, "Отображать снятые с производства модификации");
MRL_RESOURCESTRING(rsAddDeviceTerminalFirst, "Сначала выбрать способ подключения прибора к компьютеру");
MRL_RESOURCESTRING(rsAddDeviceTypeFirst, "Сначала выбрать тип и модификацию прибора");
MRL_RESOURCESTRING(rsAddDeviceCopyWord, "копия");
MRL_RESOURCESTRING(rsAddDeviceFilterNote, "Выведены только те приборы, которы имеют интерфейсы связи: %s");

struct TDeviceInfo {
  TDeviceClass DeviceClass = nullptr;
  TDeviceAlias DeviceAlias;
  TDeviceType DeviceType;
};

// The twelve terminal classes offered when the interface is chosen first,
// those of them that are registered.
std::vector<TCommunicationTerminalClass> AllWizardTerminalClasses();

class TAddDeviceWizardModel {
 public:
  enum TPage { DeviceTypePage = 0, CommunicationTerminalPage = 1, CommonSettingsPage = 2 };

  // A new device: the model list is built from the class registry (classes
  // offered on this platform only) and the first page prepared.
  explicit TAddDeviceWizardModel(ICommunicationTerminalSettingsFrameHelper* aHelper);
  // A copy of aSource (which must outlive the model).
  TAddDeviceWizardModel(const TDevice& aSource, ICommunicationTerminalSettingsFrameHelper* aHelper);

  std::string Caption() const;
  const std::vector<TDeviceInfo>& DeviceList() const { return FDeviceList; }

  // Page 1.
  std::vector<std::string> CategoryNames() const;
  void SelectCategory(int aIndex);
  int Category() const { return FCategory; }
  void SetShowDiscontinued(bool aValue);
  bool ShowDiscontinued() const { return FShowDiscontinued; }
  const std::vector<const TDeviceInfo*>& Models() const { return FModels; }
  void SelectModel(int aIndex) { FModel = aIndex >= 0 && aIndex < static_cast<int>(FModels.size()) ? aIndex : -1; }
  int SelectedModel() const { return FModel; }
  const TDeviceInfo* SelectedInfo() const { return FModel >= 0 ? FModels[static_cast<std::size_t>(FModel)] : nullptr; }
  std::string Description() const;

  // Page order and moves.
  void CommunicationTerminalFirst();
  void DeviceTypeFirst();
  void Forward();
  void Backward();
  TPage CurrentPage() const { return FOrder[static_cast<std::size_t>(FPosition)]; }
  bool PageVisible(TPage aPage) const { return FVisible[aPage]; }
  const std::vector<TPage>& Order() const { return FOrder; }

  TCommunicationTerminalSettingsModel& Terminal() { return FTerminal; }
  // The page-3 frame, made afresh whenever the page is prepared.
  TDeviceCommonSettingsModel& Common() { return *FCommon; }
  const std::vector<TCommunicationTerminalClass>& DeviceTypeFilter() const { return FDeviceTypeFilter; }
  // A device picked from an interface frame's search.
  void FoundDevice(const std::string& aName, const std::string& aTechNumber);

  // Next glows while the first page of the order is shown.
  bool ForwardGlows() const { return FPosition == 0; }
  bool ForwardEnabled();
  bool DoneEnabled();
  TViewState ViewState();

  // The configured device (Done).
  std::unique_ptr<TDevice> Finish();

 private:
  int PositionOf(TPage aPage) const;
  void MoveToFirst(TPage aPage);
  void PreparePage(TPage aPage);
  void PrepareDeviceTypePage();
  void PrepareTerminalPage();
  void PrepareCommonPage();
  void FillDeviceTypes();

  const TDevice* FSourceDevice = nullptr;
  std::vector<TDeviceInfo> FDeviceList;
  std::vector<const TDeviceInfo*> FModels;
  int FCategory = -1;
  int FModel = -1;
  bool FShowDiscontinued = false;
  std::vector<TCommunicationTerminalClass> FDeviceTypeFilter;
  std::vector<TCommunicationTerminalClass> FTerminalFilter;
  std::string FDeviceName;
  std::string FTechNumber = "10000000";
  std::vector<TPage> FOrder{DeviceTypePage, CommunicationTerminalPage, CommonSettingsPage};
  bool FVisible[3] = {true, true, true};
  int FPosition = 0;
  TCommunicationTerminalSettingsModel FTerminal;
  std::unique_ptr<TDeviceCommonSettingsModel> FCommon;
};

}  // namespace mrl::configui
