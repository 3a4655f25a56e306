// The summary window's commands: the right each asks, the journal text of
// what it changes, and the change itself once its dialog has answered.
#include <memory>

#include "windows/reports/Autoreport.h"
#include "windows/summary/SummaryStatistic.h"
#include "windows/views/StatisticView.h"

namespace mrl {

// The %s takes the entry's text in RemoveMenuItem, so a translation has to keep that one
// placeholder.
MRL_RESOURCESTRING(rsSummaryRemovePrompt, "Удалить элемент \"%s\" из сводки?");
MRL_RESOURCESTRING(rsSummaryObjectsOrder, "Порядок объектов");
MRL_RESOURCESTRING(rsSummaryCommentCaption, "Комментарий сводки");
MRL_RESOURCESTRING(rsSummaryCommentPrompt, "Введите комментарий к этой сводке");
MRL_RESOURCESTRING(rsSummaryChunkPrompt, "Разбивка данных");
MRL_RESOURCESTRING(rsSummarySlidingFramePrompt, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsSummaryJournalAutoUpdate, "режим автообновления");
MRL_RESOURCESTRING(rsSummaryJournalChunk, "разбивка данных");
MRL_RESOURCESTRING(rsSummaryJournalParameterAdded, "добавлен параметр");
MRL_RESOURCESTRING(rsSummaryJournalViewAdded, "добавлено вычисляемое представление");
MRL_RESOURCESTRING(rsSummaryJournalRemoved, "удалён элемент");
MRL_RESOURCESTRING(rsSummaryJournalOrder, "порядок объектов");
MRL_RESOURCESTRING(rsSummaryJournalViewSettings, "настройки вычисляемых представлений");
MRL_RESOURCESTRING(rsSummaryJournalFactors, "параметры сводки");
MRL_RESOURCESTRING(rsSummaryJournalRelativeTime, "относительное время");
MRL_RESOURCESTRING(rsSummaryJournalDataType, "тип данных для анализа");
MRL_RESOURCESTRING(rsSummaryJournalSort, "сортировка сводки");
MRL_RESOURCESTRING(rsSummaryJournalSlidingFrame, "период скользящего окна");
MRL_RESOURCESTRING(rsSummaryJournalComment, "комментарий окна");
MRL_RESOURCESTRING(rsSummaryJournalAutoreport, "изменены настройки автоматического отчёта");

namespace {

// Pairs each string above with its English text by the string's address. A string added above
// needs a line here to have an English text, and a %s must appear in both languages.
const TEnglishTwins kCommandTwins{
    {&rsSummaryRemovePrompt, "Remove element \"%s\" from the summary?"},
    {&rsSummaryObjectsOrder, "Objects order"},
    {&rsSummaryCommentCaption, "Summary comment"},
    {&rsSummaryCommentPrompt, "Enter the summary form comment"},
    {&rsSummaryChunkPrompt, "Data chunk"},
    {&rsSummarySlidingFramePrompt, "Enter sliding frame period"},
    {&rsSummaryJournalAutoUpdate, "autoupdate mode"},
    {&rsSummaryJournalChunk, "data chunk"},
    {&rsSummaryJournalParameterAdded, "parameter added"},
    {&rsSummaryJournalViewAdded, "calculated view added"},
    {&rsSummaryJournalRemoved, "element removed"},
    {&rsSummaryJournalOrder, "objects order"},
    {&rsSummaryJournalViewSettings, "calculated view settings"},
    {&rsSummaryJournalFactors, "summary factors"},
    {&rsSummaryJournalRelativeTime, "relative time"},
    {&rsSummaryJournalDataType, "summary data type"},
    {&rsSummaryJournalSort, "summary sort"},
    {&rsSummaryJournalSlidingFrame, "sliding frame period"},
    {&rsSummaryJournalComment, "form comment"},
    {&rsSummaryJournalAutoreport, "automatic report settings"},
};

}  // namespace

// Builds the table that ties a control's name to the right it asks, its journal text (nullptr
// where there is none) and its action. An action returns false when the user cancelled or there
// was nothing to act on. Actions with a journal text call aRun.Change after any dialog has
// answered. The stored lambdas hold this, so the model must outlive the commands.
TWindowCommands TSummaryStatisticModel::MakeCommands() {
  using P = TUserPermission;
  using S = TSettings;
  constexpr P view = P::upViewSummaryStatistic;
  constexpr P edit = P::upEditSummaries;
  TWindowCommands c;
  c.push_back(Command("UpdateSpeedButton", view, nullptr, [this](TWindowCommandRun&) {
    UpdateMemoryTable();
    SummarizeMemoryTable();
    ShowSummary();
    return true;
  }));
  c.push_back(Command("AutoUpdateModeSpeedButton", view, &rsSummaryJournalAutoUpdate, [this](TWindowCommandRun& aRun) {
    aRun.Change([this] { Settings.AutoUpdateMode = !Settings.AutoUpdateMode; });
    // Rows read for a chosen period and rows collected live do not belong in one table, so a
    // switch in either direction drops them and restarts the period at the current second.
    ResetSummary();
    return true;
  }));
  // The chunk asks no right of its own.
  c.push_back(Command("TimeChunkButton", std::nullopt, &rsSummaryJournalChunk, [this](TWindowCommandRun& aRun) {
    // The dialog edits this copy, so cancelling leaves the chunk as it was. The change only stores
    // the new length: the lines on screen keep the old blocks until the next summary.
    int64_t chunk = TimeChunk();
    // A dialog that is not set counts as cancelled; the other dialogs below are tested the same
    // way.
    if (!aRun.Dialogs.InputSpan || !aRun.Dialogs.InputSpan(Caption(), LoadResString(rsSummaryChunkPrompt), chunk))
      return false;
    aRun.Change([&] { SetTimeChunk(chunk); });
    return true;
  }));
  // The buttons that open a menu ask the right of its items first.
  for (const char* menu : {"AddListBoxItemSpeedButton", "RemoveListBoxItemSpeedButton",
                           "StatisticViewsSettingsSpeedButton", "SettingsSpeedButton"})
    c.push_back(Command(menu, edit, nullptr, {}));
  c.push_back(Command("SaveSummarySpeedButton", view, nullptr, {}));
  for (const char* save : {"SaveSummaryTxtMenuItem", "SaveSummaryPdfMenuItem"})
    c.push_back(Command(save, view, nullptr, {}));

  c.push_back(Command("ParameterMenuItem", edit, &rsSummaryJournalParameterAdded, [this](TWindowCommandRun& aRun) {
    std::vector<TParameter*> parameters;
    if (!aRun.Dialogs.SelectParameters || !aRun.Dialogs.SelectParameters(parameters)) return false;
    aRun.Change([&] {
      // Attach reuses the entry of a parameter already in the list, so choosing it again refreshes
      // the entry and sets its check mark without adding a second one.
      for (TParameter* p : parameters) Attach(p);
    });
    return true;
  }));
  c.push_back(Command("StatisticViewMenuItem", edit, &rsSummaryJournalViewAdded, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.AddStatisticView) return false;
    std::unique_ptr<TStatisticView> added =
        aRun.Dialogs.AddStatisticView(AttachedParameters(), TStatisticViewKind::Summary);
    // The type is tested before release(): a view of another kind stays with added, which destroys
    // it on return.
    if (dynamic_cast<TStatisticViewSummary*>(added.get()) == nullptr) return false;
    std::unique_ptr<TStatisticViewSummary> summary(static_cast<TStatisticViewSummary*>(added.release()));
    // The view moves into FStatisticViews first, and the entry keeps the raw pointer that comes
    // back. The lambda moves summary away, so it can do its work only once.
    aRun.Change([&] { AddStatisticViewEntry(AddStatisticView(std::move(summary))); });
    return true;
  }));
  // The list's check marks choose what is summarised; they are no setting
  // of the file.
  c.push_back(Command("ListBox", edit, nullptr, [this](TWindowCommandRun& aRun) {
    TEntry* entry = FindEntry(aRun.Object);
    if (entry == nullptr || Settings.AutoUpdateMode) return false;
    entry->Checked = !entry->Checked;
    return true;
  }));
  c.push_back(Command("RemoveMenuItem", edit, &rsSummaryJournalRemoved, [this](TWindowCommandRun& aRun) {
    TEntry* entry = FindEntry(aRun.Object);
    if (entry == nullptr) return false;
    if (!aRun.Dialogs.ConfirmDeletion ||
        !aRun.Dialogs.ConfirmDeletion(FormatTexts(LoadResString(rsSummaryRemovePrompt), {entry->Text})))
      return false;
    // Removal destroys the entry, so the pointers are copied out while it still exists. The one
    // that is set decides which removal runs.
    TParameter* parameter = entry->Parameter;
    TStatisticViewSummary* statisticView = entry->View;
    aRun.Change([&] {
      if (parameter != nullptr) RemoveParameterEntry(parameter);
      else RemoveStatisticViewEntry(statisticView);
    });
    return true;
  }));
  c.push_back(Command("OrderSpeedButton", edit, &rsSummaryJournalOrder, [this](TWindowCommandRun& aRun) {
    // Each item carries the object's address beside its text. The dialog rearranges the pairs and
    // OrderEntries gets the addresses in their new sequence, so two entries with the same text
    // stay distinct.
    std::vector<std::pair<const void*, std::string>> items;
    for (std::size_t i = 0; i < EntryCount(); ++i) items.emplace_back(Entry(i).Object(), Entry(i).Text);
    if (!aRun.Dialogs.Order || !aRun.Dialogs.Order(LoadResString(rsSummaryObjectsOrder), items)) return false;
    aRun.Change([&] {
      std::vector<const void*> order;
      for (const auto& item : items) order.push_back(item.first);
      OrderEntries(order);
    });
    return true;
  }));
  c.push_back(Command("StatisticViewSettingsMenuItem", edit, &rsSummaryJournalViewSettings, [this](TWindowCommandRun& aRun) {
    TEntry* entry = FindEntry(aRun.Object);
    if (entry == nullptr || entry->View == nullptr) return false;
    TStatisticViewSummary* statisticView = entry->View;
    if (!aRun.Dialogs.EditStatisticView || !aRun.Dialogs.EditStatisticView(*statisticView, AttachedParameters()))
      return false;
    // The dialog has already edited the view itself. Adding it again finds its existing entry,
    // renews the caption and column, and sets the check mark; a field name the table does not know
    // also clears its rows.
    aRun.Change([&] { AddStatisticViewEntry(statisticView); });
    return true;
  }));

  // Makes a command that flips one flag of Settings. The stored lambda copies the pointer to
  // member, because aSetting is gone once toggle returns. The journal text is passed by address,
  // so it must be a lasting string.
  auto toggle = [&](const char* aName, bool S::*aSetting, const TResourceString& aJournal) {
    c.push_back(Command(aName, edit, &aJournal, [this, aSetting](TWindowCommandRun& aRun) {
      aRun.Change([&] { Settings.*aSetting = !(Settings.*aSetting); });
      return true;
    }));
  };
  toggle("SummaryFactorMaximumMenuItem", &S::Maximum, rsSummaryJournalFactors);
  toggle("SummaryFactorMinimumMenuItem", &S::Minimum, rsSummaryJournalFactors);
  toggle("SummaryFactorAverageMenuItem", &S::Average, rsSummaryJournalFactors);
  toggle("SummaryFactorLowSignificanceThresholdsMenuItem", &S::LowSignificanceThresholds, rsSummaryJournalFactors);
  toggle("SummaryFactorMediumSignificanceThresholdsMenuItem", &S::MediumSignificanceThresholds,
         rsSummaryJournalFactors);
  toggle("SummaryFactorHighSignificanceThresholdsMenuItem", &S::HighSignificanceThresholds, rsSummaryJournalFactors);
  toggle("RelativeDateTimeMenuItem", &S::RelativeDateTime, rsSummaryJournalRelativeTime);
  toggle("RealTimeDataMenuItem", &S::RealTimeData, rsSummaryJournalDataType);
  toggle("AutomaticStatisticDataMenuItem", &S::AutomaticStatisticData, rsSummaryJournalDataType);
  toggle("ManualStatisticDataMenuItem", &S::ManualStatisticData, rsSummaryJournalDataType);
  for (const bool ascending : {true, false})
    c.push_back(Command(ascending ? "AscendingMenuItem" : "DescendingMenuItem", edit, &rsSummaryJournalSort,
                        [this, ascending](TWindowCommandRun& aRun) {
                          aRun.Change([&] {
                            // Both flags are written together, as ShowSummary tests them
                            // separately: with both set it would print the blocks twice, with
                            // neither it would print none.
                            Settings.Ascending = ascending;
                            Settings.Descending = !ascending;
                          });
                          // The sort order is applied when the lines are built, so the blocks
                          // already counted are shown again without reading or summarising.
                          ShowSummary();
                          return true;
                        }));
  c.push_back(Command("AutoupdateSlidingFrameMenuItem", edit, &rsSummaryJournalSlidingFrame, [this](TWindowCommandRun& aRun) {
    int64_t span = AutoupdateSlidingFrame;
    if (!aRun.Dialogs.InputSpan || !aRun.Dialogs.InputSpan(Caption(), LoadResString(rsSummarySlidingFramePrompt), span))
      return false;
    // The new frame takes effect with the next polled value, when AppendParameterValue drops the
    // rows older than it.
    aRun.Change([&] { AutoupdateSlidingFrame = span; });
    return true;
  }));
  c.push_back(Command("CommentMenuItem", edit, &rsSummaryJournalComment, [this](TWindowCommandRun& aRun) {
    std::string comment = Comment;
    if (!aRun.Dialogs.InputText ||
        !aRun.Dialogs.InputText(LoadResString(rsSummaryCommentCaption), LoadResString(rsSummaryCommentPrompt), comment))
      return false;
    aRun.Change([&] { Comment = comment; });
    // The comment heads the shown lines, so they are rebuilt at once.
    ShowSummary();
    return true;
  }));
  c.push_back(Command("AutoreportSpeedButton", edit, &rsSummaryJournalAutoreport, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.EditAutoreport || !aRun.Dialogs.EditAutoreport(FAutoreport)) return false;
    // The dialog was given FAutoreport itself and has edited it, so nothing is left to assign. The
    // empty change still takes the command through aRun.Change, like the others with a journal
    // text.
    aRun.Change([] {});
    return true;
  }));
  return c;
}

}  // namespace mrl
