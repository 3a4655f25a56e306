#pragma once
// The schedule editors: one rule (EditSchedule), the list frame that the
// automatic-report and backup settings embed, and the list dialog
// (EditSchedules). Every editor works on copies: the caller's rules change
// only when the user confirms.
#include <QDialog>
#include <QWidget>

#include <memory>
#include <string>

#include "configui/windows/ScheduleEditors.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTimeEdit;
class QToolButton;

namespace mrl {
class TIdleScope;
}

namespace mrl::configui {

class TScheduleSettingsForm : public QDialog {
 public:
  explicit TScheduleSettingsForm(QWidget* aParent);
  ~TScheduleSettingsForm() override;
  void LoadSchedule(const TSchedule& aSchedule);
  void StoreSchedule(TSchedule& aSchedule) const;
  TScheduleEditorValues Values() const;
  // Every change of a control: the time's format and the next event.
  void ValueChanged();
  // Enabled states (the idle pass).
  void OnIdle();

  QCheckBox* ActiveCheckBox = nullptr;
  QLabel* PeriodicityLabel = nullptr;
  QComboBox* PeriodicityComboBox = nullptr;
  QLabel* WeekDayLabel = nullptr;
  QComboBox* WeekDayComboBox = nullptr;
  QLabel* MonthDayLabel = nullptr;
  QComboBox* MonthDayComboBox = nullptr;
  QLabel* TimeLabel = nullptr;
  QTimeEdit* TimeEdit = nullptr;
  QLabel* NextLabel = nullptr;
  QLineEdit* NextEdit = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  bool FLoading = false;
  std::unique_ptr<TIdleScope> FIdle;
};

// True on OK, the rule then holding the entered values.
bool EditSchedule(TSchedule& aSchedule, QWidget* aParent = nullptr);

class TSchedulesSettingsFrame : public QWidget {
 public:
  explicit TSchedulesSettingsFrame(QWidget* aParent);
  ~TSchedulesSettingsFrame() override;
  // Appends copies of the rules and shows them.
  void GetSettings(const TScheduleList& aSchedules);
  // Replaces the rules of aSchedules with the frame's (sorted); call once,
  // when the host closes with OK.
  void SetSettings(TScheduleList& aSchedules);
  const TSchedulesListModel& Model() const { return FModel; }

  void AddScheduleSpeedButtonClick();
  void DeleteScheduleSpeedButtonClick();
  void EditScheduleSpeedButtonClick();
  void ShowSchedules();

  QLabel* SchedulesLabel = nullptr;
  QWidget* ToolBar = nullptr;
  QToolButton* AddScheduleSpeedButton = nullptr;
  QToolButton* DeleteScheduleSpeedButton = nullptr;
  QToolButton* EditScheduleSpeedButton = nullptr;
  QListWidget* SchedulesListBox = nullptr;
  QLabel* NextLabel = nullptr;
  QLineEdit* NextEdit = nullptr;

 private:
  void SchedulesListBoxChangeCheck(QListWidgetItem* aItem);
  void ShowNext();

  TSchedulesListModel FModel;
  bool FFilling = false;
};

class TSchedulesSettingsForm : public QDialog {
 public:
  explicit TSchedulesSettingsForm(QWidget* aParent);
  TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// The list dialog captioned aCaption; true on OK, aSchedules then holding
// the edited rules.
bool EditSchedules(const std::string& aCaption, TScheduleList& aSchedules, QWidget* aParent = nullptr);

}  // namespace mrl::configui
