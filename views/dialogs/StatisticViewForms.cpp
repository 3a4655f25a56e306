/*
 * Builds the editor for a statistic view and the two dialogs that host it, a wizard for a new view
 * and a form for an existing one. TStatisticViewSettingsFrame keeps a working copy of the
 * variables in FModel and the other settings in its controls: GetSettings loads them from a view,
 * SetSettings writes them back, so edits reach the view when the caller asks for it. Both dialogs
 * run OnIdle through a TIdleScope, which asks the frame to validate and enables the closing button
 * accordingly. The parameters should be supplied before a view is loaded, since the table and the
 * formula check both work from FModel.
 */
#include "views/dialogs/StatisticViewForms.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "configui/ui/windows/WindowFormIcons.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl {

namespace {

// A key is the form's class name, then the object name, then the property: "TAddStatisticViewForm"
// + "CancelButton" + "Text". Renaming a widget below therefore means renaming its key here too.
const TEnglishUITwins kStatisticViewFormTwins{
    {"TStatisticViewSettingsFrameCaptionLabelText", "Designation"},
    {"TStatisticViewSettingsFrameDecimalLabelText", "Precision"},
    {"TStatisticViewSettingsFrameVariablesLabelText", "Variables"},
    {"TStatisticViewSettingsFrameAddVaraibleSpeedButtonHint", "Add variable"},
    {"TStatisticViewSettingsFrameRemoveVariableSpeedButtonHint", "Delete variable"},
    {"TStatisticViewSettingsFrameVariableNameStringColumnHeader", "Designation"},
    {"TStatisticViewSettingsFrameVariablePathStringColumnHeader", "Parameter"},
    {"TStatisticViewSettingsFrameFormulaLabelText", "Formula"},
    {"TStatisticViewSettingsFrameHelpSpeedButtonHint", "Help"},
    {"TAddStatisticViewFormAddStatisticViewFormCaption", "New calculated view wizard"},
    {"TAddStatisticViewFormStatisticViewTypeLabelText", "Calculated view value type"},
    {"TAddStatisticViewFormCancelButtonText", "Cancel"},
    {"TAddStatisticViewFormBackButtonText", "Back"},
    {"TAddStatisticViewFormNextButtonText", "Next"},
    {"TAddStatisticViewFormDoneButtonText", "Done"},
    {"TStatisticViewSettingsFormStatisticViewSettingsFormCaption", "Calculated view settings"},
    {"TStatisticViewSettingsFormCancelButtonText", "Cancel"},
};

// fromStdString reads the bytes as UTF-8, which Russian captions and formulas need.
QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Q(const TResourceString& s) { return QString::fromStdString(LoadResString(s)); }

// The result may still be null when no window of the application is active; the dialog then opens
// without an owner.
QWidget* Owner(QWidget* aParent) { return aParent != nullptr ? aParent : QApplication::activeWindow(); }

// Compares class references, so a descendant with a reference of its own gives false here even
// though the dynamic_casts below would accept it.
bool IsDoubleClass(TStatisticViewClass aClass) {
  return aClass == TStatisticDoubleViewGrid::StaticClass() || aClass == TStatisticDoubleViewChart::StaticClass() ||
         aClass == TStatisticDoubleViewSummary::StaticClass();
}

// Tries the three floating-point classes in turn. The 0 for another class looks like a real
// precision of 0, so GetSettings checks IsDoubleClass before it calls this.
int32_t DecimalOf(const TStatisticView& aView) {
  if (auto* v = dynamic_cast<const TStatisticDoubleViewGrid*>(&aView)) return v->Decimal();
  if (auto* v = dynamic_cast<const TStatisticDoubleViewChart*>(&aView)) return v->Decimal();
  if (auto* v = dynamic_cast<const TStatisticDoubleViewSummary*>(&aView)) return v->Decimal();
  return 0;
}

// A view of another class is left as it was, without an error.
void SetDecimalOf(TStatisticView& aView, int32_t aDecimal) {
  if (auto* v = dynamic_cast<TStatisticDoubleViewGrid*>(&aView)) v->SetDecimal(aDecimal);
  if (auto* v = dynamic_cast<TStatisticDoubleViewChart*>(&aView)) v->SetDecimal(aDecimal);
  if (auto* v = dynamic_cast<TStatisticDoubleViewSummary*>(&aView)) v->SetDecimal(aDecimal);
}

// The label belongs to aParent, which deletes it. The object name matters beyond debugging,
// because the translation keys contain it.
QLabel* Label(QWidget* aParent, const char* aName, const char* aText) {
  auto* label = new QLabel(QString::fromUtf8(aText), aParent);
  label->setObjectName(aName);
  return label;
}

}  // namespace

// A new window kind needs a case here and an entry in IsDoubleClass, DecimalOf and SetDecimalOf,
// or its precision is neither shown nor stored.
TStatisticViewClass DoubleStatisticViewClass(TStatisticViewKind aViewKind) {
  switch (aViewKind) {
    case TStatisticViewKind::Grid: return TStatisticDoubleViewGrid::StaticClass();
    case TStatisticViewKind::Chart: return TStatisticDoubleViewChart::StaticClass();
    case TStatisticViewKind::Summary: return TStatisticDoubleViewSummary::StaticClass();
  }
  // Reached only with a value outside the three enumerators; the grid class then serves as the
  // default.
  return TStatisticDoubleViewGrid::StaticClass();
}

// ---- Frame.

TStatisticViewSettingsFrame::TStatisticViewSettingsFrame(QWidget* aParent) : QWidget(aParent) {
  // The layout has two columns and rows 0 to 7. Widgets span both columns except in row 7, where
  // the formula box shares the line with the help button.
  setObjectName("StatisticViewSettingsFrame");
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  CaptionLabel = Label(this, "CaptionLabel", "Обозначение");
  CaptionEdit = new QLineEdit(this);
  CaptionEdit->setObjectName("CaptionEdit");
  CaptionLabel->setBuddy(CaptionEdit);
  layout->addWidget(CaptionLabel, 0, 0, 1, 2);
  layout->addWidget(CaptionEdit, 1, 0, 1, 2);
  DecimalLabel = Label(this, "DecimalLabel", "Разрядность");
  DecimalSpinBox = new TIntegerSpinBox(this);
  DecimalSpinBox->setObjectName("DecimalSpinBox");
  DecimalSpinBox->setToolTip("Количество знаков после запятой");
  // As many decimals as a double carries.
  DecimalSpinBox->setRange(0, 15);
  DecimalLabel->setBuddy(DecimalSpinBox);
  layout->addWidget(DecimalLabel, 2, 0, 1, 2);
  layout->addWidget(DecimalSpinBox, 3, 0, 1, 2);
  auto* variablesRow = new QHBoxLayout;
  VariablesLabel = Label(this, "VariablesLabel", "Переменные");
  variablesRow->addWidget(VariablesLabel, 1);
  AddVaraibleSpeedButton = SpeedButton(this, "AddVaraibleSpeedButton", "Добавить переменную", "");
  AddVaraibleSpeedButton->setIcon(configui::WindowFormIcon(configui::TWindowFormIcon::Add));
  RemoveVariableSpeedButton = SpeedButton(this, "RemoveVariableSpeedButton", "Удалить переменную", "");
  RemoveVariableSpeedButton->setIcon(configui::WindowFormIcon(configui::TWindowFormIcon::Remove));
  variablesRow->addWidget(AddVaraibleSpeedButton);
  variablesRow->addWidget(RemoveVariableSpeedButton);
  layout->addLayout(variablesRow, 4, 0, 1, 2);
  VariablesStringGrid = new QTableWidget(0, 2, this);
  VariablesStringGrid->setObjectName("VariablesStringGrid");
  // The table only displays FModel: typing into a cell would change the text without changing the
  // model. Whole-row single selection lets the remove handler work from one selected row.
  VariablesStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  VariablesStringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  VariablesStringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  VariablesStringGrid->verticalHeader()->hide();
  VariablesStringGrid->setHorizontalHeaderLabels({"Обозначение", "Параметр"});
  // The two columns share the width equally, as the grid is resized.
  VariablesStringGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // These names, followed by "Header", form the keys of the column titles in
  // kStatisticViewFormTwins.
  SetColumnNames(VariablesStringGrid, {"VariableNameStringColumn", "VariablePathStringColumn"});
  VariablesLabel->setBuddy(VariablesStringGrid);
  layout->addWidget(VariablesStringGrid, 5, 0, 1, 2);
  // Only the table row stretches, so extra height goes to the variables and the edit boxes keep
  // theirs.
  layout->setRowStretch(5, 1);
  FormulaLabel = Label(this, "FormulaLabel", "Формула");
  FormulaEdit = new QLineEdit(this);
  FormulaEdit->setObjectName("FormulaEdit");
  FormulaLabel->setBuddy(FormulaEdit);
  HelpSpeedButton = SpeedButton(this, "HelpSpeedButton", "Помощь", "");
  HelpSpeedButton->setIcon(configui::WindowFormIcon(configui::TWindowFormIcon::Help));
  layout->addWidget(FormulaLabel, 6, 0, 1, 2);
  layout->addWidget(FormulaEdit, 7, 0);
  layout->addWidget(HelpSpeedButton, 7, 1);

  connect(AddVaraibleSpeedButton, &QToolButton::clicked, this, [this] { Guarded([this] { AddVaraibleSpeedButtonClick(); }); });
  connect(RemoveVariableSpeedButton, &QToolButton::clicked, this,
          [this] { Guarded([this] { RemoveVariableSpeedButtonClick(); }); });
  connect(HelpSpeedButton, &QToolButton::clicked, this, [this] { Guarded([this] { HelpSpeedButtonClick(); }); });
  // Every typed letter in upper case.
  connect(FormulaEdit, &QLineEdit::textEdited, this, [this](const QString& aText) {
    // textEdited comes from the user's typing and not from setText, so the setText below does not
    // re-enter this handler. A formula loaded by GetSettings keeps its case for the same reason.
    const QString upper = aText.toUpper();
    if (upper != aText) {
      // setText moves the cursor to the end, so its position is saved and put back. Typing b
      // between A and C gives "AbC" with the cursor at 2; the text becomes "ABC" and the cursor
      // returns to 2 instead of staying at 3.
      const int cursor = FormulaEdit->cursorPosition();
      FormulaEdit->setText(upper);
      FormulaEdit->setCursorPosition(cursor);
    }
  });
  // Unlike textEdited, textChanged also follows setText, so a loaded or upper-cased formula is
  // checked as well.
  connect(FormulaEdit, &QLineEdit::textChanged, this, [this] { FormulaChanged(); });
  // Comes after the widgets and columns have their names, because the translation keys are built
  // from them.
  TranslateForm(this, "TStatisticViewSettingsFrame");
  // An empty formula has caused no textChanged yet, so the first colour is set by hand.
  FormulaChanged();
}

// The frame holds the parameter pointers without owning them, so the parameters must outlive its
// use. The table and the formula colour are refreshed because both are computed from FModel.
void TStatisticViewSettingsFrame::SetAvailableParameters(const std::vector<TParameter*>& aParameters) {
  FModel.AvailableParameters = aParameters;
  ShowVariables();
  FormulaChanged();
}

// Loads the controls from a view and leaves the view itself unchanged. For a class without
// decimals the spin box keeps its earlier value.
void TStatisticViewSettingsFrame::GetSettings(const TStatisticView& aStatisticView) {
  CaptionEdit->setText(Q(aStatisticView.Caption()));
  if (IsDoubleClass(aStatisticView.ClassType())) DecimalSpinBox->setValue(DecimalOf(aStatisticView));
  // The variables go in before the formula: setText below triggers validation, which would
  // otherwise test the new formula against the old variables.
  FModel.Variables = aStatisticView.Variables();
  ShowVariables();
  FormulaEdit->setText(Q(aStatisticView.Formula()));
  // setText emits no textChanged when the text is the same, for instance an empty formula in an
  // empty box, yet the variables may differ. This call brings the colour up to date in that case.
  FormulaChanged();
}

// Writes without validating; the callers get here after a dialog was accepted, which required
// ValidateSettings to be true. The variable list is replaced as a whole, so a variable removed in
// the frame also disappears from the view.
void TStatisticViewSettingsFrame::SetSettings(TStatisticView& aStatisticView) const {
  aStatisticView.SetCaption(CaptionEdit->text().toStdString());
  if (IsDoubleClass(aStatisticView.ClassType())) SetDecimalOf(aStatisticView, DecimalSpinBox->value());
  aStatisticView.Variables() = FModel.Variables;
  aStatisticView.SetFormula(FormulaEdit->text().toStdString());
}

// Hiding the spin box does not reset it. SetSettings applies the same IsDoubleClass test, so a
// hidden value is not written to a view without decimals.
void TStatisticViewSettingsFrame::AdjustFrame(TStatisticViewClass aStatisticViewClass) {
  const bool decimals = IsDoubleClass(aStatisticViewClass);
  DecimalLabel->setVisible(decimals);
  DecimalSpinBox->setVisible(decimals);
}

// Follows the table's selection. ShowVariables clears that selection, so the button goes grey on
// the next pass after a rebuild.
void TStatisticViewSettingsFrame::OnIdle() {
  RemoveVariableSpeedButton->setEnabled(!VariablesStringGrid->selectedItems().isEmpty());
}

// The result is not cached: each call checks the text now in the box against the current model, so
// the colour and the dialogs' buttons use one rule.
bool TStatisticViewSettingsFrame::ValidateSettings() const { return FModel.Validate(FormulaEdit->text().toStdString()); }

// Rebuilds the table from the model. With three variables and one removed, the row count drops to
// 2 and rows 0 and 1 are filled again. setItem hands the new item to the table and deletes the one
// it replaces, so item pointers taken earlier must not be used afterwards.
void TStatisticViewSettingsFrame::ShowVariables() {
  const std::vector<TStatisticViewSettingsModel::TRow> rows = FModel.Rows();
  VariablesStringGrid->clearSelection();
  VariablesStringGrid->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    VariablesStringGrid->setItem(i, 0, new QTableWidgetItem(Q(rows[static_cast<std::size_t>(i)].Name)));
    VariablesStringGrid->setItem(i, 1, new QTableWidgetItem(Q(rows[static_cast<std::size_t>(i)].Parameter)));
  }
}

// Black text means the settings validate, red that they do not. The palette is copied and put back
// with one role changed, which keeps the box's other colours.
void TStatisticViewSettingsFrame::FormulaChanged() {
  QPalette palette = FormulaEdit->palette();
  palette.setColor(QPalette::Text, ValidateSettings() ? QColor(0xFF000000u) : QColor(0xFFFF0000u));
  FormulaEdit->setPalette(palette);
}

// The chosen index counts rows of FModel.AvailableRows() and goes straight to AddVariable, so the
// model must not change between the two calls. If the choice is cancelled or AddVariable returns
// an empty result, the table stays as it is.
void TStatisticViewSettingsFrame::AddVaraibleSpeedButtonClick() {
  int index = -1;
  if (!SelectStringGridRow(LoadResString(rsStatisticViewAvailableParameters),
                           {LoadResString(rsStatisticViewParameter)}, FModel.AvailableRows(), index))
    return;
  if (FModel.AddVariable(index).empty()) return;
  ShowVariables();
}

void TStatisticViewSettingsFrame::RemoveVariableSpeedButtonClick() {
  const QList<QTableWidgetItem*> selected = VariablesStringGrid->selectedItems();
  if (selected.isEmpty()) return;
  // A selected row yields an item for each of its cells; the row of the first one is enough, and
  // column 0 of it holds the variable's name.
  const QTableWidgetItem* name = VariablesStringGrid->item(selected.front()->row(), 0);
  if (name == nullptr) return;
  // The name is copied because ShowVariables replaces the item it was read from. The model removes
  // by name, not by row.
  const std::string variable = name->text().toStdString();
  if (!AskYesNo(FormatText(rsStatisticViewDeleteVariable, variable), true)) return;
  FModel.RemoveVariable(variable);
  ShowVariables();
  // The formula may still use the removed variable, so its colour is worked out again although its
  // text did not change.
  FormulaChanged();
}

void TStatisticViewSettingsFrame::HelpSpeedButtonClick() {
  TMemoForm form(LoadResString(rsStatisticViewHelpCaption), StatisticViewHelpText(), false);
  // Unwrapped lines: wide enough for the longest one, within the screen.
  const QFontMetrics metrics(form.Memo->font());
  // Finds the longest line in pixels, not characters, since letters differ in width.
  int width = 0;
  for (const QString& line : form.Memo->toPlainText().split('\n')) width = std::max(width, metrics.horizontalAdvance(line));
  // Without wrapping, a text block is one line, and one spare line is added: 20 blocks at a
  // spacing of 16 give 21 * 16 = 336.
  int height = metrics.lineSpacing() * (form.Memo->document()->blockCount() + 1);
  // Prefers the screen that shows this frame's window, so that on a system with several monitors
  // the limit fits the one in use.
  const QRect screen = (window() != nullptr && window()->screen() != nullptr ? window()->screen() : QGuiApplication::primaryScreen())
                           ->availableGeometry();
  // 80 and 100 leave room around the text, and nine tenths of the screen is the ceiling. On a
  // screen 1920 wide the ceiling is 1728: a line of 600 gives 680, a line of 2000 gives 1728.
  form.resize(std::min(width + 80, screen.width() * 9 / 10), std::min(height + 100, screen.height() * 9 / 10));
  form.exec();
}

// ---- Wizard.

TAddStatisticViewForm::TAddStatisticViewForm(TStatisticViewKind aViewKind, QWidget* aParent)
    : QDialog(Owner(aParent)) {
  setObjectName("AddStatisticViewForm");
  setWindowTitle("Добавление нового вычисляемого представления");
  setMinimumSize(440, 400);
  resize(440, 400);
  auto* layout = new QVBoxLayout(this);
  TabControl = new QStackedWidget(this);
  TabControl->setObjectName("TabControl");
  StatisticViewTypeTabItem = new QWidget(TabControl);
  StatisticViewTypeTabItem->setObjectName("StatisticViewTypeTabItem");
  auto* typeLayout = new QVBoxLayout(StatisticViewTypeTabItem);
  StatisticViewTypeLabel = Label(StatisticViewTypeTabItem, "StatisticViewTypeLabel", "Тип значения вычисляемого представления");
  StatisticViewTypesComboBox = new QComboBox(StatisticViewTypeTabItem);
  StatisticViewTypesComboBox->setObjectName("StatisticViewTypesComboBox");
  StatisticViewTypeLabel->setBuddy(StatisticViewTypesComboBox);
  typeLayout->addWidget(StatisticViewTypeLabel);
  typeLayout->addWidget(StatisticViewTypesComboBox);
  typeLayout->addStretch(1);
  // The order of the addWidget calls fixes the page numbers, 0 for the type and 1 for the
  // settings. ShowPage(1) below and the first and last page tests in OnIdle rely on it.
  TabControl->addWidget(StatisticViewTypeTabItem);
  StatisticViewSettingsTabItem = new QWidget(TabControl);
  StatisticViewSettingsTabItem->setObjectName("StatisticViewSettingsTabItem");
  auto* settingsLayout = new QVBoxLayout(StatisticViewSettingsTabItem);
  StatisticViewSettingsFrame = new TStatisticViewSettingsFrame(StatisticViewSettingsTabItem);
  settingsLayout->addWidget(StatisticViewSettingsFrame);
  TabControl->addWidget(StatisticViewSettingsTabItem);
  layout->addWidget(TabControl, 1);

  auto* buttons = new QHBoxLayout;
  CancelButton = new QPushButton("Отмена", this);
  CancelButton->setObjectName("CancelButton");
  BackButton = new QPushButton("Назад", this);
  BackButton->setObjectName("BackButton");
  NextButton = new QPushButton("Вперёд", this);
  NextButton->setObjectName("NextButton");
  DoneButton = new QPushButton("Завершить", this);
  DoneButton->setObjectName("DoneButton");
  DoneButton->setDefault(true);
  buttons->addWidget(CancelButton);
  buttons->addStretch(1);
  buttons->addWidget(BackButton);
  buttons->addWidget(NextButton);
  buttons->addWidget(DoneButton);
  layout->addLayout(buttons);
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(BackButton, &QPushButton::clicked, this, [this] { ShowPage(TabControl->currentIndex() - 1); });
  connect(NextButton, &QPushButton::clicked, this, [this] {
    // The button may still show the state of the last idle pass, so it is worked out again before
    // the click is obeyed.
    OnIdle();
    if (NextButton->isEnabled()) ShowPage(TabControl->currentIndex() + 1);
  });
  connect(DoneButton, &QPushButton::clicked, this, [this] {
    // The same fresh check guards the result: an invalid formula cannot be accepted just because
    // no idle pass has run since the last keystroke. A call to click() works on a hidden button
    // too, hence the test for visibility.
    OnIdle();
    if (DoneButton->isEnabled() && DoneButton->isVisible()) accept();
  });
  TranslateForm(this, "TAddStatisticViewForm");

  // Entry i belongs to item i of the combo box. The list must be filled before SelectedClass is
  // called, because its fallback is front().
  FClasses = {DoubleStatisticViewClass(aViewKind)};
  StatisticViewTypesComboBox->addItem(Q(rsStatisticViewFloatingPoint));
  connect(StatisticViewTypesComboBox, &QComboBox::currentIndexChanged, this,
          [this] { StatisticViewSettingsFrame->AdjustFrame(SelectedClass()); });
  StatisticViewTypesComboBox->setCurrentIndex(0);
  // Adding the first item already made index 0 current, before the signal was connected, so
  // setCurrentIndex(0) reports no change and the frame is adjusted directly.
  StatisticViewSettingsFrame->AdjustFrame(SelectedClass());
  // With a single type to choose from, the wizard opens on the settings; Back still leads to the
  // type page.
  ShowPage(1);
  // Created once the controls exist, since the callback uses them. As a member, FIdle is destroyed
  // before the QDialog base deletes the child widgets.
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
  OnIdle();
}

// Defined here because the header only declares TIdleScope, and unique_ptr needs the complete type
// to delete it.
TAddStatisticViewForm::~TAddStatisticViewForm() = default;

// With nothing selected the index is -1, and the first class is returned instead of reading
// outside the list.
TStatisticViewClass TAddStatisticViewForm::SelectedClass() const {
  const int i = StatisticViewTypesComboBox->currentIndex();
  return i >= 0 && i < static_cast<int>(FClasses.size()) ? FClasses[static_cast<std::size_t>(i)] : FClasses.front();
}

// Back on page 0 asks for -1 and Next on the last page for count(); both are ignored. OnIdle runs
// at once so that the buttons match the new page without waiting for an idle pass.
void TAddStatisticViewForm::ShowPage(int aIndex) {
  if (aIndex < 0 || aIndex >= TabControl->count()) return;
  TabControl->setCurrentIndex(aIndex);
  OnIdle();
}

// With two pages, page 0 shows Next alone and page 1 shows Back and Done. The formula is checked
// only on the settings page, so an invalid one does not block Next on the type page.
void TAddStatisticViewForm::OnIdle() {
  const int page = TabControl->currentIndex();
  const int last = TabControl->count() - 1;
  BackButton->setVisible(page != 0);
  NextButton->setVisible(page != last);
  DoneButton->setVisible(page == last);
  bool enabled = true;
  if (TabControl->currentWidget() == StatisticViewSettingsTabItem) {
    StatisticViewSettingsFrame->OnIdle();
    enabled = StatisticViewSettingsFrame->ValidateSettings();
  }
  NextButton->setEnabled(enabled);
  DoneButton->setEnabled(enabled);
}

// ---- Edit dialog.

TStatisticViewSettingsForm::TStatisticViewSettingsForm(QWidget* aParent) : QDialog(Owner(aParent)) {
  setObjectName("StatisticViewSettingsForm");
  setWindowTitle("Настройки вычисляемого представления");
  setMinimumSize(400, 540);
  resize(400, 540);
  auto* layout = new QVBoxLayout(this);
  StatisticViewSettingsFrame = new TStatisticViewSettingsFrame(this);
  layout->addWidget(StatisticViewSettingsFrame, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // Validates again at the click, as in the wizard, so the dialog does not close on a state left
  // from an earlier idle pass.
  connect(OKButton, &QPushButton::clicked, this, [this] {
    OnIdle();
    if (OKButton->isEnabled()) accept();
  });
  TranslateForm(this, "TStatisticViewSettingsForm");
  // No first pass is made here, as the frame is still empty; EditStatisticView calls OnIdle once
  // it has loaded the view.
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

TStatisticViewSettingsForm::~TStatisticViewSettingsForm() = default;

// Lets the frame update its remove button, then ties OK to the same validation that colours the
// formula.
void TStatisticViewSettingsForm::OnIdle() {
  StatisticViewSettingsFrame->OnIdle();
  OKButton->setEnabled(StatisticViewSettingsFrame->ValidateSettings());
}

}  // namespace mrl
