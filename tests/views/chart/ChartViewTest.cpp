// Does the chart window on the screen fix its marker with the space key, undo a legend click the user may not make, zoom and undo, disable the period controls in auto-update, and paint exactly the drawing's pixels?
#include <QDateEdit>
#include <QTimeEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "render/chart/ChartRenderer.h"
#include "views/chart/ChartView.h"
#include "views/chart/ChartWidget.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"

namespace mrl::chartviewtest {
namespace {

// Puts a chart window on the screen and works it with pointer, key and button events sent straight
// to its widgets. The view is built over the document in FChart, so results are read back from the
// document's settings and lines, the area's layout, the saved file and the journal. Pointer
// positions come from the current layout, not from fixed pixels. The time axis counts in days, so
// kSecond turns seconds into axis units.
constexpr double kSecond = 1.0 / 86400;

class ChartViewTest : public ChartMonitoringFixture {
 protected:
  // A persistent chart of two lines over ten minutes, on the screen.
  void SetUp() override {
    ChartMonitoringFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная");
    FChart = std::make_unique<TChartStatisticModel>(true);
    FChart->SetCaption("Котельная: температуры");
    FChart->Attach(FDevice);
    const double x0 = LocalX(kT);
    // Steps of ten seconds from 0 to 600 inclusive give 61 points a line. The first line swings
    // around 20 by up to 5; the second climbs from 10 to 20 and is at 15 when s is 300.
    for (int s = 0; s <= 600; s += 10) {
      FChart->Lines()[0]->AddPoint(x0 + s * kSecond, 20 + 5 * std::sin(s / 60.0));
      FChart->Lines()[1]->AddPoint(x0 + s * kSecond, 10 + s / 60.0);
    }
    FChart->ApplySettings();
    FView = std::make_unique<TChartView>(*FChart);
    FView->resize(900, 420);
    FView->show();
    // The tests read the layout without waiting for a paint, so it is worked out here, after the
    // size is set.
    ChartOf(*FView)->UpdateLayout();
  }
  void TearDown() override {
    // The view goes before the chart it was built over, and the chart before the base fixture
    // takes down the device it is attached to.
    FView.reset();
    FChart.reset();
    ChartMonitoringFixture::TearDown();
  }
  TChartWidget* Area() const { return ChartOf(*FView); }
  // Takes fractions of the plot area counted from its top left, y downwards: on a plot 800 wide
  // and 300 high, (0.25, 0.2) lies 200 to the right and 60 down.
  QPointF PlotPoint(double aFx, double aFy) const {
    const QRectF plot = Area()->Layout().Plot;
    return {plot.left() + plot.width() * aFx, plot.top() + plot.height() * aFy};
  }

  TTestDevice* FDevice = nullptr;
  std::unique_ptr<TChartStatisticModel> FChart;
  std::unique_ptr<TChartView> FView;
};

TEST_F(ChartViewTest, TheSpaceKeyFixesTheMarkerAndTheFootShowsItInDoubleBrackets) {
  FChart->Settings.VerticalLine = true;
  // The setting was changed straight in the document, past the view's own controls, so the view is
  // refreshed by hand.
  FView->Refresh();
  // Left of the plot area the moment is before the axis: the key is left to others.
  Hover(Area(), QPointF(Area()->Layout().Plot.left() - 20, 100));
  EXPECT_FALSE(Key(Area(), Qt::Key_Space, Qt::NoModifier, " "));
  // NaN stands for no fixed marker; it is unequal even to itself, so it takes isnan to find it.
  EXPECT_TRUE(std::isnan(FChart->VerticalLineFixedXValue));

  const QPointF at = PlotPoint(0.5, 0.5);
  Hover(Area(), at);
  const auto& layout = Area()->Layout();
  const std::string following = FChart->FootText(layout.XMin, layout.XMax);
  EXPECT_EQ(following.rfind("15.03.2024 ", 0), 0u) << following;
  EXPECT_TRUE(Key(Area(), Qt::Key_Space, Qt::NoModifier, " "));
  const std::string fixed = FChart->FootText(layout.XMin, layout.XMax);
  // The text inside the brackets must be the one shown while the marker followed the pointer, so
  // the key fixes the very moment hovered and not a nearby one.
  EXPECT_EQ(fixed, "[[" + following + "]]");
  // Moving the pointer does not move a fixed marker.
  Hover(Area(), PlotPoint(0.9, 0.5));
  EXPECT_EQ(FChart->FootText(Area()->Layout().XMin, Area()->Layout().XMax), fixed);

  // The picture is the drawing's own, marker and foot included.
  const QImage shown = Pixels(Area());
  ASSERT_TRUE(shown.save(QString::fromStdString(ArtifactDir() + "chart-view-marker.png")));
  // Drawn again off screen with the widget's size and viewport. Both images are brought to RGB32,
  // because QImage counts images of different formats as unequal.
  const QImage drawn = RenderChartImage(*FChart, Area()->width(), Area()->height(), Area()->Viewport())
                           .convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, drawn);
  ASSERT_TRUE(Pixels(FView.get()).save(QString::fromStdString(ArtifactDir() + "chart-view-window.png")));

  // Space again: the marker follows the pointer.
  EXPECT_TRUE(Key(Area(), Qt::Key_Space, Qt::NoModifier, " "));
  EXPECT_EQ(FChart->FootText(Area()->Layout().XMin, Area()->Layout().XMax).rfind("15.03.2024 ", 0), 0u);
}

TEST_F(ChartViewTest, ALegendClickTheUserMayNotMakeIsUndoneAndNothingIsWritten) {
  StartJournal();
  const std::string file = FChart->ConfigFile();
  // The fixture never saves the chart, so a file found later can only come from a click.
  ASSERT_FALSE(FileExists(file));
  // A copy, so that the presses below all go to the same spot whatever the layout does in between.
  const QRectF box = Area()->Layout().Legend.at(0).CheckBox;
  TChartLine& line = *FChart->Lines()[0];

  // This user may view charts but lacks upEditCharts, the right that lets the same click through
  // further down.
  LogIn({TUserPermission::upViewChartStatistic});
  Press(Area(), box.center());
  Release(Area(), box.center());
  EXPECT_TRUE(line.Visible) << "the toggle is undone";
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos);
  EXPECT_FALSE(FileExists(file));
  EXPECT_TRUE(TakeJournal().empty());

  LogIn({TUserPermission::upEditCharts});
  Press(Area(), box.center());
  Release(Area(), box.center());
  EXPECT_FALSE(line.Visible);
  EXPECT_EQ(TMemIniFile(file).ReadString("Series0", "Active", ""), "0");
  const std::vector<std::string> journal = TakeJournal();
  // TakeJournal waits for a marker queued behind the entries, so a second entry for the same click
  // would be counted too.
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find("(видимость линии)"), std::string::npos) << journal[0];
  // A later refusal restores the last permitted state, the hidden one.
  LogIn({});
  Press(Area(), box.center());
  EXPECT_FALSE(line.Visible);
}

TEST_F(ChartViewTest, ARectangleZoomsTheWheelZoomsAndDraggingBackUndoes) {
  // A copy, not a reference: the layout changes with each zoom, and the comparisons need the old
  // limits.
  const auto before = Area()->Layout();
  const QPointF from = PlotPoint(0.25, 0.2), to = PlotPoint(0.75, 0.8);
  // Read before the drag, because once the chart has zoomed the same pixels stand for other times.
  const double x1 = Area()->ScreenXToDateTime(from.x()), x2 = Area()->ScreenXToDateTime(to.x());
  Press(Area(), from);
  Drag(Area(), (from + to) / 2);
  Drag(Area(), to);
  Release(Area(), to);
  ASSERT_TRUE(Area()->Zoomed());
  // The axis is in days, so the tolerance of 1e-9 is about 0.09 milliseconds.
  EXPECT_NEAR(Area()->Layout().XMin, x1, 1e-9);
  EXPECT_NEAR(Area()->Layout().XMax, x2, 1e-9);
  EXPECT_LT(Area()->Layout().YMax - Area()->Layout().YMin, before.YMax - before.YMin);

  // A click is no zoom.
  const auto zoomed = Area()->Layout();
  Press(Area(), PlotPoint(0.5, 0.5));
  // The release lands one pixel off each way, like the slip of a hand, and must still count as a
  // click.
  Release(Area(), PlotPoint(0.5, 0.5) + QPointF(1, 1));
  EXPECT_EQ(Area()->Layout().XMin, zoomed.XMin);

  // The wheel zooms in around the pointer: the moment under it stays.
  const QPointF middle = PlotPoint(0.5, 0.5);
  const double under = Area()->ScreenXToDateTime(middle.x());
  Wheel(Area(), middle, 1);
  EXPECT_NEAR(Area()->ScreenXToDateTime(middle.x()), under, 1e-9);
  // One wheel step divides the shown range by 1.25: five minutes would become four.
  EXPECT_NEAR(Area()->Layout().XMax - Area()->Layout().XMin, (zoomed.XMax - zoomed.XMin) / 1.25, 1e-9);

  // Dragging towards the top left undoes every zoom.
  Press(Area(), to);
  // The start lies below and to the right of the end, the first rectangle in reverse. One such
  // drag must undo both the rectangle's zoom and the wheel's.
  Drag(Area(), from);
  Release(Area(), from);
  EXPECT_FALSE(Area()->Zoomed());
  // Compared without a tolerance: the full range has to come back itself, as reckoning the zoom
  // steps in reverse could leave a rounding error.
  EXPECT_EQ(Area()->Layout().XMin, before.XMin);
  EXPECT_EQ(Area()->Layout().XMax, before.XMax);
}

TEST_F(ChartViewTest, TheAutoUpdateModeDisablesThePeriodAndTheLineButtons) {
  LogIn({TUserPermission::upViewChartStatistic, TUserPermission::upEditCharts});
  // The mode's own button has to stay enabled, or the user could not leave the mode again.
  struct {
    const char* Name;
    bool EnabledInAutoUpdate;
  } const controls[] = {
      {"UpdateSpeedButton", false},       {"StartTimeTimeEdit", false},
      {"StartDateDateEdit", false},       {"EndTimeTimeEdit", false},
      {"EndDateDateEdit", false},         {"DataBackwardSpeedButton", false},
      {"DataForwardSpeedButton", false},  {"AddSeriesSpeedButton", false},
      {"RemoveSeriesSpeedButton", false}, {"OrderSpeedButton", false},
      {"StatisticViewsSettingsSpeedButton", false},
      {"SettingsSpeedButton", true},      {"ColorsSpeedButton", true},
      {"SaveChartSpeedButton", true},     {"AutoreportSpeedButton", true},
      {"AutoUpdateModeSpeedButton", true},
  };
  // Checked first, so that the loops below can use what Find returns without a test for null.
  for (const auto& c : controls) ASSERT_NE(Find<QWidget>(*FView, c.Name), nullptr);
  auto* autoUpdate = Find<QToolButton>(*FView, "AutoUpdateModeSpeedButton");
  autoUpdate->click();
  ASSERT_TRUE(FChart->Settings.AutoUpdateMode);
  // Called by hand before the enabled states are read, since the click alone need not have brought
  // them up to date.
  FView->OnIdle();
  for (const auto& c : controls) EXPECT_EQ(Find<QWidget>(*FView, c.Name)->isEnabled(), c.EnabledInAutoUpdate) << c.Name;
  EXPECT_EQ(FChart->Lines()[0]->Count(), 0u) << "switching on empties the chart";
  autoUpdate->click();
  FView->OnIdle();
  for (const auto& c : controls) EXPECT_TRUE(Find<QWidget>(*FView, c.Name)->isEnabled()) << c.Name;

  // A switch the user may not make leaves the button as it was.
  LogIn({});
  autoUpdate->click();
  // Qt flips a checkable button before its click handler runs, so a refusal has to set the button
  // back as well as leave the setting alone.
  EXPECT_FALSE(autoUpdate->isChecked());
  EXPECT_FALSE(FChart->Settings.AutoUpdateMode);
}

TEST_F(ChartViewTest, ThePreviousPeriodButtonMovesTheEditorsByTheDataFrame) {
  Find<QDateEdit>(*FView, "StartDateDateEdit")->setDate(QDate(2024, 3, 10));
  Find<QTimeEdit>(*FView, "StartTimeTimeEdit")->setTime(QTime(0, 0, 0));
  Find<QDateEdit>(*FView, "EndDateDateEdit")->setDate(QDate(2024, 3, 10));
  Find<QTimeEdit>(*FView, "EndTimeTimeEdit")->setTime(QTime(23, 59, 59));
  // The period ends at 23:59:59, yet the step is a whole day. Moving by the bare difference of
  // 23:59:59 would put the start at 00:00:01 on 9 March instead of midnight.
  Find<QToolButton>(*FView, "DataBackwardSpeedButton")->click();
  EXPECT_EQ(Find<QDateEdit>(*FView, "StartDateDateEdit")->date(), QDate(2024, 3, 9));
  EXPECT_EQ(Find<QTimeEdit>(*FView, "StartTimeTimeEdit")->time(), QTime(0, 0, 0));
  EXPECT_EQ(Find<QDateEdit>(*FView, "EndDateDateEdit")->date(), QDate(2024, 3, 9));
  EXPECT_EQ(Find<QTimeEdit>(*FView, "EndTimeTimeEdit")->time(), QTime(23, 59, 59));
  EXPECT_TRUE(FChart->ChartPlotted());
}

}  // namespace
}  // namespace mrl::chartviewtest
