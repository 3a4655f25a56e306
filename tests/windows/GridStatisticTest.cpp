// Does a grid window's document keep its columns, settings and views in its INI file, format its cells, follow live readings and tell when it became meaningless?
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/MainThread.h"
#include "platform/Files.h"
#include "windows/grid/GridStatistic.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

// Builds devices with test parameters, attaches them to grid windows and checks the window's
// columns, stored rows, cell texts and settings files. Live rows are made by setting a device's
// poll time and values and then calling Update on the grid, which reads them from the device;
// shown rows follow the order set in Settings. Settings go out through SaveGridStatistic and come
// back through LoadGridStatistic, with a memory INI file or one in the test's directory between
// them. The test of settings commands also fills the global user list and the global journal
// pointer and clears both again.
class GridStatistic : public WindowsFixture {};

TEST_F(GridStatistic, AttachingADeviceAddsAColumnPerParameterOnce) {
  // Two channels of three parameters each make 2 * 3 = 6 columns. Parameters 0 to 2 belong to the
  // first channel, so once it is detached, parameter 3 moves up to column 0.
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestIntegerParameter, TTestDoubleParameter>("Прибор", 2, false);
  TGridStatisticModel grid(true);
  grid.Attach(d);
  ASSERT_EQ(grid.ColumnCount(), 6u);
  EXPECT_EQ(grid.AttachedParameters(), d->Parameters());
  for (TParameter* p : d->Parameters()) {
    ASSERT_EQ(p->VisualDelegates().size(), 1u);
    EXPECT_EQ(p->VisualDelegates()[0], &grid);
    EXPECT_NE(grid.Table().FindColumn(p->CommentFieldName()), nullptr);
  }
  EXPECT_EQ(grid.Table().FindColumn(d->Parameters()[1]->MeasureFieldName())->Kind, TRowTable::TColumnKind::Integer);
  EXPECT_EQ(grid.Column(0).Header, d->Parameters()[0]->ShortPath() + d->Parameters()[0]->ShortName());

  grid.Settings.AutoResizeColumns = false;
  grid.Column(2).Width = 77;
  // Automatic widths are off, so 77 could change only if this second call built the column anew.
  // Attaching again has to recognise what is already there and add neither columns nor delegate
  // entries.
  grid.Attach(d);
  EXPECT_EQ(grid.ColumnCount(), 6u);
  EXPECT_EQ(grid.Column(2).Width, 77);
  EXPECT_EQ(d->Parameters()[0]->VisualDelegates().size(), 1u);

  // Detaching a channel takes its three columns and the delegate entries.
  grid.Deattach(d->Channels()[0].get());
  EXPECT_EQ(grid.ColumnCount(), 3u);
  EXPECT_TRUE(d->Parameters()[0]->VisualDelegates().empty());
  EXPECT_EQ(grid.Column(0).Parameter, d->Parameters()[3]);
  EXPECT_EQ(grid.Table().FindColumn(d->Parameters()[0]->MeasureFieldName()), nullptr);
}

TEST_F(GridStatistic, CellTextsWithMarksAndNotes) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Прибор", 1, false);
  TParameter* dp = d->Parameters()[0];
  TParameter* ip = d->Parameters()[1];
  dynamic_cast<IDoubleParameter*>(dp)->SetDecimal(2);
  // CreateThreshold gives the parameter's own kind of threshold, so one of the two casts to a
  // value type succeeds and the other gives null and is skipped. The raw pointers are used before
  // the move, after which the parameter owns the threshold.
  auto addThreshold = [](TParameter* p, TThreshold::TSignificance s, double value) {
    std::unique_ptr<TThreshold> t = p->CreateThreshold();
    t->SetSignificance(s);
    auto* n = dynamic_cast<TNumericThreshold*>(t.get());
    n->SetDirection(TNumericThreshold::TDirection::Up);
    if (auto* dt = dynamic_cast<TDoubleThreshold*>(t.get())) dt->SetValue(value);
    if (auto* it = dynamic_cast<TIntegerThreshold*>(t.get())) it->SetValue(static_cast<int64_t>(value));
    t->SetActive(false);  // tested whether active or not
    p->Thresholds().push_back(std::move(t));
  };
  // 3.14159 lies above both 3 and 3.1, yet its cell shows "(!!)", the mark of the medium threshold
  // added first. The high one would give "(!!!)", as it does for the integer 12, which is above
  // 10.
  addThreshold(dp, TThreshold::TSignificance::Medium, 3);
  addThreshold(dp, TThreshold::TSignificance::High, 3.1);  // the first violated one counts
  addThreshold(ip, TThreshold::TSignificance::High, 10);

  TGridStatisticModel grid(true);
  grid.Attach(d);
  auto* view = static_cast<TStatisticDoubleViewGrid*>(grid.AddStatisticView(std::make_unique<TStatisticDoubleViewGrid>()));
  view->Variables() = {{"X0", dp->GUID()}};
  view->SetFormula("X0 * 2");
  view->SetDecimal(1);
  grid.AddStatisticViewColumn(view);

  // Live rows: the device polled at three moments.
  grid.Settings.AutoUpdateMode = true;
  d->SetLastPoll(kT);
  // The values are put on the parameters first, because Update builds the row from their current
  // state. A new poll time in each call gives a row of its own.
  auto poll = [&](int64_t t, double v, int64_t i, const std::string& note, bool error) {
    d->SetPollTime(t);
    dynamic_cast<IDoubleParameter*>(dp)->SetValue(v);
    dynamic_cast<IIntegerParameter*>(ip)->SetValue(i);
    dp->SetError(error);
    dp->SetInfoString(note);
    grid.Update(d);
  };
  poll(kT, 3.14159, 12, "T", false);
  poll(kT + 1000, 2.5, 7, "T", true);
  poll(kT + 2000, 2.5, 7, "", false);
  grid.Settings.Ascending = true;
  grid.Settings.Descending = false;

  const struct {
    bool Highlight, Notes;
    std::vector<std::vector<std::string>> Rows;  // double, integer, view
  } cases[] = {
      {true, true, {{"3.14 (!!) {T}", "12 (!!!)", "6.3"}, {"{T}", "7", ""}, {"2.50", "7", "5.0"}}},
      {false, true, {{"3.14 {T}", "12", "6.3"}, {"{T}", "7", ""}, {"2.50", "7", "5.0"}}},
      {true, false, {{"3.14 (!!)", "12 (!!!)", "6.3"}, {"", "7", ""}, {"2.50", "7", "5.0"}}},
  };
  // The same stored rows are shown under different settings, with no new poll. The middle one was
  // polled with an error: its double cell has no number, just the note if notes are on, and the
  // view computed from it is empty, while the integer stays. In the first row the view gives
  // 3.14159 * 2 = 6.28318, shown as 6.3 with one decimal.
  for (const auto& c : cases) {
    grid.Settings.HighlightThresholds = c.Highlight;
    grid.Settings.ShowErrorWarningString = c.Notes;
    grid.ShowTable();
    ASSERT_EQ(grid.RowCount(), 3u);
    for (std::size_t r = 0; r < 3; ++r)
      for (std::size_t col = 0; col < 3; ++col)
        EXPECT_EQ(grid.CellText(r, col), c.Rows[r][col]) << c.Highlight << c.Notes << " row " << r << " column " << col;
  }
}

TEST_F(GridStatistic, TimeTextsAbsoluteAndRelative) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Прибор", 1, false);
  TGridStatisticModel grid(true);
  grid.Attach(d);
  grid.Settings.AutoUpdateMode = true;
  grid.Settings.Ascending = true;
  grid.Settings.Descending = false;
  // 200000 seconds are about 55 hours, well beyond the last offset of 25 hours, so none of the
  // five rows slides out.
  grid.AutoupdateSlidingFrame = 1000LL * 200000;
  d->SetLastPoll(kT);
  for (int64_t offset : {0, 1500, 2500, 90061000, 90061500}) {
    d->SetPollTime(kT + offset);
    grid.Update(d);
  }
  ASSERT_EQ(grid.RowCount(), 5u);
  grid.Settings.RelativeDateTime = true;
  // Times are rounded to whole seconds, and a half goes to the even one: 1.5 s and 2.5 s both give
  // 2, and 90061.5 s gives 90062, which is 25:01:02. Hours run on past 24 instead of starting a
  // new day.
  const std::vector<std::string> relative{"00:00:00", "00:00:02", "00:00:02", "25:01:01", "25:01:02"};
  for (std::size_t r = 0; r < 5; ++r) EXPECT_EQ(grid.DataDateTimeText(r), relative[r]) << r;
  grid.Settings.RelativeDateTime = false;
  EXPECT_EQ(grid.DataDateTimeText(0), "15.03.2024 12:00:00");
  EXPECT_EQ(grid.DataDateTimeText(1), "15.03.2024 12:00:02");
  EXPECT_EQ(grid.DataDateTimeText(4), "16.03.2024 13:01:02");
}

TEST_F(GridStatistic, ExtremeValuesOfAHandEditedFileDoNotOverflow) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Прибор", 1, false);
  TMemIniFile ini;
  ini.WriteString("GridStatisticFrame", "AutoUpdateMode", "1");
  // This is the smallest int64_t. Subtracting it from a poll time overflows, which is undefined
  // behaviour for signed integers in C++, so the limit for old rows cannot be found by plain
  // subtraction.
  ini.WriteString("GridStatisticFrame", "AutoupdateSlidingFrame", "-9223372036854775808");
  ini.WriteString("GridStatisticFrame", "RelativeDateTime", "1");
  TGridStatisticModel grid(true);
  grid.LoadGridStatistic(ini);
  grid.Attach(d);
  d->SetLastPoll(kT);
  for (int64_t t : {kT, kT + 1000}) {
    d->SetPollTime(t);
    grid.Update(d);
  }
  ASSERT_EQ(grid.RowCount(), 1u);  // a negative period keeps only the newest row
  d->SetPollTime(INT64_MIN);
  grid.Update(d);
  EXPECT_FALSE(grid.DataDateTimeText(0).empty());
  grid.Settings.RelativeDateTime = false;
  EXPECT_FALSE(grid.DataDateTimeText(0).empty());
}

TEST_F(GridStatistic, LiveRowsSlideInEitherOrder) {
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending);
    TTestDevice* a = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("A", 1, false);
    TTestDevice* b = NewDevice<TTestDoubleParameter>("B", 1, false);
    TGridStatisticModel grid(true);
    grid.Attach(a);
    grid.Attach(b);
    grid.Settings.AutoUpdateMode = true;
    grid.Settings.Descending = descending;
    grid.Settings.Ascending = !descending;
    // One hour. With the newest reading at 100 minutes the limit is 100 - 60 = 40, so the rows at
    // 0 and 20 go, and the one exactly on the limit stays.
    grid.AutoupdateSlidingFrame = 3600000;
    a->SetLastPoll(kT);
    b->SetLastPoll(kT);
    // A every 20 minutes; B between; the newest reading at 1 h 40 min.
    for (int minutes : {0, 20, 40, 60, 80, 100}) {
      a->SetPollTime(kT + minutes * 60000);
      grid.Update(a);  // both parameters of A fill one row
      if (minutes == 40) {
        b->SetPollTime(kT + 50 * 60000);
        grid.Update(b);
      }
    }
    // TableRow turns a shown row into a row of the table, so the minutes are collected in display
    // order, and the expected list needs only to be reversed for the descending case.
    std::vector<int> minutes;
    for (std::size_t r = 0; r < grid.RowCount(); ++r)
      minutes.push_back(static_cast<int>((grid.Table().Time(grid.TableRow(r)) - kT) / 60000));
    std::vector<int> expected{40, 50, 60, 80, 100};
    if (descending) std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(minutes, expected);
    // A device in the middle of a poll, or never polled, adds nothing.
    a->SetPollInProcess(true);
    a->SetPollTime(kT + 120 * 60000);
    grid.Update(a);
    EXPECT_EQ(grid.RowCount(), 5u);
    a->SetPollInProcess(false);
  }
}

TEST_F(GridStatistic, ANonPersistentWindowBecomesMeaninglessOnce) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Прибор", 1, false);
  int raised = 0;
  {
    TGridStatisticModel grid(static_cast<IGUIDAble*>(d));
    grid.NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrameModel* f) {
      EXPECT_EQ(f, &grid);
      ++raised;
    };
    grid.Attach(d);
    // One of two columns is left, so the window still shows something. The event is due when the
    // last column goes, and the second Deattach, which finds nothing to remove, must not raise it
    // again.
    grid.RemoveParameterColumn(d->Parameters()[0]);
    EXPECT_EQ(raised, 0);
    grid.Deattach(d);
    EXPECT_EQ(raised, 1);
    grid.Deattach(d);
    EXPECT_EQ(raised, 1);
    // While a view is in the list the window still means something.
    grid.Attach(d);
    grid.AddStatisticView(std::make_unique<TStatisticDoubleViewGrid>());
    grid.Deattach(d);
    EXPECT_EQ(raised, 1);
    // Gives the destructor a column to drop. It must take the window out of the parameter's
    // delegate list, as checked below, without raising the event on the way.
    grid.Attach(d);
  }
  EXPECT_EQ(raised, 1);  // not while it is destroyed
  EXPECT_TRUE(d->Parameters()[0]->VisualDelegates().empty());
  // A persistent window never raises it.
  TGridStatisticModel persistent(true);
  persistent.NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrameModel*) { ++raised; };
  persistent.Attach(d);
  persistent.Deattach(d);
  EXPECT_EQ(raised, 1);
}

TEST_F(GridStatistic, AutomaticWidthsAndWidthsReadWithEitherSeparator) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter, TTestDoubleParameter>("Прибор", 1, false);
  TGridStatisticModel grid(true);
  grid.Attach(d);
  grid.Column(2).Visible = false;
  grid.Settings.ShowDataSource = true;
  // The date-time column and two visible object columns: n = 3.
  grid.GridResize(1000);
  // (1000 - 47) / 3 = 317.667. The hidden column is left out of the count but is given the same
  // width as the others.
  EXPECT_NEAR(grid.DataDateTimeColumnWidth, (1000.0 - 22 - 18 - 7) / 3, 1e-9);
  EXPECT_NEAR(grid.Column(2).Width, 317.6666666, 1e-6);  // hidden ones too

  // A file may have either a comma or a point as its decimal separator, and both must read as
  // 317.67. Automatic widths are switched off in the file too, so that the widths read from it are
  // the ones compared.
  for (const char* text : {"317,67", "317.67"}) {
    TMemIniFile ini;
    ini.WriteString("DataDateTimeColumn", "Width", text);
    ini.WriteString("Column0", "GUID", GUIDToString(d->Parameters()[1]->GUID()));
    ini.WriteString("Column0", "Width", text);
    ini.WriteString("GridStatisticFrame", "AutoResizeColumns", "0");
    TGridStatisticModel loaded(true);
    loaded.LoadGridStatistic(ini);
    ASSERT_EQ(loaded.ColumnCount(), 1u);
    EXPECT_DOUBLE_EQ(loaded.Column(0).Width, 317.67) << text;
    EXPECT_DOUBLE_EQ(loaded.DataDateTimeColumnWidth, 317.67) << text;
  }
}

TEST_F(GridStatistic, IniRoundTripSkipsWhatIsGone) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Прибор", 1, false);
  TGridStatisticModel grid(true);
  grid.SetCaption("Таблица котельной");
  grid.Attach(d);
  auto* view = grid.AddStatisticView(std::make_unique<TStatisticDoubleViewGrid>());
  view->SetCaption("Удвоенное");
  view->Variables() = {{"X0", d->Parameters()[0]->GUID()}};
  view->SetFormula("X0 * 2");
  grid.AddStatisticViewColumn(view);
  // The values are matched to the members by position. The INI text expected below has the same
  // order: update mode, source, thresholds, notes, relative time, three kinds of data, two sort
  // orders and automatic widths, with the comment written before the last one. A member added in
  // the middle would shift the values after it.
  grid.Settings = {true, true, true, true, true, false, true, false, true, false, false};
  grid.Comment = "Смена 1";
  grid.AutoupdateSlidingFrame = 3600000;
  grid.DataDateTimeColumnWidth = 140.5;
  grid.Column(1).Width = 90.25;
  grid.Column(1).Visible = false;
  grid.SaveGridStatistic();
  const std::string file = grid.ConfigFile();
  ASSERT_TRUE(FileExists(file));
  EXPECT_EQ(file, FDir + "/gridstatistics/" + grid.GUIDString() + ".ini");
  // The automatic report's section of a later build comes back untouched.
  {
    TMemIniFile ini(file, TIniEncoding::UTF8);
    ini.WriteString("Autoreport0", "Active", "1");
    ini.WriteString("Autoreport0", "Folder", "/srv/отчёты");
    ini.UpdateFile();
  }
  const std::string written = TMemIniFile(file, TIniEncoding::UTF8).GetText();
  EXPECT_EQ(written.substr(0, written.find("[StatisticView0]")),
            "[AttachableFrame]\r\nGUID=" + grid.GUIDString() +
                "\r\nCaption=Таблица котельной\r\nWidth=640\r\nHeight=480\r\n\r\n"
                "[GridStatisticFrame]\r\nAutoUpdateMode=1\r\nShowDataSource=1\r\nHighlightThresholds=1\r\n"
                "ShowErrorWarningString=1\r\nRelativeDateTime=1\r\nRealTimeData=0\r\nAutomaticStatisticData=1\r\n"
                "ManualStatisticData=0\r\nAscending=1\r\nDescending=0\r\nComment=Смена 1\r\nAutoResizeColumns=0\r\n"
                "AutoupdateSlidingFrame=3600000\r\n\r\n");

  // Every GUID file of the folder becomes a window; others are left alone.
  { std::ofstream(FDir + "/gridstatistics/mainform.ini") << "[x]\r\n"; }
  std::vector<std::unique_ptr<TGridStatisticModel>> windows;
  // The callback supplies an empty window for a file the loader accepts, and the loader fills it
  // through the returned pointer while the vector keeps ownership. The name mainform.ini is not a
  // GUID, so no window is made for it.
  LoadGridStatisticFrames([&] {
    windows.push_back(std::make_unique<TGridStatisticModel>(true));
    return windows.back().get();
  });
  ASSERT_EQ(windows.size(), 1u);
  TGridStatisticModel& loaded = *windows[0];
  EXPECT_EQ(loaded.GUID(), grid.GUID());
  EXPECT_EQ(loaded.Caption(), "Таблица котельной");
  ASSERT_EQ(loaded.ColumnCount(), 3u);
  EXPECT_EQ(loaded.Column(0).Parameter, d->Parameters()[0]);
  EXPECT_FALSE(loaded.Column(1).Visible);
  EXPECT_EQ(loaded.Column(1).Width, 90.25);
  ASSERT_NE(loaded.Column(2).View, nullptr);
  EXPECT_EQ(loaded.Column(2).View->Formula(), "X0 * 2");
  EXPECT_TRUE(loaded.Column(2).View->IsCompiled());
  EXPECT_EQ(loaded.Comment, "Смена 1");
  EXPECT_EQ(loaded.AutoupdateSlidingFrame, 3600000);
  // This INI file starts out empty, so the Autoreport0 section added by hand can get into it only
  // through the loaded window, which has to carry the section from loading to saving.
  TMemIniFile again;
  loaded.SaveGridStatistic(again);
  EXPECT_EQ(again.GetText(), written);

  // A file whose first column names a deleted parameter, and whose view
  // sections have a gap and a chart view first.
  TMemIniFile edited;
  edited.SetText(written);
  edited.EraseSection("Column0");
  edited.WriteString("Column0", "GUID", GUIDToString(NewGUID()));
  // View 0 is still there from the saved text, but number 1 is missing. Views are read in sequence
  // up to the first missing number, so sections 2 and 3 are not reached.
  edited.WriteString("StatisticView2", "Identifier", "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  edited.WriteString("StatisticView3", "Identifier", "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  TMemIniFile chartFirst;
  chartFirst.WriteString("StatisticView0", "Identifier", "{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}");
  chartFirst.WriteString("StatisticView1", "Identifier", "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  chartFirst.WriteString("StatisticView2", "Identifier", GUIDToString(NewGUID()));
  chartFirst.WriteString("StatisticView3", "Identifier", "{127518AF-F460-457A-910C-CC5BF0A4843C}");
  TGridStatisticModel gap(true), foreign(true);
  gap.LoadGridStatistic(edited);
  foreign.LoadGridStatistic(chartFirst);
  EXPECT_EQ(gap.StatisticViews().size(), 1u);  // StatisticView1 is missing
  EXPECT_EQ(foreign.StatisticViews().size(), 1u);
  ASSERT_EQ(gap.ColumnCount(), 2u);
  EXPECT_EQ(gap.Column(0).Parameter, d->Parameters()[1]);
  TMemIniFile regap;
  gap.SaveGridStatistic(regap);
  // The column of the unknown parameter was dropped while loading. Saving numbers the remaining
  // columns from 0 again, so the second parameter now stands in Column0.
  EXPECT_EQ(regap.ReadString("Column0", "GUID", ""), GUIDToString(d->Parameters()[1]->GUID()));
}

TEST_F(GridStatistic, NonPersistentFilesArePerUserAndNeedOne) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Прибор", 1, false);
  TGridStatisticModel grid(static_cast<IGUIDAble*>(d));
  grid.Attach(d);
  EXPECT_EQ(grid.NonPersistentFrameConfigFile(nullptr), "");
  TUser user;
  EXPECT_EQ(grid.NonPersistentFrameConfigFile(&user),
            FDir + "/gridstatistics/" + GUIDToString(user.GUID()) + "/" + GUIDToString(d->GUID()) + ".ini");
  // Asking for the path has already created the user's folder, although no settings have been
  // saved yet.
  EXPECT_TRUE(DirectoryExists(FDir + "/gridstatistics/" + GUIDToString(user.GUID())));
  // Nobody logged in: nothing is written.
  grid.SaveGridStatistic();
  EXPECT_TRUE(GUIDIniFiles(FDir + "/gridstatistics").empty());
  TGridStatisticModel persistentWithoutRoot(true);
  EXPECT_EQ(persistentWithoutRoot.NonPersistentFrameConfigFile(&user), "");
}

TEST_F(GridStatistic, SettingsCommandsCheckRightsThenChangeSaveAndOnlyThen) {
  // The command finds the logged-in user through this global list. The test keeps its own shared
  // pointer to the user, so that it can change the rights between commands.
  Users = std::make_unique<TUserList>();
  auto user = std::make_shared<TUser>();
  user->SetName("Оператор");
  user->SetLogged(true);
  Users->Add(user);
  TGridStatisticModel grid(true);
  const std::string file = grid.ConfigFile();
  auto change = [&] { grid.Comment = "новый"; };

  // No edit right for grids; then the right but not this window.
  EXPECT_THROW(grid.SettingsCommand("Comment", change), EUserAccessDenied);
  user->SetPermissions({TUserPermission::upEditGrids});
  EXPECT_THROW(grid.SettingsCommand("Comment", change), EUserAccessDenied);
  EXPECT_EQ(grid.Comment, "");
  EXPECT_FALSE(FileExists(file));
  user->SetObjects({grid.GUID()});
  TJournalSettings settings;
  settings.DatabaseDirectory = FDir;
  auto journal = std::make_unique<TJournal>(settings);
  journal->InitializeJournal();
  std::vector<TJournalEntry> entries;
  journal->SetJournalEventCallback([&](const TJournalEntry& e) { entries.push_back(e); });
  // The global is a plain pointer to a journal owned by this test, so it is cleared below before
  // the journal is destroyed. It is set after the two refused commands, so the single expected
  // entry can come only from the one that succeeds.
  Journal = journal.get();
  grid.SettingsCommand("Comment", change);
  EXPECT_EQ(TMemIniFile(file).ReadString("GridStatisticFrame", "Comment", ""), "новый");
  // The entry reaches the callback through the main thread's queue, which this loop has to serve
  // while it waits. After five seconds it gives up, so a lost entry fails the count check instead
  // of hanging the test.
  const int64_t deadline = Clock().MonotonicMs() + 5000;
  while (entries.empty() && Clock().MonotonicMs() < deadline) WaitAndCheckSynchronize(std::chrono::milliseconds(50));
  Journal = nullptr;
  journal.reset();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Source, grid.GUID());
  EXPECT_EQ(entries[0].User, user->GUID());
  EXPECT_EQ(entries[0].Text, "Изменены настройки окна \"Таблица\" (Comment)");
  // A change that fails saves nothing.
  EXPECT_THROW(grid.SettingsCommand("Comment", [&] { throw std::runtime_error("x"); }), std::runtime_error);

  // A non-persistent window asks for nothing and writes the user's own file.
  user->SetPermissions({});
  TTestDevice* d = NewDevice<TTestDoubleParameter>("Прибор", 1, false);
  TGridStatisticModel own(static_cast<IGUIDAble*>(d));
  own.Attach(d);
  own.SettingsCommand("Comment", [&] { own.Comment = "свой"; });
  EXPECT_EQ(TMemIniFile(own.NonPersistentFrameConfigFile(user.get())).ReadString("GridStatisticFrame", "Comment", ""),
            "свой");
  Users.reset();
}

// A name must be a GUID in braces followed by .ini, in either letter case. The refused names have
// one thing wrong each: no braces, text after the extension, G where a hexadecimal digit belongs,
// and x in place of the dot.
TEST(GUIDIniFile, NamesOfWindowFiles) {
  EXPECT_TRUE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8}.ini"));
  EXPECT_TRUE(IsGUIDIniFile("{0f3c1a2b-4d5e-6f70-8192-a3b4c5d6e7f8}.INI"));
  EXPECT_FALSE(IsGUIDIniFile("0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8.ini"));
  EXPECT_FALSE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8}.ini.bak"));
  EXPECT_FALSE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7FG}.ini"));
  EXPECT_FALSE(IsGUIDIniFile("{0F3C1A2B-4D5E-6F70-8192-A3B4C5D6E7F8}xini"));
}

}  // namespace
}  // namespace mrl::windowstest
