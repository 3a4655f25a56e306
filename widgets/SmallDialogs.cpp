/*
 * Builds the shell's small modal dialogs and wraps the file dialogs, popup menu items and
 * separator clean-up that the shell's forms share. A free function creates the form on the stack,
 * runs it and copies the result into its reference arguments only after OK, so a cancelled dialog
 * leaves the caller's values as they were. Each form constructor creates and names its widgets,
 * calls TranslateForm and only then sets the caller's caption, because the translation may write
 * the same properties. Times and spans travel as milliseconds but are edited in whole seconds. The
 * file dialogs report cancellation as an empty string.
 */
#include "widgets/SmallDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>
#include <ctime>
#include <regex>

#include "widgets/ApplicationIdle.h"
#include "widgets/AttachableFrame.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// OK and Cancel at the bottom of a dialog: OK accepts, Cancel (and Escape)
// rejects.
void AddButtons(QDialog* aForm, QBoxLayout* aLayout, QPushButton*& aOK, QPushButton*& aCancel) {
  // The shared helper wires only Cancel; the forms here also want a plain accept on OK, which is
  // added on top.
  AddOKCancelButtons(aForm, aLayout, aOK, aCancel);
  QObject::connect(aOK, &QPushButton::clicked, aForm, &QDialog::accept);
}

// The sign is handled apart because integer division cuts toward zero: 1499 gives 1, 1500 gives 2
// and -1500 gives -2.
int64_t RoundToSeconds(int64_t aMs) {
  // Half away from zero.
  return aMs >= 0 ? (aMs + 500) / 1000 : -((-aMs + 500) / 1000);
}

// Splits milliseconds since the epoch into a local date and time. Rounding happens before the
// split, so a carry reaches both parts: 23:59:59.600 becomes 00:00:00 of the next day.
void ToLocal(int64_t aMs, QDate& aDate, QTime& aTime) {
  const time_t t = static_cast<time_t>(RoundToSeconds(aMs));
  struct tm local {};
  localtime_r(&t, &local);
  // struct tm counts years from 1900 and months from 0, while QDate takes the full year and months
  // from 1: tm_year 124 with tm_mon 0 is January 2024.
  aDate = QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  aTime = QTime(local.tm_hour, local.tm_min, local.tm_sec);
}

// Inverse of ToLocal down to the second. Milliseconds held in aTime are dropped, so the result is
// a multiple of 1000.
int64_t FromLocal(const QDate& aDate, const QTime& aTime) {
  struct tm local {};
  local.tm_year = aDate.year() - 1900;
  local.tm_mon = aDate.month() - 1;
  local.tm_mday = aDate.day();
  local.tm_hour = aTime.hour();
  local.tm_min = aTime.minute();
  local.tm_sec = aTime.second();
  // A negative value makes mktime work out from the time zone rules whether summer time applies on
  // that date. A zero would read a summer time as standard time and shift the result.
  local.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&local)) * 1000;
}

// Blocks until the dialog closes. Cancel, Escape and closing the window all give false, on which
// the callers return without touching their output arguments.
template <class TForm>
bool RunModal(TForm& aForm) {
  return aForm.exec() == QDialog::Accepted;
}

}  // namespace

// Leaves aOK unconnected, so a caller must decide what OK does; only Cancel is wired to reject.
// Both buttons are children of aForm, which deletes them, and the row layout passes to aLayout.
void AddOKCancelButtons(QDialog* aForm, QBoxLayout* aLayout, QPushButton*& aOK, QPushButton*& aCancel) {
  auto* row = new QHBoxLayout;
  // The stretch takes up the spare width and pushes both buttons to the end of the row.
  row->addStretch(1);
  aOK = new QPushButton("OK", aForm);
  aOK->setObjectName("OKButton");
  // The translation sets the Cancel text from the design text.
  aCancel = new QPushButton("Отмена", aForm);
  aCancel->setObjectName("CancelButton");
  row->addWidget(aOK);
  row->addWidget(aCancel);
  aLayout->addLayout(row);
  QObject::connect(aCancel, &QPushButton::clicked, aForm, &QDialog::reject);
}

// Creates the button as a child of aParent, which owns it. The caller still has to put it into a
// layout and connect its click. Both texts are read as UTF-8, which the symbol captions need.
QToolButton* SpeedButton(QWidget* aParent, const char* aName, const char* aHint, const char* aText) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setToolTip(QString::fromUtf8(aHint));
  b->setText(QString::fromUtf8(aText));
  return b;
}


// ---- Deletion prompts.

TDeletePromptForm::TDeletePromptForm(const std::string& aCaption, const std::string& aPrompt,
                                     const std::string& aConfirmation)
    : QDialog(QApplication::activeWindow()) {
  setObjectName("DeletePromptForm");
  setWindowTitle(Q(LoadResString(rsAttention)));
  setMinimumSize(480, 140);
  auto* layout = new QVBoxLayout(this);
  PromptLabel = new QLabel(this);
  PromptLabel->setObjectName("PromptLabel");
  PromptLabel->setWordWrap(true);
  layout->addWidget(PromptLabel, 1);
  ConfirmationCheckBox = new QCheckBox(this);
  ConfirmationCheckBox->setObjectName("ConfirmationCheckBox");
  layout->addWidget(ConfirmationCheckBox);
  AddButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // OK starts disabled, so neither a click nor Enter can confirm the deletion before the box is
  // ticked.
  OKButton->setEnabled(false);
  TranslateForm(this, "TDeletePromptForm");
  // The caller's texts win over the design texts.
  setWindowTitle(Q(aCaption));
  PromptLabel->setText(Q(aPrompt));
  ConfirmationCheckBox->setText(Q(aConfirmation));
  // The callback captures this and must not outlive the form; idle_ is a member, so it goes away
  // together with it.
  idle_ = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

TDeletePromptForm::~TDeletePromptForm() = default;

// Derives the button state from the check box anew on each call, so clearing the tick disables OK
// again.
void TDeletePromptForm::OnIdle() { OKButton->setEnabled(ConfirmationCheckBox->isChecked()); }

bool ShowDeletePrompt(const std::string& aCaption, const std::string& aPrompt, const std::string& aConfirmation) {
  TDeletePromptForm form(aCaption, aPrompt, aConfirmation);
  return RunModal(form);
}

// Common path of the Confirm...Deletion functions: the caption and the check box text are fixed,
// only the prompt differs.
bool ConfirmDeletion(const std::string& aPrompt) {
  return ShowDeletePrompt(LoadResString(rsAttention), aPrompt, LoadResString(rsConfirmAction));
}

// The object's name replaces the "%s" of the text, so a translated text has to keep that
// placeholder.
bool ConfirmWindowDeletion(const std::string& aName) { return ConfirmDeletion(FormatText(rsConfirmWindowDeletion, aName)); }
bool ConfirmDeviceDeletion(const std::string& aName) { return ConfirmDeletion(FormatText(rsConfirmDeviceDeletion, aName)); }
bool ConfirmChannelDeletion(const std::string& aName) {
  return ConfirmDeletion(FormatText(rsConfirmChannelDeletion, aName));
}
bool ConfirmParameterDeletion(const std::string& aName) {
  return ConfirmDeletion(FormatText(rsConfirmParameterDeletion, aName));
}
// This text has no placeholder, so it is loaded as it is instead of being formatted.
bool ConfirmMonitoringElementDeletion() { return ConfirmDeletion(LoadResString(rsConfirmMonitoringElementDeletion)); }

// ---- Row selection and checking.

// The check column of a selection grid: the box and nothing else.
constexpr int kCheckColumnWidth = 22;

// Fits each column to its contents and gives the width left in the viewport to the last one. With
// columns of 22, 100 and 80 in a viewport of 300, the spare 98 makes the last column 178 wide. If
// nothing is left, the widths stay and the grid scrolls.
void SizeColumnsToTexts(QTableView* aGrid, int aFirstColumnWidth) {
  auto* model = aGrid->model();
  // Without columns the index of the last one would be -1.
  if (model == nullptr || model->columnCount() == 0) return;
  aGrid->resizeColumnsToContents();
  // Has to follow resizeColumnsToContents, which would overwrite the fixed width. Zero keeps the
  // width found from the contents.
  if (aFirstColumnWidth > 0) aGrid->setColumnWidth(0, aFirstColumnWidth);
  const int last = model->columnCount() - 1;
  int total = 0;
  for (int c = 0; c <= last; ++c) total += aGrid->columnWidth(c);
  const int spare = aGrid->viewport()->width() - total;
  if (spare > 0) aGrid->setColumnWidth(last, aGrid->columnWidth(last) + spare);
}

// Returns the width at which all columns show without horizontal scrolling: both frame edges, the
// columns, a visible row header and room for a vertical scroll bar, which is counted whether or
// not it is shown. Measuring also changes the grid's column widths.
int GridTextWidth(QTableView* aGrid, int aFirstColumnWidth) {
  auto* model = aGrid->model();
  if (model == nullptr) return 0;
  aGrid->resizeColumnsToContents();
  if (aFirstColumnWidth > 0 && model->columnCount() > 0) aGrid->setColumnWidth(0, aFirstColumnWidth);
  int total = 2 * aGrid->frameWidth();
  for (int c = 0; c < model->columnCount(); ++c) total += aGrid->columnWidth(c);
  if (aGrid->verticalHeader()->isVisible()) total += aGrid->verticalHeader()->width();
  return total + aGrid->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

// Makes the dialog wider when the texts need it, but never narrower, and keeps its height. The
// wanted width is capped at nine tenths of the screen: on 1920 available pixels a wish for 2000
// becomes 1728. A dialog 480 wide whose grid wants 300 stays at 480.
void WidenToFitGrid(QWidget* aDialog, QTableView* aGrid, int aFirstColumnWidth) {
  // The texts are measured in the style and font the dialog will show.
  aDialog->ensurePolished();
  // The grid fills the dialog's layout from margin to margin.
  const int margins = aDialog->layout() != nullptr
                          ? aDialog->layout()->contentsMargins().left() + aDialog->layout()->contentsMargins().right()
                          : 0;
  int wanted = GridTextWidth(aGrid, aFirstColumnWidth) + margins;
  if (const QScreen* screen = aDialog->screen()) wanted = std::min(wanted, screen->availableGeometry().width() * 9 / 10);
  // A dialog never resized yet would open at its layout's size.
  const bool sized = aDialog->testAttribute(Qt::WA_Resized);
  const QSize natural = sized ? aDialog->size() : aDialog->sizeHint().expandedTo(aDialog->minimumSize());
  aDialog->resize(std::max(wanted, natural.width()), natural.height());
}

TStringGridSelectionForm::TStringGridSelectionForm(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                                                   const std::vector<std::vector<std::string>>& aRows,
                                                   const std::vector<bool>* aChecked)
    : QDialog(QApplication::activeWindow()), check_(aChecked != nullptr), textColumns_(static_cast<int>(aHeaders.size())) {
  // A null aChecked makes a plain selection grid. Otherwise column 0 holds check boxes and the
  // texts move one column to the right, which is why the other methods look at check_ before they
  // touch column 0. The vector behind aChecked is read only here; the final marks come from
  // CheckedRows.
  setObjectName("StringGridSelectionForm");
  resize(480, 360);
  auto* layout = new QVBoxLayout(this);
  CheckControlToolBar = new QWidget(this);
  CheckControlToolBar->setObjectName("CheckControlToolBar");
  auto* bar = new QHBoxLayout(CheckControlToolBar);
  bar->setContentsMargins(0, 0, 0, 0);
  CheckAllSpeedButton = SpeedButton(CheckControlToolBar, "CheckAllSpeedButton", "Отметить все пункты", "✔");
  UncheckAllSpeedButton = SpeedButton(CheckControlToolBar, "UncheckAllSpeedButton", "Снять отметку со всех пунктов", "✘");
  bar->addWidget(CheckAllSpeedButton);
  bar->addWidget(UncheckAllSpeedButton);
  bar->addStretch(1);
  layout->addWidget(CheckControlToolBar);
  StringGrid = new QTableWidget(this);
  StringGrid->setObjectName("StringGrid");
  StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid->verticalHeader()->hide();
  // The header's minimum section size also limits setColumnWidth, so it has to stay at or below
  // kCheckColumnWidth for the narrow check column to get its width.
  StringGrid->horizontalHeader()->setMinimumSectionSize(16);
  const int first = check_ ? 1 : 0;
  StringGrid->setColumnCount(first + textColumns_);
  QStringList headers;
  if (check_) headers << QString();
  for (const std::string& h : aHeaders) headers << Q(h);
  StringGrid->setHorizontalHeaderLabels(headers);
  StringGrid->setRowCount(static_cast<int>(aRows.size()));
  for (int r = 0; r < static_cast<int>(aRows.size()); ++r) {
    if (check_) {
      auto* item = new QTableWidgetItem;
      item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
      // aChecked may be shorter than the rows: with two flags for three rows, the third row starts
      // unchecked.
      item->setCheckState(r < static_cast<int>(aChecked->size()) && (*aChecked)[r] ? Qt::Checked : Qt::Unchecked);
      StringGrid->setItem(r, 0, item);
    }
    // A row with fewer texts than headers leaves its last cells without items, and texts beyond
    // the headers are dropped.
    for (int c = 0; c < textColumns_ && c < static_cast<int>(aRows[r].size()); ++c)
      StringGrid->setItem(r, first + c, new QTableWidgetItem(Q(aRows[r][c])));
  }
  layout->addWidget(StringGrid, 1);
  CheckControlToolBar->setVisible(check_);
  AddButtons(this, layout, OKButton, CancelButton);
  // No row is selected yet. From here on the selection signal drives the button, including a
  // selection made by SelectRow before the dialog is shown.
  OKButton->setEnabled(false);
  QObject::connect(StringGrid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                   [this] { OKButton->setEnabled(SelectedRow() >= 0); });
  // A double click stands for OK and follows the same condition, so the form can't be accepted
  // this way while OK is disabled.
  QObject::connect(StringGrid, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
    if (OKButton->isEnabled()) accept();
  });
  QObject::connect(StringGrid, &QTableWidget::cellClicked, this, [this](int aRow, int aColumn) {
    // The check item toggles itself when its box is hit; a click elsewhere
    // in the check cell toggles it here.
    if (check_ && aColumn == 0) StringGrid->item(aRow, 0)->setSelected(true);
  });
  QObject::connect(CheckAllSpeedButton, &QToolButton::clicked, this, [this] { SetAllChecked(true); });
  QObject::connect(UncheckAllSpeedButton, &QToolButton::clicked, this, [this] { SetAllChecked(false); });
  TranslateForm(this, "TStringGridSelectionForm");
  setWindowTitle(Q(aCaption));
  // One line a row: a wrapped name would show only its first word.
  StringGrid->setWordWrap(false);
  StringGrid->setTextElideMode(Qt::ElideRight);
  // Measures the cell contents, so it has to run after the rows are filled and wrapping is
  // switched off.
  WidenToFitGrid(this, StringGrid, check_ ? kCheckColumnWidth : 0);
  LayoutColumns();
}

// Runs at construction and again on each resize and show, because the spare width given to the
// last column depends on the current viewport. Without text columns the grid keeps its default
// widths.
void TStringGridSelectionForm::LayoutColumns() {
  if (textColumns_ <= 0) return;
  SizeColumnsToTexts(StringGrid, check_ ? kCheckColumnWidth : 0);
}

void TStringGridSelectionForm::resizeEvent(QResizeEvent* aEvent) {
  QDialog::resizeEvent(aEvent);
  LayoutColumns();
}

// The viewport's width is known once the grid is laid out and its scroll
// bars are decided.
void TStringGridSelectionForm::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  LayoutColumns();
}

// Returns -1 when nothing is selected. The grid allows a single selection, so the first entry is
// the only one.
int TStringGridSelectionForm::SelectedRow() const {
  const auto rows = StringGrid->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.front().row();
}

// An index outside the grid is ignored and leaves the selection as it is. A valid one raises
// selectionChanged, which enables OK.
void TStringGridSelectionForm::SelectRow(int aRow) {
  if (aRow >= 0 && aRow < StringGrid->rowCount()) StringGrid->selectRow(aRow);
}

// Gives one flag per row in grid order. Testing check_ first matters: in a plain selection grid
// column 0 is a text cell, which may have no item, and the result there is false for each row.
std::vector<bool> TStringGridSelectionForm::CheckedRows() const {
  std::vector<bool> checked;
  for (int r = 0; r < StringGrid->rowCount(); ++r)
    checked.push_back(check_ && StringGrid->item(r, 0)->checkState() == Qt::Checked);
  return checked;
}

// The items can be used without a null test because in check mode the constructor creates one in
// column 0 for each row.
void TStringGridSelectionForm::SetAllChecked(bool aValue) {
  if (!check_) return;
  for (int r = 0; r < StringGrid->rowCount(); ++r) StringGrid->item(r, 0)->setCheckState(aValue ? Qt::Checked : Qt::Unchecked);
}

void TStringGridSelectionForm::ToggleCheck(int aRow) {
  if (!check_ || aRow < 0 || aRow >= StringGrid->rowCount()) return;
  QTableWidgetItem* item = StringGrid->item(aRow, 0);
  item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

bool SelectStringGridRow(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                         const std::vector<std::vector<std::string>>& aRows, int& aIndex) {
  // aIndex is both the initial selection and the result. A value such as -1, or one past the last
  // row, opens the grid with nothing selected and OK disabled.
  TStringGridSelectionForm form(aCaption, aHeaders, aRows, nullptr);
  if (aIndex >= 0 && aIndex < static_cast<int>(aRows.size())) form.SelectRow(aIndex);
  if (!RunModal(form)) return false;
  // Not -1 here, since both ways to accept the form need a selected row.
  aIndex = form.SelectedRow();
  return true;
}

// aChecked supplies the initial marks and after OK is replaced by exactly one flag per row, even
// if it came in shorter.
bool CheckStringGridRows(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                         const std::vector<std::vector<std::string>>& aRows, std::vector<bool>& aChecked) {
  TStringGridSelectionForm form(aCaption, aHeaders, aRows, &aChecked);
  if (!RunModal(form)) return false;
  aChecked = form.CheckedRows();
  return true;
}

// ---- Period, time of day, time span.

TInputDateTimePeriodForm::TInputDateTimePeriodForm(const std::string& aCaption, const std::string& aPrompt,
                                                   int64_t aStart, int64_t aEnd)
    : QDialog(QApplication::activeWindow()) {
  setObjectName("InputDateTimePeriodForm");
  auto* layout = new QVBoxLayout(this);
  TextLabel = new QLabel(this);
  TextLabel->setObjectName("TextLabel");
  layout->addWidget(TextLabel);
  auto* grid = new QHBoxLayout;
  StartDateEdit = new QDateEdit(this);
  StartDateEdit->setObjectName("StartDateEdit");
  StartTimeEdit = new QTimeEdit(this);
  StartTimeEdit->setObjectName("StartTimeEdit");
  EndDateEdit = new QDateEdit(this);
  EndDateEdit->setObjectName("EndDateEdit");
  EndTimeEdit = new QTimeEdit(this);
  EndTimeEdit->setObjectName("EndTimeEdit");
  for (QDateEdit* d : {StartDateEdit, EndDateEdit}) {
    d->setCalendarPopup(true);
    d->setDisplayFormat("dd.MM.yyyy");
  }
  for (QTimeEdit* t : {StartTimeEdit, EndTimeEdit}) t->setDisplayFormat("hh:mm:ss");
  grid->addWidget(StartDateEdit);
  grid->addWidget(StartTimeEdit);
  grid->addWidget(new QLabel("—", this));
  grid->addWidget(EndDateEdit);
  grid->addWidget(EndTimeEdit);
  layout->addLayout(grid);
  AddButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  TranslateForm(this, "TInputDateTimePeriodForm");
  setWindowTitle(Q(aCaption));
  TextLabel->setText(Q(aPrompt));
  QDate date;
  QTime time;
  ToLocal(aStart, date, time);
  StartDateEdit->setDate(date);
  StartTimeEdit->setTime(time);
  ToLocal(aEnd, date, time);
  EndDateEdit->setDate(date);
  EndTimeEdit->setTime(time);
}

// Start and End are put together from a date and a time editor on each call, so they can still be
// read after exec has returned, as long as the form exists.
int64_t TInputDateTimePeriodForm::Start() const { return FromLocal(StartDateEdit->date(), StartTimeEdit->time()); }
int64_t TInputDateTimePeriodForm::End() const { return FromLocal(EndDateEdit->date(), EndTimeEdit->time()); }

// Accepting without an edit can still change the values, because they pass through whole seconds:
// 1400 comes back as 1000.
bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart, int64_t& aEnd) {
  TInputDateTimePeriodForm form(aCaption, aPrompt, aStart, aEnd);
  if (!RunModal(form)) return false;
  aStart = form.Start();
  aEnd = form.End();
  return true;
}

TInputTimeForm::TInputTimeForm(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimalTime,
                               uint32_t aTime)
    : QDialog(QApplication::activeWindow()), FMinimalTime(aMinimalTime) {
  setObjectName("InputTimeForm");
  auto* layout = new QVBoxLayout(this);
  TextLabel = new QLabel(this);
  TextLabel->setObjectName("TextLabel");
  layout->addWidget(TextLabel);
  TimeEdit = new QTimeEdit(this);
  TimeEdit->setObjectName("TimeEdit");
  TimeEdit->setDisplayFormat("hh:mm:ss");
  layout->addWidget(TimeEdit);
  DateEdit = new QDateEdit(this);
  DateEdit->setObjectName("DateEdit");
  DateEdit->hide();
  AddButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  TranslateForm(this, "TInputTimeForm");
  setWindowTitle(Q(aCaption));
  TextLabel->setText(Q(aPrompt));
  // aTime is milliseconds since midnight. The remainder wraps a value that rounds up to a full
  // day: 86399600 becomes 86400 seconds and so 00:00:00.
  const int seconds = static_cast<int>(RoundToSeconds(aTime) % 86400);
  TimeEdit->setTime(QTime(0, 0).addSecs(seconds));
  QObject::connect(TimeEdit, &QTimeEdit::timeChanged, this, [this](const QTime& aValue) {
    // A negative minimum means there is no lower limit.
    if (FMinimalTime < 0) return;
    // Only the time of day of the minimum counts: 90000000 ms, or 25 hours, leaves 3600000 and
    // gives 01:00:00.
    const QTime minimal = QTime(0, 0).addMSecs(static_cast<int>(FMinimalTime % 86400000));
    // setTime raises timeChanged again, but then the value equals the minimum, so the nested call
    // changes nothing and the recursion ends.
    if (aValue < minimal) TimeEdit->setTime(minimal);
  });
}

// The result is below 86400000, so it fits into 32 bits.
uint32_t TInputTimeForm::Time() const { return static_cast<uint32_t>(QTime(0, 0).msecsTo(TimeEdit->time())); }

bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimalTime, uint32_t& aTime) {
  TInputTimeForm form(aCaption, aPrompt, aMinimalTime, aTime);
  if (!RunModal(form)) return false;
  aTime = form.Time();
  return true;
}

// The order from the smallest to the largest unit matters: SplitTimeSpan searches from the end,
// and the unit combo box uses the same indexes. Names are held as pointers so that each text is
// loaded when a form is built, not at static initialisation. Seconds serves as a divisor and must
// not be zero.
const std::array<TTimeSpanUnit, 5> TimeSpanUnits{{{&rsTimeSpanSeconds, 1},
                                                  {&rsTimeSpanMinutes, 60},
                                                  {&rsTimeSpanHours, 3600},
                                                  {&rsTimeSpanDays, 86400},
                                                  {&rsTimeSpanWeeks, 604800}}};

// Picks the largest unit that divides the span without a remainder. 7200000 ms is 7200 s, not a
// whole number of weeks or days, and gives 2 hours; 5400000 ms gives 90 minutes. Zero is divisible
// by all of them and comes out as 0 weeks.
void SplitTimeSpan(int64_t aSpanMs, int& aUnitIndex, int64_t& aValue) {
  const int64_t s = RoundToSeconds(aSpanMs);
  for (int i = static_cast<int>(TimeSpanUnits.size()) - 1; i >= 0; --i) {
    if (s % TimeSpanUnits[i].Seconds == 0) {
      aUnitIndex = i;
      aValue = s / TimeSpanUnits[i].Seconds;
      return;
    }
  }
  aUnitIndex = 0;
  aValue = s;
}

TInputTimeSpanForm::TInputTimeSpanForm(const std::string& aCaption, const std::string& aPrompt, int64_t aSpan)
    : QDialog(QApplication::activeWindow()) {
  setObjectName("InputTimeSpanForm");
  auto* layout = new QVBoxLayout(this);
  TextLabel = new QLabel(this);
  TextLabel->setObjectName("TextLabel");
  layout->addWidget(TextLabel);
  auto* row = new QHBoxLayout;
  TimeSpanValueSpinBox = new TIntegerSpinBox(this);
  TimeSpanValueSpinBox->setObjectName("TimeSpanValueSpinBox");
  TimeSpanValueSpinBox->setRange(0, 2147483647);
  TimeSpanUnitsComboBox = new QComboBox(this);
  TimeSpanUnitsComboBox->setObjectName("TimeSpanUnitsComboBox");
  // The items are added in table order, so the combo box index can be used directly as an index
  // into TimeSpanUnits.
  for (const TTimeSpanUnit& u : TimeSpanUnits) TimeSpanUnitsComboBox->addItem(Q(LoadResString(*u.Name)));
  row->addWidget(TimeSpanValueSpinBox, 1);
  row->addWidget(TimeSpanUnitsComboBox);
  layout->addLayout(row);
  AddButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  TranslateForm(this, "TInputTimeSpanForm");
  setWindowTitle(Q(aCaption));
  TextLabel->setText(Q(aPrompt));
  int unit = 0;
  int64_t value = 0;
  SplitTimeSpan(aSpan, unit, value);
  TimeSpanUnitsComboBox->setCurrentIndex(unit);
  // The clamp comes before the cast to int: a negative span shows as 0 and a too large one as the
  // spin box maximum, instead of a wrapped number.
  TimeSpanValueSpinBox->setValue(static_cast<int>(std::clamp<int64_t>(value, 0, 2147483647)));
}

int64_t TInputTimeSpanForm::Span() const {
  // currentIndex is -1 when nothing is selected; the span is then read as seconds.
  const int unit = std::max(0, TimeSpanUnitsComboBox->currentIndex());
  // The product needs 64 bits: 30 days are already 2592000000 ms, too much for an int. The largest
  // input, 2147483647 weeks, is about 1.3e18 ms and still fits.
  return static_cast<int64_t>(TimeSpanValueSpinBox->value()) * TimeSpanUnits[unit].Seconds * 1000;
}

bool InputTimeSpan(const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan) {
  TInputTimeSpanForm form(aCaption, aPrompt, aSpan);
  if (!RunModal(form)) return false;
  aSpan = form.Span();
  return true;
}

// ---- Text viewer and ordering.

TMemoForm::TMemoForm(const std::string& aCaption, const std::string& aText, bool aWordWrap) : QDialog(nullptr) {
  setObjectName("MemoForm");
  setMinimumSize(480, 320);
  auto* layout = new QVBoxLayout(this);
  Memo = new QPlainTextEdit(this);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(aWordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  layout->addWidget(Memo, 1);
  AddButtons(this, layout, OKButton, CancelButton);
  TranslateForm(this, "TMemoForm");
  setWindowTitle(Q(aCaption));
  // Set as plain text, so characters that look like markup are shown as they are.
  Memo->setPlainText(Q(aText));
}

// accept, reject and closing the window all end in done, so the hook is called whichever way the
// user leaves. It runs before QDialog::done hides the form, while the form is still open.
void TMemoForm::done(int aResult) {
  if (OnClose) Guarded([&] { OnClose(this); });
  QDialog::done(aResult);
}

void ShowMemo(const std::string& aCaption, const std::string& aText, bool aWordWrap) {
  TMemoForm form(aCaption, aText, aWordWrap);
  form.exec();
}

TListBoxOrderingForm::TListBoxOrderingForm(const std::string& aCaption, const std::vector<TOrderedItem>& aList)
    : QDialog(QApplication::activeWindow()) {
  setObjectName("ListBoxOrderingForm");
  auto* layout = new QVBoxLayout(this);
  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* bar = new QHBoxLayout(ToolBar);
  bar->setContentsMargins(0, 0, 0, 0);
  MoveUpSpeedButton = SpeedButton(ToolBar, "MoveUpSpeedButton", "Переместить вверх", "▲");
  MoveDownSpeedButton = SpeedButton(ToolBar, "MoveDownSpeedButton", "Переместить вниз", "▼");
  bar->addWidget(MoveUpSpeedButton);
  bar->addWidget(MoveDownSpeedButton);
  bar->addStretch(1);
  layout->addWidget(ToolBar);
  ListBox = new QListWidget(this);
  ListBox->setObjectName("ListBox");
  for (const TOrderedItem& item : aList) {
    // Passing ListBox as the parent appends the entry, so the list starts in the order of aList.
    auto* entry = new QListWidgetItem(Q(item.second), ListBox);
    // The pointer is stored as an integer in the item's own data and therefore moves along with
    // its text. The form never dereferences it; it only hands it back through Items.
    entry->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item.first)));
  }
  layout->addWidget(ListBox, 1);
  AddButtons(this, layout, OKButton, CancelButton);
  QObject::connect(MoveUpSpeedButton, &QToolButton::clicked, this, [this] { MoveUp(); });
  QObject::connect(MoveDownSpeedButton, &QToolButton::clicked, this, [this] { MoveDown(); });
  TranslateForm(this, "TListBoxOrderingForm");
  setWindowTitle(Q(aCaption));
}

// Row 0 can't go higher, and -1 means no current row. takeItem releases the item from the list
// until insertItem gives it back. With A, B, C and C current, the list becomes A, C, B.
void TListBoxOrderingForm::MoveUp() {
  const int row = ListBox->currentRow();
  if (row <= 0) return;
  QListWidgetItem* item = ListBox->takeItem(row);
  ListBox->insertItem(row - 1, item);
  // Removing the item moves the current row elsewhere; setting it again lets repeated clicks carry
  // the same item further.
  ListBox->setCurrentRow(row - 1);
}

void TListBoxOrderingForm::MoveDown() {
  const int row = ListBox->currentRow();
  if (row < 0 || row >= ListBox->count() - 1) return;
  QListWidgetItem* item = ListBox->takeItem(row);
  // The index refers to the list after the removal: taking A from A, B, C leaves B, C, and
  // inserting at 1 gives B, A, C.
  ListBox->insertItem(row + 1, item);
  ListBox->setCurrentRow(row + 1);
}

// Rebuilds the pairs in the order shown, turning the stored integer back into the caller's
// pointer.
std::vector<TOrderedItem> TListBoxOrderingForm::Items() const {
  std::vector<TOrderedItem> items;
  for (int i = 0; i < ListBox->count(); ++i) {
    const QListWidgetItem* entry = ListBox->item(i);
    items.emplace_back(reinterpret_cast<const void*>(entry->data(Qt::UserRole).value<quintptr>()),
                       entry->text().toStdString());
  }
  return items;
}

bool OrderItems(const std::string& aCaption, std::vector<TOrderedItem>& aList) {
  TListBoxOrderingForm form(aCaption, aList);
  if (!RunModal(form)) return false;
  aList = form.Items();
  return true;
}

// ---- File dialogs.

std::string SaveDialogDefaultExtension(const std::string& aFilter) {
  // Takes the text from the last dot to the end, dot included: "CSV files|*.csv" gives ".csv".
  // Without a dot the result is empty, and ApplyDefaultExtension then has nothing to append.
  const std::size_t dot = aFilter.rfind('.');
  return dot == std::string::npos ? std::string() : aFilter.substr(dot);
}

std::string FilterPatternExtension(const std::string& aFilter, int aFilterIndex) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = aFilter.find('|', start);
    parts.push_back(aFilter.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  // aFilterIndex counts from 1, and the parts alternate between name and pattern, so pattern n is
  // at 2n - 1. In "CSV|*.csv|Text|*.txt" index 2 reads part 3 and gives ".txt". Index 0 or one
  // past the last pair gives an empty string.
  const int at = 2 * aFilterIndex - 1;
  if (at < 0 || at >= static_cast<int>(parts.size())) return {};
  return SaveDialogDefaultExtension(parts[at]);
}

std::string ApplyDefaultExtension(const std::string& aFileName, const std::string& aDefaultExtension) {
  // A dot before the last slash belongs to a folder: "/data.v1/report" has no extension.
  const std::size_t slash = aFileName.rfind('/');
  const std::size_t dot = aFileName.rfind('.');
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : aFileName.substr(dot);
  // A different extension is kept and the default one added after it: with ".csv", "report.txt"
  // becomes "report.txt.csv", while "report.csv" stays. The comparison is case-sensitive.
  return extension == aDefaultExtension ? aFileName : aFileName + aDefaultExtension;
}

// Turns name and pattern pairs split by bars into Qt's form: "Text|*.txt;*.log|All|*.*" becomes
// "Text (*.txt *.log);;All (*.*)". A last name without a pattern is left out.
std::string QtFileFilter(const std::string& aFilter) {
  std::string result;
  std::size_t start = 0;
  while (start < aFilter.size()) {
    const std::size_t bar = aFilter.find('|', start);
    if (bar == std::string::npos) break;
    const std::size_t next = aFilter.find('|', bar + 1);
    const std::string name = aFilter.substr(start, bar - start);
    std::string pattern = aFilter.substr(bar + 1, next == std::string::npos ? std::string::npos : next - bar - 1);
    for (char& c : pattern)
      if (c == ';') c = ' ';
    if (!result.empty()) result += ";;";
    result += name + " (" + pattern + ")";
    if (next == std::string::npos) break;
    start = next + 1;
  }
  return result;
}

namespace {

QFileDialog* MakeFileDialog(const std::string& aTitle, const std::string& aFilter, const std::string& aInitialDir,
                            const std::vector<TFileDialogOption>& aOptions, bool aSave) {
  // The active window becomes the parent, yet both callers keep the dialog in a unique_ptr.
  // Deleting a child takes it off its parent's list, so it isn't deleted twice.
  auto* dialog = new QFileDialog(QApplication::activeWindow(), Q(aTitle), Q(aInitialDir), Q(QtFileFilter(aFilter)));
  dialog->setAcceptMode(aSave ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(aSave ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  bool prompt = false;
  for (TFileDialogOption o : aOptions) prompt = prompt || o == TFileDialogOption::OverwritePrompt;
  // Qt asks before overwriting by default, so the option is reversed: the question is switched off
  // unless the caller passed OverwritePrompt.
  if (aSave && !prompt) dialog->setOption(QFileDialog::DontConfirmOverwrite);
  return dialog;
}

}  // namespace

std::string ExecuteOpenDialog(const std::string& aTitle, const std::string& aFilter, const std::string& aInitialDir,
                              const std::vector<TFileDialogOption>& aOptions) {
  std::unique_ptr<QFileDialog> dialog(MakeFileDialog(aTitle, aFilter, aInitialDir, aOptions, false));
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return dialog->selectedFiles().front().toStdString();
}

// Climbs from aFolder to the nearest folder that exists: if only "/data" is there,
// "/data/reports/old" gives "/data". An empty path, or a relative one with no existing part, falls
// back to HOME and then to "/".
std::string ExistingFolder(const std::string& aFolder) {
  std::error_code ec;
  for (std::filesystem::path p(aFolder); !p.empty(); p = p.parent_path()) {
    // With the error_code argument a failed lookup doesn't throw; it counts as no folder and the
    // climb goes on.
    if (std::filesystem::is_directory(p, ec)) return p.string();
    // The root is its own parent, so without this stop the loop would never end.
    if (p == p.parent_path()) break;
  }
  const char* home = std::getenv("HOME");
  return home != nullptr && *home != '\0' ? home : "/";
}

std::string ExecuteSaveDialog(const std::string& aTitle, const std::string& aFilter, const std::string& aInitialDir,
                              const std::vector<TFileDialogOption>& aOptions, const std::string& aFileName) {
  std::unique_ptr<QFileDialog> dialog(MakeFileDialog(aTitle, aFilter, ExistingFolder(aInitialDir), aOptions, true));
  if (!aFileName.empty()) dialog->selectFile(Q(aFileName));
  std::string defaultExtension = SaveDialogDefaultExtension(aFilter);
  // The type the user picks decides the extension.
  QObject::connect(dialog.get(), &QFileDialog::filterSelected, dialog.get(), [&](const QString& aSelected) {
    const QStringList filters = dialog->nameFilters();
    const int index = static_cast<int>(filters.indexOf(aSelected));
    // The filters keep the order of the pairs in aFilter but are numbered from 0, while
    // FilterPatternExtension counts from 1.
    if (index >= 0) defaultExtension = FilterPatternExtension(aFilter, index + 1);
  });
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
  return ApplyDefaultExtension(dialog->selectedFiles().front().toStdString(), defaultExtension);
}

std::string ExecuteExportSaveDialog(const std::string& aTitle, const std::string& aFilter) {
  const std::string file = ExecuteSaveDialog(aTitle, aFilter, LastExportFolder(),
                                             {TFileDialogOption::OverwritePrompt, TFileDialogOption::Resizable});
  if (!file.empty()) {
    const std::string folder = std::filesystem::path(file).parent_path().string();
    // LastExportFolder is assigned through its result, so the next export starts in this folder. A
    // cancelled dialog leaves it unchanged.
    if (!folder.empty()) LastExportFolder() = folder;
  }
  return file;
}

// ---- Popup menus.

QAction* AddPopupMenuItem(QObject* aOwner, QMenu* aPopupMenu, const std::string& aText, int aImageIndex,
                          std::function<void()> aOnClick) {
  // Adding an action to a menu doesn't transfer ownership, so the item needs a parent here:
  // aOwner, or else the menu. If both are null it has none and belongs to the caller.
  auto* item = new QAction(aOwner != nullptr ? aOwner : aPopupMenu);
  try {
    item->setText(Q(aText));
    if (aImageIndex >= 0) item->setIcon(ImageListIcon(aImageIndex));
    // The item is also the connection's context, so the handler is dropped together with it. An
    // empty aOnClick leaves the item without a handler.
    if (aOnClick) QObject::connect(item, &QAction::triggered, item, [click = std::move(aOnClick)] { Guarded(click); });
  } catch (...) {
    // The item already exists and has an owner, so it still gets its place in the menu before the
    // exception goes on to the caller.
    if (aPopupMenu != nullptr) aPopupMenu->addAction(item);
    throw;
  }
  if (aPopupMenu != nullptr) aPopupMenu->addAction(item);
  return item;
}

// Separators are actions too and are counted while visible; a null menu gives 0.
int VisibleItemsCount(const QMenu* aPopupMenu) {
  if (aPopupMenu == nullptr) return 0;
  int count = 0;
  for (const QAction* a : aPopupMenu->actions()) count += a->isVisible() ? 1 : 0;
  return count;
}

namespace {

void HideRedundant(const QList<QAction*>& aItems) {
  for (int i = 1; i < aItems.size(); ++i) {
    QAction* item = aItems[i];
    if (item->isSeparator()) {
      const QAction* previous = nullptr;
      for (int j = i - 1; j >= 0 && previous == nullptr; --j)
        if (aItems[j]->isVisible()) previous = aItems[j];
      // A separator stays only if the nearest visible item before it is an ordinary one. In Open,
      // separator, hidden item, separator, Exit the second separator goes. Going forward matters,
      // since each decision relies on the earlier ones. Visibility is set both ways, so a later
      // call can bring a separator back.
      item->setVisible(previous != nullptr && !previous->isSeparator());
    } else if (item->menu() != nullptr) {
      HideRedundant(item->menu()->actions());
    }
  }
  // Finds the last visible item and hides it if it is a separator. One step is enough, because the
  // first pass leaves no two visible separators in a row.
  for (int i = static_cast<int>(aItems.size()) - 1; i >= 0; --i) {
    if (!aItems[i]->isVisible()) continue;
    if (aItems[i]->isSeparator()) aItems[i]->setVisible(false);
    break;
  }
}

}  // namespace

// Accepts a popup menu or a menu bar; any other object, and null, is left alone because both casts
// give null.
void HideRedundantSeparators(QObject* aMenu) {
  if (auto* menu = qobject_cast<QMenu*>(aMenu))
    HideRedundant(menu->actions());
  else if (auto* bar = qobject_cast<QMenuBar*>(aMenu))
    HideRedundant(bar->actions());
}

// ---- GUID files.

bool IsGUIDIniFile(const std::string& aFileName) {
  // The pattern is static, so it is compiled once, at the first call. The whole name must match,
  // without a folder in front: "{01234567-89ab-cdef-0123-456789abcdef}.ini" passes, the same name
  // without braces does not. Letter case is ignored, for the extension too.
  static const std::regex pattern(
      "^\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}\\.ini$",
      std::regex::icase | std::regex::ECMAScript);
  return std::regex_match(aFileName, pattern);
}

}  // namespace mrl
