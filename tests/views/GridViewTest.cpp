// Does the grid window show its document's rows through the table (cells asked of the document), follow live readings, keep its columns in step with the menus and the order dialog, save long exports on a worker under a progress window whose Cancel leaves no file, and close when the device of a temporary grid is deleted?
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDateEdit>
#include <QLabel>
#include <QMenu>
#include <QTableView>
#include <QToolButton>

#include <QAction>
#include <QApplication>
#include <QPushButton>

#include <chrono>
#include <filesystem>

#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"
#include "support/FormShots.h"
#include "widgets/ProgressForm.h"
#include "views/table/GridStatisticFrame.h"
#include "ViewsTestSupport.h"

namespace mrl::viewstest {
namespace {

// Drives a grid window from outside: buttons and menu items are found by object name and
// triggered, then the table's model is compared with the document and with literal values. SetUp
// stores forty readings for one device, and a test builds its window with NewGrid, which stays
// empty until the update button is clicked or a live reading comes. Menus and dialogs are answered
// by shared hooks that a test installs before the click that needs them; TearDown takes them out
// again. The export test first adds rows with GrowStatistic and finds the progress window with
// ExportProgress.
class GridView : public ViewsFixture {
 protected:
  void SetUp() override {
    ViewsFixture::SetUp();
    // The template types fix an order the tests rely on: Parameters()[0] is the double,
    // Parameters()[1] the integer, and Write takes its values in the same order.
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Термогигрометр", 1);
    dynamic_cast<IDoubleParameter*>(FDevice->Parameters()[0])->SetDecimal(1);
    FDevice->Parameters()[0]->SetSymbol("T, °C");
    FDevice->Parameters()[1]->SetSymbol("RH, %");
    // One reading a minute, from an hour before kT up to 21 minutes before it. Readings 0, 10, 20
    // and 30 are marked real time and the other 36 automatic statistic.
    for (int i = 0; i < 40; ++i)
      Write(FDevice, kT - 3600000 + i * 60000, {20.0 + i * 0.25, int64_t{40 + i % 7}},
            i % 10 == 0 ? TDevice::TDataSource::dsRealTime : TDevice::TDataSource::dsAutomaticStatistic);
  }
  void TearDown() override {
    // The hook is static while a test's lambda may refer to its locals, as the menu list in
    // MenusAndOrderFollowTheColumns does, so it must not outlive the test.
    TWindowView::SetPopupHook(nullptr);
    ResetWindowDialogs();
    ViewsFixture::TearDown();
  }
  std::unique_ptr<TGridStatisticFrame> NewGrid() {
    auto grid = std::make_unique<TGridStatisticFrame>(true);
    TestItemModels(*grid);
    grid->Model().Attach(FDevice);
    // In milliseconds: two hours back from kT, so all forty readings fall inside the period. The
    // fields are set straight in the model, hence the ShowModel call after them.
    grid->Model().PeriodStart = kT - 7200000;
    grid->Model().PeriodEnd = kT;
    grid->ShowModel();
    grid->resize(760, 420);
    return grid;
  }
  // aColumn counts the table's columns, not the document's. Data source, reading time and
  // insertion time come first, so document column n is table column n + 3.
  static QString Cell(const TGridStatisticFrame& aGrid, int aRow, int aColumn) {
    return Find<QTableView>(aGrid, "Grid")->model()->index(aRow, aColumn).data().toString();
  }
  // A plain pointer that SetUp fills anew for each test; this class never deletes it.
  TTestDevice* FDevice = nullptr;
};

TEST_F(GridView, TheTableShowsTheDocumentsCellsAfterAnUpdate) {
  std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
  // Attaching the device and showing the model must not read anything: the rows come only with the
  // click below.
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->rowCount(), 0);
  Find<QToolButton>(*grid, "UpdateSpeedButton")->click();
  ASSERT_EQ(Find<QTableView>(*grid, "Grid")->model()->rowCount(), 40);
  ASSERT_EQ(Find<QTableView>(*grid, "Grid")->model()->columnCount(), 5);
  // Newest first: the last reading leads.
  EXPECT_EQ(Cell(*grid, 0, 3).toStdString(), grid->Model().CellText(0, 0));
  // Reading i = 39 holds 20 + 39 * 0.25 = 29.75, rounded to the one decimal set in SetUp, and 40 +
  // 39 % 7 = 44.
  EXPECT_EQ(Cell(*grid, 0, 3), "29.8");
  EXPECT_EQ(Cell(*grid, 0, 4), "44");
  EXPECT_EQ(Cell(*grid, 0, 1).toStdString(), grid->Model().DataDateTimeText(0));
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->headerData(3, Qt::Horizontal).toString().toStdString(),
            grid->Model().Column(0).Header);
  EXPECT_TRUE(Find<QTableView>(*grid, "Grid")->isColumnHidden(0));  // no data source column by default
  EXPECT_TRUE(Find<QTableView>(*grid, "Grid")->isColumnHidden(2));  // the insertion time is never shown
  EXPECT_TRUE(Find<QLabel>(*grid, "HintLabel")->isHidden());

  // The data-source column comes with its menu item and its glyphs.
  TWindowView::SetPopupHook([](QMenu*) {});
  // The empty hook takes the menu, so the item can be triggered by name without a user choosing
  // it.
  Find<QToolButton>(*grid, "SettingsSpeedButton")->click();
  Find<QAction>(*grid, "ShowDataSourceMenuItem")->trigger();
  EXPECT_FALSE(Find<QTableView>(*grid, "Grid")->isColumnHidden(0));
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->columnWidth(0), 22);
  EXPECT_FALSE(Find<QTableView>(*grid, "Grid")->model()->index(0, 0).data(Qt::DecorationRole).isNull());
  SaveViewShot(grid.get(), "grid_ru");
}

TEST_F(GridView, ShotInEnglish) {
  // The language is switched before the window is built, and the inner block destroys the window
  // before Russian is set again for the following tests.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  {
    std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
    grid->Model().SetCaption("Grid #1");
    Find<QToolButton>(*grid, "UpdateSpeedButton")->click();
    EXPECT_EQ(Find<QToolButton>(*grid, "UpdateSpeedButton")->toolTip(), "Update statistics grid");
    EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->headerData(1, Qt::Horizontal).toString(), "Datetime");
    SaveViewShot(grid.get(), "grid_en");
  }
  TLanguageManager::GetInstance().SetRussianLanguage();
}

TEST_F(GridView, LiveReadingsReachTheTableInAutomaticUpdateMode) {
  std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
  // This mode replaces the manual controls: the update button, the start date and the column order
  // are locked while it is on, and the table starts empty instead of showing the forty stored
  // readings.
  Find<QToolButton>(*grid, "AutoUpdateModeSpeedButton")->click();
  ASSERT_TRUE(grid->Model().Settings.AutoUpdateMode);
  EXPECT_FALSE(Find<QToolButton>(*grid, "UpdateSpeedButton")->isEnabled());
  EXPECT_FALSE(Find<QDateEdit>(*grid, "StartDateDateEdit")->isEnabled());
  EXPECT_FALSE(Find<QToolButton>(*grid, "OrderSpeedButton")->isEnabled());
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->rowCount(), 0);
  FDevice->SetLastPoll(kT);
  for (int poll = 1; poll <= 3; ++poll) {
    // Poll time and both values are set before the delegates are told, since that call is what
    // turns them into a row. Each round must add exactly one, so the row count equals the poll
    // number.
    FDevice->SetPollTime(kT + poll * 1000);
    dynamic_cast<IDoubleParameter*>(FDevice->Parameters()[0])->SetValue(poll * 1.5);
    dynamic_cast<IIntegerParameter*>(FDevice->Parameters()[1])->SetValue(poll);
    FDevice->SynchronizedUpdateVisualDelegates();
    ASSERT_EQ(Find<QTableView>(*grid, "Grid")->model()->rowCount(), poll);
  }
  // Row 0 is the newest poll, the third: 3 * 1.5 = 4.5 and 3.
  EXPECT_EQ(Cell(*grid, 0, 3), "4.5");
  EXPECT_EQ(Cell(*grid, 0, 4), "3");
}

TEST_F(GridView, MenusAndOrderFollowTheColumns) {
  std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
  std::vector<QMenu*> opened;
  TWindowView::SetPopupHook([&](QMenu* m) { opened.push_back(m); });
  // Copies of the headers, taken before the reordering, so that later checks follow the column
  // itself and not its position.
  const std::string first = grid->Model().Column(0).Header, second = grid->Model().Column(1).Header;

  // Hiding two columns through the visibility menu: it comes back by itself
  // after each click.
  Find<QToolButton>(*grid, "VisibilitySpeedButton")->click();
  ASSERT_EQ(opened.back(), Find<QMenu>(*grid, "ColumnVisibilityPopupMenu"));
  for (int i = 0; i < 2; ++i) {
    // The count is taken before the click, so the menu's return is noticed whether it comes at
    // once or only from the event loop. The wait gives up after five seconds.
    const std::size_t before = opened.size();
    Find<QMenu>(*grid, "ColumnVisibilityPopupMenu")->actions()[i]->trigger();
    ASSERT_TRUE(test::ProcessEventsUntil([&] { return opened.size() > before; }, std::chrono::seconds(5)));
    EXPECT_EQ(opened.back(), Find<QMenu>(*grid, "ColumnVisibilityPopupMenu"));
  }
  EXPECT_TRUE(Find<QTableView>(*grid, "Grid")->isColumnHidden(3));
  EXPECT_TRUE(Find<QTableView>(*grid, "Grid")->isColumnHidden(4));

  // The order dialog reverses the columns: the remove menu follows.
  WindowDialogs().Order = [](const std::string& aCaption, std::vector<std::pair<const void*, std::string>>& aItems) {
    EXPECT_EQ(aCaption, "Порядок столбцов");
    // The dialog hands over the items by reference: their new order is the answer, and true
    // accepts it.
    std::reverse(aItems.begin(), aItems.end());
    return true;
  };
  Find<QToolButton>(*grid, "OrderSpeedButton")->click();
  EXPECT_EQ(grid->Model().Column(0).Header, second);
  Find<QToolButton>(*grid, "RemoveColumnSpeedButton")->click();
  ASSERT_EQ(opened.back(), Find<QMenu>(*grid, "RemoveColumnPopupMenu"));
  // Both columns are still hidden here, yet the remove menu lists them: hiding a column does not
  // take it out of the document.
  ASSERT_EQ(Find<QMenu>(*grid, "RemoveColumnPopupMenu")->actions().size(), 2);
  EXPECT_EQ(Find<QMenu>(*grid, "RemoveColumnPopupMenu")->actions()[0]->text().toStdString(), second);
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->headerData(3, Qt::Horizontal).toString().toStdString(), second);

  // Removing asks first; a refusal keeps the column.
  std::vector<std::string> prompts;
  bool confirm = false;
  // Both variables are captured by reference, so the same hook refuses the first time and agrees
  // once confirm is set to true.
  WindowDialogs().ConfirmDeletion = [&](const std::string& aPrompt) {
    prompts.push_back(aPrompt);
    return confirm;
  };
  // After the reversal item 1 is the column that used to be first, which is why the prompt names
  // it.
  Find<QMenu>(*grid, "RemoveColumnPopupMenu")->actions()[1]->trigger();
  EXPECT_EQ(prompts, std::vector<std::string>{"Удалить столбец \"" + first + "\" из таблицы?"});
  EXPECT_EQ(grid->Model().ColumnCount(), 2u);
  confirm = true;
  Find<QMenu>(*grid, "RemoveColumnPopupMenu")->actions()[1]->trigger();
  EXPECT_EQ(grid->Model().ColumnCount(), 1u);
  // One document column is left beside the three fixed ones: 3 + 1 = 4.
  EXPECT_EQ(Find<QTableView>(*grid, "Grid")->model()->columnCount(), 4);
}

TEST_F(GridView, TheSettingsMenuShowsTheSlidingPeriod) {
  std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
  TWindowView::SetPopupHook([](QMenu*) {});
  // 90 * 60000 ms is an hour and a half, shown as 01:30:00. The value bypasses the window, so the
  // caption is read only after the settings button is clicked. The item is disabled, as automatic
  // update has not been switched on.
  grid->Model().AutoupdateSlidingFrame = 90 * 60000;
  Find<QToolButton>(*grid, "SettingsSpeedButton")->click();
  EXPECT_EQ(Find<QAction>(*grid, "AutoupdateSlidingFrameMenuItem")->text(), "Период скользящего окна: 01:30:00");
  EXPECT_FALSE(Find<QAction>(*grid, "AutoupdateSlidingFrameMenuItem")->isEnabled());
  // The order item already checked stays checked.
  Find<QAction>(*grid, "DescendingMenuItem")->trigger();
  // A checkable action standing alone flips its mark when triggered, so choosing the current order
  // again could leave neither item checked.
  EXPECT_TRUE(Find<QAction>(*grid, "DescendingMenuItem")->isChecked());
  EXPECT_FALSE(Find<QAction>(*grid, "AscendingMenuItem")->isChecked());
  Find<QAction>(*grid, "AscendingMenuItem")->trigger();
  EXPECT_TRUE(Find<QAction>(*grid, "AscendingMenuItem")->isChecked());
  EXPECT_FALSE(Find<QAction>(*grid, "DescendingMenuItem")->isChecked());
}


// The device's database grows to aRows rows, one a second back from the
// newest, in one statement.
void GrowStatistic(TTestDevice* aDevice, int aRows) {
  TSQLiteConnection& c = *aDevice->FDConnection();
  // Held to the end of the function, so the column list and the insert see the same table with no
  // other holder of the monitor in between.
  const TMonitorLock lock(c.Monitor());
  std::string columns;
  {
    TSQLiteStatement info = c.Prepare("PRAGMA table_info([STATISTIC])");
    while (info.Step()) {
      const std::string name = info.ColumnText(1);
      if (name == "DataDateTime") continue;
      columns += ", [" + name + "]";
    }
  }
  // The recursive n counts from 1 to aRows and is joined to the single oldest row, whose values
  // are copied with the time moved back n.i seconds. The new rows thus lie before the existing
  // ones and add to them: 40 stored and 300000 asked for make 300040. An empty table gives nothing
  // to copy, so nothing is inserted.
  c.ExecuteScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(aRows) +
                  ") INSERT INTO [STATISTIC] ([DataDateTime]" + columns + ") SELECT s.[DataDateTime] - n.i * 1000" +
                  columns + " FROM n, (SELECT * FROM [STATISTIC] ORDER BY [DataDateTime] LIMIT 1) s");
}

TProgressForm* ExportProgress() {
  // Only a visible window counts, so one that is closed but not yet deleted is not taken for a
  // running export.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "ExportProgressForm" && w->isVisible()) return dynamic_cast<TProgressForm*>(w);
  return nullptr;
}

TEST_F(GridView, ALongExportRunsUnderTheProgressWindowAndCancelLeavesNoFile) {
  GrowStatistic(FDevice, 300000);
  std::unique_ptr<TGridStatisticFrame> grid = NewGrid();
  grid->Model().SetCaption("Котельная: север");
  // The added rows reach back to kT - 303600000 (an hour plus 300000 seconds), so this start takes
  // them all in.
  grid->Model().PeriodStart = kT - 400000000;
  grid->ShowModel();
  Find<QToolButton>(*grid, "UpdateSpeedButton")->click();
  ASSERT_GT(grid->Model().RowCount(), 300000u);
  const std::string folder = FDir + "/выгрузки";
  std::filesystem::create_directories(folder);
  std::string proposed;
  // The hook records the proposed name but returns another path. The proposal has the caption's
  // colon replaced by an underscore, as a file name needs.
  WindowDialogs().Save = [&](const std::string&, const std::string&, const std::string& aFileName) {
    proposed = aFileName;
    return folder + "/таблица.txt";
  };
  QAction* save = grid->findChild<QAction*>("SaveGridTxtMenuItem");
  ASSERT_NE(save, nullptr);

  // Cancel, in either language: the window was never frozen, and nothing is
  // left in the folder.
  struct TRound {
    bool English;
    const char* Label;
    const char* Cancel;
    const char* Shot;
  } rounds[] = {{false, "Сохранение файла...", "Отмена", "grid-export-progress"},
                {true, "Saving the file...", "Cancel", "grid-export-progress_en"}};
  for (const TRound& round : rounds) {
    SCOPED_TRACE(round.Shot);
    if (round.English) TLanguageManager::GetInstance().SetEnglishLanguage();
    save->trigger();
    EXPECT_EQ(proposed, "Котельная_ север");
    // Looked up straight after the trigger: the command must return while the export still runs,
    // with its window already shown.
    TProgressForm* progress = ExportProgress();
    ASSERT_NE(progress, nullptr) << "the export ran without its progress window";
    EXPECT_TRUE(grid->Exporting());
    EXPECT_EQ(progress->TextLabel->text().toStdString(), round.Label);
    ASSERT_NE(progress->CancelButton, nullptr);
    EXPECT_TRUE(progress->CancelButton->isVisible());
    // Qt marks a button's shortcut letter with an ampersand. It is removed from the returned copy,
    // not from the button.
    EXPECT_EQ(progress->CancelButton->text().remove('&').toStdString(), round.Cancel);
    progress->grab().save(QString::fromStdString(
        (std::filesystem::path(MRL_BINARY_DIR) / "test-artifacts" / "windows" / (std::string(round.Shot) + ".png"))
            .string()));
    progress->CancelButton->click();
    // The click only asks for the end; the folder can be judged once the export has finished.
    ASSERT_TRUE(WaitForExportEnd(*grid));
    TLanguageManager::GetInstance().SetRussianLanguage();
    EXPECT_EQ(ExportProgress(), nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a cancelled export left a file";
    EXPECT_TRUE(Messages.empty());
  }

  // The same export to its end writes the file and says so.
  save->trigger();
  ASSERT_TRUE(WaitForExportEnd(*grid));
  const std::string text = ReadFileBytes(folder + "/таблица.txt");
  // The file starts with the UTF-8 byte order mark, then the caption with its colon intact and a
  // Windows line end. Searching backwards from position 0 makes rfind a starts-with test.
  EXPECT_EQ(text.rfind("\xEF\xBB\xBFКотельная: север\r\n", 0), 0u);
  EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 300000);
  // The cancelled rounds left no message, so this single one belongs to the completed export.
  ASSERT_EQ(Messages.size(), 1u);
}

}  // namespace
}  // namespace mrl::viewstest
