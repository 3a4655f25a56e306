/*
 * Builds the parameter settings pages and the dialogs that show them. A page wires its controls to
 * a form model: a user's edit calls a model setter, Refresh copies the model's view state back
 * onto the controls by object name, and OnChanged tells the host dialog, which enables OK by the
 * model's validity. Pages with a list or grid also have Reload, which rebuilds the rows and drops
 * the selection. The Edit functions at the end load a model, run the dialog and write to the
 * parameters only after OK, so Cancel leaves them as they were. A page refers to a model it does
 * not own, so the model must live as long as the page is in use.
 */
#include "configui/ui/device/ParameterForms.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <array>
#include <cmath>

#include "configui/device/AddParameterWizard.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/terminals/OPCParameterFrameWidget.h"
#include "configui/ui/windows/WindowFormIcons.h"
#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

namespace {

// Gives a new widget its object name and hands it back with its own type, so creation and naming
// fit in one expression. The name is the key by which ApplyViewState finds the control, so it must
// match the one used in the model's view state; a name with no match is silently skipped.
template <class W>
W* Named(W* aWidget, const char* aName) {
  aWidget->setObjectName(aName);
  return aWidget;
}

// The label is made without text. On the pages and the threshold form the text comes from the view
// state entry of the same name; the polynomial dialog passes an empty name and sets the text
// itself.
QLabel* Label(const char* aName, QWidget* aBuddy) {
  auto* label = Named(new QLabel, aName);
  label->setBuddy(aBuddy);
  return label;
}

// An editable box whose items are only suggestions. NoInsert stops Return from adding the typed
// text to the list, and index -1 undoes the selection of the first item that adding items causes,
// so the box starts empty.
QComboBox* SuggestionCombo(const char* aName, const std::vector<std::string>& aItems) {
  auto* combo = Named(new QComboBox, aName);
  combo->setEditable(true);
  combo->setInsertPolicy(QComboBox::NoInsert);
  for (const auto& item : aItems) combo->addItem(QStr(item));
  combo->setCurrentIndex(-1);
  return combo;
}

// A tool button with its picture; the hint says what it does.
QToolButton* IconButton(QWidget* aParent, const char* aName, const TResourceString& aHint, TWindowFormIcon aIcon) {
  QToolButton* button = SpeedButton(aParent, aName, LoadResString(aHint).c_str(), "");
  button->setIcon(WindowFormIcon(aIcon));
  return button;
}

// Collects the parameters of all devices in the order of the snapshot. The pointers are borrowed,
// not owned, and callers use them straight away.
std::vector<const TParameter*> AllParameters() {
  std::vector<const TParameter*> parameters;
  for (TDevice* device : Devices().Snapshot())
    for (TParameter* parameter : device->Parameters()) parameters.push_back(parameter);
  return parameters;
}

// The default picker. Row i of the grid stands for all[i], so the two must be built in the same
// order and not be sorted apart: with three parameters and checks {true, false, true} the result
// is all[0] and all[2]. Cancel and an empty choice both give an empty vector, which callers treat
// as nothing to do.
std::vector<const TParameter*> PickFromList(bool aMultiple) {
  const std::vector<const TParameter*> all = AllParameters();
  std::vector<std::vector<std::string>> rows;
  for (const TParameter* p : all) rows.push_back({p->ShortPath() + p->ShortName()});
  const std::vector<std::string> headers{LoadResString(rsCalculationParameter)};
  std::vector<const TParameter*> chosen;
  if (aMultiple) {
    std::vector<bool> checked(all.size(), false);
    if (!CheckStringGridRows(LoadResString(rsCalculationPickParameters), headers, rows, checked)) return {};
    for (std::size_t i = 0; i < all.size(); ++i)
      if (checked[i]) chosen.push_back(all[i]);
  } else {
    int index = -1;
    if (!SelectStringGridRow(LoadResString(rsCalculationPickParameter), headers, rows, index)) return {};
    // The index stays -1 when no row was chosen, so the range check turns that into an empty
    // result instead of reading outside the vector.
    if (index >= 0 && index < static_cast<int>(all.size())) chosen.push_back(all[static_cast<std::size_t>(index)]);
  }
  return chosen;
}

// The one picker shared by the calculation pages, created on first use with PickFromList. It is
// looked up at each click, so a picker set later also serves pages that are already open.
TParameterPicker& Picker() {
  static TParameterPicker picker = PickFromList;
  return picker;
}

}  // namespace

// An empty picker brings PickFromList back, so the stored one can be called without a check.
void SetParameterPicker(TParameterPicker aPicker) { Picker() = aPicker ? std::move(aPicker) : PickFromList; }

// ---------------------------------------------------------------------------

TParameterCommonSettingsFrame::TParameterCommonSettingsFrame(TParameterCommonSettingsModel& aModel, QWidget* aParent)
    : TParameterPage(aParent), FModel(aModel) {
  setObjectName("ParameterCommonSettingsFrame");
  auto* name = SuggestionCombo("NameComboEdit", StandardQuantityNames());
  auto* symbol = SuggestionCombo("SymbolComboEdit", StandardQuantitySymbols());
  auto* units = SuggestionCombo("UnitsComboEdit", StandardUnits());
  auto* description = Named(new QLineEdit, "DescriptionEdit");
  // The range is set before the signal is connected below, so preparing the box does not reach the
  // model as an edit.
  auto* decimal = Named(new TIntegerSpinBox, "DecimalSpinBox");
  decimal->setRange(0, 8);
  decimal->setToolTip(QStr(LoadResString(rsParameterDecimalHint)));
  auto* layout = new QFormLayout(this);
  layout->setRowWrapPolicy(QFormLayout::WrapAllRows);
  layout->addRow(Label("NameLabel", name), name);
  layout->addRow(Label("SymbolLabel", symbol), symbol);
  layout->addRow(Label("UnitsLabel", units), units);
  layout->addRow(Label("DescriptionLabel", description), description);
  layout->addRow(Label("DecimalLabel", decimal), decimal);
  // Makes one slot per text field from a pointer to the model's setter: store, refresh, then tell
  // the host. The refresh writes a text back only where it differs from the control's, so the
  // caret stays put while the user types unless the model changed the text.
  auto text = [this](auto aSetter) {
    return [this, aSetter](const QString& t) {
      (FModel.*aSetter)(t.toStdString());
      Refresh();
      if (OnChanged) OnChanged();
    };
  };
  // currentTextChanged is used for the boxes because it reports both typing and picking from the
  // list. It would report changes made by code too, but ApplyViewState blocks the box's signals
  // while it writes, so no loop arises.
  connect(name, &QComboBox::currentTextChanged, this, text(&TParameterCommonSettingsModel::SetName));
  connect(symbol, &QComboBox::currentTextChanged, this, text(&TParameterCommonSettingsModel::SetSymbol));
  connect(units, &QComboBox::currentTextChanged, this, text(&TParameterCommonSettingsModel::SetUnits));
  connect(description, &QLineEdit::textEdited, this, text(&TParameterCommonSettingsModel::SetDescription));
  connect(decimal, &QSpinBox::valueChanged, this, [this](int v) {
    FModel.SetDecimal(v);
    Refresh();
    if (OnChanged) OnChanged();
  });
  Refresh();
}

void TParameterCommonSettingsFrame::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// ---------------------------------------------------------------------------

TThresholdsSettingsFrame::TThresholdsSettingsFrame(TThresholdsSettingsModel& aModel, QWidget* aParent)
    : TParameterPage(aParent), FModel(aModel) {
  setObjectName("ThresholdsSettingsFrame");
  auto* bar = new QToolBar;
  auto* add = IconButton(this, "AddThresholdSpeedButton", rsThresholdAdd, TWindowFormIcon::Add);
  auto* remove = IconButton(this, "RemoveThresholdSpeedButton", rsThresholdRemove, TWindowFormIcon::Remove);
  auto* edit = IconButton(this, "EditThresholdSpeedButton", rsThresholdEdit, TWindowFormIcon::Edit);
  bar->addWidget(add);
  bar->addWidget(remove);
  bar->addWidget(edit);
  FList = Named(new QListWidget, "ListBox");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(bar);
  layout->addWidget(FList);
  // The model opens the threshold editor through the callback it was constructed with. The list is
  // rebuilt afterwards even if the editor was cancelled, so the selection is dropped in either
  // case.
  connect(add, &QToolButton::clicked, this, [this] {
    Guarded([this] { FModel.Add(); });
    Reload();
  });
  auto editSelected = [this] {
    Guarded([this] { FModel.EditSelected(); });
    Reload();
  };
  connect(edit, &QToolButton::clicked, this, editSelected);
  connect(FList, &QListWidget::itemDoubleClicked, this, editSelected);
  // An empty question means there is nothing to remove, so the user is not asked. The question is
  // fetched before the removal because it depends on the current selection.
  connect(remove, &QToolButton::clicked, this, [this] {
    const std::string question = FModel.RemoveQuestion();
    if (question.empty() || !AskYesNo(question)) return;
    FModel.RemoveSelected();
    Reload();
  });
  connect(FList, &QListWidget::currentRowChanged, this, [this](int row) {
    FModel.Select(row);
    Refresh();
  });
  // Sent when the user ticks or clears an item. The row number is taken as the threshold's index,
  // which holds because Reload adds the items in the model's order.
  connect(FList, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    FModel.SetChecked(FList->row(item), item->checkState() == Qt::Checked);
    if (OnChanged) OnChanged();
  });
  Reload();
}

// Rebuilds the rows after thresholds were added, edited or removed, then refreshes and tells the
// host. During construction OnChanged is still empty, so the first call notifies nobody.
void TThresholdsSettingsFrame::Reload() {
  {
    // Clearing the list and setting check marks would otherwise emit currentRowChanged and
    // itemChanged, and the handlers would write half-built rows back to the model.
    const QSignalBlocker blocker(FList);
    FList->clear();
    const auto texts = FModel.ItemTexts();
    for (std::size_t i = 0; i < texts.size(); ++i) {
      auto* item = new QListWidgetItem(QStr(texts[i]), FList);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(FModel.Thresholds()[i]->Active() ? Qt::Checked : Qt::Unchecked);
    }
    // The selection signal is blocked here, so the model is told by hand that no row is selected;
    // without this it would keep an index into the old list.
    FModel.Select(-1);
  }
  Refresh();
  if (OnChanged) OnChanged();
}

// Updates only what the view state covers. ApplyViewState does not fill a list widget, so a change
// to the rows needs Reload.
void TThresholdsSettingsFrame::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// The constructor fills the significance, direction and value controls directly, because
// ApplyViewState writes text neither into a combo box that is not editable nor into a double spin
// box. The check mark does come from the view state, with the final Refresh.
TThresholdSettingsForm::TThresholdSettingsForm(TThresholdEditorModel& aModel, QWidget* aParent)
    : QDialog(aParent), FModel(aModel) {
  setObjectName("ThresholdSettingsForm");
  setWindowTitle(QStr(LoadResString(rsThresholdCaption)));
  setMinimumSize(320, 240);
  auto* active = Named(new QCheckBox, "ActiveCheckBox");
  // Items are added in enum order, so the item index is the enum value and goes to and from the
  // model without a lookup. Sorting the items or leaving one out would store the wrong
  // significance; the direction box below works the same way.
  auto* significance = Named(new QComboBox, "SignificanceComboBox");
  for (int i = 0; i < TThreshold::SignificanceCount; ++i)
    significance->addItem(QStr(ThresholdSignificanceName(static_cast<TThreshold::TSignificance>(i))));
  auto* direction = Named(new QComboBox, "DirectionComboBox");
  for (int i = 0; i < TNumericThreshold::DirectionCount; ++i)
    direction->addItem(QStr(ThresholdDirectionName(static_cast<TNumericThreshold::TDirection>(i))));
  auto* value = Named(new TDecimalSpinBox, "NumericValueSpinBox");
  // The full range of a double, because the spin box's default range of 0 to 99.99 would clamp
  // other thresholds.
  value->setRange(-1.7976931348623157e308, 1.7976931348623157e308);
  // The decimals must be set before the value: the box rounds to its current precision, so with
  // the default of two decimals 1.2345 would become 1.23 and stay so.
  value->setDecimals(FModel.ValueDecimals());
  // The starting values are set before the signals are connected, so filling the form does not
  // count as an edit.
  significance->setCurrentIndex(FModel.Significance());
  direction->setCurrentIndex(FModel.Direction());
  value->setValue(FModel.Value());
  auto* form = new QFormLayout;
  form->addRow(active);
  form->addRow(Label("SignificanceLabel", significance), significance);
  form->addRow(Label("DirectionLabel", direction), direction);
  form->addRow(Label("NumericValueLabel", value), value);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addStretch();
  layout->addWidget(OkCancelButtons(this));
  connect(active, &QCheckBox::toggled, this, [this](bool on) {
    FModel.SetActive(on);
    Refresh();
  });
  connect(significance, &QComboBox::currentIndexChanged, this, [this](int i) { FModel.SetSignificance(i); });
  connect(direction, &QComboBox::currentIndexChanged, this, [this](int i) { FModel.SetDirection(i); });
  connect(value, &QDoubleSpinBox::valueChanged, this, [this](double v) { FModel.SetValue(v); });
  Refresh();
}

void TThresholdSettingsForm::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// The editor works on a model built from the threshold. The threshold itself is written only after
// OK, and the result tells the caller whether that happened.
bool EditThreshold(TThreshold& aThreshold, QWidget* aParent) {
  TThresholdEditorModel model(aThreshold);
  TThresholdSettingsForm form(model, aParent);
  if (form.exec() != QDialog::Accepted) return false;
  model.SetSettings(aThreshold);
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// Shows six boxes for coefficients 0 to 5 and replaces the vector on OK; Cancel leaves it
// untouched. One template serves both number types because the boxes hold doubles either way.
template <class T>
bool EditPolynomial(std::vector<T>& aCoefficients, int aDigits, QWidget* aParent) {
  QDialog form(aParent);
  form.setObjectName("PolynomialCoefficientsForm");
  form.setWindowTitle(QStr(LoadResString(rsPolynomialCaption)));
  form.setMinimumSize(340, 380);
  // The order matters: entry i labels the box of coefficient i.
  static const TResourceString* const kLabels[] = {&rsPolynomialX0, &rsPolynomialX1, &rsPolynomialX2,
                                                   &rsPolynomialX3, &rsPolynomialX4, &rsPolynomialX5};
  auto* layout = new QFormLayout;
  std::array<QDoubleSpinBox*, 6> boxes{};
  for (int i = 0; i < 6; ++i) {
    auto* box = new TDecimalSpinBox;
    box->setObjectName(QString("X%1SpinBox").arg(i));
    box->setRange(-2147483648.0, 2147483647.0);
    box->setDecimals(aDigits);
    // One step changes the last digit shown: 6 digits give a step of 0.000001, 0 digits a step of
    // 1.
    box->setSingleStep(std::pow(10.0, -aDigits));
    // A shorter vector leaves the remaining boxes at 0: {2, 3} fills the first two boxes and the
    // other four show 0.
    if (static_cast<std::size_t>(i) < aCoefficients.size()) box->setValue(static_cast<double>(aCoefficients[static_cast<std::size_t>(i)]));
    boxes[static_cast<std::size_t>(i)] = box;
    layout->addRow(Label("", box), box);
    // These labels have no object name and no view state is applied to this dialog, so their text
    // is set here.
    static_cast<QLabel*>(layout->labelForField(box))->setText(QStr(LoadResString(*kLabels[i])));
  }
  auto* outer = new QVBoxLayout(&form);
  outer->addLayout(layout);
  outer->addStretch();
  outer->addWidget(OkCancelButtons(&form));
  if (form.exec() != QDialog::Accepted) return false;
  std::array<T, 6> entries{};
  for (std::size_t i = 0; i < 6; ++i) {
    const double v = boxes[i]->value();
    // Integer coefficients are rounded to the nearest whole number, since a plain cast would cut a
    // box value such as 2.9999999 down to 2.
    if constexpr (std::is_integral_v<T>)
      entries[i] = static_cast<T>(std::llround(v));
    else
      entries[i] = v;
  }
  aCoefficients = PolynomialFromEntries(entries);
  return true;
}

}  // namespace

bool EditDoublePolynomialCoefficients(std::vector<double>& aCoefficients, int aDigits, QWidget* aParent) {
  return EditPolynomial(aCoefficients, aDigits, aParent);
}

// Zero digits make the boxes accept whole numbers only.
bool EditIntegerPolynomialCoefficients(std::vector<int64_t>& aCoefficients, QWidget* aParent) {
  return EditPolynomial(aCoefficients, 0, aParent);
}

// ---------------------------------------------------------------------------

TMeasuredParameterSettingsFrame::TMeasuredParameterSettingsFrame(TMeasuredParameterSettingsModel& aModel,
                                                                 QWidget* aParent)
    : TParameterPage(aParent), FModel(aModel) {
  // The model's class decides which controls the page gets. A model that is not the maker's must
  // be the Modbus one, because the setters in the else branch call through the modbus pointer
  // without checking it.
  auto* talvo = dynamic_cast<TTalvoParameterSettingsModel*>(&aModel);
  auto* modbus = dynamic_cast<TModbusParameterSettingsModel*>(&aModel);
  setObjectName(talvo != nullptr ? "TalvoParameterSettingsFrame" : "ModbusParameterSettingsFrame");
  auto* layout = new QFormLayout(this);
  layout->setRowWrapPolicy(QFormLayout::WrapAllRows);
  // The common end of an edit on this page. The handlers keep their own copy of it, because the
  // local helpers below are gone once the constructor returns, while the signals arrive later.
  auto changed = [this] {
    Refresh();
    if (OnChanged) OnChanged();
  };
  // Creates a ranged box and connects it to a setter. The range comes before the connection, so a
  // box whose minimum is above 0, such as the size with 1 to 8, does not report its jump to that
  // minimum as an edit.
  auto spin = [&](const char* aName, int aMin, int aMax, auto aSetter) {
    auto* box = Named(new TIntegerSpinBox, aName);
    box->setRange(aMin, aMax);
    connect(box, &QSpinBox::valueChanged, this, [aSetter, changed](int v) {
      aSetter(v);
      changed();
    });
    return box;
  };
  auto readOnly = [](const char* aName) {
    auto* edit = Named(new QLineEdit, aName);
    edit->setReadOnly(true);
    return edit;
  };
  auto check = [&](const char* aName, auto aSetter) {
    auto* box = Named(new QCheckBox, aName);
    connect(box, &QCheckBox::toggled, this, [aSetter, changed](bool on) {
      aSetter(on);
      changed();
    });
    return box;
  };
  // Created here because both kinds of page have it, but added to the layout within each branch,
  // where its row position differs.
  auto* size = spin("SizeSpinBox", 1, 8, [this](int v) { FModel.SetSize(v); });
  size->setToolTip(QStr(LoadResString(rsReadSizeHint)));
  if (talvo != nullptr) {
    auto* memory = Named(new QLineEdit, "MemoryEdit");
    memory->setMaxLength(1);
    memory->setToolTip(QStr(LoadResString(rsReadMemoryHint)));
    connect(memory, &QLineEdit::textEdited, this, [talvo, changed](const QString& t) {
      talvo->SetMemoryText(t.toStdString());
      changed();
    });
    auto* address = spin("AddressSpinBox", 0, 2147483647, [talvo](int v) { talvo->SetAddress(v); });
    address->setToolTip(QStr(LoadResString(rsReadDecimalFormatHint)));
    layout->addRow(Label("MemoryLabel", memory), memory);
    layout->addRow(Label("AddressLabel", address), address);
    layout->addRow(Label("SizeLabel", size), size);
    auto* example = readOnly("ExampleEdit");
    layout->addRow(Label("ExampleLabel", example), example);
  } else {
    // The limits follow the widths of the Modbus fields: one byte for the function code (0 to 255)
    // and 16 bits for the register address (0 to 65535).
    auto* function = spin("FunctionSpinBox", 0, 255, [modbus](int v) { modbus->SetFunction(v); });
    auto* reg = spin("RegisterSpinBox", 0, 65535, [modbus](int v) { modbus->SetRegister(v); });
    reg->setToolTip(QStr(LoadResString(rsReadDecimalFormatHint)));
    layout->addRow(Label("FunctionLabel", function), function);
    layout->addRow(Label("RegisterLabel", reg), reg);
    layout->addRow(Label("SizeLabel", size), size);
    auto* byteSwap = check("ByteSwapCheckBox", [modbus](bool on) { modbus->SetByteSwap(on); });
    byteSwap->setToolTip(QStr(LoadResString(rsReadByteSwapHint)));
    auto* wordSwap = check("WordSwapCheckBox", [modbus](bool on) { modbus->SetWordSwap(on); });
    wordSwap->setToolTip(QStr(LoadResString(rsReadWordSwapHint)));
    auto* dwordSwap = check("DWordSwapCheckBox", [modbus](bool on) { modbus->SetDWordSwap(on); });
    dwordSwap->setToolTip(QStr(LoadResString(rsReadDWordSwapHint)));
    layout->addRow(byteSwap);
    layout->addRow(wordSwap);
    layout->addRow(dwordSwap);
    auto* order = readOnly("ByteOrderExampleEdit");
    layout->addRow(Label("ByteOrderExampleLabel", order), order);
    auto* poll = readOnly("PollExampleEdit");
    layout->addRow(Label("PollExampleLabel", poll), poll);
  }
  layout->addRow(check("UnsignedCheckBox", [this](bool on) { FModel.SetUnsigned(on); }));
  auto* shift = spin("RightShiftSpinBox", 0, 64, [this](int v) { FModel.SetRightShift(v); });
  layout->addRow(Label("RightShiftLabel", shift), shift);
  auto* mask = Named(new QLineEdit, "MaskEdit");
  mask->setMaxLength(16);
  // Up to 16 hexadecimal digits, enough for a 64-bit mask: "FF00" is accepted, "0x10" is not
  // because of the x. An empty text is allowed, so the field can be cleared while typing.
  mask->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,16}"), mask));
  mask->setToolTip(QStr(LoadResString(rsReadMaskHint)));
  connect(mask, &QLineEdit::textEdited, this, [this, changed](const QString& t) {
    FModel.SetMaskText(t.toStdString());
    changed();
  });
  layout->addRow(Label("MaskLabel", mask), mask);
  auto* polynomial = Named(new QPushButton, "PolynomialCoefficientsButton");
  connect(polynomial, &QPushButton::clicked, this, [this, changed] {
    // The dialog edits a copy of the coefficients, and the model gets it back only after OK. The
    // parameter's number class selects the integer or the floating-point dialog; for any other
    // class the click opens nothing.
    Guarded([this] {
      if (FModel.IntegerClass()) {
        std::vector<int64_t> c = FModel.IntegerCoefficients();
        if (EditIntegerPolynomialCoefficients(c, this)) FModel.SetIntegerCoefficients(c);
      } else if (FModel.DoubleClass()) {
        std::vector<double> c = FModel.FloatCoefficients();
        if (EditDoublePolynomialCoefficients(c, 6, this)) FModel.SetFloatCoefficients(c);
      }
    });
    changed();
  });
  layout->addRow(Label("PolynomialCoefficientsLabel", polynomial), polynomial);
  Refresh();
}

// The example boxes are widened after the view state is applied, because the width is measured
// from the text just set. A page has only some of these boxes, and FitReadOnlyText skips a name it
// does not find.
void TMeasuredParameterSettingsFrame::Refresh() {
  ApplyViewState(this, FModel.ViewState());
  for (const char* example : {"ExampleEdit", "ByteOrderExampleEdit", "PollExampleEdit"}) FitReadOnlyText(this, example);
}

// ---------------------------------------------------------------------------

TCalculationSettingsFrame::TCalculationSettingsFrame(TCalculationSettingsModel& aModel, QWidget* aParent)
    : TParameterPage(aParent), FModel(aModel) {
  setObjectName("CalculationSettingsFrame");
  auto* variables = Named(new QLabel, "VariablesLabel");
  auto* bar = Named(new QToolBar, "VariablesToolBar");
  auto* add = IconButton(this, "AddVaraibleSpeedButton", rsCalculationAddVariable, TWindowFormIcon::Add);
  auto* remove = IconButton(this, "RemoveVariableSpeedButton", rsCalculationRemoveVariable, TWindowFormIcon::Remove);
  auto* edit = IconButton(this, "EditVariableSpeedButton", rsCalculationEditVariable, TWindowFormIcon::Edit);
  bar->addWidget(add);
  bar->addWidget(remove);
  bar->addWidget(edit);
  FGrid = Named(new QTableWidget(0, 2), "VariablesStringGrid");
  FGrid->setHorizontalHeaderLabels(
      {QStr(LoadResString(rsCalculationDesignation)), QStr(LoadResString(rsCalculationParameter))});
  FGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  FGrid->verticalHeader()->hide();
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells are not edited in place: a double click opens the picker, and the chosen parameter goes
  // through the model.
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Tab leaves the read-only grid for the formula; the arrows walk its rows.
  FGrid->setTabKeyNavigation(false);
  auto* formula = Named(new QLabel, "FormulaLabel");
  auto* formulaEdit = Named(new QLineEdit, "FormulaEdit");
  // Made without a parent, like the formula box: the layout puts it in the
  // frame after the box, so Tab reaches them in the order they stand.
  auto* help = IconButton(nullptr, "HelpSpeedButton", rsCalculationHelp, TWindowFormIcon::Help);
  auto* formulaRow = new QHBoxLayout;
  formulaRow->setObjectName("FormulaLayout");
  formulaRow->addWidget(formulaEdit, 1);
  formulaRow->addWidget(help);
  formula->setBuddy(formulaEdit);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(variables);
  layout->addWidget(bar);
  layout->addWidget(FGrid, 1);
  layout->addWidget(formula);
  layout->addLayout(formulaRow);
  // The picker runs in its multiple mode, so several variables can be added at once. An empty
  // result, as after Cancel, leaves the model alone.
  connect(add, &QToolButton::clicked, this, [this] {
    const auto chosen = Picker()(true);
    if (!chosen.empty()) Guarded([&] { FModel.AddVariables(chosen); });
    Reload();
  });
  auto editSelected = [this] {
    // Checked before the picker opens, so the user is not asked for a parameter that would replace
    // nothing. The picker then runs in its single mode, and only the first entry of its result is
    // used.
    if (FModel.Selected() < 0) return;
    const auto chosen = Picker()(false);
    if (!chosen.empty()) Guarded([&] { FModel.EditSelectedVariable(*chosen.front()); });
    Reload();
  };
  connect(edit, &QToolButton::clicked, this, editSelected);
  connect(FGrid, &QTableWidget::cellDoubleClicked, this, editSelected);
  connect(remove, &QToolButton::clicked, this, [this] {
    const std::string question = FModel.RemoveQuestion();
    if (question.empty() || !AskYesNo(question)) return;
    FModel.RemoveSelectedVariable();
    Reload();
  });
  // Only the new row matters to the model; the other arguments are the column and the previous
  // cell. A row of -1 means that nothing is selected.
  connect(FGrid, &QTableWidget::currentCellChanged, this, [this](int row, int, int, int) {
    FModel.Select(row);
    Refresh();
  });
  connect(formulaEdit, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetFormula(t.toStdString());
    Refresh();
    if (OnChanged) OnChanged();
  });
  connect(help, &QToolButton::clicked, this, [] { ShowMemo(LoadResString(rsCalculationHelpCaption), CalculationHelpText(), false); });
  Reload();
}

// Refills the grid from the model's rows, which are pairs of designation and parameter text, and
// clears the selection on both sides. Call it after a change to the variables; a change to the
// formula needs only Refresh.
void TCalculationSettingsFrame::Reload() {
  {
    // Without the blocker, changing the row count or the current cell could call the selection
    // handler in the middle of the refill.
    const QSignalBlocker blocker(FGrid);
    const auto rows = FModel.Rows();
    FGrid->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The grid takes ownership of the new item and deletes the one it replaces, so repeated
      // reloads do not pile up items.
      FGrid->setItem(static_cast<int>(i), 0, new QTableWidgetItem(QStr(rows[i].first)));
      FGrid->setItem(static_cast<int>(i), 1, new QTableWidgetItem(QStr(rows[i].second)));
    }
    FGrid->setCurrentCell(-1, -1);
    FModel.Select(-1);
  }
  Refresh();
  if (OnChanged) OnChanged();
}

void TCalculationSettingsFrame::Refresh() { ApplyViewState(this, FModel.ViewState()); }

// ---------------------------------------------------------------------------

TParameterPage* CreateParameterPage(IParameterSettingsModel& aModel, QWidget* aParent) {
  if (auto* common = dynamic_cast<TParameterCommonSettingsModel*>(&aModel))
    return new TParameterCommonSettingsFrame(*common, aParent);
  if (auto* thresholds = dynamic_cast<TThresholdsSettingsModel*>(&aModel))
    return new TThresholdsSettingsFrame(*thresholds, aParent);
  if (auto* measured = dynamic_cast<TMeasuredParameterSettingsModel*>(&aModel))
    return new TMeasuredParameterSettingsFrame(*measured, aParent);
  if (auto* calculation = dynamic_cast<TCalculationSettingsModel*>(&aModel))
    return new TCalculationSettingsFrame(*calculation, aParent);
  if (auto* opc = dynamic_cast<TOPCParameterSettingsModel*>(&aModel)) return new TOPCParameterSettingsFrame(*opc, aParent);
  return nullptr;
}

// The dialog owns the model, while the page is a child widget that refers to it. Members are
// destroyed before the QDialog base deletes its children, so a page's destructor must not use the
// model. Both the model and the page may be missing, and the dialog then shows only its buttons.
TParameterSettingsForm::TParameterSettingsForm(const std::string& aCaption,
                                               std::unique_ptr<IParameterSettingsModel> aModel, QWidget* aParent)
    : QDialog(aParent), FModel(std::move(aModel)) {
  setObjectName("ParameterSettingsForm");
  setWindowTitle(QStr(aCaption));
  setMinimumSize(400, 540);
  auto* layout = new QVBoxLayout(this);
  if (FModel) {
    FPage = CreateParameterPage(*FModel, this);
    if (FPage != nullptr) {
      layout->addWidget(FPage, 1);
      // Connected after the page is built, so changes announced by the page's own constructor are
      // not seen here; the Refresh at the end of this constructor makes up for it.
      FPage->OnChanged = [this] { Refresh(); };
    }
  }
  if (FPage == nullptr) layout->addStretch(1);
  FButtons = OkCancelButtons(this);
  layout->addWidget(FButtons);
  Refresh();
}

// Runs after each change the page announces. A page's Refresh must not call OnChanged itself, or
// the two would call each other without end; only Reload and the edit handlers do that. Without a
// model OK stays enabled, as there is nothing to validate.
void TParameterSettingsForm::Refresh() {
  if (FPage != nullptr) FPage->Refresh();
  FButtons->button(QDialogButtonBox::Ok)->setEnabled(!FModel || FModel->Valid());
}

namespace {

// Prepares the page for one parameter, shows it and stores on OK.
bool RunOne(const TResourceString& aCaption, std::unique_ptr<IParameterSettingsModel> aModel, TParameter& aParameter,
            QWidget* aParent) {
  // The restrictions of the device and then of the parameter are applied before the settings are
  // read, so the model knows its limits when the values arrive. A null model skips this and leads
  // to an empty dialog.
  if (aModel) {
    aModel->ApplyRestrictions(aParameter.OwnerDevice());
    aModel->ApplyRestrictions(aParameter);
    aModel->GetSettings(aParameter);
  }
  TParameterSettingsForm form(LoadResString(aCaption), std::move(aModel), aParent);
  form.Refresh();
  if (form.exec() != QDialog::Accepted) return false;
  // aModel was moved into the form, so the model is reached through the form from here on. For an
  // empty page OK stores nothing but still returns true.
  if (form.Model() != nullptr) form.Model()->SetSettings(aParameter);
  return true;
}

}  // namespace

bool EditParameterCommonSettings(TParameter& aParameter, QWidget* aParent) {
  return RunOne(rsParameterCommonCaption, std::make_unique<TParameterCommonSettingsModel>(), aParameter, aParent);
}

bool EditParameterThresholdsSettings(TParameter& aParameter, QWidget* aParent) {
  // The callback lets the model open the threshold editor without knowing about dialogs. Its
  // result tells the model whether the user confirmed.
  return RunOne(rsParameterThresholdsCaption,
                std::make_unique<TThresholdsSettingsModel>([aParent](TThreshold& t) { return EditThreshold(t, aParent); }),
                aParameter, aParent);
}

bool EditParameterCalculationSettings(TParameter& aParameter, QWidget* aParent) {
  return RunOne(rsParameterCalculationCaption, std::make_unique<TCalculationSettingsModel>(), aParameter, aParent);
}

bool EditParameterReadSettings(TParameter& aParameter, QWidget* aParent) {
  // Only the maker's and the Modbus parameters have read settings; any other
  // shows an empty page.
  std::unique_ptr<IParameterSettingsModel> model = CreateSpecialSettingsModel(aParameter.ClassType());
  // Drops special models that belong to other pages. The cast also gives null when no model was
  // created, and resetting an empty pointer does nothing.
  if (dynamic_cast<TMeasuredParameterSettingsModel*>(model.get()) == nullptr) model.reset();
  return RunOne(rsParameterReadCaption, std::move(model), aParameter, aParent);
}

bool EditParametersCommonSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent) {
  auto model = std::make_unique<TParameterCommonSettingsModel>();
  model->ApplyRestrictions(aParameters);
  // Ownership moves into the form on the next line, so this plain pointer is kept for storing the
  // result. It stays valid until the form goes out of scope at the end of the function.
  auto* raw = model.get();
  TParameterSettingsForm form(LoadResString(rsParameterCommonCaption), std::move(model), aParent);
  if (form.exec() != QDialog::Accepted) return false;
  raw->SetSettings(aParameters);
  return true;
}

bool EditParametersThresholdsSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent) {
  auto model =
      std::make_unique<TThresholdsSettingsModel>([aParent](TThreshold& t) { return EditThreshold(t, aParent); });
  // The settings are read before the form is built, because the page fills its list from the model
  // in its constructor.
  model->GetSettings(aParameters);
  auto* raw = model.get();
  TParameterSettingsForm form(LoadResString(rsParameterThresholdsCaption), std::move(model), aParent);
  if (form.exec() != QDialog::Accepted) return false;
  raw->SetSettings(aParameters);
  return true;
}

bool EditParametersCalculationSettings(const std::vector<TParameter*>& aParameters, QWidget* aParent) {
  auto model = std::make_unique<TCalculationSettingsModel>();
  model->GetSettings(aParameters);
  auto* raw = model.get();
  TParameterSettingsForm form(LoadResString(rsParameterCalculationCaption), std::move(model), aParent);
  if (form.exec() != QDialog::Accepted) return false;
  // The one edited calculation is stored in each parameter of the group in turn, and null entries
  // are skipped.
  for (TParameter* parameter : aParameters)
    if (parameter != nullptr) raw->SetSettings(*parameter);
  return true;
}

}  // namespace mrl::configui
