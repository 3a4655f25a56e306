#pragma once
// The commands of a device-tree window: the tree clipboard, the structure
// and settings commands, polling, activity, device commands, views,
// information and the group settings. No widget here: every question goes
// through the injected dialogs, and a command that fails throws (the window
// hands the exception to the application's handler).
//
// Every command but the information ones first checks the current user's
// permission and access to the window, before any dialog opens. All run on
// the main thread; each runs to its end before the next input.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "configui/tree/TerminalUsage.h"
#include "core/LanguageManager.h"
#include "core/Users.h"
#include "platform/Guid.h"

namespace mrl {

class IDialogs;
class IGUIDAble;
class TChannel;
class TDevice;
class TDevicesTreeFrameModel;
struct TDevicesTreeNode;
class TJournal;
class TParameter;
class TUser;
struct TRecalculationUserInterface;

enum class TDevicesTreeElement { None, Device, Channel, Parameter };

// The tree clipboard: one for the whole process, shared by every window, kept
// after a paste (one element can be pasted again and again).
struct TDevicesTreeClipboard {
  TGUID GUID;
  TDevicesTreeElement Element = TDevicesTreeElement::None;
  bool Cut = false;
};
TDevicesTreeClipboard& DevicesTreeClipboard();

// The three views a window opens for an element, with the parameters to show.
using TOpenStatisticView = std::function<void(IGUIDAble* aObject, const std::vector<TParameter*>& aParameters)>;

// The keys of the clipboard (Ctrl held).
inline constexpr int kKeyC = 67, kKeyV = 86, kKeyX = 88;

class TDevicesTreeCommands {
 public:
  TDevicesTreeCommands(TDevicesTreeFrameModel& aFrame, IDialogs& aDialogs);

  TDevicesTreeFrameModel& Frame() { return FFrame; }

  // Set by the window's host; unset: the command does nothing.
  TOpenStatisticView OpenChart, OpenGrid, OpenSummary;
  // The progress window and messages of a recalculation.
  std::function<TRecalculationUserInterface()> RecalculationUserInterface;

  // ---- The clipboard. aSelected may be null. Returns whether the key was
  // one of the clipboard's.
  bool KeyDown(int aKey, bool aCtrl, TDevicesTreeNode* aSelected);
  // The help text of the clipboard.
  void ShowClipboardHelp();

  // ---- Structure.
  void AddDevice();
  void AddMRLRemoteDevices();
  void DeleteDevice(TDevice& aDevice);
  void AddChannel(TDevice& aDevice);
  void RenameChannel(TChannel& aChannel);
  void DeleteChannel(TChannel& aChannel);
  void AddMeasuredParameter(TChannel& aChannel);
  void AddCalculatedParameter(TChannel& aChannel);
  void DeleteParameter(TParameter& aParameter);

  // ---- Settings of one element.
  void DeviceCommonSettings(TDevice& aDevice);
  void DeviceNotifications(TDevice& aDevice);
  void DeviceDataExport(TDevice& aDevice);
  void DeviceCommunicationTerminal(TDevice& aDevice);
  void ParameterCommonSettings(TParameter& aParameter);
  void ParameterThresholds(TParameter& aParameter);
  void ParameterCalculation(TParameter& aParameter);
  void ParameterReadSettings(TParameter& aParameter);
  void ParameterOPCSettings(TParameter& aParameter);

  // ---- Polling and activity.
  void StartAll();
  void StopAll();
  void StartDevice(TDevice& aDevice);
  void StopDevice(TDevice& aDevice);
  void ToggleActive(IGUIDAble& aElement);
  void RecalculateCalculatedParameters(TDevice& aDevice);
  // The device's control and additional commands: the checks only (the
  // window opens the device's own menu when they pass).
  void AssertDeviceControl();
  void AssertDeviceAdditional();
  void ReadStatisticFromSDCard();

  // ---- Views and information.
  void ViewChart(IGUIDAble& aElement);
  void ViewGrid(IGUIDAble& aElement);
  void ViewSummary(IGUIDAble& aElement);
  void Information(IGUIDAble& aElement);

  // ---- Group settings.
  void DevicesCommonSettings();
  void DevicesNotifications();
  void DevicesDataExport();
  void ParametersCommonSettings();
  void ParametersThresholds();
  void ParametersCalculation();

 private:
  void Assert(TUserPermission aPermission) const;
  void Copy(TDevicesTreeNode* aSelected);
  void Cut(TDevicesTreeNode* aSelected);
  void Paste(TDevicesTreeNode* aSelected);
  void MoveDevice(TDevice& aDevice);
  void CopyDevice(TDevice& aSource);
  void PasteChannel(TChannel& aSource, TDevice& aTarget);
  void PasteParameter(TParameter& aSource, TChannel& aTarget);
  void AppendParameter(std::unique_ptr<TParameter> aParameter, TChannel& aChannel, const TGUID& aSource);
  void PlayAnimation(TDevicesTreeNode* aNode, bool aCut);
  void ExpandFully(IGUIDAble* aObject);
  void View(IGUIDAble& aElement, TUserPermission aPermission, const TOpenStatisticView& aOpen);
  std::vector<TDevice*> ChosenDevices(std::vector<IGUIDAble*> aChosen) const;
  std::vector<TParameter*> ChosenParameters(std::vector<IGUIDAble*> aChosen) const;
  using TDeviceJournal = void (TJournal::*)(const TDevice&, const TUser*);
  using TParameterJournal = void (TJournal::*)(const TParameter&, const TUser*);
  void AfterDevicesEdit(const std::vector<TDevice*>& aDevices, TDeviceJournal aJournal);
  void AfterParametersEdit(const std::vector<TParameter*>& aParameters, TParameterJournal aJournal);

  TDevicesTreeFrameModel& FFrame;
  IDialogs& FDialogs;
  TDeviceListTerminalUsage FTerminalUsage;
};

// For every user, the chart and grid windows' settings file of the old
// object, copied to one of the new object in the user's folder.
void CopyUsersStatisticWindowFiles(const TGUID& aOld, const TGUID& aNew);

// The accept functions of the pickers.
bool ElementsDevicesNotPolled(const std::vector<IGUIDAble*>& aElements);
bool ParametersHaveSameValueInterface(const std::vector<IGUIDAble*>& aElements);
bool DevicesFitCommonSettings(const std::vector<IGUIDAble*>& aElements);
bool DevicesFitNotifications(const std::vector<IGUIDAble*>& aElements);
bool DevicesFitDataExport(const std::vector<IGUIDAble*>& aElements);
bool ParametersFitCommonSettings(const std::vector<IGUIDAble*>& aElements);

MRL_RESOURCESTRING(rsTreeMoveDevice, "Переместить прибор \"%s\" в другое окно списка устройств \"%s\"?");
MRL_RESOURCESTRING(rsTreeStopPollingFirst, "Для изменения структуры прибора необходимо остановить обмен данными!");
MRL_RESOURCESTRING(rsTreeChannel, "Канал");
MRL_RESOURCESTRING(rsTreeChannelCopying, "Копирование канала");
MRL_RESOURCESTRING(rsTreeEnterChannelName, "Введите название канала");
MRL_RESOURCESTRING(rsTreeNewChannel, "Новый канал");
MRL_RESOURCESTRING(rsTreeRenaming, "Переименование");
MRL_RESOURCESTRING(rsTreeClipboardHelp,
                   "Для копирования прибора (в некоторых случаях - канала и параметра) в буфер обмена используйте "
                   "комбинацию клавиш CTRL + C. Будет скопирована структура (каналы и параметры) и настройки "
                   "(пороговые значения, оповещения, вычисления и другие).\r\nДля перемещения прибора используйте "
                   "комбинацию клавиш CTRL + X.\r\nВставка скопированного/перемещаемого элемента возможна в любом "
                   "окне списка устройств с помощью комбинации клавиш CTRL + V.");
MRL_RESOURCESTRING(rsTreeDataSourceDeletion,
                   "Удаляемый прибор является источником данных для других приборов. В случае его удаления зависимые "
                   "приборы не смогут получать новые данные. Продолжить?");
MRL_RESOURCESTRING(rsTreeTechNumberDiffers,
                   "Технологический номер интерфейса связи с прибором отличается от технологического номера, "
                   "указанного в общих настройках.\r\nИзменить технологический номер в общих настройках?");
MRL_RESOURCESTRING(rsTreePollPeriodTooShort,
                   "Период опроса прибора меньше, чем минимально возможный для выбранного интерфейса связи.\r\nБудет "
                   "установлено минимальное допустимое значение");
MRL_RESOURCESTRING(rsTreeWriteEveryPoll,
                   "При обработке всех полученных данных от источника невозможна их периодическая запись в БД.\r\n"
                   "Будет установлена запись в базу данных каждого измерения.");
MRL_RESOURCESTRING(rsTreeOPCServerChanged,
                   "OPC-сервер был изменён, но прибор содержит параметры, ранее созданные для прежнего сервера. "
                   "Разные OPC-сервера могум иметь разную внутреннюю структуру, и идентификаторы их параметров могут "
                   "не совпадать. Продолжить?");
MRL_RESOURCESTRING(rsTreeMQTTLoop,
                   "Экспорт данных на MQTT-брокер с этого прибора не будет производится, так как прибор получает "
                   "данные с того же MQTT-брокера, на который настроен их передавать.");
MRL_RESOURCESTRING(rsTreeSourceNotActive, "Прибор-источник данных не активен!");
MRL_RESOURCESTRING(rsTreeSourceNotAccessible, "Не хватает прав на запуск опроса прибора-источника данных!");
MRL_RESOURCESTRING(rsTreeTimePeriod, "Временной период");
MRL_RESOURCESTRING(rsTreeRecalculationPeriod, "Укажите период времени, за который необходимо произвести пересчёт");
MRL_RESOURCESTRING(rsTreeNoRemovableDrives, "В системе не обнаружено ни одного извлекаемого диска!");
MRL_RESOURCESTRING(rsTreeSelectDrive, "Выберите диск с данными прибора");
MRL_RESOURCESTRING(rsTreeDisk, "Диск");
MRL_RESOURCESTRING(rsTreeLabel, "Метка");
MRL_RESOURCESTRING(rsTreeUnknownOwner, "Невозможно определить принадлежность данных на выбранном диске!");
MRL_RESOURCESTRING(rsTreeSDCardDeviceMissing,
                   "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор "
                   "отсутствует в данном окне списка приборов!");
MRL_RESOURCESTRING(rsTreeSDCardNotSupported,
                   "Статистика на SD-карте принадлежит прибору с технологическим номером %s, но такой прибор не "
                   "имеет функции записи статистики на SD-карту!");
MRL_RESOURCESTRING(rsTreeSDCardSinceLast,
                   "Загрузить статистику с момента последнего подключения SD-карты?\r\nНажмите \"Нет\" для выбра "
                   "файла с данными за иной временной период.");
MRL_RESOURCESTRING(rsTreeNoStatisticFiles, "На выбранном диске не обнаружено ни одного файла со статистикой!");
MRL_RESOURCESTRING(rsTreeSelectStatisticFile, "Выберите файл со статистикой");
MRL_RESOURCESTRING(rsTreeDataFile, "Файл данных");
MRL_RESOURCESTRING(rsTreeDiskReadFailed, "Не удалось прочитать данные с диска (%d)!");
MRL_RESOURCESTRING(rsTreeDeviceInformation, "Информация о приборе");
MRL_RESOURCESTRING(rsTreeChannelInformation, "Информация о канале");
MRL_RESOURCESTRING(rsTreeParameterInformation, "Информация о параметре");
MRL_RESOURCESTRING(rsTreeDeviceFullId, "Полный идентификатор прибора");
MRL_RESOURCESTRING(rsTreeChannelFullId, "Полный идентификатор канала");
MRL_RESOURCESTRING(rsTreeParameterFullId, "Полный идентификатор параметра");
MRL_RESOURCESTRING(rsTreeDeviceShortId, "Краткий идентификатор прибора");
MRL_RESOURCESTRING(rsTreeChannelShortId, "Краткий идентификатор канала");
MRL_RESOURCESTRING(rsTreeParameterShortId, "Краткий идентификатор параметра");
MRL_RESOURCESTRING(rsTreeDeviceClass, "Класс прибора");
MRL_RESOURCESTRING(rsTreeChannelClass, "Класс канала");
MRL_RESOURCESTRING(rsTreeParameterClass, "Класс параметра");
MRL_RESOURCESTRING(rsTreeDeviceBusy, "Прибор занят: его не удалось получить у потока, который с ним работает!");

}  // namespace mrl
