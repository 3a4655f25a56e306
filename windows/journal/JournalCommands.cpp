// The journal window's commands: the right each asks, the journal text of
// what it changes, and the change itself once its dialog has answered.
#include "windows/journal/JournalFrameModel.h"
#include "windows/reports/Autoreport.h"

namespace mrl {

MRL_RESOURCESTRING(rsJournalViewFilterSourceCaption, "Фильтр по объекту");
MRL_RESOURCESTRING(rsJournalViewFilterUserCaption, "Фильтр по пользователю");
MRL_RESOURCESTRING(rsJournalViewFilterTextCaption, "Фильтр по сообщению");
MRL_RESOURCESTRING(rsJournalViewFilterPrompt,
                   "Введите строку для фильтрации (или пустую строку для отключения фильтра)");
MRL_RESOURCESTRING(rsJournalViewAutoreport, "изменены настройки автоматического отчёта");

namespace {

const TEnglishTwins kCommandTwins{
    {&rsJournalViewFilterSourceCaption, "Source filter"},
    {&rsJournalViewFilterUserCaption, "User filter"},
    {&rsJournalViewFilterTextCaption, "Text filter"},
    {&rsJournalViewFilterPrompt, "Enter a string to filter (or an empty string to disable filtering)"},
    {&rsJournalViewAutoreport, "automatic report settings changed"},
};

}  // namespace

TWindowCommands TJournalFrameModel::MakeCommands() {
  using P = TUserPermission;
  using S = TSettings;
  // One right covers the commands that change the window, open its menus or save the journal; only
  // the update button asks a different one.
  constexpr P edit = P::upEditJournals;
  TWindowCommands c;
  // The journal names every user's actions: reading it is a right of its
  // own, asked in every window.
  TWindowCommand update = Command("UpdateSpeedButton", P::upViewJournal, nullptr, [this](TWindowCommandRun&) {
    UpdateTable();
    return true;
  });
  update.EveryWindow = true;
  c.push_back(std::move(update));
  // The buttons that open a menu ask the right of its items first.
  for (const char* menu : {"SettingsSpeedButton", "FilterSpeedButton", "SaveJournalSpeedButton"})
    c.push_back(Command(menu, edit, nullptr, {}));
  // These entries have an empty action and carry only the right.
  for (const char* save : {"SaveJournalTxtMenuItem", "SaveJournalCsvMenuItem", "SaveJournalPdfMenuItem"})
    c.push_back(Command(save, edit, nullptr, {}));
  // The stored action runs after MakeCommands has returned, so it captures the member pointer by
  // value and not the locals. Switching a setting needs no new read: ShowTable filters the records
  // already held, and it ends with GridResize, which is how switching automatic widths on takes
  // effect at once.
  auto toggle = [&](const char* aName, bool S::*aSetting, const TResourceString& aJournal) {
    c.push_back(Command(aName, edit, &aJournal, [this, aSetting](TWindowCommandRun& aRun) {
      aRun.Change([&] { Settings.*aSetting = !(Settings.*aSetting); });
      ShowTable();
      return true;
    }));
  };
  toggle("InfoSeverityMenuItem", &S::InfoSeverity, rsJournalFrameEventsType);
  toggle("WarningSeverityMenuItem", &S::WarningSeverity, rsJournalFrameEventsType);
  toggle("ErrorSeverityMenuItem", &S::ErrorSeverity, rsJournalFrameEventsType);
  toggle("AutoResizeColumnsMenuItem", &S::AutoResizeColumns, rsJournalFrameAutoWidth);
  for (const bool ascending : {true, false})
    c.push_back(Command(ascending ? "AscendingMenuItem" : "DescendingMenuItem", edit, &rsJournalFrameEventsSort,
                        [this, ascending](TWindowCommandRun& aRun) {
                          // The two flags are written together so that exactly one is set;
                          // ShowTable and the exports look at Descending alone.
                          aRun.Change([&] {
                            Settings.Ascending = ascending;
                            Settings.Descending = !ascending;
                          });
                          ShowTable();
                          return true;
                        }));
  // The action keeps a reference to aCaption and reads it when it runs, so a caption passed here
  // must outlive the command list, as the resource strings of this namespace do. The filter is
  // named by a member pointer, which lets one body serve the source, user and text filters.
  auto filter = [&](const char* aName, std::string TJournalFrameModel::*aFilter, const TResourceString& aCaption) {
    c.push_back(Command(aName, edit, &rsJournalFrameEventsFilter, [this, aFilter, &aCaption](TWindowCommandRun& aRun) {
      // The dialog edits a copy, so a missing or cancelled dialog leaves the filter as it was and
      // the action returns false before Change. An empty answer is accepted and turns the filter
      // off, since TRowFilter skips empty filters.
      std::string text = this->*aFilter;
      if (!aRun.Dialogs.InputText ||
          !aRun.Dialogs.InputText(LoadResString(aCaption), LoadResString(rsJournalViewFilterPrompt), text))
        return false;
      aRun.Change([&] { this->*aFilter = text; });
      ShowTable();
      return true;
    }));
  };
  filter("FilterSourceMenuItem", &TJournalFrameModel::SourceFilter, rsJournalViewFilterSourceCaption);
  filter("FilterUserMenuItem", &TJournalFrameModel::UserFilter, rsJournalViewFilterUserCaption);
  filter("FilterTextMenuItem", &TJournalFrameModel::TextFilter, rsJournalViewFilterTextCaption);
  c.push_back(Command("AutoreportSpeedButton", edit, &rsJournalViewAutoreport, [this](TWindowCommandRun& aRun) {
    // The dialog is handed FAutoreport itself, which is why the body given to Change is empty. The
    // report's settings do not affect the rows, so ShowTable is not called.
    if (!aRun.Dialogs.EditAutoreport || !aRun.Dialogs.EditAutoreport(FAutoreport)) return false;
    aRun.Change([] {});
    return true;
  }));
  return c;
}

}  // namespace mrl
