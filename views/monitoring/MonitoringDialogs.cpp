/*
 * Builds the modal dialogs that edit one monitoring element and the screen's background image. The
 * element dialog has a common page plus pages chosen by the element's kind, each driven through
 * IMonitoringElementSettingsFrame: restrictions and values are loaded, an idle callback refreshes
 * the enabled states and the OK button, and SetSettings writes back. The pages hold widgets and a
 * few chosen pointers or colours, while the rules live in settings structures that Values() fills
 * from the widgets. Nothing reaches the element or the screen until exec() returns Accepted and
 * the Edit function calls SetSettings.
 */
#include "views/monitoring/MonitoringDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/Parameter.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"
#include "windows/WindowServices.h"

namespace mrl {

MRL_RESOURCESTRING(rsMonitoringCommonSettingsTab, "Общие настройки");
MRL_RESOURCESTRING(rsMonitoringFontSettingsTab, "Настройки шрифта");
MRL_RESOURCESTRING(rsMonitoringCaptionSettingsTab, "Настройки надписи");
MRL_RESOURCESTRING(rsMonitoringBarSettingsTab, "Настройки индикатора");
// Same Russian text as the bar's title, yet a separate string, because the English twins differ:
// "Bar settings" and "Arrow settings".
MRL_RESOURCESTRING(rsMonitoringArrowSettingsTab, "Настройки индикатора");
MRL_RESOURCESTRING(rsMonitoringSchematicSettingsTab, "Настройки элемента");
MRL_RESOURCESTRING(rsTextFontColorPrompt, "Цвет текста");
MRL_RESOURCESTRING(rsAlignCenter, "По центру");
MRL_RESOURCESTRING(rsAlignLeft, "По левому краю");
MRL_RESOURCESTRING(rsAlignRight, "По правому краю");
MRL_RESOURCESTRING(rsVAlignCenter, "В центре");
MRL_RESOURCESTRING(rsVAlignTop, "Сверху");
MRL_RESOURCESTRING(rsVAlignBottom, "Снизу");
MRL_RESOURCESTRING(rsBarHorizontal, "Горизонтальная");
MRL_RESOURCESTRING(rsBarVertical, "Вертикальная");
MRL_RESOURCESTRING(rsBackgroundSettingsCaption, "Настройки фонового изображения");
MRL_RESOURCESTRING(rsBackgroundPictureTitle, "Фоновое изображение");
MRL_RESOURCESTRING(rsBackgroundPictureFilter, "Файлы изображений|*.jpg; *.jpeg; *.png; *.bmp");

namespace {

// Pairs each string above with its English text by address, so a string added above needs its own
// entry here.
const TEnglishTwins kTwins{
    {&rsMonitoringCommonSettingsTab, "Common settings"},
    {&rsMonitoringFontSettingsTab, "Font settings"},
    {&rsMonitoringCaptionSettingsTab, "Caption settings"},
    {&rsMonitoringBarSettingsTab, "Bar settings"},
    {&rsMonitoringArrowSettingsTab, "Arrow settings"},
    {&rsMonitoringSchematicSettingsTab, "Element settings"},
    {&rsTextFontColorPrompt, "Font color"},
    {&rsAlignCenter, "Center"},
    {&rsAlignLeft, "Left"},
    {&rsAlignRight, "Right"},
    {&rsVAlignCenter, "Center"},
    {&rsVAlignTop, "Top"},
    {&rsVAlignBottom, "Bottom"},
    {&rsBarHorizontal, "Horizontal"},
    {&rsBarVertical, "Vertical"},
    {&rsBackgroundSettingsCaption, "Background image settings"},
    {&rsBackgroundPictureTitle, "Background image"},
    {&rsBackgroundPictureFilter, "Image files|*.jpg; *.jpeg; *.png; *.bmp"},
};

// Each key joins the class name passed to TranslateUI, the widget's object name and Text or Hint:
// TMonitoringElementSettingsForm, LeftLabel and Text make the first one. Keep the keys in step
// when a widget is renamed.
const TEnglishUITwins kUITwins{
    {"TMonitoringElementSettingsFormLeftLabelText", "Left indent"},
    {"TMonitoringElementSettingsFormLeftSpinBoxHint", "Indent from the left border of the form"},
    {"TMonitoringElementSettingsFormTopLabelText", "Top indent"},
    {"TMonitoringElementSettingsFormTopSpinBoxHint", "Indent from the top border of the form"},
    {"TMonitoringElementSettingsFormWidthLabelText", "Width"},
    {"TMonitoringElementSettingsFormHeightLabelText", "Height"},
    {"TMonitoringElementSettingsFormTransparentBackgroundCheckBoxText", "Transparent background"},
    {"TMonitoringElementSettingsFormCancelButtonText", "Cancel"},
    {"TTextMonitoringElementFontSettingsFrameUseCustomColorCheckBoxText", "Custom color"},
    {"TTextMonitoringElementFontSettingsFrameSizeLabelText", "Font size"},
    {"TTextMonitoringElementFontSettingsFrameBoldCheckBoxText", "Bold"},
    {"TTextMonitoringElementFontSettingsFrameItalicCheckBoxText", "Italic"},
    {"TTextMonitoringElementFontSettingsFrameUnderlineCheckBoxText", "Underline"},
    {"TTextMonitoringElementFontSettingsFrameHorizontalAlignmentLabelText", "Horizontal alignment"},
    {"TTextMonitoringElementFontSettingsFrameVerticalAlignmentLabelText", "Vertical alignment"},
    {"TTextMonitoringElementCaptionSettingsFrameTextModeRadioButtonText", "Display constant text"},
    {"TTextMonitoringElementCaptionSettingsFrameParameterModeRadioButtonText", "Display parameter value"},
    {"TTextMonitoringElementCaptionSettingsFrameShowNameCheckBoxText", "Show parameter name"},
    {"TTextMonitoringElementCaptionSettingsFrameShowSymbolCheckBoxText", "Show parameter symbol"},
    {"TTextMonitoringElementCaptionSettingsFrameShowUnitsCheckBoxText", "Show parameter units"},
    {"TTextMonitoringElementCaptionSettingsFrameShowDescriptionCheckBoxText", "Show parameter description"},
    {"TBarMonitoringElementSettingsFrameParameterLabelText", "Parameter"},
    {"TBarMonitoringElementSettingsFrameMinimumLabelText", "Minimum"},
    {"TBarMonitoringElementSettingsFrameMaximumLabelText", "Maximum"},
    {"TBarMonitoringElementSettingsFrameOrientationLabelText", "Orientation"},
    {"TArrowMonitoringElementSettingsFrameParameterLabelText", "Parameter"},
    {"TArrowMonitoringElementSettingsFrameMinimumLabelText", "Minimum"},
    {"TSchematicMonitoringElementSettingsFrameObjectLabelText", "Object"},
    {"TMonitoringFrameBackgroundSettingsFormVisibleCheckBoxText", "Display an image in the background of the form"},
    {"TMonitoringFrameBackgroundSettingsFormPathButtonHint", "Path to the image file"},
    {"TMonitoringFrameBackgroundSettingsFormWrapModeLabelText", "Display mode"},
    {"TMonitoringFrameBackgroundSettingsFormCancelButtonText", "Cancel"},
};

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Creates a widget owned by aParent, gives it the object name that translation keys are built
// from, and appends it to the layout. A positive indent puts it in a row of its own behind that
// many pixels of space.
template <class W>
W* Named(QWidget* aParent, QVBoxLayout* aLayout, const char* aName, int aIndent = 0) {
  auto* w = new W(aParent);
  w->setObjectName(aName);
  if (aIndent > 0) {
    auto* row = new QHBoxLayout;
    row->addSpacing(aIndent);
    row->addWidget(w);
    // addLayout hands the row to aLayout, and the widget's parent stays aParent, so indenting does
    // not alter ownership or radio button grouping.
    aLayout->addLayout(row);
  } else {
    aLayout->addWidget(w);
  }
  return w;
}

QLabel* Label(QWidget* aParent, QVBoxLayout* aLayout, const char* aName, const char* aText) {
  auto* l = Named<QLabel>(aParent, aLayout, aName);
  l->setText(QString::fromUtf8(aText));
  return l;
}

// Serves check boxes and radio buttons alike; the text set here is the Russian one, which
// TranslateUI handles once the page is complete.
template <class B>
B* TextButton(QWidget* aParent, QVBoxLayout* aLayout, const char* aName, const char* aText, int aIndent = 0) {
  auto* b = Named<B>(aParent, aLayout, aName, aIndent);
  b->setText(QString::fromUtf8(aText));
  return b;
}

// Passing the frame to the constructor installs the layout on it, so a frame must not have another
// layout already.
QVBoxLayout* FrameLayout(QWidget* aFrame) {
  auto* layout = new QVBoxLayout(aFrame);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(4);
  return layout;
}

// Looks the entry up by its stored ordinal, not by its row, so the list order may change freely.
// An ordinal that is not in the list leaves the current choice as it is.
void SelectData(QComboBox* aList, int aOrdinal) {
  const int i = aList->findData(aOrdinal);
  if (i >= 0) aList->setCurrentIndex(i);
}

// Borrows a temporary settings structure so that a newly picked object is captioned by the same
// rule as a loaded one. The cast is there because the structure's field is a non-const pointer.
std::string ChosenName(const IGUIDAble* aObject) {
  TSchematicSettings s;
  s.Object = const_cast<IGUIDAble*>(aObject);
  return s.ObjectButtonText();
}

}  // namespace

// ---- Text font page

TTextMonitoringElementFontSettingsFrame::TTextMonitoringElementFontSettingsFrame(QWidget* aParent) : QWidget(aParent) {
  setObjectName("TextMonitoringElementFontSettingsFrame");
  QVBoxLayout* layout = FrameLayout(this);
  UseCustomColorCheckBox = TextButton<QCheckBox>(this, layout, "UseCustomColorCheckBox", "Произвольный цвет");
  ColorButton = Named<QPushButton>(this, layout, "ColorButton");
  SizeLabel = Label(this, layout, "SizeLabel", "Размер");
  SizeSpinBox = Named<TIntegerSpinBox>(this, layout, "SizeSpinBox");
  // The range has to be set before a value is loaded, as a Qt spin box clamps to it: a size of 600
  // would show as 500.
  SizeSpinBox->setRange(1, 500);
  SizeLabel->setBuddy(SizeSpinBox);
  BoldCheckBox = TextButton<QCheckBox>(this, layout, "BoldCheckBox", "Полужирный");
  ItalicCheckBox = TextButton<QCheckBox>(this, layout, "ItalicCheckBox", "Курсив");
  UnderlineCheckBox = TextButton<QCheckBox>(this, layout, "UnderlineCheckBox", "Подчёркнутый");
  HorizontalAlignmentLabel = Label(this, layout, "HorizontalAlignmentLabel", "Горизонтальное выравнивание");
  HorizontalAlignmentComboBox = Named<QComboBox>(this, layout, "HorizontalAlignmentComboBox");
  VerticalAlignmentLabel = Label(this, layout, "VerticalAlignmentLabel", "Вертикальное положение");
  VerticalAlignmentComboBox = Named<QComboBox>(this, layout, "VerticalAlignmentComboBox");
  layout->addStretch(1);
  // The stored numbers are cast straight to TMonitoringTextAlign in Values, so they must match
  // that enumeration. Both lists share the type: 1 stands for left in this list and for top in the
  // vertical one, 2 for right and for bottom.
  HorizontalAlignmentComboBox->addItem(Q(LoadResString(rsAlignCenter)), 0);
  HorizontalAlignmentComboBox->addItem(Q(LoadResString(rsAlignLeft)), 1);
  HorizontalAlignmentComboBox->addItem(Q(LoadResString(rsAlignRight)), 2);
  VerticalAlignmentComboBox->addItem(Q(LoadResString(rsVAlignCenter)), 0);
  VerticalAlignmentComboBox->addItem(Q(LoadResString(rsVAlignTop)), 1);
  VerticalAlignmentComboBox->addItem(Q(LoadResString(rsVAlignBottom)), 2);
  connect(ColorButton, &QPushButton::clicked, this, [this] { ColorButtonClick(); });
  connect(UseCustomColorCheckBox, &QCheckBox::toggled, this, [this] { OnIdle(); });
  // Comes after every child has been created and named, since the translation works on the
  // finished page.
  TranslateUI(this, "TTextMonitoringElementFontSettingsFrame");
  ShowColor();
  OnIdle();
}

// Draws the current colour as a 64 by 14 icon. The icon size is set as well, because a button
// otherwise scales its icon to the style's default size.
void TTextMonitoringElementFontSettingsFrame::ShowColor() {
  QPixmap swatch(64, 14);
  swatch.fill(QColor::fromRgba(FColor));
  ColorButton->setIcon(QIcon(swatch));
  ColorButton->setIconSize(swatch.size());
}

// Gathers the page's state into a fresh structure on each call. The colour comes from FColor, as
// the button shows only a picture of it.
TTextFontSettings TTextMonitoringElementFontSettingsFrame::Values() const {
  TTextFontSettings v;
  v.UseCustomColor = UseCustomColorCheckBox->isChecked();
  v.CustomColor = FColor;
  v.Size = SizeSpinBox->value();
  v.Bold = BoldCheckBox->isChecked();
  v.Italic = ItalicCheckBox->isChecked();
  v.Underline = UnderlineCheckBox->isChecked();
  v.HorizontalAlignment = static_cast<TMonitoringTextAlign>(HorizontalAlignmentComboBox->currentData().toInt());
  v.VerticalAlignment = static_cast<TMonitoringTextAlign>(VerticalAlignmentComboBox->currentData().toInt());
  return v;
}

void TTextMonitoringElementFontSettingsFrame::GetSettings(const TMonitoringElement& aElement) {
  TTextFontSettings v;
  v.GetSettings(aElement);
  // An element of another kind leaves the page's controls untouched.
  if (dynamic_cast<const TTextMonitoringElement*>(&aElement) == nullptr) return;
  UseCustomColorCheckBox->setChecked(v.UseCustomColor);
  FColor = v.CustomColor;
  ShowColor();
  SizeSpinBox->setValue(v.Size);
  BoldCheckBox->setChecked(v.Bold);
  ItalicCheckBox->setChecked(v.Italic);
  UnderlineCheckBox->setChecked(v.Underline);
  SelectData(HorizontalAlignmentComboBox, static_cast<int>(v.HorizontalAlignment));
  SelectData(VerticalAlignmentComboBox, static_cast<int>(v.VerticalAlignment));
}

void TTextMonitoringElementFontSettingsFrame::SetSettings(TMonitoringElement& aElement) { Values().SetSettings(aElement); }

// Values() is read anew each time, so the colour button follows the check box without any stored
// state.
void TTextMonitoringElementFontSettingsFrame::OnIdle() { ColorButton->setEnabled(Values().ColorButtonEnabled()); }

bool TTextMonitoringElementFontSettingsFrame::ValidateSettings() { return Values().ValidateSettings(); }

// Works on a copy of the colour, and FColor and the swatch change only after PickColor returns
// true. The element itself is not touched until the whole dialog is accepted.
void TTextMonitoringElementFontSettingsFrame::ColorButtonClick() {
  Guarded([&] {
    // The colour travels as ARGB, so its alpha survives the dialog.
    uint32_t color = FColor;
    if (PickColor(LoadResString(rsTextFontColorPrompt), color, this)) {
      FColor = color;
      ShowColor();
    }
  });
}

// ---- Text caption page

TTextMonitoringElementCaptionSettingsFrame::TTextMonitoringElementCaptionSettingsFrame(QWidget* aParent)
    : QWidget(aParent) {
  setObjectName("TextMonitoringElementCaptionSettingsFrame");
  QVBoxLayout* layout = FrameLayout(this);
  TextModeRadioButton = TextButton<QRadioButton>(this, layout, "TextModeRadioButton", "Отображать текст");
  // The indent of 12 sets the field under the radio button that enables it; the parameter controls
  // below do the same.
  TextEdit = Named<QLineEdit>(this, layout, "TextEdit", 12);
  ParameterModeRadioButton =
      TextButton<QRadioButton>(this, layout, "ParameterModeRadioButton", "Отображать значение параметра");
  ParameterButton = Named<QPushButton>(this, layout, "ParameterButton", 12);
  ShowNameCheckBox = TextButton<QCheckBox>(this, layout, "ShowNameCheckBox", "Отображать имя параметра", 12);
  ShowSymbolCheckBox = TextButton<QCheckBox>(this, layout, "ShowSymbolCheckBox", "Отображать обозначение параметра", 12);
  ShowUnitsCheckBox =
      TextButton<QCheckBox>(this, layout, "ShowUnitsCheckBox", "Отображать единицы измерения параметра", 12);
  ShowDescriptionCheckBox =
      TextButton<QCheckBox>(this, layout, "ShowDescriptionCheckBox", "Отображать описание параметра", 12);
  layout->addStretch(1);
  // Both radio buttons have this page as parent, so Qt makes them exclusive. One is checked from
  // the start, so Values() has a definite mode.
  TextModeRadioButton->setChecked(true);
  ParameterButton->setText(Q(LoadResString(rsMonitoringParameterNotSet)));
  connect(ParameterButton, &QPushButton::clicked, this, [this] { ParameterButtonClick(); });
  // Watching one of the two is enough: they exclude each other, so choosing either one toggles
  // this button.
  connect(TextModeRadioButton, &QRadioButton::toggled, this, [this] { OnIdle(); });
  TranslateUI(this, "TTextMonitoringElementCaptionSettingsFrame");
  OnIdle();
}

// The mode comes from the radio buttons, but the text and the parameter are both copied whatever
// the mode, so switching back and forth in the dialog loses neither.
TTextCaptionSettings TTextMonitoringElementCaptionSettingsFrame::Values() const {
  TTextCaptionSettings v;
  v.Mode = ParameterModeRadioButton->isChecked() ? TTextMonitoringElement::TMode::Parameter
                                                 : TTextMonitoringElement::TMode::Text;
  v.Text = TextEdit->text().toStdString();
  // The button shows only a caption, so the pointer itself is kept in FParameter.
  v.Parameter = FParameter;
  v.ShowName = ShowNameCheckBox->isChecked();
  v.ShowSymbol = ShowSymbolCheckBox->isChecked();
  v.ShowUnits = ShowUnitsCheckBox->isChecked();
  v.ShowDescription = ShowDescriptionCheckBox->isChecked();
  return v;
}

void TTextMonitoringElementCaptionSettingsFrame::GetSettings(const TMonitoringElement& aElement) {
  if (dynamic_cast<const TTextMonitoringElement*>(&aElement) == nullptr) return;
  TTextCaptionSettings v;
  v.GetSettings(aElement);
  (v.Mode == TTextMonitoringElement::TMode::Parameter ? ParameterModeRadioButton : TextModeRadioButton)->setChecked(true);
  TextEdit->setText(Q(v.Text));
  FParameter = v.Parameter;
  // Without a parameter the button keeps the "not set" caption from the constructor.
  if (FParameter != nullptr) ParameterButton->setText(Q(v.ParameterButtonText()));
  ShowNameCheckBox->setChecked(v.ShowName);
  ShowSymbolCheckBox->setChecked(v.ShowSymbol);
  ShowUnitsCheckBox->setChecked(v.ShowUnits);
  ShowDescriptionCheckBox->setChecked(v.ShowDescription);
  // Checking a radio button that is already checked emits no toggled signal, so the enabled states
  // are refreshed explicitly.
  OnIdle();
}

void TTextMonitoringElementCaptionSettingsFrame::SetSettings(TMonitoringElement& aElement) {
  Values().SetSettings(aElement);
}

void TTextMonitoringElementCaptionSettingsFrame::OnIdle() {
  const TTextCaptionSettings v = Values();
  TextEdit->setEnabled(v.TextEditEnabled());
  // The list type is spelled out because the buttons and check boxes have different pointer types,
  // from which no common type could be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{ParameterButton, ShowNameCheckBox, ShowSymbolCheckBox,
                                                    ShowUnitsCheckBox, ShowDescriptionCheckBox})
    w->setEnabled(v.ParameterControlsEnabled());
}

bool TTextMonitoringElementCaptionSettingsFrame::ValidateSettings() { return Values().ValidateSettings(); }

// A cancelled selection or a null result keeps the earlier parameter and caption.
void TTextMonitoringElementCaptionSettingsFrame::ParameterButtonClick() {
  Guarded([&] {
    TParameter* chosen = nullptr;
    if (!SelectParameter(chosen) || chosen == nullptr) return;
    FParameter = chosen;
    // Values() reads FParameter, so the new pointer has to be stored before the caption is asked
    // for.
    ParameterButton->setText(Q(Values().ParameterButtonText()));
  });
}

// ---- Bar and arrow page

TGaugeMonitoringElementSettingsFrame::TGaugeMonitoringElementSettingsFrame(QWidget* aParent, bool aOrientation)
    : QWidget(aParent) {
  // One class serves both gauges: aOrientation picks the bar's or the arrow's object name here,
  // its translation prefix at the end, and whether there is an orientation list.
  setObjectName(aOrientation ? "BarMonitoringElementSettingsFrame" : "ArrowMonitoringElementSettingsFrame");
  QVBoxLayout* layout = FrameLayout(this);
  ParameterLabel = Label(this, layout, "ParameterLabel", "Параметр");
  ParameterButton = Named<QPushButton>(this, layout, "ParameterButton");
  ParameterButton->setText(Q(LoadResString(rsMonitoringParameterNotSet)));
  MinimumLabel = Label(this, layout, "MinimumLabel", "Минимум");
  MinimumSpinBox = Named<TDecimalSpinBox>(this, layout, "MinimumSpinBox");
  MaximumLabel = Label(this, layout, "MaximumLabel", "Максимум");
  MaximumSpinBox = Named<TDecimalSpinBox>(this, layout, "MaximumSpinBox");
  // Qt's default range of 0 to 99.99 would clamp ordinary limits, so it is opened to the whole int
  // range. Zero decimals apply until a parameter brings its own precision.
  for (QDoubleSpinBox* s : {MinimumSpinBox, MaximumSpinBox}) {
    s->setRange(INT_MIN, INT_MAX);
    s->setDecimals(0);
  }
  MinimumLabel->setBuddy(MinimumSpinBox);
  MaximumLabel->setBuddy(MaximumSpinBox);
  // The arrow page has no orientation list, so code that uses OrientationComboBox tests the
  // pointer first, as Values and GetSettings do.
  if (aOrientation) {
    OrientationLabel = Label(this, layout, "OrientationLabel", "Ориентация");
    OrientationComboBox = Named<QComboBox>(this, layout, "OrientationComboBox");
    // The stored numbers are cast to TBarMonitoringElement::TOrientation in Values and must match
    // its ordinals.
    OrientationComboBox->addItem(Q(LoadResString(rsBarHorizontal)), 0);
    OrientationComboBox->addItem(Q(LoadResString(rsBarVertical)), 1);
    OrientationLabel->setBuddy(OrientationComboBox);
  }
  layout->addStretch(1);
  connect(ParameterButton, &QPushButton::clicked, this, [this] { ParameterButtonClick(); });
  TranslateUI(this, aOrientation ? "TBarMonitoringElementSettingsFrame" : "TArrowMonitoringElementSettingsFrame");
}

TGaugeSettings TGaugeMonitoringElementSettingsFrame::Values() const {
  TGaugeSettings v;
  v.Parameter = FParameter;
  v.Minimum = MinimumSpinBox->value();
  v.Maximum = MaximumSpinBox->value();
  // On the arrow page the structure keeps its default orientation.
  if (OrientationComboBox != nullptr)
    v.Orientation = static_cast<TBarMonitoringElement::TOrientation>(OrientationComboBox->currentData().toInt());
  return v;
}

// Finds the element's parameter and passes it to the overload below; an element that is not a
// gauge changes nothing.
void TGaugeMonitoringElementSettingsFrame::ApplyRestrictions(const TMonitoringElement& aElement) {
  if (const auto* e = dynamic_cast<const TGaugeMonitoringElement*>(&aElement)) ApplyRestrictions(e->Parameter());
}

// Lets a temporary TGaugeSettings work out the labels, decimals and step for a parameter, then
// copies them to the widgets. The temporary's limits are not used, so no new minimum or maximum is
// entered here.
void TGaugeMonitoringElementSettingsFrame::ApplyRestrictions(const TParameter* aParameter) {
  TGaugeSettings v;
  v.ApplyRestrictions(aParameter);
  MinimumLabel->setText(Q(v.MinimumLabel));
  MaximumLabel->setText(Q(v.MaximumLabel));
  // With no parameter the labels are still refreshed, but the spin boxes keep the precision and
  // step they had.
  if (aParameter == nullptr) return;
  for (QDoubleSpinBox* s : {MinimumSpinBox, MaximumSpinBox}) {
    s->setDecimals(v.Decimals);
    s->setSingleStep(v.SpinStep);
  }
}

void TGaugeMonitoringElementSettingsFrame::GetSettings(const TMonitoringElement& aElement) {
  if (dynamic_cast<const TGaugeMonitoringElement*>(&aElement) == nullptr) return;
  TGaugeSettings v;
  v.GetSettings(aElement);
  FParameter = v.Parameter;
  if (FParameter != nullptr) ParameterButton->setText(Q(v.ParameterButtonText()));
  // The decimals must be in place before the values are set, because a QDoubleSpinBox rounds to
  // them: with 0 decimals a stored 2.75 would become 3 and go back to the element that way on OK.
  ApplyRestrictions(FParameter);
  MinimumSpinBox->setValue(v.Minimum);
  MaximumSpinBox->setValue(v.Maximum);
  if (OrientationComboBox != nullptr) SelectData(OrientationComboBox, static_cast<int>(v.Orientation));
}

void TGaugeMonitoringElementSettingsFrame::SetSettings(TMonitoringElement& aElement) { Values().SetSettings(aElement); }

// Replaces the parameter only when one was really picked. The limits already entered stay in the
// boxes, though a parameter with fewer decimals rounds them: 2.75 turns into 3 at 0 decimals.
void TGaugeMonitoringElementSettingsFrame::ParameterButtonClick() {
  Guarded([&] {
    TParameter* chosen = nullptr;
    if (!SelectParameter(chosen) || chosen == nullptr) return;
    FParameter = chosen;
    ParameterButton->setText(Q(Values().ParameterButtonText()));
    ApplyRestrictions(chosen);
  });
}

// ---- Schematic page

TSchematicMonitoringElementSettingsFrame::TSchematicMonitoringElementSettingsFrame(QWidget* aParent)
    : QWidget(aParent) {
  // This page has a single button, so it keeps a whole settings structure in FValues between
  // loading and writing instead of rebuilding it from widgets.
  setObjectName("SchematicMonitoringElementSettingsFrame");
  QVBoxLayout* layout = FrameLayout(this);
  ObjectLabel = Label(this, layout, "ObjectLabel", "Объект");
  ObjectButton = Named<QPushButton>(this, layout, "ObjectButton");
  ObjectButton->setText(Q(LoadResString(rsMonitoringObjectNotSet)));
  layout->addStretch(1);
  connect(ObjectButton, &QPushButton::clicked, this, [this] { ObjectButtonClick(); });
  TranslateUI(this, "TSchematicMonitoringElementSettingsFrame");
}

void TSchematicMonitoringElementSettingsFrame::GetSettings(const TMonitoringElement& aElement) {
  if (dynamic_cast<const TSchematicMonitoringElement*>(&aElement) == nullptr) return;
  FValues.GetSettings(aElement);
  // The caption is taken from the element only when its settings validate; otherwise the "not set"
  // text stays.
  if (FValues.ValidateSettings()) ObjectButton->setText(Q(FValues.ObjectButtonText()));
}

void TSchematicMonitoringElementSettingsFrame::SetSettings(TMonitoringElement& aElement) { FValues.SetSettings(aElement); }

bool TSchematicMonitoringElementSettingsFrame::ValidateSettings() { return FValues.ValidateSettings(); }

// Stores the picked object in FValues, which ValidateSettings reads, so the dialog's next idle
// pass can update the OK button. Cancelling keeps the former object.
void TSchematicMonitoringElementSettingsFrame::ObjectButtonClick() {
  Guarded([&] {
    IGUIDAble* chosen = nullptr;
    if (!SelectObject(chosen) || chosen == nullptr) return;
    FValues.Object = chosen;
    ObjectButton->setText(Q(ChosenName(chosen)));
  });
}

// ---- Element dialog

TMonitoringElementSettingsForm::TMonitoringElementSettingsForm(TMonitoringElement& aElement,
                                                               const TMonitoringFrameModel* aScreen, QWidget* aParent)
    : QDialog(aParent), FElement(aElement) {
  setObjectName("MonitoringElementSettingsForm");
  setMinimumSize(420, 480);
  resize(420, 500);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  TabControl = new QTabWidget(this);
  TabControl->setObjectName("TabControl");
  layout->addWidget(TabControl, 1);
  CommonSettingsTabItem = new QWidget(TabControl);
  CommonSettingsTabItem->setObjectName("CommonSettingsTabItem");
  QVBoxLayout* common = FrameLayout(CommonSettingsTabItem);
  LeftLabel = Label(CommonSettingsTabItem, common, "LeftLabel", "Левый отступ");
  LeftSpinBox = Named<TIntegerSpinBox>(CommonSettingsTabItem, common, "LeftSpinBox");
  LeftSpinBox->setToolTip(QString::fromUtf8("Отступ от левой границы окна"));
  TopLabel = Label(CommonSettingsTabItem, common, "TopLabel", "Верхний отступ");
  TopSpinBox = Named<TIntegerSpinBox>(CommonSettingsTabItem, common, "TopSpinBox");
  TopSpinBox->setToolTip(QString::fromUtf8("Отступ от верхней границы окна"));
  WidthLabel = Label(CommonSettingsTabItem, common, "WidthLabel", "Ширина");
  WidthSpinBox = Named<TIntegerSpinBox>(CommonSettingsTabItem, common, "WidthSpinBox");
  HeightLabel = Label(CommonSettingsTabItem, common, "HeightLabel", "Высота");
  HeightSpinBox = Named<TIntegerSpinBox>(CommonSettingsTabItem, common, "HeightSpinBox");
  TransparentBackgroundCheckBox =
      TextButton<QCheckBox>(CommonSettingsTabItem, common, "TransparentBackgroundCheckBox", "Прозрачный фон");
  common->addStretch(1);
  // Ranges come before the values are loaded below, since a spin box clamps what it is given and
  // Qt's default is only 0 to 99: a left indent of 250 would become 99.
  LeftSpinBox->setRange(TMonitoringCommonSettings::kMinimumPosition, TMonitoringCommonSettings::kMaximum);
  TopSpinBox->setRange(TMonitoringCommonSettings::kMinimumPosition, TMonitoringCommonSettings::kMaximum);
  WidthSpinBox->setRange(TMonitoringCommonSettings::kMinimumSize, TMonitoringCommonSettings::kMaximum);
  HeightSpinBox->setRange(TMonitoringCommonSettings::kMinimumSize, TMonitoringCommonSettings::kMaximum);
  LeftLabel->setBuddy(LeftSpinBox);
  TopLabel->setBuddy(TopSpinBox);
  WidthLabel->setBuddy(WidthSpinBox);
  HeightLabel->setBuddy(HeightSpinBox);
  TabControl->addTab(CommonSettingsTabItem, Q(LoadResString(rsMonitoringCommonSettingsTab)));
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  // OK merely closes the dialog with Accepted; the element is written afterwards by the function
  // that ran exec().
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // The kind's pages.
  auto addPage = [&](QWidget* aFrame, IMonitoringElementSettingsFrame* aSettings, const TResourceString& aTitle) {
    // The same page object arrives twice, as a widget for the tab and as an interface for the
    // list. The tab widget owns it, and SpecialSettingsFrames only refers to it, in tab order.
    TabControl->addTab(aFrame, Q(LoadResString(aTitle)));
    SpecialSettingsFrames.push_back(aSettings);
  };
  // The kind decides the extra pages: two for text, one each for bar, arrow and schematic.
  switch (aElement.Kind()) {
    case TMonitoringElementKind::Text: {
      auto* font = new TTextMonitoringElementFontSettingsFrame(TabControl);
      auto* caption = new TTextMonitoringElementCaptionSettingsFrame(TabControl);
      addPage(font, font, rsMonitoringFontSettingsTab);
      addPage(caption, caption, rsMonitoringCaptionSettingsTab);
      break;
    }
    case TMonitoringElementKind::Bar: {
      auto* f = new TGaugeMonitoringElementSettingsFrame(TabControl, true);
      addPage(f, f, rsMonitoringBarSettingsTab);
      break;
    }
    case TMonitoringElementKind::Arrow: {
      auto* f = new TGaugeMonitoringElementSettingsFrame(TabControl, false);
      addPage(f, f, rsMonitoringArrowSettingsTab);
      break;
    }
    case TMonitoringElementKind::Schematic: {
      auto* f = new TSchematicMonitoringElementSettingsFrame(TabControl);
      addPage(f, f, rsMonitoringSchematicSettingsTab);
      break;
    }
    // Another kind gets the common page alone, and with no special page SettingsValid returns
    // true.
    default: break;
  }
  // Runs after the kind's pages have been added, so they are already children of the dialog.
  TranslateUI(this, "TMonitoringElementSettingsForm");
  setWindowTitle(Q(MonitoringElementSettingsCaption(aElement)));

  // Restrictions, then the values.
  TMonitoringCommonSettings values;
  values.GetSettings(aElement, aScreen);
  // The arrows move by the step that comes with the loaded values, the same one for position and
  // size.
  for (QSpinBox* s : {LeftSpinBox, TopSpinBox, WidthSpinBox, HeightSpinBox}) s->setSingleStep(values.Step);
  // Lets every page set its precision and steps before values arrive, which keeps a value from
  // being rounded by an earlier setting.
  for (IMonitoringElementSettingsFrame* f : SpecialSettingsFrames) f->ApplyRestrictions(aElement);
  LeftSpinBox->setValue(values.Left);
  TopSpinBox->setValue(values.Top);
  WidthSpinBox->setValue(values.Width);
  HeightSpinBox->setValue(values.Height);
  TransparentBackgroundCheckBox->setChecked(values.TransparentBackground);
  for (IMonitoringElementSettingsFrame* f : SpecialSettingsFrames) f->GetSettings(aElement);
  TabControl->setCurrentIndex(0);
  // Wide enough for every tab's whole title in either language.
  TabControl->setUsesScrollButtons(false);
  // Measured after the titles are set, so the width follows the language: a hint of 510 gives 510,
  // a hint of 380 gives the minimum of 420. The height stays 500.
  resize(std::max(420, sizeHint().width()), 500);
  // Registered last, because the callback uses the OK button and all the pages. The direct call
  // that follows sets the right state before the dialog is first shown.
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
  OnIdle();
}

// Defaulted where TIdleScope is a complete type, which destroying the object held by FIdle
// requires.
TMonitoringElementSettingsForm::~TMonitoringElementSettingsForm() = default;

// Reads back only what the common page edits; Step keeps its default, being needed just for
// loading.
TMonitoringCommonSettings TMonitoringElementSettingsForm::CommonValues() const {
  TMonitoringCommonSettings v;
  v.Left = LeftSpinBox->value();
  v.Top = TopSpinBox->value();
  v.Width = WidthSpinBox->value();
  v.Height = HeightSpinBox->value();
  v.TransparentBackground = TransparentBackgroundCheckBox->isChecked();
  return v;
}

// Stops at the first page that refuses. One invalid page is enough to block OK, whichever tab is
// open.
bool TMonitoringElementSettingsForm::SettingsValid() {
  for (IMonitoringElementSettingsFrame* f : SpecialSettingsFrames)
    if (!f->ValidateSettings()) return false;
  return true;
}

// Keeps the dialog consistent without a signal from each control: every page refreshes its own
// enabled states, then OK follows the validity of them all.
void TMonitoringElementSettingsForm::OnIdle() {
  Guarded([&] {
    for (IMonitoringElementSettingsFrame* f : SpecialSettingsFrames) f->OnIdle();
    OKButton->setEnabled(SettingsValid());
  });
}

// Common values go first, then each page in tab order. Adjust comes last so that it works on the
// element's final settings.
void TMonitoringElementSettingsForm::SetSettings() {
  CommonValues().SetSettings(FElement);
  for (IMonitoringElementSettingsFrame* f : SpecialSettingsFrames) f->SetSettings(FElement);
  FElement.Adjust();
}

bool EditMonitoringElementSettings(TMonitoringElement& aElement, const TMonitoringFrameModel* aScreen,
                                   QWidget* aParent) {
  TMonitoringElementSettingsForm form(aElement, aScreen, aParent);
  if (form.exec() != QDialog::Accepted) return false;
  // The form is closed but still alive on the stack, so its widgets can be read here. On Cancel
  // the function has already returned and the element is unchanged.
  form.SetSettings();
  return true;
}

// ---- Background dialog

std::string& BackgroundImageDialogDirectory() {
  // Starts as the desktop folder on the first call and lives until the program ends. Returning a
  // reference lets PathButtonClick store the last folder used, so the next dialog opens there.
  static std::string folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  return folder;
}

TMonitoringFrameBackgroundSettingsForm::TMonitoringFrameBackgroundSettingsForm(TMonitoringFrameModel& aScreen,
                                                                               QWidget* aParent)
    : QDialog(aParent), FScreen(aScreen) {
  setObjectName("MonitoringFrameBackgroundSettingsForm");
  setMinimumSize(320, 180);
  resize(320, 180);
  QVBoxLayout* layout = FrameLayout(this);
  VisibleCheckBox =
      TextButton<QCheckBox>(this, layout, "VisibleCheckBox", "Отображать на заднем плане окна изображение");
  PathButton = Named<QPushButton>(this, layout, "PathButton");
  PathButton->setToolTip(QString::fromUtf8("Путь к файлу изображения"));
  // The button's text is a file path, which is data, so it is kept out of the automatic
  // translation.
  SetAutoTranslate(PathButton, false);
  WrapModeLabel = Label(this, layout, "WrapModeLabel", "Режим отображения");
  WrapModeComboBox = Named<QComboBox>(this, layout, "WrapModeComboBox");
  WrapModeLabel->setBuddy(WrapModeComboBox);
  // Each entry carries its mode's ordinal as data, which SelectData searches for and Values casts
  // back.
  for (const TWrapModeName& n : WrapModeNames())
    WrapModeComboBox->addItem(Q(LoadResString(*n.Text)), static_cast<int>(n.Mode));
  // Gives the list a definite choice in case SelectData below does not find the stored mode.
  WrapModeComboBox->setCurrentIndex(0);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  connect(PathButton, &QPushButton::clicked, this, [this] { PathButtonClick(); });
  connect(VisibleCheckBox, &QCheckBox::toggled, this, [this] { OnIdle(); });
  TranslateUI(this, "TMonitoringFrameBackgroundSettingsForm");
  setWindowTitle(Q(LoadResString(rsBackgroundSettingsCaption)));

  TMonitoringBackgroundSettings v;
  v.GetSettings(aScreen);
  VisibleCheckBox->setChecked(v.Visible);
  PathButton->setText(Q(v.Path));
  SelectData(WrapModeComboBox, static_cast<int>(v.WrapMode));
  // The longer of the two languages may need more room, so the size follows the layout's hint but
  // never falls below 320 by 180.
  resize(std::max(320, sizeHint().width()), std::max(180, sizeHint().height()));
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
  OnIdle();
}

TMonitoringFrameBackgroundSettingsForm::~TMonitoringFrameBackgroundSettingsForm() = default;

// The button's text is the only place the path is kept, so anything written there is what gets
// saved.
TMonitoringBackgroundSettings TMonitoringFrameBackgroundSettingsForm::Values() const {
  TMonitoringBackgroundSettings v;
  v.Visible = VisibleCheckBox->isChecked();
  v.Path = PathButton->text().toStdString();
  v.WrapMode = static_cast<TMonitoringWrapMode>(WrapModeComboBox->currentData().toInt());
  return v;
}

// Enables the path and mode controls, colours the path and sets the OK button, all from one
// snapshot of the widgets, so the states cannot disagree with each other.
void TMonitoringFrameBackgroundSettingsForm::OnIdle() {
  Guarded([&] {
    const TMonitoringBackgroundSettings v = Values();
    for (QWidget* w : std::initializer_list<QWidget*>{PathButton, WrapModeLabel, WrapModeComboBox})
      w->setEnabled(v.PathControlsEnabled());
    // The palette is copied, given the one changed colour and set back, which leaves the button's
    // other colours as they were.
    QPalette palette = PathButton->palette();
    palette.setColor(QPalette::ButtonText, QColor::fromRgba(v.PathColor()));
    PathButton->setPalette(palette);
    OKButton->setEnabled(v.OKEnabled());
  });
}

void TMonitoringFrameBackgroundSettingsForm::PathButtonClick() {
  Guarded([&] {
    const std::string file = ExecuteOpenDialog(LoadResString(rsBackgroundPictureTitle),
                                               LoadResString(rsBackgroundPictureFilter),
                                               BackgroundImageDialogDirectory(), {TFileDialogOption::Resizable});
    // An empty name means no file was chosen, so both the path and the remembered folder stay.
    if (file.empty()) return;
    // Keeps only the folder part: /pictures/plan.png leaves /pictures for the next time.
    BackgroundImageDialogDirectory() = QFileInfo(Q(file)).absolutePath().toStdString();
    PathButton->setText(Q(file));
  });
  // Refreshes the path's colour and the OK button at once instead of waiting for the next idle
  // pass.
  OnIdle();
}

void TMonitoringFrameBackgroundSettingsForm::SetSettings() { Values().SetSettings(FScreen); }

// Runs the dialog modally and writes to the screen only after OK; false tells the caller that the
// background was left alone.
bool EditMonitoringFrameBackgroundSettings(TMonitoringFrameModel& aScreen, QWidget* aParent) {
  TMonitoringFrameBackgroundSettingsForm form(aScreen, aParent);
  if (form.exec() != QDialog::Accepted) return false;
  form.SetSettings();
  return true;
}

}  // namespace mrl
