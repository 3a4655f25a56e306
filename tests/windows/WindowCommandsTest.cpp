// Does every command the grid, summary, journal, chart and monitoring documents publish ask its right before any dialog, and when allowed leave exactly its journal entries and its rewritten file, with no widget at all?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/grid/GridStatistic.h"
#include "windows/journal/JournalFrameModel.h"
#include "windows/monitoring/MonitoringElements.h"
#include "windows/monitoring/MonitoringFrameModel.h"
#include "windows/reports/Autoreport.h"
#include "windows/summary/SummaryStatistic.h"
#include "WindowsFixture.h"

namespace mrl::windowcommandstest {
namespace {

using windowstest::TTestDevice;
using windowstest::TTestDoubleParameter;
using P = TUserPermission;

// One command in the matrix: the right it asks (none: it asks nothing), what
// it leaves when allowed in a persistent window, and whether it runs for the
// window's first object of a list (a column, an entry, an element).
struct TCase {
  const char* Name;
  std::optional<P> Right;
  // The exact number of entries the command adds, not a minimum.
  std::size_t JournalEntries;
  // Checked both ways: false demands that no file appears.
  bool Saves;
  bool ForObject = false;
};

// The windows under test reach the journal and the users through the globals Journal and Users, so
// this fixture sets both and must clear them again for the tests that follow.
class WindowCommands : public windowstest::WindowsFixture {
 protected:
  // The base goes first because the journal's database is placed in FDir. The global Journal is
  // set only once the journal is initialized and its callback is in place, so no entry is missed.
  void SetUp() override {
    WindowsFixture::SetUp();
    TJournalSettings settings;
    settings.DatabaseDirectory = FDir;
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->InitializeJournal();
    // The callback captures the fixture, so the journal must not outlive it. Entries arrive here
    // while the main thread's queue is being served, not at the moment a command runs.
    FJournal->SetJournalEventCallback([this](const TJournalEntry& e) { FEntries.push_back(e); });
    Journal = FJournal.get();
    FDevice = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Прибор");
  }
  // Undoes SetUp in reverse: the global pointer is cleared before the journal it points to is
  // destroyed, and the base is torn down last.
  void TearDown() override {
    Journal = nullptr;
    FJournal.reset();
    Users.reset();
    WindowsFixture::TearDown();
  }

  // Every dialog answers as a user who confirms, and notes that it was
  // asked.
  TWindowDialogs Answering() {
    // The lambdas capture this, so the returned dialogs are usable only during the test. They
    // share FAsked, which CheckMatrix clears before each command.
    TWindowDialogs d;
    // The check for an empty text matters because all_of is true for an empty range; without it an
    // empty comment would be answered with "20".
    d.InputText = [this](const std::string&, const std::string&, std::string& aText) {
      FAsked = true;
      // A number stays a number (the monitoring grid's step).
      aText = !aText.empty() && std::all_of(aText.begin(), aText.end(), ::isdigit) ? "20" : "новый текст";
      return true;
    };
    d.InputSpan = [this](const std::string&, const std::string&, int64_t& aSpan) {
      FAsked = true;
      aSpan = 3600000;
      return true;
    };
    // The assignment doubles as the answer: it notes the question and returns true.
    d.ConfirmDeletion = [this](const std::string&) { return FAsked = true; };
    d.Order = [this](const std::string&, std::vector<std::pair<const void*, std::string>>& aItems) {
      FAsked = true;
      // Reversing guarantees a changed order as long as there are two items or more; the windows
      // made from FDevice have its two parameters.
      std::reverse(aItems.begin(), aItems.end());
      return true;
    };
    d.CheckRows = [this](const std::string&, const std::vector<std::string>&,
                         const std::vector<std::vector<std::string>>&, std::vector<bool>& aChecked) {
      FAsked = true;
      // Clears the first check mark so that confirming really changes something. The guard is
      // needed because front() on an empty vector is undefined.
      if (!aChecked.empty()) aChecked.front() = false;
      return true;
    };
    d.SelectParameters = [this](std::vector<TParameter*>& aParameters) {
      FAsked = true;
      // Picks the device's last parameter, which the window under test already holds from
      // attaching the whole device.
      aParameters = {FDevice->Parameters().back()};
      return true;
    };
    // A new view is cancelled: the picker of its kind is not the point here.
    d.AddStatisticView = [this](const std::vector<TParameter*>&, TStatisticViewKind) {
      FAsked = true;
      // An empty pointer stands for a cancelled dialog, which is why the StatisticViewMenuItem
      // rows expect no entry and no file even when allowed. The type is spelled out because a bare
      // nullptr would give the lambda another return type.
      return std::unique_ptr<TStatisticView>();
    };
    d.EditStatisticView = [this](TStatisticView&, const std::vector<TParameter*>&) { return FAsked = true; };
    d.EditAutoreport = [this](TAutoreport&) { return FAsked = true; };
    d.EditMonitoringElement = [this](TMonitoringElement&) { return FAsked = true; };
    d.EditMonitoringBackground = [this](TMonitoringFrameModel&) { return FAsked = true; };
    d.ConfirmElementDeletion = [this] { return FAsked = true; };
    return d;
  }

  // Lets every entry queued so far arrive: a marker of a source of its own
  // goes through the journal's queue behind them (a bounded wait).
  std::size_t SettledEntries() {
    struct TMarker : IJournalSource {
      // A new GUID on each call keeps this marker from being mistaken for an earlier one or for a
      // window's entry.
      TGUID Id = NewGUID();
      TGUID GUID() const override { return Id; }
      std::string Caption() const override { return "marker"; }
    } marker;
    FJournal->JournalAttachableFrameSettingsChanged(marker, "marker", nullptr);
    // Searches afresh on each call, since the callback may grow FEntries meanwhile and invalidate
    // an iterator kept from before.
    auto arrived = [&] {
      return std::find_if(FEntries.begin(), FEntries.end(), [&](const TJournalEntry& e) { return e.Source == marker.Id; });
    };
    // The wait inside the loop is what serves the main thread's queue and lets the callback run;
    // merely sleeping would deliver nothing. The loop ends as soon as the marker is in, or after
    // five seconds.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         arrived() == FEntries.end() && std::chrono::steady_clock::now() < deadline;)
      WaitAndCheckSynchronize(std::chrono::milliseconds(20));
    EXPECT_NE(arrived(), FEntries.end()) << "the journal did not deliver its entries";
    // The marker is taken out again so that it never shows in a count: with three entries present
    // it makes four, and three are returned.
    if (arrived() != FEntries.end()) FEntries.erase(arrived());
    return FEntries.size();
  }

  // Replaces the user list with one logged-in user. The permissions say what the user may do, and
  // aObjects lists the GUIDs of the windows open to them; the two are checked apart, as the
  // monitoring test shows.
  void LogIn(TUserPermissions aPermissions, std::vector<TGUID> aObjects) {
    Users = std::make_unique<TUserList>();
    auto user = std::make_shared<TUser>();
    user->SetName("Оператор");
    user->SetPermissions(aPermissions);
    user->SetObjects(std::move(aObjects));
    user->SetLogged(true);
    Users->Add(user);
  }

  // Each case three times, on a new persistent window each: as a user with
  // every right but the case's (refused before any dialog: no entry, no
  // file), as a user with only that right, and with no users (both allowed).
  // Every command the window publishes must have its case.
  void CheckMatrix(const std::function<std::unique_ptr<TAttachableFrameModel>()>& aMake,
                   const std::vector<TCase>& aCases,
                   const std::function<const void*(TAttachableFrameModel&)>& aObjectOf = {}) {
    std::set<std::string> published;
    const std::unique_ptr<TAttachableFrameModel> sample = aMake();
    for (const TWindowCommand& c : sample->Commands()) published.insert(c.Name);
    std::set<std::string> covered;
    for (const TCase& c : aCases) covered.insert(c.Name);
    // Comparing the two sets catches both a new command without a row here and a row whose command
    // was renamed or dropped.
    EXPECT_EQ(published, covered) << "a command without its row, or a row without its command";

    for (const TCase& c : aCases) {
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(std::string(c.Name) + (round == 0 ? ": without the right" : round == 1 ? ": with it" : ": no users"));
        // An empty list first, so that making the window is not itself subject to a right. The
        // third round keeps this list and so runs with no users.
        Users = std::make_unique<TUserList>();
        std::unique_ptr<TAttachableFrameModel> window = aMake();
        const std::string file = window->ConfigFile();
        // Whatever making the window may have written is removed, so a file found later comes from
        // the command. Removing a file that does not exist is no error.
        std::filesystem::remove(file);
        TUserPermissions others, only;
        // For a case with a right, others holds all permissions but that one. For a case without
        // one, others holds them all and only stays empty, so its first round has every right and
        // its second none.
        for (int p = 0; p < UserPermissionCount; ++p)
          if (!c.Right || static_cast<P>(p) != *c.Right) others.Include(static_cast<P>(p));
        if (c.Right) only.Include(*c.Right);
        // The window's GUID is among the user's objects in both rounds, so a refusal can only come
        // from the missing right and not from a window closed to the user.
        if (round == 0) LogIn(others, {window->GUID()});
        if (round == 1) LogIn(only, {window->GUID()});
        // Settled first, so that entries still queued from making the window are not put down to
        // the command.
        const std::size_t before = SettledEntries();
        FAsked = false;
        TWindowDialogs dialogs = Answering();
        // The object travels as an untyped pointer, so the compiler cannot catch a wrong kind.
        // Without aObjectOf it is the device's first parameter, which suits columns, entries and
        // lines.
        const void* object = c.ForObject ? (aObjectOf ? aObjectOf(*window) : FDevice->Parameters().front()) : nullptr;
        // A command that asks no right cannot be refused, so its first round goes to the allowed
        // branch as well.
        const bool refused = round == 0 && c.Right;
        if (refused) {
          EXPECT_ANY_THROW(window->RunCommand(c.Name, dialogs, object));
          EXPECT_FALSE(FAsked) << "a dialog opened before the refusal";
          // Settling again before comparing matters: an entry wrongly written would still be in
          // the queue and go unnoticed.
          EXPECT_EQ(SettledEntries(), before);
          EXPECT_FALSE(FileExists(file)) << "the file was written despite the refusal";
        } else {
          EXPECT_NO_THROW(window->RunCommand(c.Name, dialogs, object));
          // Only the difference counts, because FEntries is never emptied between the rounds.
          EXPECT_EQ(SettledEntries() - before, c.JournalEntries);
          EXPECT_EQ(FileExists(file), c.Saves);
        }
      }
    }
  }

  // Owns the journal; the global Journal only points to it.
  std::unique_ptr<TJournal> FJournal;
  // Grows over the whole test, so its size means something only against an earlier one.
  std::vector<TJournalEntry> FEntries;
  TTestDevice* FDevice = nullptr;
  bool FAsked = false;
};

TEST_F(WindowCommands, TheGridsCommands) {
  const P view = P::upViewGridStatistic, edit = P::upEditGrids;
  // To read a row, take ParameterMenuItem: a user with all rights but upEditGrids is refused with
  // no dialog, while a user with only that right, and then no user at all, each leave one entry
  // and a file. The toolbar buttons with 0 and false do nothing lasting.
  CheckMatrix(
      [this] {
        // True makes the window persistent; a temporary one would ask no right and journal
        // nothing, and the matrix would fail.
        auto grid = std::make_unique<TGridStatisticModel>(true);
        grid->Attach(FDevice);
        return std::unique_ptr<TAttachableFrameModel>(std::move(grid));
      },
      {
          {"UpdateSpeedButton", view, 0, false},
          {"AutoUpdateModeSpeedButton", view, 1, true},
          {"SaveGridSpeedButton", view, 0, false},
          {"SaveGridTxtMenuItem", view, 0, false},
          {"SaveGridCsvMenuItem", view, 0, false},
          {"SaveGridPdfMenuItem", view, 0, false},
          {"AddColumnSpeedButton", edit, 0, false},
          {"RemoveColumnSpeedButton", edit, 0, false},
          {"VisibilitySpeedButton", edit, 0, false},
          {"StatisticViewsSettingsSpeedButton", edit, 0, false},
          {"SettingsSpeedButton", edit, 0, false},
          {"ParameterMenuItem", edit, 1, true},
          {"StatisticViewMenuItem", edit, 0, false},
          {"RemoveColumnMenuItem", edit, 1, true, true},
          {"ColumnVisibilityMenuItem", edit, 1, true, true},
          // A parameter's column has no view settings.
          {"StatisticViewSettingsMenuItem", edit, 0, false, true},
          {"ColumnsVisibilityMenuItem", edit, 1, true},
          {"OrderSpeedButton", edit, 1, true},
          {"ShowDataSourceMenuItem", edit, 1, true},
          {"ShowErrorWarningStringMenuItem", edit, 1, true},
          {"HighlightThresholdsMenuItem", edit, 1, true},
          {"RelativeDateTimeMenuItem", edit, 1, true},
          {"RealTimeDataMenuItem", edit, 1, true},
          {"AutomaticStatisticDataMenuItem", edit, 1, true},
          {"ManualStatisticDataMenuItem", edit, 1, true},
          {"AutoResizeColumnsMenuItem", edit, 1, true},
          {"AscendingMenuItem", edit, 1, true},
          {"DescendingMenuItem", edit, 1, true},
          {"AutoupdateSlidingFrameMenuItem", edit, 1, true},
          {"CommentMenuItem", edit, 1, true},
          {"AutoreportSpeedButton", edit, 1, true},
      });
}

TEST_F(WindowCommands, TheSummarysCommands) {
  const P view = P::upViewSummaryStatistic, edit = P::upEditSummaries;
  // TimeChunkButton takes the hour from InputSpan and is journaled and saved without a right, so
  // it passes in all three rounds. ListBox needs the edit right but leaves no entry and no file.
  CheckMatrix(
      [this] {
        auto summary = std::make_unique<TSummaryStatisticModel>(true);
        summary->Attach(FDevice);
        return std::unique_ptr<TAttachableFrameModel>(std::move(summary));
      },
      {
          {"UpdateSpeedButton", view, 0, false},
          {"AutoUpdateModeSpeedButton", view, 1, true},
          {"SaveSummarySpeedButton", view, 0, false},
          {"SaveSummaryTxtMenuItem", view, 0, false},
          {"SaveSummaryPdfMenuItem", view, 0, false},
          // The chunk of the summary asks no right.
          {"TimeChunkButton", std::nullopt, 1, true},
          {"AddListBoxItemSpeedButton", edit, 0, false},
          {"RemoveListBoxItemSpeedButton", edit, 0, false},
          {"StatisticViewsSettingsSpeedButton", edit, 0, false},
          {"SettingsSpeedButton", edit, 0, false},
          {"ParameterMenuItem", edit, 1, true},
          {"StatisticViewMenuItem", edit, 0, false},
          // A check mark in the list is no setting of the file.
          {"ListBox", edit, 0, false, true},
          {"RemoveMenuItem", edit, 1, true, true},
          {"StatisticViewSettingsMenuItem", edit, 0, false, true},
          {"OrderSpeedButton", edit, 1, true},
          {"SummaryFactorMaximumMenuItem", edit, 1, true},
          {"SummaryFactorMinimumMenuItem", edit, 1, true},
          {"SummaryFactorAverageMenuItem", edit, 1, true},
          {"SummaryFactorLowSignificanceThresholdsMenuItem", edit, 1, true},
          {"SummaryFactorMediumSignificanceThresholdsMenuItem", edit, 1, true},
          {"SummaryFactorHighSignificanceThresholdsMenuItem", edit, 1, true},
          {"RelativeDateTimeMenuItem", edit, 1, true},
          {"RealTimeDataMenuItem", edit, 1, true},
          {"AutomaticStatisticDataMenuItem", edit, 1, true},
          {"ManualStatisticDataMenuItem", edit, 1, true},
          {"AscendingMenuItem", edit, 1, true},
          {"DescendingMenuItem", edit, 1, true},
          {"AutoupdateSlidingFrameMenuItem", edit, 1, true},
          {"CommentMenuItem", edit, 1, true},
          {"AutoreportSpeedButton", edit, 1, true},
      });
}

TEST_F(WindowCommands, TheJournalsCommands) {
  const P edit = P::upEditJournals;
  // The journal window needs no device, so the factory captures nothing, and no row runs for an
  // object. Only updating is covered by the viewing right here; saving the journal to a file asks
  // for the editing one, unlike in the grid and the summary.
  CheckMatrix([] { return std::unique_ptr<TAttachableFrameModel>(std::make_unique<TJournalFrameModel>(true)); },
              {
                  {"UpdateSpeedButton", P::upViewJournal, 0, false},
                  {"SettingsSpeedButton", edit, 0, false},
                  {"FilterSpeedButton", edit, 0, false},
                  {"SaveJournalSpeedButton", edit, 0, false},
                  {"SaveJournalTxtMenuItem", edit, 0, false},
                  {"SaveJournalCsvMenuItem", edit, 0, false},
                  {"SaveJournalPdfMenuItem", edit, 0, false},
                  {"InfoSeverityMenuItem", edit, 1, true},
                  {"WarningSeverityMenuItem", edit, 1, true},
                  {"ErrorSeverityMenuItem", edit, 1, true},
                  {"AutoResizeColumnsMenuItem", edit, 1, true},
                  {"AscendingMenuItem", edit, 1, true},
                  {"DescendingMenuItem", edit, 1, true},
                  {"FilterSourceMenuItem", edit, 1, true},
                  {"FilterUserMenuItem", edit, 1, true},
                  {"FilterTextMenuItem", edit, 1, true},
                  {"AutoreportSpeedButton", edit, 1, true},
              });
}

TEST_F(WindowCommands, TheChartsCommands) {
  const P view = P::upViewChartStatistic, edit = P::upEditCharts;
  // Both parameters of the device become lines, so ordering has something to swap and the picked
  // parameter belongs to a known device. Updating and saving the chart ask the viewing right,
  // changes to its lines the editing one.
  CheckMatrix(
      [this] {
        auto chart = std::make_unique<TChartStatisticModel>(true);
        chart->Attach(FDevice);
        return std::unique_ptr<TAttachableFrameModel>(std::move(chart));
      },
      {
          {"UpdateSpeedButton", view, 0, false},
          {"SaveChartSpeedButton", view, 0, false},
          {"SettingsSpeedButton", edit, 0, false},
          {"AddSeriesSpeedButton", edit, 0, false},
          {"RemoveSeriesSpeedButton", edit, 0, false},
          {"ColorsSpeedButton", edit, 0, false},
          {"StatisticViewsSettingsSpeedButton", edit, 0, false},
          {"ParameterMenuItem", edit, 1, true},
          {"StatisticViewMenuItem", edit, 0, false},
          // A parameter's line has no view settings.
          {"StatisticViewSettingsMenuItem", edit, 0, false, true},
          {"OrderSpeedButton", edit, 1, true},
          {"AutoreportSpeedButton", edit, 1, true},
      });
}

TEST_F(WindowCommands, TheMonitoringScreensCommands) {
  const P edit = P::upEditMonitorings;
  CheckMatrix(
      [] {
        auto screen = std::make_unique<TMonitoringFrameModel>(true);
        // The settings and deletion rows need an existing element, and the object function below
        // takes the front of the list, which must not be empty.
        screen->AddMonitoringElement(TTextMonitoringElement::Class()->Create());
        return std::unique_ptr<TAttachableFrameModel>(std::move(screen));
      },
      {
          {"AddMonitoringElementSpeedButton", edit, 0, false},
          {"SettingsSpeedButton", edit, 0, false},
          {"MoveHelpSpeedButton", edit, 0, false},
          {"ResizeHelpSpeedButton", edit, 0, false},
          {"CopyHelpSpeedButton", edit, 0, false},
          // A snapshot asks only for the screen itself (below).
          {"SaveMonitoringImageSpeedButton", std::nullopt, 0, false},
          {"TextMonitoringElementAction", edit, 1, true},
          {"BarMonitoringElementAction", edit, 1, true},
          {"ArrowMonitoringElementAction", edit, 1, true},
          {"SchematicMonitoringElementAction", edit, 1, true},
          {"MonitoringElementSettingsMenuItem", edit, 1, true, true},
          {"DeleteMonitoringElementMenuItem", edit, 1, true, true},
          {"GridStepAction", edit, 1, true},
          {"BackgroundImageAction", edit, 1, true},
      },
      [](TAttachableFrameModel& aWindow) -> const void* {
        // These commands expect a pointer to an element, so the default of CheckMatrix, a
        // parameter, would be the wrong object. Each round has its own window, hence the lookup in
        // the window passed in.
        return static_cast<TMonitoringFrameModel&>(aWindow).Elements().front().get();
      });

  // An element added from the screen's context menu lands there, snapped.
  Users = std::make_unique<TUserList>();
  TMonitoringFrameModel screen(false);
  TWindowDialogs answering = Answering();
  // The point is passed as the command's untyped object. Both coordinates go down to a multiple of
  // ten: 47 becomes 40, not the nearer 50, and 93 becomes 90.
  const TMonitoringPoint at{47, 93};
  ASSERT_TRUE(screen.RunCommand("BarMonitoringElementAction", answering, &at));
  EXPECT_EQ(screen.Elements().back()->X(), 40);
  EXPECT_EQ(screen.Elements().back()->Y(), 90);

  // The snapshot of a persistent screen the user may not open is refused.
  TMonitoringFrameModel persistent(true);
  // The screen is made before anyone logs in. This user has no rights and no objects, and it is
  // the missing object that matters: the next login adds only the screen's GUID, still with no
  // rights, and the snapshot passes.
  LogIn({}, {});
  EXPECT_ANY_THROW(persistent.RunCommand("SaveMonitoringImageSpeedButton", answering));
  LogIn({}, {persistent.GUID()});
  EXPECT_NO_THROW(persistent.RunCommand("SaveMonitoringImageSpeedButton", answering));
}

// A temporary window asks no right of its own and journals nothing, except
// that reading the journal is asked in every window; a cancelled dialog
// changes nothing.
TEST_F(WindowCommands, ATemporaryWindowAsksOnlyForTheJournalAndACancelChangesNothing) {
  LogIn({}, {});
  // The cast names the overload that makes a temporary window, as against the bool one used for
  // persistent windows.
  TGridStatisticModel grid(static_cast<IGUIDAble*>(FDevice));
  grid.Attach(FDevice);
  TWindowDialogs answering = Answering();
  const std::size_t before = SettledEntries();
  // The user has neither the editing nor the viewing right for grids, yet both commands run, and
  // the confirmed text really lands in the comment.
  EXPECT_NO_THROW(grid.RunCommand("CommentMenuItem", answering));
  EXPECT_EQ(grid.Comment, "новый текст");
  EXPECT_NO_THROW(grid.RunCommand("UpdateSpeedButton", answering));
  EXPECT_EQ(SettledEntries(), before);

  TJournalFrameModel journal(false);
  // The window is just as temporary, but this user lacks upViewJournal, and that right is asked
  // here too.
  EXPECT_ANY_THROW(journal.RunCommand("UpdateSpeedButton", answering));

  // Every dialog left empty answers as cancelled.
  Users = std::make_unique<TUserList>();
  TWindowDialogs cancelled;
  TGridStatisticModel persistent(true);
  persistent.Attach(FDevice);
  const std::string file = persistent.ConfigFile();
  std::filesystem::remove(file);
  const std::size_t columns = persistent.ColumnCount();
  // These commands each open a dialog first. They all get the parameter as object, though only
  // some, such as RemoveColumnMenuItem, are run for one in the matrix above.
  for (const char* name : {"ParameterMenuItem", "StatisticViewMenuItem", "RemoveColumnMenuItem",
                           "ColumnsVisibilityMenuItem", "OrderSpeedButton", "AutoupdateSlidingFrameMenuItem",
                           "CommentMenuItem", "AutoreportSpeedButton"}) {
    SCOPED_TRACE(name);
    // A cancel is reported as false and not as an exception, which sets it apart from a refusal
    // and from an unknown name.
    EXPECT_FALSE(persistent.RunCommand(name, cancelled, FDevice->Parameters().front()));
  }
  EXPECT_EQ(persistent.ColumnCount(), columns);
  EXPECT_FALSE(FileExists(file));
  // The count still dates from before the temporary grid's commands, so it covers that grid, the
  // refused journal and all the cancelled commands together.
  EXPECT_EQ(SettledEntries(), before);
  EXPECT_THROW(persistent.RunCommand("NoSuchButton", cancelled), std::logic_error);
}

}  // namespace
}  // namespace mrl::windowcommandstest
