/*
 * Shows a window for long work and brings the worker's progress to it. The constructors choose
 * between bar and busy animation and pass on to Construct, which builds and shows the window and
 * disables the others until the destructor. The report methods fill a TReport through FReports,
 * and Show applies it to the label and bar. Cancel goes the other way: it sets FCancelled, which
 * the work can poll, and runs the callback if there is one.
 */
#include "widgets/ProgressForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

#include "platform/MainThread.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"

namespace mrl {

namespace {

// The bar holds integers; progress values are floats.
constexpr double kScale = 1000.0;

int Scaled(float aValue) {
  // Counts in thousandths: 12.5 becomes 12500. NaN and infinity count as 0, and the clamp to two
  // billion keeps the cast inside a 32-bit int.
  const double v = std::round(static_cast<double>(aValue) * kScale);
  if (!std::isfinite(v)) return 0;
  return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}

}  // namespace

TProgressForm::TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                             bool aCancellable)
    : QDialog(aOwner) {
  Construct(aOwner, aCaption, aLabel, true, aMaxProgress, aCancellable);
}

TProgressForm::TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                             TCancelCallback aCancelCallback)
    : QDialog(aOwner), FCancelCallback(std::move(aCancelCallback)) {
  // The member is tested, not the parameter, which has been moved from by now.
  Construct(aOwner, aCaption, aLabel, true, aMaxProgress, static_cast<bool>(FCancelCallback));
}

TProgressForm::TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, bool aCancellable)
    : QDialog(aOwner) {
  Construct(aOwner, aCaption, aLabel, false, 0, aCancellable);
}

TProgressForm::TProgressForm(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel,
                             TCancelCallback aCancelCallback)
    : QDialog(aOwner), FCancelCallback(std::move(aCancelCallback)) {
  Construct(aOwner, aCaption, aLabel, false, 0, static_cast<bool>(FCancelCallback));
}

void TProgressForm::Construct(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, bool aBar,
                              float aMax, bool aCancelVisible) {
  // Made outside Guarded, because the destructor calls Close on it without a null check even when
  // building the widgets failed.
  FReports = TPostedState<TReport>::Make([this](const TReport& aReport) { Show(aReport); });
  Guarded([&] {
    setObjectName("ProgressForm");
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowStaysOnTopHint);
    setFixedWidth(320);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    TextLabel = new QLabel(this);
    TextLabel->setObjectName("TextLabel");
    TextLabel->setWordWrap(true);
    layout->addWidget(TextLabel);
    // A busy bar (no range) is the busy animation.
    auto* busy = new QProgressBar(this);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    AniIndicator = busy;
    AniIndicator->setObjectName("AniIndicator");
    layout->addWidget(AniIndicator);
    ProgressBar = new QProgressBar(this);
    ProgressBar->setObjectName("ProgressBar");
    ProgressBar->setTextVisible(false);
    layout->addWidget(ProgressBar);
    CancelButton = new QPushButton("Отмена", this);
    CancelButton->setObjectName("CancelButton");
    layout->addWidget(CancelButton);
    QObject::connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    setWindowTitle(QString::fromStdString(aCaption));
    TextLabel->setText(QString::fromStdString(aLabel));
    ProgressBar->setRange(0, std::max(0, Scaled(aMax)));
    ProgressBar->setValue(0);
    ProgressBar->setVisible(aBar);
    AniIndicator->setVisible(!aBar);
    CancelButton->setVisible(aCancelVisible);
    if (aOwner != nullptr) move(aOwner->geometry().center() - QPoint(160, 40));
    show();
    // Every other window that is enabled now is disabled while this exists
    // (the owner too; this window, its child, is enabled again after it).
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != this && w->isWindow() && w->isEnabled()) {
        w->setEnabled(false);
        // Lists just the windows disabled here, so the destructor does not touch others. QPointer
        // turns null if a window is deleted meanwhile.
        FDisabledWindowList.emplace_back(w);
      }
    setEnabled(true);
    TranslateForm(this, "TProgressForm");
  });
}

TProgressForm::~TProgressForm() {
  // Closed first: the report handler captures this and must not run on a form that is being
  // destroyed.
  FReports->Close();
  for (const QPointer<QWidget>& w : FDisabledWindowList)
    if (w) Guarded([&] { w->setEnabled(true); });
}

void TProgressForm::showEvent(QShowEvent* aEvent) {
  QDialog::showEvent(aEvent);
  Guarded([this] { FitHeight(); });
}

void TProgressForm::FitHeight() {
  int height = 0;
  int visible = 0;
  for (QWidget* w : {static_cast<QWidget*>(TextLabel), AniIndicator, static_cast<QWidget*>(ProgressBar),
                     static_cast<QWidget*>(CancelButton)})
    if (w != nullptr && !w->isHidden()) {
      height += w->sizeHint().height();
      ++visible;
    }
  const QMargins m = layout()->contentsMargins();
  // Spacing counts between visible widgets only. Label, bar and Cancel make two gaps of 4, which
  // with margins of 8 and 8 add 24 pixels to the size hints.
  height += m.top() + m.bottom() + std::max(0, visible - 1) * layout()->spacing();
  setFixedHeight(height);
}

void TProgressForm::closeEvent(QCloseEvent* aEvent) {
  // Only freeing the object removes the window.
  aEvent->ignore();
}

void TProgressForm::reject() {
  // Escape answers like the Cancel button, when there is one.
  if (CancelButton != nullptr && CancelButton->isVisible()) CancelButtonClick();
}

void TProgressForm::CancelButtonClick() {
  // Set before the callback, so a callback that asks Cancelled() gets true. The window stays open,
  // and each further press calls the callback again.
  FCancelled.store(true);
  if (FCancelCallback) Guarded([this] { FCancelCallback(this); });
}

void TProgressForm::ReinitializeIndicator(const std::string& aLabel, float aMaxProgress) {
  FReports->Post([&](TReport& r) {
    // Starts from an empty report, so that increments still waiting from the previous stage are
    // not added to the new one.
    r = TReport{};
    r.Maximum = aMaxProgress;
    r.Label = aLabel;
    r.Position = 0;
  });
}

void TProgressForm::UpdateProgress(const std::string& aLabel, float aCurrentProgress) {
  FReports->Post([&](TReport& r) {
    r.Label = aLabel;
    r.Position = aCurrentProgress;
    // The position is absolute: a waiting increment of 2 followed by position 10 must show 10, not
    // 12. A waiting Maximum is kept.
    r.Increment = 0;
  });
}

void TProgressForm::UpdateIndicator(const std::string& aLabel) {
  FReports->Post([&](TReport& r) { r.Label = aLabel; });
}

void TProgressForm::IncrementProgress(float aIncrement) {
  // Adds up, since several calls may merge into one report: a waiting position of 10 plus 1 shows
  // 11.
  FReports->Post([&](TReport& r) { r.Increment += aIncrement; });
}

void TProgressForm::Show(const TReport& aReport) {
  if (aReport.Label) TextLabel->setText(QString::fromStdString(*aReport.Label));
  // The range comes first, as the clamp below uses it. With maximum 10, position 9.5 and increment
  // 1 the sum 10500 is cut to 10000.
  if (aReport.Maximum) ProgressBar->setRange(0, std::max(0, Scaled(*aReport.Maximum)));
  const int value = aReport.Position ? Scaled(*aReport.Position) : ProgressBar->value();
  ProgressBar->setValue(std::clamp(value + Scaled(aReport.Increment), ProgressBar->minimum(), ProgressBar->maximum()));
}

float TProgressForm::Progress() const { return static_cast<float>(ProgressBar->value() / kScale); }
float TProgressForm::MaxProgress() const { return static_cast<float>(ProgressBar->maximum() / kScale); }

}  // namespace mrl
