#pragma once
// The rules of the notification settings dialog and of a device's (or a
// group's) notifications dialog, without widgets: the event items in their
// order, the check menus, the channel pages, what OK stores, the test on a
// copy, and the working copies that replace a device's list only on OK.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/Notification.h"
#include "platform/Guid.h"

namespace mrl {

class TDevice;

MRL_RESOURCESTRING(rsNotificationSettingsCaption, "Настройки оповещения");
MRL_RESOURCESTRING(rsSoundNotificationSettingsCaption, "Настройки звукового оповещения");
MRL_RESOURCESTRING(rsEmailNotificationSettingsCaption, "Настройки оповещения по электронной почте");
MRL_RESOURCESTRING(rsSMSNotificationSettingsCaption, "Настройки СМС-оповещения");
MRL_RESOURCESTRING(rsTelegramNotificationSettingsCaption, "Настройки Телеграм-оповещения");
MRL_RESOURCESTRING(rsViberNotificationSettingsCaption, "Настройки Viber-оповещения");
MRL_RESOURCESTRING(rsCommandLineNotificationSettingsCaption, "Настройки оповещения запуском программы");
MRL_RESOURCESTRING(rsNotificationCommonSettings, "Общие настройки");
MRL_RESOURCESTRING(rsNotificationSpecialSettings, "Особые настройки");
MRL_RESOURCESTRING(rsNotificationEvents, "События");
MRL_RESOURCESTRING(rsNotificationCheckAll, "Отметить все");
MRL_RESOURCESTRING(rsNotificationUncheckAll, "Снять все отметки");
MRL_RESOURCESTRING(rsNotificationAllElements, "Все элементы");
MRL_RESOURCESTRING(rsNotificationAllErrors, "Все ошибки");
MRL_RESOURCESTRING(rsNotificationAllWarnings, "Все предупреждения");
MRL_RESOURCESTRING(rsNotificationAllThresholds, "Все нарушения порогов");
MRL_RESOURCESTRING(rsNotificationStrictCondition, "Условие \"И\"");
MRL_RESOURCESTRING(rsNotificationStrictConditionHint,
                   "Необходимость одновременного наступления всех отмеченных событий");
MRL_RESOURCESTRING(rsNotificationTolerance, "Допуск");
MRL_RESOURCESTRING(rsNotificationToleranceHint, "Количество последовательных событий до срабатывания оповещения");
MRL_RESOURCESTRING(rsNotificationCooldown, "Оповещать не чаще, чем раз в");
MRL_RESOURCESTRING(rsNotificationCooldownHint, "Минимальное время между оповещениями");
MRL_RESOURCESTRING(rsNotificationNormalization, "Оповещать о нормализации");
MRL_RESOURCESTRING(rsNotificationNormalizationHint,
                   "Программа оповестит пользователя о нормализации ситуации (возврате значений параметров к "
                   "допороговым значениям и устранении ошибок/предупреждений)");
MRL_RESOURCESTRING(rsNotificationTestButton, "Проверить оповещение");
MRL_RESOURCESTRING(rsNotificationTestCaption, "Проверка оповещения");
MRL_RESOURCESTRING(rsNotificationTesting, "Проверка оповещения...");
MRL_RESOURCESTRING(rsNotificationTestCompleted, "Проверка оповещения завершена");
MRL_RESOURCESTRING(rsGroupDeviceErrors, "Прибор: ошибки");
MRL_RESOURCESTRING(rsGroupDeviceWarnings, "Прибор: предупреждения");
MRL_RESOURCESTRING(rsGroupChannelsErrors, "Каналы: ошибки");
MRL_RESOURCESTRING(rsGroupChannelsWarnings, "Каналы: предупреждения");
MRL_RESOURCESTRING(rsGroupParametersErrors, "Параметры: ошибки");
MRL_RESOURCESTRING(rsGroupParametersWarnings, "Параметры: предупреждения");
MRL_RESOURCESTRING(rsGroupParametersThresholds, "Параметры: пороги");
MRL_RESOURCESTRING(rsCommandLineLabel, "Командная строка");
MRL_RESOURCESTRING(rsCommandLineButtonHint, "Открыть окно выбора пути к файлу");
MRL_RESOURCESTRING(rsCommandLineUserArgument, "Дополнительные аргументы пользователя");
MRL_RESOURCESTRING(rsCommandLineHideWindow, "Скрыть окно процесса");
MRL_RESOURCESTRING(rsCommandLineJSONArgument, "Аргумент с данными событий в формате JSON");
MRL_RESOURCESTRING(rsCommandLinePathCaption, "Путь к файлу");
MRL_RESOURCESTRING(rsCommandLineAllFiles, "Все файлы|");
MRL_RESOURCESTRING(rsNotificationsCaption, "Настройки оповещений");
MRL_RESOURCESTRING(rsDeviceNotificationsCaption, "Настройки оповещений прибора \"%s\"");
MRL_RESOURCESTRING(rsGroupNotificationsCaption, "Настройки оповещений группы приборов");
MRL_RESOURCESTRING(rsAddSoundNotification, "Добавить звуковое оповещение");
MRL_RESOURCESTRING(rsAddEmailNotification, "Добавить оповещение по электронной почте");
MRL_RESOURCESTRING(rsAddSMSNotification, "Добавить СМС-оповещение");
MRL_RESOURCESTRING(rsAddTelegramNotification, "Добавить Телеграм-оповещение");
MRL_RESOURCESTRING(rsAddViberNotification, "Добавить Viber-оповещение");
MRL_RESOURCESTRING(rsAddCommandLineNotification, "Добавить оповещение запуском программы");
MRL_RESOURCESTRING(rsEditNotification, "Изменить оповещение");
MRL_RESOURCESTRING(rsRemoveNotification, "Удалить оповещение");
MRL_RESOURCESTRING(rsRemoveNotificationQuestion, "Удалить оповещение \"%s\"?");

// The channel page of a notification kind (none for sound).
class TNotificationPageModel {
 public:
  virtual ~TNotificationPageModel() = default;
  virtual void GetSettings(const TNotification& aNotification) = 0;
  virtual void SetSettings(TNotification& aNotification) const = 0;
  virtual bool ValidateSettings() const = 0;
};

// The lists of the kind's client, one check each (e-mail, SMS, messengers).
class TRecipientsPageModel : public TNotificationPageModel {
 public:
  struct TItem {
    TGUID List;
    std::string Text;
    bool Checked = false;
  };
  explicit TRecipientsPageModel(TNotificationClass aClass);
  void GetSettings(const TNotification& aNotification) override;
  void SetSettings(TNotification& aNotification) const override;
  bool ValidateSettings() const override;
  std::vector<TItem> Items;
};

class TCommandLinePageModel : public TNotificationPageModel {
 public:
  void GetSettings(const TNotification& aNotification) override;
  void SetSettings(TNotification& aNotification) const override;
  bool ValidateSettings() const override { return !CommandLine.empty(); }
  std::string CommandLine;
  std::string UserArgument;
  bool HideWindow = false;
  bool JSONArgument = false;
};

std::unique_ptr<TNotificationPageModel> NewNotificationPage(TNotificationClass aClass);

class TNotificationSettingsModel {
 public:
  struct TEventItem {
    std::string Text;
    std::string Tag;  // "error", "warning", "threshold", or a group tag
    TNotification::TPair Pair;
    bool Checked = false;
  };
  enum class TCheckGroup { All, Errors, Warnings, Thresholds };

  // The device's events in tree order, or with no device the nine group
  // items; then the notification's settings.
  TNotificationSettingsModel(TDevice* aDevice, const TNotification& aNotification);
  static std::string Caption(TNotificationClass aClass);

  void Check(TCheckGroup aGroup, bool aChecked);
  // The settings into a notification: sources rebuilt from the checked items
  // in list order.
  void SetSettings(TNotification& aNotification) const;
  bool CanAccept() const;
  bool NormalizationEnabled() const { return FNormalizationEnabled; }
  TNotificationClass Class() const { return FClass; }
  TDevice* Device() const { return FDevice; }

  std::vector<TEventItem> Items;
  bool StrictCondition = false;
  int32_t Tolerance = 1;
  double Cooldown = 0;  // days
  bool Normalization = false;
  std::unique_ptr<TNotificationPageModel> Page;

 private:
  TDevice* FDevice;
  TNotificationClass FClass;
  bool FNormalizationEnabled;
};

// Notify(Test) of a new notification of the form's kind and state, on the
// caller's thread (a worker). The message is made from a snapshot of the
// device taken under its monitor; the send runs after the monitor is
// released, so a slow server never holds up the device's polling.
void RunNotificationTest(const TNotificationSettingsModel& aModel);

// The working copies of the notifications dialog.
class TNotificationsFormModel {
 public:
  // Device mode: copies of the device's notifications (new GUIDs).
  explicit TNotificationsFormModel(TDevice& aDevice);
  // Group mode: an empty list.
  TNotificationsFormModel();
  TDevice* Device() const { return FDevice; }
  std::string Caption() const;

  // A new notification of the kind for the dialog to edit; Append it on OK.
  std::unique_ptr<TNotification> New(TNotificationClass aClass) const;
  void Append(std::unique_ptr<TNotification> aNotification);
  void Remove(std::size_t aIndex);
  void SetActive(std::size_t aIndex, bool aActive);
  TNotificationList& Notifications() { return FNotifications; }
  std::vector<std::string> Lines() const;

  // Hands the working notifications to the device, under its monitor.
  void SetDeviceNotifications(TDevice& aDevice);
  // Each device gets its own copies, group sources expanded for it, each
  // list replaced under the device's monitor.
  void SetDevicesNotifications(const std::vector<TDevice*>& aDevices) const;

 private:
  TDevice* FDevice = nullptr;
  TNotificationList FNotifications;
};

// The six kinds the dialogs offer, in tool-bar order.
const std::vector<TNotificationClass>& OfferedNotificationClasses();

}  // namespace mrl
