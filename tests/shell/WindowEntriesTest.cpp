// Does every tool button and menu entry of each window kind's view, and of its tab's menu, triggered by its object name in the main form as it starts over a user's window files, open its dialog, act, or say why not? Does each New window entry make a window of its kind that the next start brings back?
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"
#include "shell/DesktopMain.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "shell/TestMainFormOptions.h"
#include "support/StationWeb.h"
#include "views/WindowView.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl::windowentriestest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::DoublingView;
using test::FrameSection;

constexpr const char* kCalculator = "{00000001-0000-4000-8000-0000000000E7}";
constexpr const char* kChannel = "{0000000A-0000-4000-8000-1111111111E7}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000E7}";
constexpr const char* kChart = "{0000C001-0000-4000-8000-0000000000E7}";
constexpr const char* kGrid = "{0000C002-0000-4000-8000-0000000000E7}";
constexpr const char* kSummary = "{0000C003-0000-4000-8000-0000000000E7}";
constexpr const char* kMonitoring = "{0000C004-0000-4000-8000-0000000000E7}";
constexpr const char* kJournal = "{0000C005-0000-4000-8000-0000000000E7}";


// Entry -> what it opens: a dialog by its object name (or class), "menu" for
// a pop-up menu, "message", "window" for a new window, "confirm" for the
// deletion prompt. Entries are named by their view's class (the tab's menu
// by "tab"). An entry of the program that is in neither table fails the
// test: each new one says here what it opens.
const std::map<std::string, std::string>& Expectations() {
  static const std::map<std::string, std::string> table = [] {
    const std::map<std::string, std::vector<std::pair<const char*, const char*>>> kinds = {
        {"TChartStatisticFrame",
         {{"AddSeriesSpeedButton", "menu"},
          {"ParameterMenuItem", "SelectDeviceTreeElementForm"},
          {"StatisticViewMenuItem", "AddStatisticViewForm"},
          {"RemoveSeriesSpeedButton", "menu"},
          // Each line of the chart by its title: the parameter's and the view's.
          {"RemoveSeriesSpeedButton>Котельная/T, °C", "DeletePromptForm"},
          {"RemoveSeriesSpeedButton>Удвоенное", "DeletePromptForm"},
          {"ColorsSpeedButton", "menu"},
          {"ColorsSpeedButton>Котельная/T, °C", "PickColorForm"},
          {"ColorsSpeedButton>Удвоенное", "PickColorForm"},
          {"OrderSpeedButton", "ListBoxOrderingForm"},
          {"StatisticViewsSettingsSpeedButton", "menu"},
          {"StatisticViewSettingsMenuItem", "StatisticViewSettingsForm"},
          {"SettingsSpeedButton", "menu"},
          {"YBoundariesManualMenuItem", "EditTwoNumbersForm"},
          {"AutoupdateSlidingFrameMenuItem", "InputTimeSpanForm"},
          {"DataFrameMenuItem", "InputTimeSpanForm"},
          {"CommentMenuItem", "QInputDialog"},
          {"SaveChartSpeedButton", "menu"},
          {"SaveChartJpgMenuItem", "QFileDialog"},
          {"SaveChartPngMenuItem", "QFileDialog"},
          {"SaveChartPdfMenuItem", "QFileDialog"},
          {"WidthHeightMenuItem", "EditTwoNumbersForm"},
          {"AutoreportSpeedButton", "AutoreportSettingsForm"}}},
        {"TGridStatisticFrame",
         {{"AddColumnSpeedButton", "menu"},
          {"ParameterMenuItem", "SelectDeviceTreeElementForm"},
          {"StatisticViewMenuItem", "AddStatisticViewForm"},
          {"RemoveColumnSpeedButton", "menu"},
          {"RemoveColumnMenuItem", "DeletePromptForm"},
          {"OrderSpeedButton", "ListBoxOrderingForm"},
          {"StatisticViewsSettingsSpeedButton", "menu"},
          {"StatisticViewSettingsMenuItem", "StatisticViewSettingsForm"},
          {"VisibilitySpeedButton", "menu"},
          // A column switched on or off: its menu comes back for the next.
          {"ColumnVisibilityMenuItem", "menu"},
          {"SettingsSpeedButton", "menu"},
          {"ColumnsVisibilityMenuItem", "StringGridSelectionForm"},
          {"AutoupdateSlidingFrameMenuItem", "InputTimeSpanForm"},
          {"CommentMenuItem", "QInputDialog"},
          {"SaveGridSpeedButton", "menu"},
          {"SaveGridTxtMenuItem", "QFileDialog"},
          {"SaveGridCsvMenuItem", "QFileDialog"},
          {"SaveGridPdfMenuItem", "QFileDialog"},
          {"AutoreportSpeedButton", "AutoreportSettingsForm"}}},
        {"TSummaryStatisticFrame",
         {{"AddListBoxItemSpeedButton", "menu"},
          {"ParameterMenuItem", "SelectDeviceTreeElementForm"},
          {"StatisticViewMenuItem", "AddStatisticViewForm"},
          {"RemoveListBoxItemSpeedButton", "menu"},
          {"RemoveMenuItem", "DeletePromptForm"},
          {"OrderSpeedButton", "ListBoxOrderingForm"},
          {"StatisticViewsSettingsSpeedButton", "menu"},
          {"StatisticViewSettingsMenuItem", "StatisticViewSettingsForm"},
          {"SettingsSpeedButton", "menu"},
          {"AutoupdateSlidingFrameMenuItem", "InputTimeSpanForm"},
          {"CommentMenuItem", "QInputDialog"},
          {"SaveSummarySpeedButton", "menu"},
          {"SaveSummaryTxtMenuItem", "QFileDialog"},
          {"SaveSummaryPdfMenuItem", "QFileDialog"},
          {"AutoreportSpeedButton", "AutoreportSettingsForm"}}},
        {"TMonitoringFrame",
         {{"AddMonitoringElementSpeedButton", "menu"},
          {"TextMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"BarMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"ArrowMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"SchematicMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"SettingsSpeedButton", "menu"},
          {"GridStepMenuItem", "QInputDialog"},
          {"BackgroundImageAction", "MonitoringFrameBackgroundSettingsForm"},
          {"SaveMonitoringImageSpeedButton", "menu"},
          {"SaveMonitoringImageJpgMenuItem", "QFileDialog"},
          {"SaveMonitoringImagePngMenuItem", "QFileDialog"},
          {"SaveMonitoringImagePdfMenuItem", "QFileDialog"},
          {"MoveHelpSpeedButton", "message"},
          {"ResizeHelpSpeedButton", "message"},
          {"CopyHelpSpeedButton", "message"},
          // An element's menu (a right click on it) and the free canvas's.
          {"element:MonitoringElementSettingsMenuItem", "MonitoringElementSettingsForm"},
          {"element:DeleteMonitoringElementMenuItem", "DeletePromptForm"},
          {"canvas:TextMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"canvas:BarMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"canvas:ArrowMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"canvas:SchematicMonitoringElementAction", "MonitoringElementSettingsForm"},
          {"canvas:FrameGridStepMenuItem", "QInputDialog"},
          {"canvas:BackgroundImageAction", "MonitoringFrameBackgroundSettingsForm"}}},
        {"TJournalFrame",
         {{"SettingsSpeedButton", "menu"},
          {"FilterSpeedButton", "menu"},
          {"FilterSourceMenuItem", "QInputDialog"},
          {"FilterTextMenuItem", "QInputDialog"},
          {"SaveJournalSpeedButton", "menu"},
          {"SaveJournalTxtMenuItem", "QFileDialog"},
          {"SaveJournalCsvMenuItem", "QFileDialog"},
          {"SaveJournalPdfMenuItem", "QFileDialog"},
          {"AutoreportSpeedButton", "AutoreportSettingsForm"}}},
        // The tab's menu of any window; the deletion is refused at its prompt.
        {"tab",
         {{"RenameFormMenuItem", "QInputDialog"},
          {"DeleteFormMenuItem", "confirm"},
          {"DeattachFromMainFormMenuItem", "window"}}},
    };
    std::map<std::string, std::string> t;
    for (const auto& [kind, entries] : kinds)
      for (const auto& [name, opens] : entries) t[kind + ":" + name] = opens;
    return t;
  }();
  return table;
}

// Entries that act at once, with nothing to ask: each must run without a
// message. They run after the others of their toolbar or menu (an automatic
// update disables the period's buttons).
const std::set<std::string>& ActingEntries() {
  static const std::set<std::string> entries = [] {
    const std::map<std::string, std::vector<const char*>> kinds = {
        {"TChartStatisticFrame",
         {"UpdateSpeedButton", "AutoUpdateModeSpeedButton", "DataBackwardSpeedButton", "DataForwardSpeedButton",
          "ShowThresholdsMenuItem", "ShowMinMaxMenuItem", "ShowLabelsMenuItem", "SkipNullsMenuItem",
          "RealTimeDataMenuItem", "AutomaticStatisticDataMenuItem", "ManualStatisticDataMenuItem",
          "YBoundariesAutomaticMenuItem", "RelativeDateTimeMenuItem", "VerticalLineMenuItem"}},
        {"TGridStatisticFrame",
         {"UpdateSpeedButton", "AutoUpdateModeSpeedButton", "ShowDataSourceMenuItem",
          "ShowErrorWarningStringMenuItem", "HighlightThresholdsMenuItem", "RelativeDateTimeMenuItem",
          "RealTimeDataMenuItem", "AutomaticStatisticDataMenuItem", "ManualStatisticDataMenuItem",
          "AscendingMenuItem", "DescendingMenuItem", "AutoResizeColumnsMenuItem"}},
        {"TSummaryStatisticFrame",
         {"UpdateSpeedButton", "AutoUpdateModeSpeedButton", "SummaryFactorMaximumMenuItem",
          "SummaryFactorMinimumMenuItem", "SummaryFactorAverageMenuItem",
          "SummaryFactorLowSignificanceThresholdsMenuItem", "SummaryFactorMediumSignificanceThresholdsMenuItem",
          "SummaryFactorHighSignificanceThresholdsMenuItem", "RelativeDateTimeMenuItem", "RealTimeDataMenuItem",
          "AutomaticStatisticDataMenuItem", "ManualStatisticDataMenuItem", "AscendingMenuItem",
          "DescendingMenuItem"}},
        {"TJournalFrame",
         {"UpdateSpeedButton", "InfoSeverityMenuItem", "WarningSeverityMenuItem", "ErrorSeverityMenuItem",
          "AscendingMenuItem", "DescendingMenuItem", "AutoResizeColumnsMenuItem"}},
        {"tab", {"MoveTabLeftMenuItem", "MoveTabRightMenuItem", "SaveFormMenuItem"}},
    };
    std::set<std::string> s;
    for (const auto& [kind, names] : kinds)
      for (const char* name : names) s.insert(kind + ":" + name);
    return s;
  }();
  return entries;
}

class WindowEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDesktopUnits();
    const fs::path root = config.Root();
    test::WriteStationFile(root / "devices" / (std::string(kCalculator) + ".ini"),
          "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Котельная\r\nTechNumber=11111111\r\n"
          "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
          "[Channel0]\r\nGUID=" + std::string(kChannel) + "\r\nName=Расчёт\r\nActive=1\r\n\r\n"
          "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + kParameter +
          "\r\nName=Температура\r\nSymbol=T\r\nDescription=\r\nActive=1\r\nFormula=21.5\r\nUnits=°C\r\nDecimal=1\r\n");
    // Each window as a user keeps it: one line, column or item over the
    // parameter and one statistic view doubling it; a screen with one
    // element of each kind; a plain journal.
    test::WriteStationFile(root / "chartstatistics" / (std::string(kChart) + ".ini"),
          FrameSection(kChart, "График") +
              DoublingView(0, test::kChartViewClass, "{00000C01-0000-4000-8000-0000000000E7}", "Удвоенное", kParameter) +
              "[Series0]\r\nGUID=" + kParameter + "\r\nActive=1\r\nColor=-65536\r\n\r\n[Series1]\r\n"
              "GUID={00000C01-0000-4000-8000-0000000000E7}\r\nActive=1\r\nColor=-16711936\r\n");
    test::WriteStationFile(root / "gridstatistics" / (std::string(kGrid) + ".ini"),
          FrameSection(kGrid, "Таблица") +
              DoublingView(0, test::kGridViewClass, "{00000C02-0000-4000-8000-0000000000E7}", "Удвоенное", kParameter) +
              "[Column0]\r\nGUID=" + kParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n[Column1]\r\n"
              "GUID={00000C02-0000-4000-8000-0000000000E7}\r\nWidth=100\r\nVisible=1\r\n");
    test::WriteStationFile(root / "summarystatistics" / (std::string(kSummary) + ".ini"),
          FrameSection(kSummary, "Сводка") + "[SummaryStatisticFrame]\r\nTimeChunk=0\r\n\r\n" +
              DoublingView(0, test::kSummaryViewClass, "{00000C03-0000-4000-8000-0000000000E7}", "Удвоенное", kParameter) +
              "[ListBoxItem0]\r\nGUID=" + kParameter + "\r\nChecked=1\r\n\r\n[ListBoxItem1]\r\n"
              "GUID={00000C03-0000-4000-8000-0000000000E7}\r\nChecked=1\r\n");
    test::WriteStationFile(root / "monitorings" / (std::string(kMonitoring) + ".ini"),
          FrameSection(kMonitoring, "Мнемосхема") + "[MonitoringFrame]\r\nGridStep=10\r\n\r\n"
          "[MonitoringElement0]\r\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\r\nLeft=10\r\nTop=10\r\n"
          "Width=250\r\nHeight=40\r\nMode=1\r\nParameter=" + kParameter + "\r\nShowName=1\r\n\r\n"
          "[MonitoringElement1]\r\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\r\nLeft=10\r\nTop=60\r\n"
          "Width=180\r\nHeight=140\r\nParameter=" + kParameter + "\r\nMinimum=0\r\nMaxmimum=100\r\n\r\n"
          "[MonitoringElement2]\r\nIdentifier={429B4108-7417-4BD2-911E-B45FFEDF17CE}\r\nLeft=200\r\nTop=60\r\n"
          "Width=180\r\nHeight=140\r\nParameter=" + kParameter + "\r\nMinimum=0\r\nMaxmimum=100\r\n\r\n"
          "[MonitoringElement3]\r\nIdentifier={E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}\r\nLeft=400\r\nTop=60\r\n"
          "Width=100\r\nHeight=100\r\nObject=" + kCalculator + "\r\n");
    test::WriteStationFile(root / "journals" / (std::string(kJournal) + ".ini"), FrameSection(kJournal, "Журнал смены"));
    TWindowView::SetPopupHook([this](QMenu* aMenu) { popped = aMenu; });
  }
  void TearDown() override { TWindowView::SetPopupHook(nullptr); }

  // Runs the entry and tells what opened, until aExpected is among it (or
  // for a few seconds): the object names of the modal dialogs (each shot,
  // then closed), "menu", "message", "window", "confirm".
  std::vector<std::string> Run(TMainForm& aForm, const std::string& aKey, const std::string& aExpected, bool aActing,
                               const std::function<void()>& aTrigger) {
    std::vector<std::string> dialogs;
    const std::size_t messages = recorder.Requests.size(), tabs = aForm.TabItems().size(), asked = confirmations;
    popped = nullptr;
    std::set<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) windows.insert(w);
    const auto opened = [&] {
      std::vector<std::string> all = dialogs;
      if (popped != nullptr) all.push_back("menu");
      if (recorder.Requests.size() > messages) all.push_back("message");
      if (confirmations > asked) all.push_back("confirm");
      bool window = aForm.TabItems().size() < tabs;
      for (QWidget* w : QApplication::topLevelWidgets())
        window = window || (w->isVisible() && windows.count(w) == 0 && w != QApplication::activeModalWidget() &&
                            qobject_cast<QMenu*>(w) == nullptr);
      if (window) all.push_back("window");
      return all;
    };
    test::TModalCloser closer(dialogs, [&](const std::string& aDialog) {
      QString file = QString::fromStdString(aKey + "_" + aDialog);
      file.replace(QRegularExpression("[^\\w]"), "_");
      return QString::fromStdString(MRL_BINARY_DIR "/test-artifacts/shell/windowentries/") + file + ".png";
    });
    aTrigger();
    // Work posted to run after a menu closes runs now, under the closer.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // Work handed to a worker answers later; an entry in no table shows
    // whatever it opens.
    const auto has = [&] {
      const std::vector<std::string> all = opened();
      return aExpected.empty() ? !all.empty() : std::find(all.begin(), all.end(), aExpected) != all.end();
    };
    if (!aActing) test::ProcessEventsUntil(has, aExpected.empty() ? 2s : 10s);
    test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }, 5s);
    closer.Stop();
    std::vector<std::string> all = opened();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && windows.count(w) == 0 && qobject_cast<QMenu*>(w) == nullptr) w->close();
    return all;
  }

  test::TTempConfig config;
  test::TMessageRecorder recorder;
  QMenu* popped = nullptr;
  std::size_t confirmations = 0;
};

// An entry by its object name; one made per object (a line of the chart)
// by its text.
std::string KeyOf(const QAction* aAction) {
  return aAction->objectName().isEmpty() ? ">" + aAction->text().toStdString() : aAction->objectName().toStdString();
}

std::string Joined(const std::vector<std::string>& aParts) {
  std::string text;
  for (const std::string& p : aParts) text += (text.empty() ? "" : " ") + p;
  return text;
}

TEST_F(WindowEntries, EveryEntryOfEachWindowKindAndOfItsTabOpensItsDialogActsOrSaysWhyNot) {
  TMainFormOptions options = test::QuietMainFormOptions("window-entries-test");
  options.ConfirmWindowDeletion = [this](const std::string&) {
    ++confirmations;
    return false;
  };
  recorder.Answer = false;
  TMainForm form(options);
  form.show();

  std::set<std::string> seen;
  bool skipSeen = false;
  const auto check = [&](const std::string& aKey, const std::function<void()>& aTrigger) {
    if (skipSeen && seen.count(aKey) != 0) return;
    seen.insert(aKey);
    const bool acting = ActingEntries().count(aKey) != 0;
    const auto expected = Expectations().find(aKey);
    const std::string wanted = expected != Expectations().end() ? expected->second : "";
    const std::size_t messages = recorder.Requests.size();
    const std::vector<std::string> opened = Run(form, aKey, wanted, acting, aTrigger);
    if (acting) {
      EXPECT_TRUE(opened.empty()) << aKey << " acts at once, yet it opened: " << Joined(opened) << " "
                                  << (recorder.Requests.size() > messages ? recorder.Requests.back().Text : "");
      return;
    }
    if (expected == Expectations().end()) {
      ADD_FAILURE() << aKey << " is in no table; it opened: " << Joined(opened) << " "
                    << (recorder.Requests.size() > messages ? recorder.Requests.back().Text : "");
      return;
    }
    EXPECT_NE(std::find(opened.begin(), opened.end(), wanted), opened.end())
        << aKey << " opened: " << Joined(opened) << "; expected " << wanted << " "
        << (recorder.Requests.size() > messages ? recorder.Requests.back().Text : "");
  };
  const auto acting = [](const std::string& aKey) { return ActingEntries().count(aKey) != 0; };
  const auto inOrder = [&](std::vector<std::string> aKeys, const std::string& aPrefix) {
    std::stable_partition(aKeys.begin(), aKeys.end(), [&](const std::string& k) { return !acting(aPrefix + k); });
    return aKeys;
  };
  // The visible and enabled named entries of a menu and its submenus, as
  // they stand when it opens.
  std::function<void(QMenu*, std::vector<std::string>&)> collect = [&](QMenu* aMenu, std::vector<std::string>& aNames) {
    emit aMenu->aboutToShow();
    for (QAction* a : aMenu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      if (QMenu* sub = a->menu())
        collect(sub, aNames);
      else if (a->isEnabled() && !KeyOf(a).empty() && std::find(aNames.begin(), aNames.end(), KeyOf(a)) == aNames.end())
        aNames.push_back(KeyOf(a));
    }
  };
  std::function<QAction*(QMenu*, const std::string&)> find = [&](QMenu* aMenu, const std::string& aName) -> QAction* {
    emit aMenu->aboutToShow();
    for (QAction* a : aMenu->actions()) {
      if (QMenu* sub = a->menu()) {
        if (QAction* found = find(sub, aName)) return found;
      } else if (!a->isSeparator() && KeyOf(a) == aName) {
        return a;
      }
    }
    return nullptr;
  };
  // A menu the view pops up (by a button or a right click), its entries run
  // each from the menu as it pops up afresh.
  const auto runMenu = [&](const std::string& aPrefix, const std::string& aOwner, const std::function<void()>& aPopUp) {
    popped = nullptr;
    aPopUp();
    QMenu* menu = popped;
    if (menu == nullptr) return;
    std::vector<std::string> names;
    collect(menu, names);
    for (const std::string& name : inOrder(names, aPrefix))
      check(aPrefix + (name[0] == '>' ? aOwner + name : name), [&, name] {
        popped = nullptr;
        aPopUp();
        QMenu* again = popped;
        popped = nullptr;
        if (again == nullptr) return;
        if (QAction* a = find(again, name)) a->trigger();
      });
  };

  std::set<std::string> kinds;
  std::vector<TWindowView*> views;
  for (TTabItem* tab : form.TabItems())
    if (auto* view = dynamic_cast<TWindowView*>(tab->Frame)) views.push_back(view);
  for (TWindowView* view : views) {
    const std::string prefix = view->ClassName() + ":";
    SCOPED_TRACE(prefix);
    kinds.insert(view->ClassName());
    form.TabControl->setCurrentWidget(form.FindTabItem(view));
    test::ProcessEventsUntil([] { return false; }, 100ms);

    std::vector<QToolButton*> buttons;
    for (QToolButton* b : view->findChildren<QToolButton*>())
      if (!b->objectName().isEmpty()) buttons.push_back(b);
    std::stable_partition(buttons.begin(), buttons.end(),
                          [&](QToolButton* b) { return !acting(prefix + b->objectName().toStdString()); });
    // The automatic update mode goes last: it switches the period's
    // buttons off and the sliding period's entry on. A second pass runs
    // what the mode has switched on.
    std::stable_partition(buttons.begin(), buttons.end(),
                          [](QToolButton* b) { return b->objectName() != "AutoUpdateModeSpeedButton"; });
    for (const bool again : {false, true}) {
      skipSeen = again;
      for (QToolButton* b : buttons) {
        if (!b->isVisibleTo(view) || !b->isEnabled()) continue;
        const std::string key = prefix + b->objectName().toStdString();
        const auto expected = Expectations().find(key);
        const bool menuButton = expected != Expectations().end() && expected->second == "menu";
        QMenu* menu = nullptr;
        if (!again)
          check(key, [&, b] {
            b->click();
            menu = popped;
          });
        if (menu != nullptr || (again && menuButton)) runMenu(prefix, b->objectName().toStdString(), [b] { b->click(); });
      }
    }
    skipSeen = false;
    // The screen's own menus: an element's and the free canvas's.
    // (The canvas is no QObject class of its own: found by its C++ type.)
    TMonitoringCanvas* canvas = nullptr;
    for (QWidget* w : view->findChildren<QWidget*>())
      if (auto* c = dynamic_cast<TMonitoringCanvas*>(w)) canvas = c;
    if (canvas != nullptr) {
      runMenu(prefix + "element:", "", [canvas] { QTest::mouseClick(canvas, Qt::RightButton, {}, QPoint(20, 20)); });
      runMenu(prefix + "canvas:", "", [canvas] { QTest::mouseClick(canvas, Qt::RightButton, {}, QPoint(600, 400)); });
    }

    // The tab's menu, from the main form.
    TTabItem* tab = form.FindTabItem(view);
    ASSERT_NE(tab, nullptr);
    form.SetPopupTab(tab);
    form.AttachableFramePopupMenuPopup();
    std::vector<std::string> names;
    collect(form.AttachableFramePopupMenu, names);
    // Detaching ends the tab: it runs last.
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& n) { return n != "DeattachFromMainFormMenuItem"; });
    for (const std::string& name : names)
      check("tab:" + name, [&, name] {
        TTabItem* now = form.FindTabItem(view);
        if (now == nullptr) return;
        form.SetPopupTab(now);
        form.AttachableFramePopupMenuPopup();
        if (QAction* a = find(form.AttachableFramePopupMenu, name); a != nullptr && a->isEnabled()) a->trigger();
      });
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"TChartStatisticFrame", "TGridStatisticFrame", "TSummaryStatisticFrame",
                                          "TMonitoringFrame", "TJournalFrame"}));
  // Every entry of the tables stands in the program, visible and enabled
  // where a user would use it (the screen's menus opened by right clicks).
  for (const auto& [key, opens] : Expectations()) EXPECT_TRUE(seen.count(key)) << key << " was not reached";
  for (const std::string& key : ActingEntries()) EXPECT_TRUE(seen.count(key)) << key << " was not reached";
}

TEST_F(WindowEntries, EachNewWindowEntryMakesAWindowOfItsKindThatTheNextStartBringsBack) {
  // Entry -> the folder its kind keeps its files in.
  const std::pair<const char*, const char*> kinds[] = {
      {"NewDevicesTreeFormMenuItem", "devicestrees"},    {"NewChartStatisticFormMenuItem", "chartstatistics"},
      {"NewGridStatisticFormMenuItem", "gridstatistics"}, {"NewSummaryStatisticFormMenuItem", "summarystatistics"},
      {"NewMonitoringFormMenuItem", "monitorings"},      {"NewJournalFormMenuItem", "journals"},
  };
  ASSERT_EQ(std::size(kinds), NewWindowKinds().size());
  std::map<std::string, std::string> made;  // caption -> file
  {
    TMainForm form(test::QuietMainFormOptions("window-entries-new-test"));
    form.show();
    for (const auto& [name, folder] : kinds) {
      SCOPED_TRACE(name);
      const std::string caption = std::string("Окно ") + name;
      // The caption is asked for and typed in.
      QTimer typist;
      typist.setInterval(10);
      QObject::connect(&typist, &QTimer::timeout, [&] {
        if (auto* input = qobject_cast<QInputDialog*>(QApplication::activeModalWidget())) {
          input->setTextValue(QString::fromStdString(caption));
          input->accept();
        }
      });
      typist.start();
      QAction* entry = form.findChild<QAction*>(name);
      ASSERT_NE(entry, nullptr);
      const std::size_t tabs = form.TabItems().size();
      entry->trigger();
      typist.stop();
      ASSERT_EQ(form.TabItems().size(), tabs + 1) << "no window was made";
      TAttachableFrame* frame = form.ActiveTab()->Frame;
      EXPECT_EQ(frame->Caption(), caption);
      const fs::path file = config.Root() / folder / (GUIDToString(frame->GUID()) + ".ini");
      ASSERT_TRUE(fs::exists(file)) << file;
      made[caption] = file.string();
    }
    EXPECT_TRUE(recorder.Requests.empty()) << recorder.Requests.front().Text;
  }
  // Each kind's loader reads its own folder: the next start shows every
  // window again, by its caption.
  TMainForm again(test::QuietMainFormOptions("window-entries-new-test-again"));
  std::set<std::string> captions;
  for (TTabItem* tab : again.TabItems()) captions.insert(tab->Frame->Caption());
  for (const auto& [caption, file] : made) EXPECT_TRUE(captions.count(caption)) << caption << " " << file;
}

}  // namespace
}  // namespace mrl::windowentriestest
