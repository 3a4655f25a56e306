#pragma once
// The rules of the remote-devices wizard and the remote device picker,
// without widgets: the parsers of a LIST answer and of broker documents,
// the remote windows of a list, the rows of a window, when a row may be
// added, and the making and registering of the new remote devices.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl {

class TDevice;
class TDeviceMRLRemote;
class TUser;

MRL_RESOURCESTRING(rsRemoteWizardCaption, "Мастер добавления удалённых приборов Talvo Mirelon");
MRL_RESOURCESTRING(rsRemoteWizardRefresh, "Обновить");
MRL_RESOURCESTRING(rsRemoteWizardRefreshHint, "Обновить список удалённых приборов с сервера");
MRL_RESOURCESTRING(rsRemoteWizardAddOne, "Добавить один");
MRL_RESOURCESTRING(rsRemoteWizardAddOneHint, "Добавить выбранный прибор");
MRL_RESOURCESTRING(rsRemoteWizardAddAll, "Добавить все");
MRL_RESOURCESTRING(rsRemoteWizardAddAllHint, "Добавить все приборы");
MRL_RESOURCESTRING(rsRemoteWizardDevice, "Прибор");
MRL_RESOURCESTRING(rsRemoteWizardTechNumber, "Технологический номер");
MRL_RESOURCESTRING(rsRemoteWizardTerminal, "Интерфейс связи");
MRL_RESOURCESTRING(rsRemoteWizardNotes, "Примечания");
MRL_RESOURCESTRING(rsRemoteWizardHost, "Хост");
MRL_RESOURCESTRING(rsRemoteWizardPort, "Порт");
MRL_RESOURCESTRING(rsRemoteWizardInactive, "НЕАКТИВЕН");
MRL_RESOURCESTRING(rsRemoteWizardUnknownForm, "Неизвестное окно");
MRL_RESOURCESTRING(rsRemoteWizardDeviceExists, "Прибор с технологическим номером %s уже присутствует в списке!");
MRL_RESOURCESTRING(rsRemoteWizardListFailed, "Не удалось получить список приборов удалённого компьютера!");
MRL_RESOURCESTRING(rsRemotePickerCaption, "Приборы удалённого компьютера");
MRL_RESOURCESTRING(rsRemoteSyncPeriodCaption, "Синхронизация данных");
MRL_RESOURCESTRING(rsRemoteSyncPeriodPrompt, "Укажите период времени, за который необходимо синхронизировать данные");

// One device of a remote list.
struct TRemoteDevice {
  std::string Name;
  std::string TechNumber;
  std::string CommunicationTerminal;  // "???" when not given
  std::string Note;                   // the inactive mark, else empty
  uint32_t TreeKey = 0;               // the remote window
  std::string TreeCaption;
};
using TRemoteDevices = std::vector<TRemoteDevice>;

// The "data" array of a LIST answer; empty for a text that is no array or
// holds an element that is no object.
TRemoteDevices ParseRemoteDevicesList(const std::string& aData);
// The full documents that stations publish on a broker; a text that is no
// object, or lacks "name" or "techNumber", is skipped.
TRemoteDevices ParseRemoteDeviceDocuments(const std::vector<std::string>& aDocuments);

struct TRemoteDevicesTree {
  uint32_t Key = 0;
  std::string Caption;  // of the first record with the key
};
// Each distinct window once, in the order of first appearance.
std::vector<TRemoteDevicesTree> RemoteDevicesTrees(const TRemoteDevices& aDevices);
// The records of a window, in stored order.
std::vector<TRemoteDevice> RemoteDevicesOf(const TRemoteDevices& aDevices, uint32_t aKey);

// The window that receives the devices (the device-tree window).
class IRemoteDevicesTarget {
 public:
  virtual ~IRemoteDevicesTarget() = default;
  // The first device of the window with exactly this number; null when none.
  virtual TDevice* FindAttachedDeviceByTechNumber(const std::string& aTechNumber) = 0;
  // Shows the new device in the window (its node expanded) and saves the
  // window's device tree.
  virtual void AttachNewDevice(TDevice& aDevice) = 0;
  // The device's common settings dialog for a new device; false on Cancel.
  virtual bool EditNewDeviceSettings(TDevice& aDevice) = 0;
};

// The connection of the new devices.
struct TRemoteConnectionSettings {
  enum class TKind { Ethernet, MQTT };
  TKind Kind = TKind::Ethernet;
  std::string Host;
  uint16_t Port = 15445;
  bool UseSSL = false;
  std::string Username;
  std::string Password;
};

// A remote device for the record: its name and number, a new terminal of
// the kind with the settings and the record's number, a poll period of at
// least 10 s, database writes on.
std::unique_ptr<TDeviceMRLRemote> MakeRemoteDevice(const TRemoteDevice& aRecord,
                                                   const TRemoteConnectionSettings& aSettings);
// Builds the device (its database), adds it to the device list, saves its file, journals the
// addition and attaches it to the window.
TDevice& RegisterRemoteDevice(std::unique_ptr<TDevice> aDevice, IRemoteDevicesTarget& aTarget, const TUser* aUser);

class TAddMRLDeviceModel {
 public:
  explicit TAddMRLDeviceModel(IRemoteDevicesTarget& aTarget) : FTarget(aTarget) {}

  TRemoteConnectionSettings Settings;
  // The lists fetched last for each kind; a new one replaces that kind's.
  void SetList(TRemoteConnectionSettings::TKind aKind, TRemoteDevices aDevices);
  const TRemoteDevices& List() const;
  // The windows of the selected kind's list; choosing one fills the rows.
  std::vector<TRemoteDevicesTree> Trees() const { return RemoteDevicesTrees(List()); }
  void SelectTree(int aIndex);
  int SelectedTree() const { return FSelectedTree; }
  const std::vector<TRemoteDevice>& Rows() const { return FRows; }

  // A device of the station already has the number (the row is marked).
  static bool TechNumberTaken(const std::string& aTechNumber);
  bool CanAddOne(int aRow) const;
  bool CanAddAll() const;
  // Makes the row's device, lets the user edit it and registers it; throws
  // the exists text when the window shows that number already. False when
  // the user cancelled.
  bool AddOne(int aRow, const TUser* aUser);
  // Registers a device for every row the window does not show yet; the
  // number of devices added.
  int AddAll(const TUser* aUser);

 private:
  IRemoteDevicesTarget& FTarget;
  TRemoteDevices FLists[2];
  int FSelectedTree = -1;
  std::vector<TRemoteDevice> FRows;
};

// The picker's content: the windows of a LIST answer, each with its
// devices; the loading stops at the first element that is no object.
struct TRemotePickerWindow {
  std::string Caption;
  std::vector<std::pair<std::string, std::string>> Devices;  // name, number
};
struct TRemotePickerList {
  std::vector<TRemotePickerWindow> Windows;
  bool Complete = false;  // the loading ran to the end (a window is preselected)
};
TRemotePickerList ParseRemotePickerList(const std::string& aData);

}  // namespace mrl
