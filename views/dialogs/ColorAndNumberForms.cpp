/*
 * Provides two small dialogs, one that picks a colour and one that edits two numbers, with the
 * painted widgets the first one needs. The colour panel keeps its colour as hue, saturation and
 * value: a click or drag turns a pixel into these numbers, and painting turns them back into
 * marker positions. Each pick goes out through OnChange, by which the dialog keeps the swatch in
 * step. The number dialog instead checks its input repeatedly through OnIdle and enables OK by the
 * result.
 */
#include "views/dialogs/ColorAndNumberForms.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "core/LanguageManager.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "windows/dialogs/ChartDialogRules.h"

namespace mrl {

namespace {

const TEnglishTwins kTwoNumbersTextTwins{
    {&rsChartSizeCaption, "Size of saved chart"}, {&rsChartSizeWidth, "Width"},
    {&rsChartSizeHeight, "Height"},               {&rsYAxisBoundariesCaption, "Y-axis boundaries"},
    {&rsYAxisMinimum, "Minimum"},                 {&rsYAxisMaximum, "Maximum"},
};
// Each key joins the class name, the object name and the property, so the names set in the
// constructors must match.
const TEnglishUITwins kColorAndNumberTwins{
    {"TPickColorFormPickColorFormCaption", "Select color"},
    {"TPickColorFormCancelButtonText", "Cancel"},
    {"TEditTwoNumbersFormCancelButtonText", "Cancel"},
};


constexpr int kStripWidth = 20;
constexpr int kGap = 6;

// A spin box whose width follows what people type, not the digits of its
// range (the whole double range would make it thousands of pixels wide).
class TNumberSpinBox : public TDecimalSpinBox {
 public:
  using TDecimalSpinBox::TDecimalSpinBox;
  // Only the width is replaced; the height still comes from the base class, so it follows the font
  // and style.
  QSize sizeHint() const override { return {160, QDoubleSpinBox::sizeHint().height()}; }
  QSize minimumSizeHint() const override { return {80, QDoubleSpinBox::minimumSizeHint().height()}; }
};

// CustomizeWindowHint turns off the default title bar buttons, which leaves the title and the
// close button.
Qt::WindowFlags CloseBoxOnly() {
  return Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
}

}  // namespace

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would ignore.
// 0x80FF0000 becomes red with alpha 128, and ColorToARGB gives the same number back.
QColor ColorFromARGB(uint32_t aColor) {
  return QColor::fromRgba(static_cast<QRgb>(aColor));
}

uint32_t ColorToARGB(const QColor& aColor) { return static_cast<uint32_t>(aColor.rgba()); }

// ---- Colour panel.

THSBColorPanel::THSBColorPanel(QWidget* aParent) : QWidget(aParent), FColor(Qt::black) {
  setObjectName("ColorPanel");
  setCursor(Qt::CrossCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Does not call OnChange, which reports only picks made with the mouse. Code that sets a starting
// colour has to give it to the swatch as well.
void THSBColorPanel::SetColor(const QColor& aColor) {
  FColor = aColor.toHsv();
  update();
}

// At a width of 126 the square takes 100 pixels, the gap 6 and the strip the last 20. The lower
// bound of 1 keeps the square from vanishing or going negative in a very narrow panel.
QRect THSBColorPanel::SquareRect() const { return {0, 0, std::max(1, width() - kStripWidth - kGap), height()}; }

QRect THSBColorPanel::StripRect() const { return {width() - kStripWidth, 0, kStripWidth, height()}; }

void THSBColorPanel::PickAt(const QPoint& aPoint) {
  // hsvHue is -1 for greys, black and white, which have no hue; 0 is used instead.
  int h = std::max(0, FColor.hsvHue());
  int s = FColor.hsvSaturation();
  int v = FColor.value();
  if (FInStrip) {
    const QRect r = StripRect();
    // The pointer may leave the panel during a drag, so its position is clamped to the strip. The
    // divisor is at least 1, which avoids dividing by zero at a height of one pixel.
    const double y = std::clamp(aPoint.y() - r.top(), 0, std::max(1, r.height() - 1));
    // The top row gives 255 and the bottom row 0. In a strip 101 pixels high, y = 50 gives 127.5,
    // rounded to 128.
    v = static_cast<int>(std::lround(255.0 * (1.0 - y / std::max(1, r.height() - 1))));
  } else {
    const QRect r = SquareRect();
    const double x = std::clamp(aPoint.x() - r.left(), 0, std::max(1, r.width() - 1));
    const double y = std::clamp(aPoint.y() - r.top(), 0, std::max(1, r.height() - 1));
    // Hue runs from 0 at the left edge to 359 at the right, because fromHsv takes 360 as out of
    // range. Saturation is 255 at the top and 0 at the bottom.
    h = static_cast<int>(std::lround(359.0 * x / std::max(1, r.width() - 1)));
    s = static_cast<int>(std::lround(255.0 * (1.0 - y / std::max(1, r.height() - 1))));
    // A black colour has no visible hue: picking one makes it show.
    if (v == 0) v = 255;
  }
  // The square and the strip don't show transparency, so the alpha is carried over unchanged.
  FColor = QColor::fromHsv(h, s, v, FColor.alpha());
  update();
  if (OnChange) OnChange(FColor);
}

void THSBColorPanel::mousePressEvent(QMouseEvent* aEvent) {
  // The part is fixed at the press and kept for the whole drag, so a drag begun in the square
  // doesn't jump to the strip when it crosses over. A press in the gap counts as the square and is
  // clamped to its right edge.
  FInStrip = aEvent->position().toPoint().x() >= StripRect().left();
  PickAt(aEvent->position().toPoint());
}

void THSBColorPanel::mouseMoveEvent(QMouseEvent* aEvent) {
  if (aEvent->buttons() & Qt::LeftButton) PickAt(aEvent->position().toPoint());
}

void THSBColorPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect square = SquareRect();
  QLinearGradient hue(square.topLeft(), square.topRight());
  // Seven stops 60 degrees apart; the modulo turns the last, 360, into 0, so the gradient ends in
  // red as it began.
  for (int i = 0; i <= 6; ++i) hue.setColorAt(i / 6.0, QColor::fromHsv((i * 60) % 360, 255, 255));
  p.fillRect(square, hue);
  // White fades in from clear at the top to opaque at the bottom, which matches the saturation
  // computed in PickAt.
  QLinearGradient white(square.topLeft(), square.bottomLeft());
  white.setColorAt(0, QColor(255, 255, 255, 0));
  white.setColorAt(1, QColor(255, 255, 255, 255));
  p.fillRect(square, white);
  const QRect strip = StripRect();
  QLinearGradient value(strip.topLeft(), strip.bottomLeft());
  // The strip starts at the current hue and saturation in full brightness, so it has to be
  // repainted after each pick in the square.
  value.setColorAt(0, QColor::fromHsv(std::max(0, FColor.hsvHue()), FColor.hsvSaturation(), 255));
  value.setColorAt(1, Qt::black);
  p.fillRect(strip, value);
  // Markers of the current colour.
  p.setPen(QPen(Qt::black, 1));
  // The inverse of PickAt. In a square 101 pixels wide, hue 180 lands at 180 * 100 / 359 = 50;
  // multiplying first keeps the integer division from losing the position.
  const int x = square.left() + std::max(0, FColor.hsvHue()) * (square.width() - 1) / 359;
  const int y = square.top() + (255 - FColor.hsvSaturation()) * (square.height() - 1) / 255;
  p.drawEllipse(QPoint(x, y), 4, 4);
  const int vy = strip.top() + (255 - FColor.value()) * (strip.height() - 1) / 255;
  p.drawRect(strip.left(), vy - 2, strip.width() - 1, 4);
}

// ---- Colour swatch.

TColorBox::TColorBox(QWidget* aParent) : QFrame(aParent), FColor(Qt::black) {
  setObjectName("ColorBox");
  setFrameShape(QFrame::Box);
  setFixedHeight(32);
}

void TColorBox::SetColor(const QColor& aColor) {
  FColor = aColor;
  update();
}

void TColorBox::paintEvent(QPaintEvent* aEvent) {
  QPainter p(this);
  // A checker board under the colour, so its transparency shows.
  const QRect r = contentsRect();
  // Tiles of 8 pixels alternate by the parity of column plus row, and the intersection with r cuts
  // the last ones at the edge.
  for (int y = r.top(); y < r.bottom(); y += 8)
    for (int x = r.left(); x < r.right(); x += 8)
      p.fillRect(QRect(x, y, 8, 8) & r, ((x - r.left()) / 8 + (y - r.top()) / 8) % 2 ? Qt::lightGray : Qt::white);
  p.fillRect(r, FColor);
  // The painter must be finished before the base class opens its own on the same widget to draw
  // the frame over the colour.
  p.end();
  QFrame::paintEvent(aEvent);
}

// ---- Forms.

TPickColorForm::TPickColorForm(QWidget* aParent) : QDialog(aParent, CloseBoxOnly()) {
  setObjectName("PickColorForm");
  setWindowTitle("Выберите цвет");
  auto* layout = new QVBoxLayout(this);
  TextLabel = new QLabel(this);
  TextLabel->setObjectName("TextLabel");
  TextLabel->setWordWrap(true);
  layout->addWidget(TextLabel);
  ColorPanel = new THSBColorPanel(this);
  layout->addWidget(ColorPanel, 1);
  ColorBox = new TColorBox(this);
  layout->addWidget(ColorBox);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  ColorPanel->OnChange = [this](const QColor& aColor) { ColorBox->SetColor(aColor); };
  TranslateForm(this, "TPickColorForm");
  // Fixed at its designed size or its content's, whichever is larger.
  setMinimumSize(320, 240);
  layout->setSizeConstraint(QLayout::SetMinimumSize);
  // Measured after the translation, because the captions in the current language decide how much
  // room the content needs.
  resize(std::max(320, sizeHint().width()), std::max(240, sizeHint().height()));
  setFixedSize(size());
}

TEditTwoNumbersForm::TEditTwoNumbersForm(QWidget* aParent) : QDialog(aParent, CloseBoxOnly()) {
  setObjectName("EditTwoNumbersForm");
  setWindowTitle("Form");
  setMinimumSize(320, 160);
  auto* layout = new QVBoxLayout(this);
  // Creates one labelled box and hands both widgets back through the reference parameters, so the
  // two rows can't drift apart.
  const auto number = [this, layout](const char* aLabelName, const char* aBoxName, QLabel*& aLabel,
                                     QDoubleSpinBox*& aBox) {
    aLabel = new QLabel("Label", this);
    aLabel->setObjectName(aLabelName);
    aBox = new TNumberSpinBox(this);
    aBox->setObjectName(aBoxName);
    aBox->setKeyboardTracking(true);
    aLabel->setBuddy(aBox);
    layout->addWidget(aLabel);
    layout->addWidget(aBox);
  };
  number("FirstNumberLabel", "FirstNumberSpinBox", FirstNumberLabel, FirstNumberSpinBox);
  number("SecondNumberLabel", "SecondNumberSpinBox", SecondNumberLabel, SecondNumberSpinBox);
  layout->addStretch(1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // Checks once more, as the text may have changed since the last idle run.
  connect(OKButton, &QPushButton::clicked, this, [this] {
    OnIdle();
    if (OKButton->isEnabled()) accept();
  });
  TranslateForm(this, "TEditTwoNumbersForm");
  // Started last, when the boxes and the button that OnIdle uses exist.
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

TEditTwoNumbersForm::~TEditTwoNumbersForm() = default;

void TEditTwoNumbersForm::OnIdle() {
  // Text that is incomplete or out of range fails here and never reaches Accept. Without an Accept
  // callback this test alone decides. Accept is the caller's rule for the pair, not the dialog's
  // own accept().
  bool ok = FirstNumberSpinBox->hasAcceptableInput() && SecondNumberSpinBox->hasAcceptableInput();
  if (ok && Accept) {
    // The typed text counts, not the last value the box accepted.
    const double first = FirstNumberSpinBox->valueFromText(FirstNumberSpinBox->cleanText());
    const double second = SecondNumberSpinBox->valueFromText(SecondNumberSpinBox->cleanText());
    ok = Accept(first, second);
  }
  OKButton->setEnabled(ok);
}

}  // namespace mrl
