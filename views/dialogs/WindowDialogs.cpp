/*
 * Runs the modal dialogs for statistic views, colours, number pairs and autoreports, and passes
 * their results to the caller. The functions share one pattern: build the form on the stack, load
 * the current values, call exec, and copy the values back only if it was accepted. A cancelled
 * dialog is reported as false, or as a null pointer when a view was to be created.
 */
#include "views/dialogs/WindowDialogs.h"

#include <QApplication>
#include <QDoubleSpinBox>
#include <QLabel>

#include <cfloat>
#include <climits>
#include <cmath>

#include "core/LanguageManager.h"
#include "widgets/ApplicationIdle.h"
#include "views/dialogs/AutoreportForms.h"
#include "views/dialogs/ColorAndNumberForms.h"
#include "views/dialogs/StatisticViewForms.h"
#include "windows/dialogs/ChartDialogRules.h"

namespace mrl {

namespace {

// Falls back on the active window, so that a dialog opened without a parent still stays above the
// window in use.
QWidget* Owner(QWidget* aParent) { return aParent != nullptr ? aParent : QApplication::activeWindow(); }
QString Q(const TResourceString& aText) { return QString::fromStdString(LoadResString(aText)); }

}  // namespace

// Returns a new view owned by the caller, or null on cancel. The parameters are supplied before
// exec because the frame offers its variables from them.
std::unique_ptr<TStatisticView> AddStatisticView(const std::vector<TParameter*>& aParameters,
                                                 TStatisticViewKind aViewKind, QWidget* aParent) {
  TAddStatisticViewForm form(aViewKind, Owner(aParent));
  form.StatisticViewSettingsFrame->SetAvailableParameters(aParameters);
  if (form.exec() != QDialog::Accepted) return nullptr;
  // The closed form still exists on the stack, so its selected type and settings can be read here.
  // The view is created only now, which leaves nothing to undo on cancel.
  std::unique_ptr<TStatisticView> view = form.SelectedClass()->Create();
  form.StatisticViewSettingsFrame->SetSettings(*view);
  return view;
}

std::unique_ptr<TStatisticView> AddStatisticViewGrid(const std::vector<TParameter*>& aParameters, QWidget* aParent) {
  return AddStatisticView(aParameters, TStatisticViewKind::Grid, aParent);
}
std::unique_ptr<TStatisticView> AddStatisticViewChart(const std::vector<TParameter*>& aParameters, QWidget* aParent) {
  return AddStatisticView(aParameters, TStatisticViewKind::Chart, aParent);
}
std::unique_ptr<TStatisticView> AddStatisticViewSummary(const std::vector<TParameter*>& aParameters,
                                                        QWidget* aParent) {
  return AddStatisticView(aParameters, TStatisticViewKind::Summary, aParent);
}

// The frame edits copies, so a cancelled dialog leaves aStatisticView unchanged. The parameters
// are set before GetSettings, which validates the formula as it loads it.
bool EditStatisticView(TStatisticView& aStatisticView, const std::vector<TParameter*>& aParameters,
                       QWidget* aParent) {
  TStatisticViewSettingsForm form(Owner(aParent));
  form.StatisticViewSettingsFrame->SetAvailableParameters(aParameters);
  form.StatisticViewSettingsFrame->AdjustFrame(aStatisticView.ClassType());
  form.StatisticViewSettingsFrame->GetSettings(aStatisticView);
  // Sets the state of OK for the loaded view before the dialog appears.
  form.OnIdle();
  if (form.exec() != QDialog::Accepted) return false;
  form.StatisticViewSettingsFrame->SetSettings(aStatisticView);
  return true;
}

// The result is read from ColorBox, not from ColorPanel, so both receive the starting colour: OK
// without a pick then returns the colour that came in.
bool PickColor(const std::string& aText, uint32_t& aColor, QWidget* aParent) {
  TPickColorForm form(Owner(aParent));
  form.TextLabel->setText(QString::fromStdString(aText));
  form.ColorBox->SetColor(ColorFromARGB(aColor));
  form.ColorPanel->SetColor(ColorFromARGB(aColor));
  if (form.exec() != QDialog::Accepted) return false;
  aColor = ColorToARGB(form.ColorBox->Color());
  return true;
}

bool EditChartSize(int& aWidth, int& aHeight, QWidget* aParent) {
  TEditTwoNumbersForm form(Owner(aParent));
  form.setWindowTitle(Q(rsChartSizeCaption));
  form.FirstNumberLabel->setText(Q(rsChartSizeWidth));
  form.SecondNumberLabel->setText(Q(rsChartSizeHeight));
  // The decimals and the range come before setValue, because a spin box rounds and clamps a value
  // to the limits it has at that moment.
  for (QDoubleSpinBox* box : {form.FirstNumberSpinBox, form.SecondNumberSpinBox}) {
    box->setDecimals(0);
    box->setRange(kChartSizeMinimum, kChartSizeMaximum);
  }
  // The boxes deliver doubles, so the rule rounds them to whole numbers first, as the results
  // below are rounded.
  form.Accept = [](double aWidth, double aHeight) {
    return ChartSizeValid(std::llround(aWidth), std::llround(aHeight));
  };
  form.FirstNumberSpinBox->setValue(aWidth);
  form.SecondNumberSpinBox->setValue(aHeight);
  form.OnIdle();
  if (form.exec() != QDialog::Accepted) return false;
  aWidth = static_cast<int>(std::lround(form.FirstNumberSpinBox->value()));
  aHeight = static_cast<int>(std::lround(form.SecondNumberSpinBox->value()));
  return true;
}

bool EditYAxisBoundaries(double& aMinimum, double& aMaximum, int aDecimalDigits, QWidget* aParent) {
  TEditTwoNumbersForm form(Owner(aParent));
  form.setWindowTitle(Q(rsYAxisBoundariesCaption));
  form.FirstNumberLabel->setText(Q(rsYAxisMinimum));
  form.SecondNumberLabel->setText(Q(rsYAxisMaximum));
  for (QDoubleSpinBox* box : {form.FirstNumberSpinBox, form.SecondNumberSpinBox}) {
    // A digit count outside the range is pulled to its edge: 20 becomes 15 and -1 becomes 0. The
    // box rounds to this count, so with 2 digits a boundary of 1.237 is shown, and returned on OK,
    // as 1.24.
    box->setDecimals(std::clamp(aDecimalDigits, 0, 15));
    box->setRange(-DBL_MAX, DBL_MAX);
  }
  // The range above admits any finite double, so this rule alone decides which pairs OK accepts.
  form.Accept = [](double aMinimum, double aMaximum) { return YAxisBoundariesValid(aMinimum, aMaximum); };
  form.FirstNumberSpinBox->setValue(aMinimum);
  form.SecondNumberSpinBox->setValue(aMaximum);
  form.OnIdle();
  if (form.exec() != QDialog::Accepted) return false;
  aMinimum = form.FirstNumberSpinBox->value();
  aMaximum = form.SecondNumberSpinBox->value();
  return true;
}

bool EditAutoreport(TAutoreport& aAutoreport, QWidget* aParent) {
  TAutoreportSettingsForm form(aAutoreport, Owner(aParent));
  form.GetSettings(aAutoreport);
  // The dialog's idle pass takes the application's place while it is shown.
  auto idle = std::make_unique<TIdleScope>([&form] { form.OnIdle(); }, false);
  form.OnIdle();
  const bool confirmed = form.exec() == QDialog::Accepted;
  // The callback holds a reference to form and ends before the settings are written. Because idle
  // is declared after form, it is also destroyed first if an exception leaves the function.
  idle.reset();
  if (!confirmed) return false;
  form.SetSettings(aAutoreport);
  return true;
}

}  // namespace mrl
