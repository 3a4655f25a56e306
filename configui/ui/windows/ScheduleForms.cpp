/*
 * Edits schedule rules, one at a time in a dialog and as a list in a frame that also has a dialog
 * of its own. The widgets hold positions and check marks, while the rules of what is enabled, how
 * the time is shown and when the next event comes are asked from the schedule functions and the
 * list model. A rule goes from LoadSchedule into the controls and through StoreSchedule back, and
 * the list goes through GetSettings and SetSettings, in both dialogs only after OK. Filling
 * controls sets off their change signals, so flags hold the handlers back meanwhile.
 */
#include "configui/ui/windows/ScheduleForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include "configui/ui/windows/WindowFormIcons.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

namespace {

// A key joins the prefix given to TranslateForm, the object name of a control and the property:
// TScheduleSettingsForm, TimeLabel, Text. Renaming a control or a form therefore means changing
// its keys too. The list's controls stand here twice, under the frame's prefix and under that of
// the dialog around it.
const TEnglishUITwins kScheduleFormTwins{
    {"TScheduleSettingsFormScheduleSettingsFormCaption", "Schedule"},
    {"TScheduleSettingsFormActiveCheckBoxText", "Active"},
    {"TScheduleSettingsFormPeriodicityLabelText", "Periodicity"},
    {"TScheduleSettingsFormWeekDayLabelText", "Week day"},
    {"TScheduleSettingsFormMonthDayLabelText", "Month day"},
    {"TScheduleSettingsFormTimeLabelText", "Time"},
    {"TScheduleSettingsFormNextLabelText", "Upcoming event"},
    {"TScheduleSettingsFormCancelButtonText", "Cancel"},
    {"TSchedulesSettingsFrameSchedulesLabelText", "Schedule"},
    {"TSchedulesSettingsFrameAddScheduleSpeedButtonHint", "Add"},
    {"TSchedulesSettingsFrameDeleteScheduleSpeedButtonHint", "Delete"},
    {"TSchedulesSettingsFrameEditScheduleSpeedButtonHint", "Edit"},
    {"TSchedulesSettingsFrameNextLabelText", "Upcoming event"},
    {"TSchedulesSettingsFormSchedulesLabelText", "Schedule"},
    {"TSchedulesSettingsFormAddScheduleSpeedButtonHint", "Add"},
    {"TSchedulesSettingsFormDeleteScheduleSpeedButtonHint", "Delete"},
    {"TSchedulesSettingsFormEditScheduleSpeedButtonHint", "Edit"},
    {"TSchedulesSettingsFormNextLabelText", "Upcoming event"},
    {"TSchedulesSettingsFormCancelButtonText", "Cancel"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Without a parent the dialog belongs to the active window, so that it opens over it and blocks
// it.
QWidget* Owner(QWidget* aParent) { return aParent != nullptr ? aParent : QApplication::activeWindow(); }

// Our time format in Qt's notation (n: minutes; H: hours of the day).
QString QtTimeFormat(const char* aFormat) {
  QString f = QString::fromLatin1(aFormat);
  f.replace("nn", "mm");
  // Capital H keeps the hours at 0 to 23 in Qt whatever else the format holds. "hh:nn:ss" turns
  // into "hh:mm:ss" above and into "HH:mm:ss" here.
  f.replace("hh", "HH");
  return f;
}

// The object name is what the translation keys refer to, and the buddy gets the focus when the
// label's shortcut is pressed.
QLabel* Label(QWidget* aParent, const char* aName, const char* aText, QWidget* aBuddy) {
  auto* label = new QLabel(QString::fromUtf8(aText), aParent);
  label->setObjectName(aName);
  label->setBuddy(aBuddy);
  return label;
}

}  // namespace

// ---- One rule.

TScheduleSettingsForm::TScheduleSettingsForm(QWidget* aParent) : QDialog(Owner(aParent)) {
  setObjectName("ScheduleSettingsForm");
  setWindowTitle("Расписание");
  setMinimumSize(320, 340);
  auto* layout = new QVBoxLayout(this);
  ActiveCheckBox = new QCheckBox("Активен", this);
  ActiveCheckBox->setObjectName("ActiveCheckBox");
  layout->addWidget(ActiveCheckBox);
  auto* form = new QFormLayout;
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  PeriodicityComboBox = new QComboBox(this);
  PeriodicityComboBox->setObjectName("PeriodicityComboBox");
  // The position in the box is the periodicity index that Values reads, so the items have to stay
  // in the order of SchedulePeriodicityNames.
  for (std::size_t i = 0; i < SchedulePeriodicityNames.size(); ++i)
    PeriodicityComboBox->addItem(Q(LoadResString(*SchedulePeriodicityNames[i])), static_cast<int>(i));
  PeriodicityLabel = Label(this, "PeriodicityLabel", "Частота", PeriodicityComboBox);
  form->addRow(PeriodicityLabel, PeriodicityComboBox);
  WeekDayComboBox = new QComboBox(this);
  WeekDayComboBox->setObjectName("WeekDayComboBox");
  WeekDayComboBox->setToolTip("День недели");
  // Here too the position is the value: the index of the day in WeekDayNames.
  for (const TResourceString* name : WeekDayNames) WeekDayComboBox->addItem(Q(LoadResString(*name)));
  WeekDayLabel = Label(this, "WeekDayLabel", "День", WeekDayComboBox);
  form->addRow(WeekDayLabel, WeekDayComboBox);
  MonthDayComboBox = new QComboBox(this);
  MonthDayComboBox->setObjectName("MonthDayComboBox");
  MonthDayComboBox->setToolTip("День месяца");
  // Positions 0 to 30 are the days 1 to 31, so the 15th is at position 14. The last day of the
  // month follows at position 31.
  for (int day = 1; day <= 31; ++day) MonthDayComboBox->addItem(QString::number(day));
  MonthDayComboBox->addItem(Q(LoadResString(rsScheduleLastDayOfTheMonth)));
  MonthDayLabel = Label(this, "MonthDayLabel", "Число", MonthDayComboBox);
  form->addRow(MonthDayLabel, MonthDayComboBox);
  TimeEdit = new QTimeEdit(this);
  TimeEdit->setObjectName("TimeEdit");
  // The full format to begin with; ValueChanged replaces it by the one that suits the periodicity.
  TimeEdit->setDisplayFormat(QtTimeFormat("hh:nn:ss"));
  TimeLabel = Label(this, "TimeLabel", "Время", TimeEdit);
  form->addRow(TimeLabel, TimeEdit);
  NextEdit = new QLineEdit(this);
  NextEdit->setObjectName("NextEdit");
  NextEdit->setReadOnly(true);
  NextLabel = Label(this, "NextLabel", "Ближайшее событие", NextEdit);
  form->addRow(NextLabel, NextEdit);
  layout->addLayout(form);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // Comes after the controls are made and named, so that their texts can be replaced.
  TranslateForm(this, "TScheduleSettingsForm");

  // One handler serves the five editors. They are connected only now because the first item added
  // to an empty box already changes its index, and ValueChanged would then read controls that
  // don't exist yet.
  const auto changed = [this] { Guarded([this] { ValueChanged(); }); };
  connect(ActiveCheckBox, &QCheckBox::toggled, this, changed);
  connect(PeriodicityComboBox, &QComboBox::currentIndexChanged, this, changed);
  connect(WeekDayComboBox, &QComboBox::currentIndexChanged, this, changed);
  connect(MonthDayComboBox, &QComboBox::currentIndexChanged, this, changed);
  connect(TimeEdit, &QTimeEdit::timeChanged, this, changed);
  // No signal has reached the handler so far, so the time format and the next event are worked out
  // once by hand.
  ValueChanged();
  // The enabled states are refreshed whenever the application is idle, not from the change
  // signals. The callback holds this, so the scope is a member and ends with the form.
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
  // Called directly as well, so the form doesn't open with the wrong fields enabled.
  OnIdle();
}

// Defaulted here, where TIdleScope is a complete type, as the unique_ptr needs that to delete it.
TScheduleSettingsForm::~TScheduleSettingsForm() = default;

// Takes the box positions as they are; turning them into days and periods is left to the schedule
// functions.
TScheduleEditorValues TScheduleSettingsForm::Values() const {
  TScheduleEditorValues v;
  v.Active = ActiveCheckBox->isChecked();
  v.PeriodicityIndex = PeriodicityComboBox->currentIndex();
  v.WeekDayIndex = WeekDayComboBox->currentIndex();
  v.MonthDayIndex = MonthDayComboBox->currentIndex();
  // The whole time of day, also the parts the format masks.
  const QTime t = TimeEdit->time();
  v.Hour = t.hour();
  v.Minute = t.minute();
  v.Second = t.second();
  return v;
}

void TScheduleSettingsForm::LoadSchedule(const TSchedule& aSchedule) {
  const TScheduleEditorValues v = ScheduleEditorValues(aSchedule);
  // Each setter below may fire ValueChanged. With the flag up, no next event is worked out from a
  // mix of old and new values; one call after the last setter does it for the whole rule.
  FLoading = true;
  ActiveCheckBox->setChecked(v.Active);
  PeriodicityComboBox->setCurrentIndex(v.PeriodicityIndex);
  WeekDayComboBox->setCurrentIndex(v.WeekDayIndex);
  MonthDayComboBox->setCurrentIndex(v.MonthDayIndex);
  TimeEdit->setTime(QTime(v.Hour, v.Minute, v.Second));
  FLoading = false;
  ValueChanged();
  OnIdle();
}

void TScheduleSettingsForm::StoreSchedule(TSchedule& aSchedule) const { StoreScheduleEditorValues(Values(), aSchedule); }

// Brings what depends on the values up to date: the parts of the time on show and the text of the
// next event.
void TScheduleSettingsForm::ValueChanged() {
  if (FLoading) return;
  const TScheduleEditorValues v = Values();
  const QString format = QtTimeFormat(ScheduleTimeFormat(v.PeriodicityIndex));
  // Set only when it differs, as a new format makes the editor rebuild its sections, which would
  // disturb someone typing a time.
  if (TimeEdit->displayFormat() != format) TimeEdit->setDisplayFormat(format);
  NextEdit->setText(Q(ScheduleEditorNextText(v)));
}

void TScheduleSettingsForm::OnIdle() {
  const TScheduleEditorEnabling e = ScheduleEditorEnabling(Values());
  // The element type is spelled out because the list mixes labels, boxes and editors, from which
  // no common type can be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{PeriodicityLabel, PeriodicityComboBox, TimeLabel, TimeEdit,
                                                     NextLabel, NextEdit})
    w->setEnabled(e.Fields);
  WeekDayLabel->setEnabled(e.WeekDay);
  WeekDayComboBox->setEnabled(e.WeekDay);
  MonthDayLabel->setEnabled(e.MonthDay);
  MonthDayComboBox->setEnabled(e.MonthDay);
}

// The form works on its controls, so aSchedule stays untouched unless OK is pressed.
// EditScheduleSpeedButtonClick relies on this when it passes the model's own rule.
bool EditSchedule(TSchedule& aSchedule, QWidget* aParent) {
  TScheduleSettingsForm form(aParent);
  form.LoadSchedule(aSchedule);
  if (form.exec() != QDialog::Accepted) return false;
  form.StoreSchedule(aSchedule);
  return true;
}

// ---- The list frame.

TSchedulesSettingsFrame::TSchedulesSettingsFrame(QWidget* aParent) : QWidget(aParent) {
  setObjectName("SchedulesSettingsFrame");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  SchedulesLabel = new QLabel("Расписание", this);
  SchedulesLabel->setObjectName("SchedulesLabel");
  header->addWidget(SchedulesLabel, 1);
  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* tools = new QHBoxLayout(ToolBar);
  tools->setContentsMargins(0, 0, 0, 0);
  tools->setSpacing(2);
  AddScheduleSpeedButton = SpeedButton(ToolBar, "AddScheduleSpeedButton", "Добавить", "");
  AddScheduleSpeedButton->setIcon(WindowFormIcon(TWindowFormIcon::Add));
  DeleteScheduleSpeedButton = SpeedButton(ToolBar, "DeleteScheduleSpeedButton", "Удалить", "");
  DeleteScheduleSpeedButton->setIcon(WindowFormIcon(TWindowFormIcon::Remove));
  EditScheduleSpeedButton = SpeedButton(ToolBar, "EditScheduleSpeedButton", "Редактировать", "");
  EditScheduleSpeedButton->setIcon(WindowFormIcon(TWindowFormIcon::Edit));
  tools->addWidget(AddScheduleSpeedButton);
  tools->addWidget(DeleteScheduleSpeedButton);
  tools->addWidget(EditScheduleSpeedButton);
  header->addWidget(ToolBar);
  layout->addLayout(header);
  SchedulesListBox = new QListWidget(this);
  SchedulesListBox->setObjectName("SchedulesListBox");
  SchedulesLabel->setBuddy(SchedulesListBox);
  layout->addWidget(SchedulesListBox, 1);
  auto* next = new QHBoxLayout;
  NextLabel = new QLabel("Ближайшее событие", this);
  NextLabel->setObjectName("NextLabel");
  NextEdit = new QLineEdit(this);
  NextEdit->setObjectName("NextEdit");
  NextEdit->setReadOnly(true);
  NextLabel->setBuddy(NextEdit);
  next->addWidget(NextLabel);
  next->addWidget(NextEdit, 1);
  layout->addLayout(next);

  connect(AddScheduleSpeedButton, &QToolButton::clicked, this, [this] { Guarded([this] { AddScheduleSpeedButtonClick(); }); });
  connect(DeleteScheduleSpeedButton, &QToolButton::clicked, this,
          [this] { Guarded([this] { DeleteScheduleSpeedButtonClick(); }); });
  connect(EditScheduleSpeedButton, &QToolButton::clicked, this,
          [this] { Guarded([this] { EditScheduleSpeedButtonClick(); }); });
  // A double click does the same as the Edit button. It makes the row current first, and the
  // handler works on the current row.
  connect(SchedulesListBox, &QListWidget::itemDoubleClicked, this,
          [this] { Guarded([this] { EditScheduleSpeedButtonClick(); }); });
  // Qt sends itemChanged for any change of an item, also for those ShowSchedules makes while it
  // fills the list, hence the check of FFilling in the handler.
  connect(SchedulesListBox, &QListWidget::itemChanged, this,
          [this](QListWidgetItem* aItem) { Guarded([&] { SchedulesListBoxChangeCheck(aItem); }); });
  TranslateForm(this, "TSchedulesSettingsFrame");
  ShowNext();
}

TSchedulesSettingsFrame::~TSchedulesSettingsFrame() = default;

// Named from the frame's side: it takes the caller's list in, and SetSettings writes the model
// back out.
void TSchedulesSettingsFrame::GetSettings(const TScheduleList& aSchedules) {
  FModel.GetSettings(aSchedules);
  ShowSchedules();
}

void TSchedulesSettingsFrame::SetSettings(TScheduleList& aSchedules) {
  FModel.SetSettings(aSchedules);
  // The rows are built again, as the model may have changed while it was written out.
  ShowSchedules();
}

// Rebuilds the list from the model. The other methods use a row number as a position in the model,
// so this has to follow each change that adds, removes or reorders rules.
void TSchedulesSettingsFrame::ShowSchedules() {
  FFilling = true;
  SchedulesListBox->clear();
  // Sorted before the rows are made, so that row and model position agree.
  FModel.Sort();
  for (const auto& s : FModel.Schedules()) {
    auto* item = new QListWidgetItem(Q(s->Description()), SchedulesListBox);
    // The item already belongs to the list, so this and the next line send itemChanged. Without
    // FFilling the handler would copy check marks of a half-built list into the model.
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(s->Active ? Qt::Checked : Qt::Unchecked);
  }
  FFilling = false;
  ShowNext();
}

void TSchedulesSettingsFrame::ShowNext() { NextEdit->setText(Q(FModel.NextText())); }

// The item itself isn't needed: the marks of all rows are written to the model, row i to rule i.
// The rules keep their places, so the list isn't rebuilt.
void TSchedulesSettingsFrame::SchedulesListBoxChangeCheck(QListWidgetItem*) {
  if (FFilling) return;
  for (int i = 0; i < SchedulesListBox->count(); ++i)
    FModel.SetActive(i, SchedulesListBox->item(i)->checkState() == Qt::Checked);
  ShowNext();
}

// The new rule starts active and set to an upcoming time, and joins the model only after OK. On
// Cancel the unique_ptr deletes it, and the refresh shows the same rules again.
void TSchedulesSettingsFrame::AddScheduleSpeedButtonClick() {
  auto schedule = std::make_unique<TSchedule>();
  schedule->Active = true;
  schedule->SetNextUpcoming();
  if (EditSchedule(*schedule, window())) FModel.Add(std::move(schedule));
  ShowSchedules();
}

void TSchedulesSettingsFrame::EditScheduleSpeedButtonClick() {
  // With no row selected currentRow() is -1; the null check below then ends the click quietly.
  TSchedule* schedule = FModel.At(SchedulesListBox->currentRow());
  if (schedule == nullptr) return;
  // An edited rule may sort elsewhere and reads differently, so the whole list is built again.
  if (EditSchedule(*schedule, window())) ShowSchedules();
}

void TSchedulesSettingsFrame::DeleteScheduleSpeedButtonClick() {
  const int row = SchedulesListBox->currentRow();
  TSchedule* schedule = FModel.At(row);
  if (schedule == nullptr) return;
  // The question quotes the row as the user sees it, taken before anything is removed.
  const std::string text = SchedulesListBox->item(row)->text().toStdString();
  if (!AskYesNo(FormatText(rsScheduleDeleteEvent, text))) return;
  // Removed by pointer, not by row. The pointer isn't used after this line.
  FModel.Remove(schedule);
  ShowSchedules();
}

// ---- The list dialog.

TSchedulesSettingsForm::TSchedulesSettingsForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName("SchedulesSettingsForm");
  setWindowTitle("Расписание");
  setMinimumSize(360, 380);
  auto* layout = new QVBoxLayout(this);
  // Made before the buttons so that it stands above them, and given all the spare height.
  SchedulesSettingsFrame = new TSchedulesSettingsFrame(this);
  layout->addWidget(SchedulesSettingsFrame, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // The frame has already translated itself under its own prefix. This second pass uses the
  // dialog's prefix, under which the same controls are listed again.
  TranslateForm(this, "TSchedulesSettingsForm");
}

bool EditSchedules(const std::string& aCaption, TScheduleList& aSchedules, QWidget* aParent) {
  // The fallback to the active window is applied here because this dialog's constructor, unlike
  // that of the single rule, takes its parent as it is.
  TSchedulesSettingsForm form(Owner(aParent));
  // After the constructor, so that the caller's caption replaces the general one.
  form.setWindowTitle(Q(aCaption));
  form.SchedulesSettingsFrame->GetSettings(aSchedules);
  // The application's idle work goes on under the dialog.
  TIdleScope idle({});
  // On Cancel the form goes with its model, and SetSettings is never reached.
  if (form.exec() != QDialog::Accepted) return false;
  form.SchedulesSettingsFrame->SetSettings(aSchedules);
  return true;
}

}  // namespace mrl::configui
