/*
 * Builds two modal dialogs in Qt: one edits the automatic backup's settings and its list of
 * schedules, the other shows an HTML page with OK and Cancel. The schedule editor works on its own
 * deep copies: settings are copied in when the dialog is filled, each change of a field is written
 * to the copy at once, and the caller's object is overwritten after OK. A loading flag shared by
 * the list and field code keeps programmatic widget changes from being taken for the user's edits.
 * The settings dialog must be filled before its values are applied, since applying writes back
 * whatever the controls hold.
 */
#include "shell/ShellForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <climits>
#include <cmath>

#include "core/LanguageManager.h"
#include "platform/Files.h"
#include "station/Autobackup.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/ShellTexts.h"
#include "widgets/TranslateUI.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl {

namespace {

// Reads the bytes as UTF-8, which is what QString::fromStdString expects, so Russian text and
// folder paths have to arrive in that encoding.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Gives a dash when there is no upcoming moment, otherwise day, month, year, hour and minute with
// leading zeros: 7:05 on 5 March 2024 becomes "05.03.2024 07:05". Seconds are dropped. The 16
// characters and the terminator fit well within the 32-byte buffer.
std::string UpcomingText(TDateTime aValue) {
  if (IsNoDateTime(aValue)) return "—";
  TDateTimeParts p = DecodeDateTime(aValue);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02d.%02d.%04d %02d:%02d", p.Day, p.Month, p.Year, p.Hour, p.Minute);
  return buffer;
}

}  // namespace

// Used without a colon; the code that fills the label appends ": " and the moment, so a
// translation must not bring its own.
MRL_RESOURCESTRING(rsUpcomingEvent, "Ближайшее событие");
static const TEnglishTwins shellFormTextTwins{{&rsUpcomingEvent, "Upcoming event"}};

// A key is the form's class name, the control's object name and the property, run together:
// "TAutobackupSettingsForm" + "CountLabel" + "Text". The controls of the schedule frame are listed
// under the dialog's class, not the frame's own. Renaming an object in the constructors below
// therefore means renaming its key here.
static const TEnglishUITwins shellFormTwins{
    {"TAutobackupSettingsFormAutobackupSettingsFormCaption", "Automatic backup settings"},
    {"TAutobackupSettingsFormActiveCheckBoxText", "Automatically create backups"},
    {"TAutobackupSettingsFormSaveToFolderLabelText", "Save to folder"},
    {"TAutobackupSettingsFormSaveToFolderButtonHint", "It is recommended to keep backups on another physical drive"},
    {"TAutobackupSettingsFormCountLabelText", "Number of backups stored in the folder"},
    {"TAutobackupSettingsFormCountSpinBoxHint",
     "The program will monitor and delete old backup files after creating new ones"},
    {"TAutobackupSettingsFormCancelButtonText", "Cancel"},
    {"TAutobackupSettingsFormScheduleLabelText", "Schedule"},
    {"TAutobackupSettingsFormAddSpeedButtonHint", "Add schedule"},
    {"TAutobackupSettingsFormDeleteSpeedButtonHint", "Delete schedule"},
    {"TAutobackupSettingsFormScheduleActiveCheckBoxText", "Active"},
    {"TAutobackupSettingsFormPeriodicityLabelText", "Periodicity"},
    {"TAutobackupSettingsFormDayTimeLabelText", "Time"},
    {"TAutobackupSettingsFormWeekDayLabelText", "Day of the week"},
    {"TAutobackupSettingsFormMonthDayLabelText", "Day of the month"},
    {"TWebBrowserFormCancelButtonText", "Cancel"},
};

// ---- Schedules.

TSchedulesSettingsFrame::TSchedulesSettingsFrame(QWidget* aParent) : QWidget(aParent) {
  // The controls get this frame as parent, so Qt deletes them with it and the public pointers own
  // nothing.
  setObjectName("SchedulesSettingsFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  ScheduleLabel = new QLabel("Расписание", this);
  ScheduleLabel->setObjectName("ScheduleLabel");
  AddSpeedButton = new QToolButton(this);
  AddSpeedButton->setObjectName("AddSpeedButton");
  AddSpeedButton->setText("+");
  AddSpeedButton->setToolTip("Добавить расписание");
  DeleteSpeedButton = new QToolButton(this);
  DeleteSpeedButton->setObjectName("DeleteSpeedButton");
  DeleteSpeedButton->setText("−");
  DeleteSpeedButton->setToolTip("Удалить расписание");
  header->addWidget(ScheduleLabel, 1);
  header->addWidget(AddSpeedButton);
  header->addWidget(DeleteSpeedButton);
  layout->addLayout(header);
  SchedulesListBox = new QListWidget(this);
  SchedulesListBox->setObjectName("SchedulesListBox");
  layout->addWidget(SchedulesListBox, 1);

  auto* form = new QFormLayout;
  ScheduleActiveCheckBox = new QCheckBox("Активно", this);
  ScheduleActiveCheckBox->setObjectName("ScheduleActiveCheckBox");
  PeriodicityComboBox = new QComboBox(this);
  PeriodicityComboBox->setObjectName("PeriodicityComboBox");
  // The item order must match the values of TSchedulePeriodicity, because the combo box index is
  // cast to that enum and back.
  for (const TResourceString* name : SchedulePeriodicityNames) PeriodicityComboBox->addItem(Q(LoadResString(*name)));
  WeekDayComboBox = new QComboBox(this);
  WeekDayComboBox->setObjectName("WeekDayComboBox");
  // Items are in the order of WeekDay, which counts from 1: index 0 stands for WeekDay 1 and index
  // 6 for WeekDay 7.
  for (const TResourceString* name : WeekDayNames) WeekDayComboBox->addItem(Q(LoadResString(*name)));
  MonthDaySpinBox = new TIntegerSpinBox(this);
  MonthDaySpinBox->setObjectName("MonthDaySpinBox");
  // The spin box clamps a stored day outside this range when it is shown. The schedule itself
  // keeps its old value until the next edit of a field stores all of them.
  MonthDaySpinBox->setRange(1, ScheduleLastMonthDay);
  MonthDaySpinBox->setSpecialValueText(QString());
  DayTimeEdit = new QTimeEdit(this);
  DayTimeEdit->setObjectName("DayTimeEdit");
  DayTimeEdit->setDisplayFormat("HH:mm");
  UpcomingLabel = new QLabel(this);
  UpcomingLabel->setObjectName("UpcomingLabel");
  const auto label = [this](const char* aName, const char* aText) {
    auto* l = new QLabel(aText, this);
    l->setObjectName(aName);
    return l;
  };
  form->addRow(ScheduleActiveCheckBox);
  form->addRow(label("PeriodicityLabel", "Периодичность"), PeriodicityComboBox);
  form->addRow(label("DayTimeLabel", "Время"), DayTimeEdit);
  form->addRow(label("WeekDayLabel", "День недели"), WeekDayComboBox);
  form->addRow(label("MonthDayLabel", "Число месяца"), MonthDaySpinBox);
  form->addRow(UpcomingLabel);
  layout->addLayout(form);

  connect(AddSpeedButton, &QToolButton::clicked, this, [this] { AddSchedule(); });
  connect(DeleteSpeedButton, &QToolButton::clicked, this, [this] { DeleteSchedule(); });
  connect(SchedulesListBox, &QListWidget::currentRowChanged, this, [this] { ShowSelected(); });
  // The five editors share one slot that stores the whole rule, so there is no separate apply step
  // within the frame.
  const auto store = [this] { StoreSelected(); };
  connect(ScheduleActiveCheckBox, &QCheckBox::toggled, this, store);
  connect(PeriodicityComboBox, &QComboBox::currentIndexChanged, this, store);
  connect(WeekDayComboBox, &QComboBox::currentIndexChanged, this, store);
  connect(MonthDaySpinBox, &QSpinBox::valueChanged, this, store);
  connect(DayTimeEdit, &QTimeEdit::timeChanged, this, store);
}

// Replaces the edited list with deep copies, so cancelling the dialog leaves the caller's
// schedules as they were. Null entries are skipped, and the other methods rely on that when they
// dereference each element.
void TSchedulesSettingsFrame::GetSettings(const TScheduleList& aSchedules) {
  FSchedules.clear();
  for (const auto& s : aSchedules) {
    if (!s) continue;
    auto copy = std::make_unique<TSchedule>();
    copy->Assign(*s);
    FSchedules.push_back(std::move(copy));
  }
  Refresh();
  if (!FSchedules.empty()) SchedulesListBox->setCurrentRow(0);
  // Needed besides the row change above: an empty list sends no such signal, and neither does row
  // 0 if Refresh has already restored it. The fields would then keep the state of the previous
  // list.
  ShowSelected();
}

// Discards the caller's list and fills it with new copies, so the frame and the caller never share
// a schedule. The upcoming moment is computed anew on each copy after its fields are assigned.
void TSchedulesSettingsFrame::SetSettings(TScheduleList& aSchedules) const {
  aSchedules.clear();
  for (const auto& s : FSchedules) {
    auto copy = std::make_unique<TSchedule>();
    copy->Assign(*s);
    copy->SetNextUpcoming();
    aSchedules.push_back(std::move(copy));
  }
}

void TSchedulesSettingsFrame::AddSchedule() {
  auto s = std::make_unique<TSchedule>();
  s->Active = true;
  s->SetNextUpcoming();
  FSchedules.push_back(std::move(s));
  Refresh();
  // The new row lies past all earlier ones, so this always changes the current row, and the
  // resulting signal fills the fields through ShowSelected.
  SchedulesListBox->setCurrentRow(static_cast<int>(FSchedules.size()) - 1);
}

void TSchedulesSettingsFrame::DeleteSchedule() {
  int row = SchedulesListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(FSchedules.size())) return;
  FSchedules.erase(FSchedules.begin() + row);
  Refresh();
  // Selects the schedule that moved into the gap, or the new last one. Deleting row 2 of three
  // leaves two, and min(2, 1) selects row 1; deleting the sole schedule gives min(0, -1) = -1,
  // which is no selection.
  SchedulesListBox->setCurrentRow(std::min(row, static_cast<int>(FSchedules.size()) - 1));
  // Refresh may already have restored the same row while signals were being ignored. Setting it
  // again then sends nothing, so the fields have to be reloaded explicitly.
  ShowSelected();
}

// Rebuilds the list texts from the schedules and keeps the current row if it still exists. It
// leaves the fields alone: callers must select a row or call ShowSelected afterwards.
void TSchedulesSettingsFrame::Refresh() {
  // Has to be read before clear(), which resets the current row to -1.
  const int row = SchedulesListBox->currentRow();
  // Clearing the list and restoring the row both send currentRowChanged; with the flag set,
  // ShowSelected ignores these passing states.
  FLoading = true;
  SchedulesListBox->clear();
  for (const auto& s : FSchedules) SchedulesListBox->addItem(Q(s->Description()));
  if (row >= 0 && row < SchedulesListBox->count()) SchedulesListBox->setCurrentRow(row);
  FLoading = false;
}

// Loads the selected schedule into the fields, or disables them and the delete button when no row
// is selected. The label at the bottom shows the nearest event of the whole list, not of the
// selected rule.
void TSchedulesSettingsFrame::ShowSelected() {
  if (FLoading) return;
  const int row = SchedulesListBox->currentRow();
  const bool any = row >= 0 && row < static_cast<int>(FSchedules.size());
  for (QWidget* w : std::initializer_list<QWidget*>{ScheduleActiveCheckBox, PeriodicityComboBox, WeekDayComboBox,
                                                    MonthDaySpinBox, DayTimeEdit})
    w->setEnabled(any);
  DeleteSpeedButton->setEnabled(any);
  if (!any) {
    UpcomingLabel->setText(Q(LoadResString(rsUpcomingEvent) + ": " + UpcomingText(SchedulesNext(FSchedules))));
    return;
  }
  // Each setter below can fire StoreSelected. Without the flag, the first one would write the
  // fields not yet loaded, still holding another schedule's values, into this schedule.
  FLoading = true;
  const TSchedule& s = *FSchedules[row];
  ScheduleActiveCheckBox->setChecked(s.Active);
  PeriodicityComboBox->setCurrentIndex(static_cast<int>(s.Periodicity));
  // Converts WeekDay 1 to 7 into index 0 to 6. The clamp keeps a stray value selectable: 0 shows
  // as the first day, 9 as the seventh.
  WeekDayComboBox->setCurrentIndex(std::clamp(s.WeekDay, 1, 7) - 1);
  MonthDaySpinBox->setValue(s.MonthDay);
  // Keeps the fraction of the day and drops any date part: 45000.75 becomes 0.75, which is 18:00.
  TDateTimeParts p = DecodeDateTime(s.DayTime - std::floor(s.DayTime));
  DayTimeEdit->setTime(QTime(p.Hour, p.Minute));
  const bool weekly = s.Periodicity == TSchedulePeriodicity::Weekly;
  const bool monthly = s.Periodicity == TSchedulePeriodicity::Monthly;
  WeekDayComboBox->setEnabled(weekly);
  MonthDaySpinBox->setEnabled(monthly);
  FLoading = false;
  UpcomingLabel->setText(Q(LoadResString(rsUpcomingEvent) + ": " + UpcomingText(SchedulesNext(FSchedules))));
}

// Writes all five fields into the selected schedule, including those disabled for its periodicity,
// so a weekday survives a switch to another periodicity and back.
void TSchedulesSettingsFrame::StoreSelected() {
  if (FLoading) return;
  const int row = SchedulesListBox->currentRow();
  if (row < 0 || row >= static_cast<int>(FSchedules.size())) return;
  TSchedule& s = *FSchedules[row];
  s.Active = ScheduleActiveCheckBox->isChecked();
  s.Periodicity = static_cast<TSchedulePeriodicity>(PeriodicityComboBox->currentIndex());
  s.WeekDay = WeekDayComboBox->currentIndex() + 1;
  s.MonthDay = MonthDaySpinBox->value();
  s.DayTime = EncodeTime(DayTimeEdit->time().hour(), DayTimeEdit->time().minute());
  // The upcoming moment depends on the fields just set, so it must be recomputed after them and
  // before the list and label are redrawn.
  s.SetNextUpcoming();
  Refresh();
  // Refresh suppressed the row signals, so the field states are updated here: choosing the weekly
  // periodicity, for example, enables the weekday box at once.
  ShowSelected();
}

// ---- Automatic backup settings.

TAutobackupSettingsForm::TAutobackupSettingsForm(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("AutobackupSettingsForm");
  setWindowTitle("Настройки автоматического резервного копирования");
  setMinimumSize(360, 440);
  auto* layout = new QVBoxLayout(this);
  ActiveCheckBox = new QCheckBox("Автоматически создавать резервные копии", this);
  ActiveCheckBox->setObjectName("ActiveCheckBox");
  layout->addWidget(ActiveCheckBox);
  SchedulesSettingsFrame = new TSchedulesSettingsFrame(this);
  layout->addWidget(SchedulesSettingsFrame, 1);
  SaveToFolderLabel = new QLabel("Папка для сохранения резервных копий", this);
  SaveToFolderLabel->setObjectName("SaveToFolderLabel");
  layout->addWidget(SaveToFolderLabel);
  SaveToFolderButton = new QPushButton(this);
  SaveToFolderButton->setObjectName("SaveToFolderButton");
  SaveToFolderButton->setToolTip("Рекомендуется хранить резерзвные копии на другом физическом носителе");
  // The button's text is the chosen folder's path, which is data and must not be translated. This
  // has to be set before TranslateForm runs at the end.
  SetAutoTranslate(SaveToFolderButton, false);
  layout->addWidget(SaveToFolderButton);
  CountLabel = new QLabel("Количество хранимых резервных копий в папке", this);
  CountLabel->setObjectName("CountLabel");
  layout->addWidget(CountLabel);
  CountSpinBox = new TIntegerSpinBox(this);
  CountSpinBox->setObjectName("CountSpinBox");
  CountSpinBox->setRange(1, INT_MAX);
  CountSpinBox->setToolTip("Программа будет следить удалять старые файлы резервных копий после создания новых");
  layout->addWidget(CountSpinBox);
  auto* buttons = new QDialogButtonBox(this);
  OKButton = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  CancelButton = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  CancelButton->setObjectName("CancelButton");
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(SaveToFolderButton, &QPushButton::clicked, this, [this] { SaveToFolderButtonClick(); });
  // Returns an empty string when the picker is cancelled; a replacement must do the same.
  ChooseFolder = [this](const std::string& aStart) {
    return QFileDialog::getExistingDirectory(this, "Выберите папку для сохранения резервных копий", Q(aStart))
        .toStdString();
  };
  // The dialog's own idle pass, while it is shown.
  auto* idle = new QTimer(this);
  // Polling lets the folder's colour and the OK button follow changes made outside the dialog,
  // such as the folder being created or removed while it is open.
  idle->setInterval(100);
  connect(idle, &QTimer::timeout, this, [this] { Idle(); });
  idle->start();
  // Updates the controls at once instead of at the next tick, up to 100 ms later.
  connect(ActiveCheckBox, &QCheckBox::toggled, this, [this] { Idle(); });
  TranslateForm(this, "TAutobackupSettingsForm");
}

void TAutobackupSettingsForm::FormShow(const TAutobackup& aAutobackup) {
  ActiveCheckBox->setChecked(aAutobackup.Active);
  SchedulesSettingsFrame->GetSettings(aAutobackup.Schedules);
  SaveToFolderButton->setText(Q(aAutobackup.SaveFolder));
  // Raises a stored count of 0 or less to 1, the lowest value the spin box accepts.
  CountSpinBox->setValue(std::max(aAutobackup.Count, 1));
  // Ticking the check box above may already have run this pass with the old folder text, so it is
  // repeated once all values are in.
  Idle();
}

// Reads the controls as they stand and checks nothing; the folder check lies in Idle, which
// controls the OK button.
void TAutobackupSettingsForm::Apply(TAutobackup& aAutobackup) const {
  aAutobackup.Active = ActiveCheckBox->isChecked();
  SchedulesSettingsFrame->SetSettings(aAutobackup.Schedules);
  aAutobackup.SaveFolder = SaveToFolderButton->text().toStdString();
  aAutobackup.Count = CountSpinBox->value();
}

void TAutobackupSettingsForm::Idle() {
  const bool active = ActiveCheckBox->isChecked();
  // Disabling the frame disables its children too. Qt remembers a child that was disabled
  // explicitly, so enabling the frame again does not undo the choices made in ShowSelected.
  for (QWidget* w : std::initializer_list<QWidget*>{SchedulesSettingsFrame, SaveToFolderLabel, SaveToFolderButton,
                                                    CountLabel, CountSpinBox})
    w->setEnabled(active);
  const std::string folder = SaveToFolderButton->text().toStdString();
  const bool exists = !folder.empty() && DirectoryExists(folder);
  QPalette palette = SaveToFolderButton->palette();
  palette.setColor(QPalette::ButtonText, exists ? QColor(0, 0, 0) : QColor(255, 0, 0));
  SaveToFolderButton->setPalette(palette);
  // A missing folder blocks OK just while automatic backup is switched on; with it off, the dialog
  // can be confirmed with any folder, even none.
  OKButton->setEnabled(exists || !active);
}

void TAutobackupSettingsForm::SaveToFolderButtonClick() {
  const std::string chosen = ChooseFolder(SaveToFolderButton->text().toStdString());
  // An empty result means the picker was cancelled, and the folder chosen earlier stays.
  if (!chosen.empty()) SaveToFolderButton->setText(Q(chosen));
  Idle();
}

// Runs the dialog modally. On Cancel aAutobackup is untouched, because the form and its frame edit
// their own values until Apply.
bool EditAutobackup(TAutobackup& aAutobackup, QWidget* aOwner) {
  TAutobackupSettingsForm form(aOwner);
  form.FormShow(aAutobackup);
  if (form.exec() != QDialog::Accepted) return false;
  form.Apply(aAutobackup);
  return true;
}

// ---- Change log.

TWebBrowserForm::TWebBrowserForm(QWidget* aOwner) : QDialog(aOwner) {
  setObjectName("WebBrowserForm");
  setMinimumSize(480, 320);
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  WebBrowser = new QTextBrowser(this);
  WebBrowser->setObjectName("WebBrowser");
  // Only the page's own text: no links followed, nothing fetched.
  WebBrowser->setOpenLinks(false);
  // With both link settings off, a click on a link neither changes the page nor opens the system
  // browser.
  WebBrowser->setOpenExternalLinks(false);
  layout->addWidget(WebBrowser, 1);
  auto* buttons = new QDialogButtonBox(this);
  OKButton = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  CancelButton = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  CancelButton->setObjectName("CancelButton");
  layout->addWidget(buttons);
  // The buttons merely end the dialog as accepted or rejected; acting on the answer is left to
  // whoever runs it.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  TranslateForm(this, "TWebBrowserForm");
}

void TWebBrowserForm::SetPage(const std::string& aHtml) {
  // QTextBrowser runs no scripts; it would still fetch images through
  // loadResource's search paths, which are left empty.
  WebBrowser->setSearchPaths({});
  // Replaces the page shown before. Qt's rich text handles a subset of HTML and CSS, so markup
  // beyond it has no effect on the display.
  WebBrowser->setHtml(Q(aHtml));
}

}  // namespace mrl
