// Does each command of the grid, summary and journal windows ask for its right before anything else, and when allowed leave exactly its journal entries and its rewritten file (a viewer updates and saves, an editor edits, and with no users everything passes)?
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "platform/Files.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "views/table/SummaryStatisticFrame.h"
#include "ViewsTestSupport.h"

namespace mrl::viewstest {
namespace {

using P = TUserPermission;

// Runs window commands under different rights and compares messages, journal entries and files
// with what a table of cases expects. Each case names a right, a window factory and a command,
// some with a further check, and CheckPermissionMatrix goes through them. SetUp starts the journal
// and answers the dialogs with fixed, accepting replies, so a command that passes its check runs
// to its end unattended. FOpened carries the menu from the popup hook to ClickThenItem, which is
// how a refused menu button is told from an allowed one. The last test repeats two commands in
// temporary windows.
class PermissionMatrix : public ViewsFixture {
 protected:
  void SetUp() override {
    ViewsFixture::SetUp();
    StartJournal();
    // The hook only stores the menu; ClickThenItem reads it right after the click.
    TWindowView::SetPopupHook([this](QMenu* aMenu) { FOpened = aMenu; });
    WindowDialogs().Save = [this](const std::string&, const std::string& aFilter, const std::string&) {
      // The extension is cut from the filter at its last dot, so a filter ending in ".txt" gives
      // "/export.txt" in the test folder. The filter must contain a dot and end with the bare
      // extension, or the name will not be the one Exported looks for.
      return FDir + "/export" + aFilter.substr(aFilter.rfind('.'));
    };
    // Accepts the order unchanged. The order cases still expect a journal entry and a rewritten
    // file, so accepting counts as a change even when nothing moved.
    WindowDialogs().Order = [](const std::string&, std::vector<std::pair<const void*, std::string>>&) { return true; };
    WindowDialogs().InputText = [](const std::string&, const std::string&, std::string& aText) {
      // A fixed, non-empty answer, shared by the comment commands and the journal's text filter.
      aText = "новый текст";
      return true;
    };
  }
  void TearDown() override {
    TWindowView::SetPopupHook(nullptr);
    ResetWindowDialogs();
    ViewsFixture::TearDown();
  }
  // Clicks a menu button, then, when its menu opened, one of its items.
  void ClickThenItem(TWindowView& aView, const char* aButton, const char* aItem) {
    // Cleared first, or a menu left from an earlier click would pass for one opened now.
    FOpened = nullptr;
    aView.findChild<QToolButton*>(aButton)->click();
    // No menu means the click was refused, an expected result and no failure: the case's own
    // counts decide whether the refusal was right.
    if (FOpened == nullptr) return;
    QAction* item = aView.findChild<QAction*>(aItem);
    // A fatal assertion leaves only this helper, not the test, so the remaining cases still run.
    ASSERT_NE(item, nullptr) << aItem;
    item->trigger();
  }
  // For commands without a menu item. The button must exist under this name, since the result of
  // the search is used unchecked.
  static void Click(TWindowView& aView, const char* aButton) { aView.findChild<QToolButton*>(aButton)->click(); }
  // The export file of a save case, and the "saved" message.
  auto Exported(const std::string& aExtension) {
    // Builds the further check of a save case. The extension is captured by value because the
    // returned function runs long after the argument is gone.
    return [this, aExtension](TWindowView& aView, bool aAllowed) {
      // The file is written outside the click, so its presence means something only after the
      // export has ended.
      EXPECT_TRUE(WaitForExportEnd(aView));
      const std::string file = FDir + "/export" + aExtension;
      EXPECT_EQ(FileExists(file), aAllowed) << file;
      // Removed at once, since the grid and summary cases both write "/export.txt" and a leftover
      // would make a refused save look allowed. Removing a file that is not there is no error.
      std::filesystem::remove(file);
    };
  }
  QMenu* FOpened = nullptr;
  // A member, so it lives as long as the fixture and is there for each case. The cases marked as
  // cancelled install no dialog hook of their own.
  TModalCanceller FCanceller;
};

TEST_F(PermissionMatrix, CommandsOfTheTableWindows) {
  TTestDevice* device = NewDevice<TTestDoubleParameter>("Прибор");
  Write(device, kT - 60000, {21.5});
  // A factory rather than a window, so that windows can be made afresh for each run of a case. The
  // device is captured as a pointer and shared by them all, and the result is moved into a pointer
  // to the base type, which the case table expects.
  auto grid = [device] {
    auto v = std::make_unique<TGridStatisticFrame>(true);
    v->Model().Attach(device);
    return std::unique_ptr<TWindowView>(std::move(v));
  };
  auto summary = [device] {
    auto v = std::make_unique<TSummaryStatisticFrame>(true);
    v->Model().Attach(device);
    return std::unique_ptr<TWindowView>(std::move(v));
  };
  // A journal window is tied to no device, so there is nothing to attach.
  auto journal = [] { return std::unique_ptr<TWindowView>(std::make_unique<TJournalFrame>(true)); };

  // name, right, journal entries, file rewritten, window, command, more checks
  const std::vector<TPermissionCase> cases = {
      {"grid update", P::upViewGridStatistic, 0, false, grid, [](TWindowView& v) { Click(v, "UpdateSpeedButton"); }},
      {"grid automatic update", P::upViewGridStatistic, 1, true, grid,
       [](TWindowView& v) { Click(v, "AutoUpdateModeSpeedButton"); },
       [](TWindowView& v, bool aAllowed) {
         // A refused switch leaves the button as the mode is.
         EXPECT_EQ(v.findChild<QToolButton*>("AutoUpdateModeSpeedButton")->isChecked(), aAllowed);
       }},
      {"grid save as text", P::upViewGridStatistic, 0, false, grid,
       [this](TWindowView& v) { ClickThenItem(v, "SaveGridSpeedButton", "SaveGridTxtMenuItem"); }, Exported(".txt")},
      {"grid add menu", P::upEditGrids, 0, false, grid, [](TWindowView& v) { Click(v, "AddColumnSpeedButton"); }},
      // The item checks for itself, not only the button that opens its menu
      // (the menu can outlive a change of user).
      {"grid add parameter item (picker cancelled)", P::upEditGrids, 0, false, grid,
       [](TWindowView& v) { v.findChild<QAction*>("ParameterMenuItem")->trigger(); }},
      {"grid remove menu", P::upEditGrids, 0, false, grid, [](TWindowView& v) { Click(v, "RemoveColumnSpeedButton"); }},
      {"grid visibility menu", P::upEditGrids, 0, false, grid,
       [](TWindowView& v) { Click(v, "VisibilitySpeedButton"); }},
      {"grid data source column", P::upEditGrids, 1, true, grid,
       [this](TWindowView& v) { ClickThenItem(v, "SettingsSpeedButton", "ShowDataSourceMenuItem"); }},
      {"grid comment", P::upEditGrids, 1, true, grid,
       [this](TWindowView& v) { ClickThenItem(v, "SettingsSpeedButton", "CommentMenuItem"); }},
      {"grid columns order", P::upEditGrids, 1, true, grid, [](TWindowView& v) { Click(v, "OrderSpeedButton"); }},
      {"grid automatic report (dialog cancelled)", P::upEditGrids, 0, false, grid,
       [](TWindowView& v) { Click(v, "AutoreportSpeedButton"); }},

      {"summary update", P::upViewSummaryStatistic, 0, false, summary,
       [](TWindowView& v) { Click(v, "UpdateSpeedButton"); }},
      {"summary automatic update", P::upViewSummaryStatistic, 1, true, summary,
       [](TWindowView& v) { Click(v, "AutoUpdateModeSpeedButton"); }},
      {"summary save as text", P::upViewSummaryStatistic, 0, false, summary,
       [this](TWindowView& v) { ClickThenItem(v, "SaveSummarySpeedButton", "SaveSummaryTxtMenuItem"); },
       Exported(".txt")},
      {"summary maximum factor", P::upEditSummaries, 1, true, summary,
       [this](TWindowView& v) { ClickThenItem(v, "SettingsSpeedButton", "SummaryFactorMaximumMenuItem"); }},
      {"summary comment", P::upEditSummaries, 1, true, summary,
       [this](TWindowView& v) { ClickThenItem(v, "SettingsSpeedButton", "CommentMenuItem"); }},
      {"summary objects order", P::upEditSummaries, 1, true, summary,
       [](TWindowView& v) { Click(v, "OrderSpeedButton"); }},
      {"summary add menu", P::upEditSummaries, 0, false, summary,
       [](TWindowView& v) { Click(v, "AddListBoxItemSpeedButton"); }},

      {"journal update", P::upViewJournal, 0, false, journal, [](TWindowView& v) { Click(v, "UpdateSpeedButton"); }},
      {"journal warnings hidden", P::upEditJournals, 1, true, journal,
       [this](TWindowView& v) { ClickThenItem(v, "SettingsSpeedButton", "WarningSeverityMenuItem"); }},
      {"journal text filter", P::upEditJournals, 1, true, journal,
       [this](TWindowView& v) { ClickThenItem(v, "FilterSpeedButton", "FilterTextMenuItem"); }},
      {"journal save as CSV", P::upEditJournals, 0, false, journal,
       [this](TWindowView& v) { ClickThenItem(v, "SaveJournalSpeedButton", "SaveJournalCsvMenuItem"); },
       Exported(".csv")},
      {"journal automatic report (dialog cancelled)", P::upEditJournals, 0, false, journal,
       [](TWindowView& v) { Click(v, "AutoreportSpeedButton"); }},
  };
  // In the table a journal entry and a rewritten file go together: commands that change a window's
  // settings expect one entry and a new file, while updating, saving and merely opening a menu or
  // a cancelled dialog expect neither. The rights are not symmetrical: saving a grid or summary
  // needs the viewing right, saving the journal the editing one.
  CheckPermissionMatrix(cases);
}

TEST_F(PermissionMatrix, ATemporaryWindowAsksNothingAndJournalsNothing) {
  TTestDevice* device = NewDevice<TTestDoubleParameter>("Прибор");
  // Someone is logged in but has no rights and no objects, so a permission check, if there were
  // one, would refuse. The pointer is kept because the settings path below depends on the user.
  std::shared_ptr<TUser> user = LogIn({}, {});
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<TWindowView> view;
    if (kind == 0) {
      // Passing the object instead of true is what makes the window temporary; Attach is still
      // needed to give it data.
      auto grid = std::make_unique<TGridStatisticFrame>(static_cast<IGUIDAble*>(device));
      grid->Model().Attach(device);
      view = std::move(grid);
    } else {
      auto summary = std::make_unique<TSummaryStatisticFrame>(static_cast<IGUIDAble*>(device));
      summary->Model().Attach(device);
      view = std::move(summary);
    }
    // Counted after the login and once writing has settled, so entries from the preparation are
    // not blamed on the two commands.
    const std::size_t before = SettledEntries();
    Messages.clear();
    Click(*view, "UpdateSpeedButton");
    ClickThenItem(*view, "SettingsSpeedButton", "CommentMenuItem");
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(Messages.empty()) << Messages.front().Text;
    EXPECT_EQ(SettledEntries(), before);
    // A temporary window offers no automatic report at all, whereas the cases above click this
    // button in a lasting one.
    EXPECT_TRUE(view->findChild<QToolButton*>("AutoreportSpeedButton")->isHidden());
    // The change lives in the user's own file of the object.
    const std::string own = kind == 0 ? static_cast<TGridStatisticFrame&>(*view).Model().NonPersistentFrameConfigFile(user.get())
                                      : static_cast<TSummaryStatisticFrame&>(*view).Model().NonPersistentFrameConfigFile(user.get());
    EXPECT_TRUE(FileExists(own)) << own;
  }
}

}  // namespace
}  // namespace mrl::viewstest
