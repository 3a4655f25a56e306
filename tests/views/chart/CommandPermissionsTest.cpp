// Does every chart and monitoring command refuse a user without its right (a message, no journal entry, no file written) and, with the right alone, rewrite the window's file and write its one journal entry?
#include <QAction>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "views/WindowView.h"
#include "views/chart/ChartView.h"
#include "views/chart/ChartWidget.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "views/monitoring/MonitoringView.h"
#include "windows/WindowServices.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl::chartviewtest {
namespace {

// One window of each kind on the screen, its dialogs answering OK with a change.
struct TWindows {
  // Members are destroyed in reverse order, so each window goes before the model it was built on.
  // Keep each model declared above its window.
  std::unique_ptr<TChartStatisticModel> Chart;
  std::unique_ptr<TChartView> ChartWindow;
  std::unique_ptr<TMonitoringFrameModel> Screen;
  std::unique_ptr<TMonitoringView> ScreenWindow;
  // Filled by the popup hook that Open installs, and not owned here. It starts null for each fresh
  // set of windows, which is how Trigger and TriggerFirst know that no menu came up.
  QMenu* LastMenu = nullptr;

  // The item of that name in the menu the last button opened (a refused
  // button opens none).
  void Trigger(const char* aName) {
    // Returning quietly lets the same Run serve both passes. If a permitted button opened no menu,
    // the missing journal entry would still fail the test, since each command that goes through a
    // menu expects one.
    if (LastMenu == nullptr) return;
    QAction* item = nullptr;
    // findChildren also descends into submenus, while actions() covers items shown in the menu but
    // owned by another object. A match in the second loop replaces one from the first.
    for (QAction* a : LastMenu->findChildren<QAction*>()) if (a->objectName() == aName) item = a;
    for (QAction* a : LastMenu->actions()) if (a->objectName() == aName) item = a;
    // A fatal assertion leaves only this helper. The command that called it carries on, and so
    // does the test.
    ASSERT_NE(item, nullptr) << aName;
    item->trigger();
  }
  // For menus whose items are taken by position and not by object name, such as the lists of lines
  // to remove or recolour.
  void TriggerFirst() {
    if (LastMenu == nullptr) return;
    ASSERT_FALSE(LastMenu->actions().isEmpty());
    LastMenu->actions().first()->trigger();
    QCoreApplication::processEvents();
  }
};

// One row of the table. Run is executed twice on newly opened windows, first without Permission
// and then with nothing else, so it must cope with a button that refuses.
struct TCommand {
  const char* What;
  bool Chart;  // else monitoring
  TUserPermission Permission;
  std::function<void(TWindows&)> Run;
  const char* Journal;  // null: the command writes nothing
};

// Supplies two devices: FDevice feeds the chart, and FExtra is the source of the parameter that
// the add command brings in. Open builds the windows anew for each pass, so no change carries
// over.
class CommandPermissionsTest : public ChartMonitoringFixture {
 protected:
  void SetUp() override {
    ChartMonitoringFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная");
    TWindowServices services;
    // Stands in for the parameter picker. It reads FExtra when called, not when installed, so it
    // can be set before that device exists. The chart is attached to FDevice, so the parameter
    // picked here is a new one for it.
    services.SelectParameters = [this](std::vector<TParameter*>& aParameters,
                                       const std::vector<TDevicesTreeFrameModel*>&, const TTreeObjectAccept&) {
      aParameters = {FExtra->Channels()[0]->Parameters()[0].get()};
      return true;
    };
    SetWindowServices(services);
    FExtra = NewDevice<TTestDoubleParameter>("Насосная");
    StartJournal();
  }
  // The popup hook holds a pointer to windows that are gone by now, and the picker holds this
  // fixture. Both are dropped before the base class tears down the rest.
  void TearDown() override {
    TWindowView::SetPopupHook(nullptr);
    SetWindowServices({});
    ChartMonitoringFixture::TearDown();
  }

  std::unique_ptr<TWindows> Open() {
    auto w = std::make_unique<TWindows>();
    TWindows* raw = w.get();
    // The hook keeps a raw pointer, which stays good when the unique_ptr is returned because the
    // TWindows object itself does not move. Each call to Open points the hook at the new set.
    TWindowView::SetPopupHook([raw](QMenu* aMenu) { raw->LastMenu = aMenu; });
    w->Chart = std::make_unique<TChartStatisticModel>(true);
    w->Chart->Attach(FDevice);
    const double x0 = LocalX(kT);
    // Seconds become fractions of a day on the X axis, and each value equals its second. That
    // gives seven points from (x0, 0) to (x0 + 60/86400, 60).
    for (int s = 0; s <= 60; s += 10) w->Chart->Lines()[0]->AddPoint(x0 + s / 86400.0, s);
    w->ChartWindow = std::make_unique<TChartView>(*w->Chart);
    // Each dialog callback is replaced by one that answers at once, so no command waits for a
    // user. The editing ones also alter the value, so that there is a change to save.
    TChartViewDialogs& d = w->ChartWindow->Dialogs;
    d.PickColor = [](const std::string&, uint32_t& aColor) {
      aColor = 0xFF123456;
      return true;
    };
    d.EditChartSize = [](int& aWidth, int& aHeight) {
      aWidth = 800;
      aHeight = 600;
      return true;
    };
    d.EditYAxisBoundaries = [](double& aMin, double& aMax, int) {
      aMin = -5;
      aMax = 5;
      return true;
    };
    d.InputTimeSpan = [](const std::string&, const std::string&, int64_t& aSpan) {
      aSpan = 3600000;
      return true;
    };
    d.InputText = [](const std::string&, const std::string&, std::string& aText) {
      aText = "смена 2";
      return true;
    };
    d.OrderItems = [](const std::string&, std::vector<TOrderedItem>& aList) {
      // Reversing changes the order only when the list has two or more items, which is why FDevice
      // is created with two parameters.
      std::reverse(aList.begin(), aList.end());
      return true;
    };
    d.ConfirmDeletion = [](const std::string&) { return true; };
    w->ChartWindow->resize(900, 400);
    w->ChartWindow->show();
    // The legend command takes its click point from the layout, so the layout has to be worked out
    // after the window has its size and before any command runs.
    ChartOf(*w->ChartWindow)->UpdateLayout();

    w->Screen = std::make_unique<TMonitoringFrameModel>(true);
    auto text = std::make_unique<TTextMonitoringElement>();
    // The mouse commands press at (110, 110), ten units right of and below this position. Moving
    // the element means moving that point too.
    text->SetPosition(100, 100);
    w->Screen->AddMonitoringElement(std::move(text));
    w->ScreenWindow = std::make_unique<TMonitoringView>(*w->Screen);
    TMonitoringViewDialogs& m = w->ScreenWindow->Dialogs;
    m.EditElement = [](TMonitoringElement& aElement) {
      aElement.SetSize(200, 50);
      return true;
    };
    m.EditBackground = [](TMonitoringFrameModel& aScreen) {
      aScreen.BackgroundImageVisible = false;
      return true;
    };
    m.InputText = [](const std::string&, const std::string&, std::string& aText) {
      // The answer is text that reads as a number, because the grid step command needs one.
      aText = "20";
      return true;
    };
    m.ConfirmElementDeletion = [] { return true; };
    w->ScreenWindow->resize(600, 400);
    w->ScreenWindow->show();
    w->ScreenWindow->Refresh();
    return w;
  }

  TTestDevice* FDevice = nullptr;
  TTestDevice* FExtra = nullptr;
};

// Builds the set for the refused pass. The loop casts 0 up to UserPermissionCount - 1 back to the
// enumeration, so the permissions must stay numbered without gaps and the count must stay last.
TUserPermissions AllBut(TUserPermission aMissing) {
  TUserPermissions all;
  for (int i = 0; i < static_cast<int>(UserPermissionCount); ++i) all.Include(static_cast<TUserPermission>(i));
  all.Exclude(aMissing);
  return all;
}

// Each command runs in two passes. With every right except its own it must give one message and
// leave no trace; with its own right alone it must succeed. Together the passes show that the
// right is both necessary and sufficient.
TEST_F(CommandPermissionsTest, EachCommandNeedsItsRightAndThenSavesAndJournalsOnce) {
  using P = TUserPermission;
  const QPointF onElement(110, 110);
  // Rows with a null journal text only change what is being viewed, so even when permitted they
  // must leave neither an entry nor a file. To cover a new command, add a row with the one right
  // it depends on.
  const std::vector<TCommand> commands = {
      {"chart: plot", true, P::upViewChartStatistic, [](TWindows& w) { Find<QToolButton>(*w.ChartWindow, "UpdateSpeedButton")->click(); },
       nullptr},
      {"chart: previous period", true, P::upViewChartStatistic,
       [](TWindows& w) { Find<QToolButton>(*w.ChartWindow, "DataBackwardSpeedButton")->click(); }, nullptr},
      {"chart: auto-update", true, P::upViewChartStatistic,
       [](TWindows& w) { Find<QToolButton>(*w.ChartWindow, "AutoUpdateModeSpeedButton")->click(); }, "режим автообновления"},
      {"chart: threshold lines", true, P::upEditCharts,
       [](TWindows& w) {
         // The refusal is expected here, at the button. No menu follows, so Trigger does nothing
         // and the single message counted below comes from this click.
         Find<QToolButton>(*w.ChartWindow, "SettingsSpeedButton")->click();
         w.Trigger("ShowThresholdsMenuItem");
       },
       "линии пороговых значений"},
      {"chart: manual Y bounds", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "SettingsSpeedButton")->click();
         w.Trigger("YBoundariesManualMenuItem");
       },
       "фиксированные границы по оси Y"},
      {"chart: data frame", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "SettingsSpeedButton")->click();
         w.Trigger("DataFrameMenuItem");
       },
       "период окна просмотра"},
      {"chart: comment", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "SettingsSpeedButton")->click();
         w.Trigger("CommentMenuItem");
       },
       "комментарий окна"},
      {"chart: export size", true, P::upViewChartStatistic,
       [](TWindows& w) {
         // The export size is saved and journalled although the viewing right is enough for it;
         // the editing right is not required.
         Find<QToolButton>(*w.ChartWindow, "SaveChartSpeedButton")->click();
         w.Trigger("WidthHeightMenuItem");
       },
       "размер сохраняемого графика"},
      {"chart: add a parameter", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "AddSeriesSpeedButton")->click();
         w.Trigger("ParameterMenuItem");
       },
       "добавлен параметр"},
      {"chart: remove a line", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "RemoveSeriesSpeedButton")->click();
         w.TriggerFirst();
       },
       "удалёна линия"},
      {"chart: line colour", true, P::upEditCharts,
       [](TWindows& w) {
         Find<QToolButton>(*w.ChartWindow, "ColorsSpeedButton")->click();
         w.TriggerFirst();
       },
       "цвет линии"},
      {"chart: order", true, P::upEditCharts, [](TWindows& w) { Find<QToolButton>(*w.ChartWindow, "OrderSpeedButton")->click(); },
       "порядок линий"},
      {"chart: legend", true, P::upEditCharts,
       [](TWindows& w) {
         TChartWidget* area = ChartOf(*w.ChartWindow);
         // The click point is read from the current layout and not fixed in numbers, so a change
         // of fonts or margins does not break the row.
         const QPointF box = area->Layout().Legend.at(0).CheckBox.center();
         Press(area, box);
         Release(area, box);
       },
       "видимость линии"},
      {"monitoring: add an element", false, P::upEditMonitorings,
       [](TWindows& w) {
         Find<QToolButton>(*w.ScreenWindow, "AddMonitoringElementSpeedButton")->click();
         w.Trigger("TextMonitoringElementAction");
       },
       "добавлен текстовый элемент мониторинга"},
      {"monitoring: grid step", false, P::upEditMonitorings,
       [](TWindows& w) {
         Find<QToolButton>(*w.ScreenWindow, "SettingsSpeedButton")->click();
         w.Trigger("GridStepMenuItem");
       },
       "шаг сетки"},
      {"monitoring: background", false, P::upEditMonitorings,
       [](TWindows& w) {
         Find<QToolButton>(*w.ScreenWindow, "SettingsSpeedButton")->click();
         w.Trigger("BackgroundImageAction");
       },
       "настройки фонового изображения"},
      {"monitoring: element settings", false, P::upEditMonitorings,
       [onElement](TWindows& w) {
         // The context menu is opened by the right button on the element, and the popup hook
         // catches it just as it does a button's menu.
         Press(CanvasOf(*w.ScreenWindow), onElement, Qt::NoModifier, Qt::RightButton);
         w.Trigger("MonitoringElementSettingsMenuItem");
       },
       "текстовый элемент мониторинга"},
      {"monitoring: delete an element", false, P::upEditMonitorings,
       [onElement](TWindows& w) {
         Press(CanvasOf(*w.ScreenWindow), onElement, Qt::NoModifier, Qt::RightButton);
         w.Trigger("DeleteMonitoringElementMenuItem");
       },
       "удалён текстовый элемент мониторинга"},
      {"monitoring: move", false, P::upEditMonitorings,
       [onElement](TWindows& w) {
         QWidget* canvas = CanvasOf(*w.ScreenWindow);
         // Control with a drag moves the element. The modifier is held through press, drag and
         // release, and the whole gesture may produce only one entry or one refusal.
         Press(canvas, onElement, Qt::ControlModifier);
         Drag(canvas, onElement + QPointF(60, 60), Qt::ControlModifier);
         Release(canvas, onElement + QPointF(60, 60), Qt::ControlModifier);
       },
       "перемещён элемент мониторинга"},
      {"monitoring: resize", false, P::upEditMonitorings,
       [onElement](TWindows& w) {
         QWidget* canvas = CanvasOf(*w.ScreenWindow);
         // The same gesture with Alt resizes the element instead of moving it.
         Press(canvas, onElement, Qt::AltModifier);
         Drag(canvas, onElement + QPointF(200, 60), Qt::AltModifier);
         Release(canvas, onElement + QPointF(200, 60), Qt::AltModifier);
       },
       "изменён размер элемента мониторинга"},
      {"monitoring: paste", false, P::upEditMonitorings,
       [onElement](TWindows& w) {
         QWidget* canvas = CanvasOf(*w.ScreenWindow);
         // The pointer position matters to both keys: the copy is made over the element and the
         // paste over an empty spot. The two keystrokes together may give only one refusal, or one
         // entry, which has the same text as adding an element.
         Hover(canvas, onElement);
         Key(canvas, Qt::Key_C, Qt::ControlModifier);
         Hover(canvas, {400, 300});
         Key(canvas, Qt::Key_V, Qt::ControlModifier);
       },
       "добавлен текстовый элемент мониторинга"},
  };
  for (const TCommand& c : commands) {
    SCOPED_TRACE(c.What);
    for (const bool granted : {false, true}) {
      SCOPED_TRACE(granted ? "with the right alone" : "with every right but that one");
      Users.reset();  // the windows are set up with no users defined
      std::unique_ptr<TWindows> w = Open();
      const std::string file = c.Chart ? w->Chart->ConfigFile() : w->Screen->ConfigFile();
      // Any file left from setting up the windows or from an earlier pass is removed, so a file
      // found afterwards can only come from the command. Removing a file that is not there is no
      // error.
      std::filesystem::remove(file);
      // Discards entries and messages produced while the windows were being opened, so the counts
      // below belong to the command alone.
      TakeJournal();
      ClearMessages();
      // Logging in comes after Open, so that the limited rights apply to the command and not to
      // the set-up.
      LogIn(granted ? TUserPermissions{c.Permission} : AllBut(c.Permission));
      c.Run(*w);
      // Lets queued events run before the journal is read, so that work a command posts for later
      // is counted as well.
      QCoreApplication::processEvents();
      const std::vector<std::string> journal = TakeJournal();
      if (!granted) {
        // A fatal failure here ends the whole test, so the remaining rows are not run. It also
        // guards the access to the first message below.
        ASSERT_EQ(Messages().size(), 1u);
        EXPECT_NE(Messages()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos)
            << Messages()[0];
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(FileExists(file));
      } else {
        EXPECT_TRUE(Messages().empty()) << (Messages().empty() ? "" : Messages()[0]);
        if (c.Journal == nullptr) {
          EXPECT_TRUE(journal.empty());
          EXPECT_FALSE(FileExists(file));
        } else {
          ASSERT_EQ(journal.size(), 1u);
          // The parentheses make the match exact. Without them the text for element settings,
          // "текстовый элемент мониторинга", would also be found in the entry for an added or
          // deleted element.
          EXPECT_NE(journal[0].find("(" + std::string(c.Journal) + ")"), std::string::npos) << journal[0];
          EXPECT_TRUE(FileExists(file));
        }
      }
    }
  }
}

}  // namespace
}  // namespace mrl::chartviewtest
