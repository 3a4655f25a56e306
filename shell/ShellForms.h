#pragma once
// The shell's own dialogs: the automatic backup settings (with its schedule
// list) and the change-log window of the update check.
#include <QDialog>

#include <string>

#include "core/Schedule.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTextBrowser;
class QTimeEdit;
class QToolButton;

namespace mrl {

class TAutobackup;

// The schedules of a timetable: a list, a row of buttons and the selected
// rule's fields.
class TSchedulesSettingsFrame : public QWidget {
 public:
  explicit TSchedulesSettingsFrame(QWidget* aParent);
  void GetSettings(const TScheduleList& aSchedules);
  void SetSettings(TScheduleList& aSchedules) const;
  void AddSchedule();
  void DeleteSchedule();

  QLabel* ScheduleLabel = nullptr;
  QToolButton *AddSpeedButton = nullptr, *DeleteSpeedButton = nullptr;
  QListWidget* SchedulesListBox = nullptr;
  QCheckBox* ScheduleActiveCheckBox = nullptr;
  QComboBox* PeriodicityComboBox = nullptr;
  QComboBox* WeekDayComboBox = nullptr;
  QSpinBox* MonthDaySpinBox = nullptr;
  QTimeEdit* DayTimeEdit = nullptr;
  QLabel* UpcomingLabel = nullptr;

 private:
  void ShowSelected();
  void StoreSelected();
  void Refresh();
  TScheduleList FSchedules;
  bool FLoading = false;
};

class TAutobackupSettingsForm : public QDialog {
 public:
  explicit TAutobackupSettingsForm(QWidget* aOwner);
  void FormShow(const TAutobackup& aAutobackup);
  void Apply(TAutobackup& aAutobackup) const;
  // The idle pass: enabled states, the folder's colour, OK.
  void Idle();
  void SaveToFolderButtonClick();

  QCheckBox* ActiveCheckBox = nullptr;
  TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
  QLabel* SaveToFolderLabel = nullptr;
  QPushButton* SaveToFolderButton = nullptr;
  QLabel* CountLabel = nullptr;
  QSpinBox* CountSpinBox = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;
  // Tests answer the folder picker.
  std::function<std::string(const std::string& aStart)> ChooseFolder;
};

// True when confirmed; the values are then in aAutobackup.
bool EditAutobackup(TAutobackup& aAutobackup, QWidget* aOwner);

// The change log of a new version: a browser without scripts or remote
// loads, OK and Cancel.
class TWebBrowserForm : public QDialog {
 public:
  explicit TWebBrowserForm(QWidget* aOwner);
  void SetPage(const std::string& aHtml);
  QTextBrowser* WebBrowser = nullptr;
  QPushButton *OKButton = nullptr, *CancelButton = nullptr;
};

}  // namespace mrl
