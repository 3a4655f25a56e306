// The grid window's commands: the right each asks, the journal text of what
// it changes, and the change itself once its dialog has answered.
#include <memory>

#include "windows/grid/GridStatistic.h"
#include "windows/reports/Autoreport.h"
#include "windows/views/StatisticView.h"

namespace mrl {

// Builds the command list of the grid window by binding button and menu names to handlers that
// work on the grid model itself. A handler with a dialog first collects the answer in local
// variables or in the edited object, and returns false when the dialog is missing or declined. An
// accepted answer then goes through aRun.Change, and the handler returns true, in some cases after
// rebuilding the shown rows. The texts used for the journal and the prompts are declared here in
// Russian, and a table pairs them with their English twins.
MRL_RESOURCESTRING(rsGridJournalAutoUpdate, "режим автообновления");
MRL_RESOURCESTRING(rsGridJournalParameterAdded, "добавлен параметр");
MRL_RESOURCESTRING(rsGridJournalViewAdded, "добавлено вычисляемое представление");
MRL_RESOURCESTRING(rsGridJournalColumnRemoved, "удалён столбец");
MRL_RESOURCESTRING(rsGridJournalColumnVisibility, "видимость столбца");
MRL_RESOURCESTRING(rsGridJournalColumnsVisibility, "видимость столбцов");
MRL_RESOURCESTRING(rsGridJournalColumnsOrder, "порядок столбцов");
MRL_RESOURCESTRING(rsGridJournalViewSettings, "настройки вычисляемых представлений");
MRL_RESOURCESTRING(rsGridJournalDataSource, "отображение типа данных");
MRL_RESOURCESTRING(rsGridJournalNotes, "отображение пояснений");
MRL_RESOURCESTRING(rsGridJournalHighlight, "выделение нарушений пороговых значений");
MRL_RESOURCESTRING(rsGridJournalRelativeTime, "относительное время");
MRL_RESOURCESTRING(rsGridJournalDataTypes, "тип выводимых данных");
MRL_RESOURCESTRING(rsGridJournalSort, "сортировка записей");
MRL_RESOURCESTRING(rsGridJournalAutoWidth, "автоматическое выравнивание столбцов");
MRL_RESOURCESTRING(rsGridJournalSlidingFrame, "период скользящего окна");
MRL_RESOURCESTRING(rsGridJournalComment, "комментарий окна");
MRL_RESOURCESTRING(rsGridJournalAutoreport, "изменены настройки автоматического отчёта");
MRL_RESOURCESTRING(rsGridRemoveColumnPrompt, "Удалить столбец \"%s\" из таблицы?");
MRL_RESOURCESTRING(rsGridDisplayedColumns, "Отображаемые столбцы");
MRL_RESOURCESTRING(rsGridParameterHeader, "Параметр");
MRL_RESOURCESTRING(rsGridColumnsOrder, "Порядок столбцов");
MRL_RESOURCESTRING(rsGridSlidingFramePrompt, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsGridCommentCaption, "Комментарий таблицы");
MRL_RESOURCESTRING(rsGridCommentPrompt, "Введите комментарий к этой таблице (отображается при экспорте)");

namespace {

// Rows are tied to their strings by address, so their order is free. The prompt for removing a
// column must keep its single %s in both languages, because the handler formats it with one value,
// the column header.
const TEnglishTwins kCommandTwins{
    {&rsGridJournalAutoUpdate, "autoupdate mode"},
    {&rsGridJournalParameterAdded, "Parameter added"},
    {&rsGridJournalViewAdded, "calculated view added"},
    {&rsGridJournalColumnRemoved, "column removed"},
    {&rsGridJournalColumnVisibility, "columns visibility"},
    {&rsGridJournalColumnsVisibility, "columns visibility"},
    {&rsGridJournalColumnsOrder, "columns order"},
    {&rsGridJournalViewSettings, "calculated view settings"},
    {&rsGridJournalDataSource, "data source display"},
    {&rsGridJournalNotes, "notes display"},
    {&rsGridJournalHighlight, "threshold violations highlight"},
    {&rsGridJournalRelativeTime, "relative time"},
    {&rsGridJournalDataTypes, "grid data types"},
    {&rsGridJournalSort, "grid sort"},
    {&rsGridJournalAutoWidth, "automatic columns width"},
    {&rsGridJournalSlidingFrame, "sliding frame period"},
    {&rsGridJournalComment, "form comment"},
    {&rsGridJournalAutoreport, "automatic report settings"},
    {&rsGridRemoveColumnPrompt, "Remove column \"%s\" from the grid?"},
    {&rsGridDisplayedColumns, "Displayed columns"},
    {&rsGridParameterHeader, "Parameter"},
    {&rsGridColumnsOrder, "Columns order"},
    {&rsGridSlidingFramePrompt, "Enter sliding frame period"},
    {&rsGridCommentCaption, "Grid comment"},
    {&rsGridCommentPrompt, "Enter the grid form comment"},
};

}  // namespace

// The handlers capture this and run long after this method has returned, so the list must not
// outlive the model. Lambdas passed to aRun.Change often capture the handler's locals by
// reference, so they have to run before the handler returns.
TWindowCommands TGridStatisticModel::MakeCommands() {
  using P = TUserPermission;
  using S = TSettings;
  // The viewing right covers refreshing, the autoupdate switch and saving; commands that alter
  // columns or the other settings ask the editing right.
  constexpr P view = P::upViewGridStatistic;
  constexpr P edit = P::upEditGrids;
  TWindowCommands c;
  // Rereading the rows alters no setting, so this command has no journal text and does not go
  // through aRun.Change.
  c.push_back(Command("UpdateSpeedButton", view, nullptr, [this](TWindowCommandRun&) {
    UpdateTable();
    return true;
  }));
  c.push_back(Command("AutoUpdateModeSpeedButton", view, &rsGridJournalAutoUpdate, [this](TWindowCommandRun& aRun) {
    // The mode is flipped first, so ResetTable already works under the new one.
    aRun.Change([this] { Settings.AutoUpdateMode = !Settings.AutoUpdateMode; });
    ResetTable();
    return true;
  }));
  // The buttons that open a menu ask the right of its items first.
  for (const char* menu : {"AddColumnSpeedButton", "RemoveColumnSpeedButton", "VisibilitySpeedButton",
                           "StatisticViewsSettingsSpeedButton", "SettingsSpeedButton"})
    c.push_back(Command(menu, edit, nullptr, {}));
  // This menu button asks only the viewing right, because the save items below it ask no more than
  // that.
  c.push_back(Command("SaveGridSpeedButton", view, nullptr, {}));
  // With an empty handler, an entry gives just its name and right; no saving is done from this
  // list.
  for (const char* save : {"SaveGridTxtMenuItem", "SaveGridCsvMenuItem", "SaveGridPdfMenuItem"})
    c.push_back(Command(save, view, nullptr, {}));

  c.push_back(Command("ParameterMenuItem", edit, &rsGridJournalParameterAdded, [this](TWindowCommandRun& aRun) {
    std::vector<TParameter*> parameters;
    // The dialog fills the vector. Declining leaves before aRun.Change, so nothing is attached.
    if (!aRun.Dialogs.SelectParameters || !aRun.Dialogs.SelectParameters(parameters)) return false;
    // The whole selection is attached inside one Change, so choosing three parameters counts as
    // one change and not three.
    aRun.Change([&] {
      for (TParameter* p : parameters) Attach(p);
    });
    return true;
  }));
  c.push_back(Command("StatisticViewMenuItem", edit, &rsGridJournalViewAdded, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.AddStatisticView) return false;
    std::unique_ptr<TStatisticView> added = aRun.Dialogs.AddStatisticView(AttachedParameters(), TStatisticViewKind::Grid);
    // The cast gives null both for a cancelled dialog, which returned no view, and for a view of
    // another kind. In the second case the unique_ptr still owns the view and destroys it on
    // return.
    if (dynamic_cast<TStatisticViewGrid*>(added.get()) == nullptr) return false;
    // Ownership moves to a pointer of the derived type. The static_cast relies on the check just
    // above, so the two must stay together.
    std::unique_ptr<TStatisticViewGrid> grid(static_cast<TStatisticViewGrid*>(added.release()));
    // The model takes the view over first, and the pointer it returns is what the new column is
    // made for.
    aRun.Change([&] { AddStatisticViewColumn(AddStatisticView(std::move(grid))); });
    return true;
  }));
  c.push_back(Command("RemoveColumnMenuItem", edit, &rsGridJournalColumnRemoved, [this](TWindowCommandRun& aRun) {
    // The column is looked up when the command runs, from the object it was invoked on, so an
    // object without a column ends the command before any question is asked.
    TObjectColumn* column = FindColumn(aRun.Object);
    if (column == nullptr) return false;
    if (!aRun.Dialogs.ConfirmDeletion ||
        !aRun.Dialogs.ConfirmDeletion(FormatTexts(LoadResString(rsGridRemoveColumnPrompt), {column->Header})))
      return false;
    // Both pointers are copied out beforehand so that the removal does not have to read them from
    // the column it is removing.
    TParameter* parameter = column->Parameter;
    TStatisticViewGrid* view = column->View;
    aRun.Change([&] {
      // A column stands for either a parameter or a calculated view; a null Parameter means that
      // View identifies it.
      if (parameter != nullptr) RemoveParameterColumn(parameter);
      else RemoveStatisticViewColumn(view);
    });
    return true;
  }));
  c.push_back(Command("ColumnVisibilityMenuItem", edit, &rsGridJournalColumnVisibility, [this](TWindowCommandRun& aRun) {
    TObjectColumn* column = FindColumn(aRun.Object);
    if (column == nullptr) return false;
    aRun.Change([&] { column->Visible = !column->Visible; });
    return true;
  }));
  c.push_back(Command("ColumnsVisibilityMenuItem", edit, &rsGridJournalColumnsVisibility, [this](TWindowCommandRun& aRun) {
    // Rows and check marks are built in column order, so index i means the same column in both
    // lists and in the model.
    std::vector<std::vector<std::string>> rows;
    std::vector<bool> checked;
    for (std::size_t i = 0; i < ColumnCount(); ++i) {
      rows.push_back({Column(i).Header});
      checked.push_back(Column(i).Visible);
    }
    if (!aRun.Dialogs.CheckRows ||
        !aRun.Dialogs.CheckRows(LoadResString(rsGridDisplayedColumns), {LoadResString(rsGridParameterHeader)}, rows,
                                checked))
      return false;
    aRun.Change([&] {
      // The second bound covers a dialog that hands back fewer marks than there are columns: with
      // five columns and three marks, columns 0 to 2 are set and the last two keep their
      // visibility.
      for (std::size_t i = 0; i < ColumnCount() && i < checked.size(); ++i) Column(i).Visible = checked[i];
    });
    return true;
  }));
  c.push_back(Command("OrderSpeedButton", edit, &rsGridJournalColumnsOrder, [this](TWindowCommandRun& aRun) {
    std::vector<std::pair<const void*, std::string>> items;
    for (std::size_t i = 0; i < ColumnCount(); ++i) {
      const TObjectColumn& column = Column(i);
      // The address of the parameter or view serves as the item's identity, so two columns with
      // equal headers are still told apart. The cast gives both branches the common type const
      // void*.
      items.emplace_back(column.Parameter != nullptr ? static_cast<const void*>(column.Parameter) : column.View,
                         column.Header);
    }
    if (!aRun.Dialogs.Order || !aRun.Dialogs.Order(LoadResString(rsGridColumnsOrder), items)) return false;
    aRun.Change([&] {
      std::vector<const void*> order;
      // The dialog has rearranged the pairs in place; only the identities go on to OrderColumns,
      // and the headers were there for display.
      for (const auto& item : items) order.push_back(item.first);
      OrderColumns(order);
    });
    return true;
  }));
  c.push_back(Command("StatisticViewSettingsMenuItem", edit, &rsGridJournalViewSettings, [this](TWindowCommandRun& aRun) {
    TObjectColumn* column = FindColumn(aRun.Object);
    // A parameter column has no view to set up, so the command ends here for it.
    if (column == nullptr || column->View == nullptr) return false;
    TStatisticViewGrid* view = column->View;
    // The dialog edits the view in place, before aRun.Change is reached. The Change then passes
    // the same pointer to AddStatisticViewColumn, and the rows are rebuilt afterwards with the new
    // settings.
    if (!aRun.Dialogs.EditStatisticView || !aRun.Dialogs.EditStatisticView(*view, AttachedParameters())) return false;
    aRun.Change([&] { AddStatisticViewColumn(view); });
    ShowTable();
    return true;
  }));

  // The settings menu's switches; those that change what the rows show
  // rebuild them.
  auto toggle = [&](const char* aName, bool S::*aSetting, const TResourceString& aJournal, bool aShowTable) {
    // The member pointer and the flag are captured by value, since the parameters of toggle are
    // gone by the time the command runs. The journal text is kept by address, which works because
    // the strings passed in are declared at namespace scope.
    c.push_back(Command(aName, edit, &aJournal, [this, aSetting, aShowTable](TWindowCommandRun& aRun) {
      aRun.Change([&] { Settings.*aSetting = !(Settings.*aSetting); });
      if (aShowTable) ShowTable();
      return true;
    }));
  };
  toggle("ShowDataSourceMenuItem", &S::ShowDataSource, rsGridJournalDataSource, false);
  toggle("ShowErrorWarningStringMenuItem", &S::ShowErrorWarningString, rsGridJournalNotes, true);
  toggle("HighlightThresholdsMenuItem", &S::HighlightThresholds, rsGridJournalHighlight, true);
  toggle("RelativeDateTimeMenuItem", &S::RelativeDateTime, rsGridJournalRelativeTime, true);
  // This switch and the next two flip separate flags but share one journal text, so the text alone
  // does not tell which of them was used.
  toggle("RealTimeDataMenuItem", &S::RealTimeData, rsGridJournalDataTypes, true);
  toggle("AutomaticStatisticDataMenuItem", &S::AutomaticStatisticData, rsGridJournalDataTypes, true);
  toggle("ManualStatisticDataMenuItem", &S::ManualStatisticData, rsGridJournalDataTypes, true);
  toggle("AutoResizeColumnsMenuItem", &S::AutoResizeColumns, rsGridJournalAutoWidth, false);
  for (const bool ascending : {true, false})
    c.push_back(Command(ascending ? "AscendingMenuItem" : "DescendingMenuItem", edit, &rsGridJournalSort,
                        [this, ascending](TWindowCommandRun& aRun) {
                          aRun.Change([&] {
                            // Both flags are written as opposites. ReadSlices goes backwards only
                            // when Descending is set and Ascending is not, so leaving both set
                            // would make its slices ascend.
                            Settings.Ascending = ascending;
                            Settings.Descending = !ascending;
                          });
                          ShowTable();
                          return true;
                        }));
  c.push_back(Command("AutoupdateSlidingFrameMenuItem", edit, &rsGridJournalSlidingFrame, [this](TWindowCommandRun& aRun) {
    // The dialog works on a copy that starts from the current period, so a declined dialog leaves
    // the member untouched.
    int64_t span = AutoupdateSlidingFrame;
    if (!aRun.Dialogs.InputSpan || !aRun.Dialogs.InputSpan(Caption(), LoadResString(rsGridSlidingFramePrompt), span))
      return false;
    aRun.Change([&] { AutoupdateSlidingFrame = span; });
    return true;
  }));
  c.push_back(Command("CommentMenuItem", edit, &rsGridJournalComment, [this](TWindowCommandRun& aRun) {
    // As with the sliding frame, the text is edited in a copy and stored only once it is accepted.
    std::string comment = Comment;
    if (!aRun.Dialogs.InputText ||
        !aRun.Dialogs.InputText(LoadResString(rsGridCommentCaption), LoadResString(rsGridCommentPrompt), comment))
      return false;
    aRun.Change([&] { Comment = comment; });
    return true;
  }));
  c.push_back(Command("AutoreportSpeedButton", edit, &rsGridJournalAutoreport, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.EditAutoreport || !aRun.Dialogs.EditAutoreport(FAutoreport)) return false;
    // The dialog has already edited FAutoreport directly, so the Change has nothing left to do;
    // the call still takes this command through the same step as the others.
    aRun.Change([] {});
    return true;
  }));
  return c;
}

}  // namespace mrl
