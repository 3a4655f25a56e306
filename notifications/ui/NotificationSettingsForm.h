#pragma once
// The settings dialog of one notification and the notifications dialog of a
// device or a group, over their models.
#include <QDialog>
#include <functional>
#include <memory>

#include "notifications/forms/NotificationFormsModel.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolButton;

namespace mrl {

class TNotificationSettingsForm : public QDialog {
 public:
  TNotificationSettingsForm(QWidget* aParent, TDevice* aDevice, const TNotification& aNotification);
  // The model with what the controls show now.
  const TNotificationSettingsModel& Settings();
  void CheckGroup(TNotificationSettingsModel::TCheckGroup aGroup, bool aChecked);
  // Tests the notification as the form shows it, on a worker behind the
  // busy window, and reports the outcome.
  void TestButtonClick();
  void UpdateEnabled();

  TNotificationSettingsModel Model;
  QTabWidget* TabControl = nullptr;
  QToolButton* CheckAllSpeedButton = nullptr;
  QToolButton* UncheckAllSpeedButton = nullptr;
  QListWidget* EventsListBox = nullptr;
  QCheckBox* StrictConditionCheckBox = nullptr;
  QSpinBox* ToleranceSpinBox = nullptr;
  QTimeEdit* CooldownTimeEdit = nullptr;
  QCheckBox* NormalizationNotificationCheckBox = nullptr;
  QPushButton* TestButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  // The channel page's controls (whichever the kind has).
  QListWidget* RecipientsListsListBox = nullptr;
  QLineEdit* CommandLineEdit = nullptr;
  QLineEdit* UserArgumentEdit = nullptr;
  QCheckBox* HideWindowCheckBox = nullptr;
  QCheckBox* JSONArgumentCheckBox = nullptr;

 private:
  void ShowEvents();
  void ReadControls();
  void AddSpecialSettingsPage();
};

class TNotficationsForm : public QDialog {
 public:
  TNotficationsForm(QWidget* aParent, std::unique_ptr<TNotificationsFormModel> aModel);
  // Opens the settings dialog of a notification (tests replace it).
  std::function<bool(TNotification&)> EditNotificationHook;
  void Add(TNotificationClass aClass);
  void EditSelected();
  void RemoveSelected();
  void UpdateNotificationsList();

  std::unique_ptr<TNotificationsFormModel> Model;
  QWidget* ToolBar = nullptr;
  QToolButton* EditNotificationSpeedButton = nullptr;
  QToolButton* RemoveNotificationSpeedButton = nullptr;
  QListWidget* NotificationsListBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

}  // namespace mrl
