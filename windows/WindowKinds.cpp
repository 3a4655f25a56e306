/*
 * Keeps one constant table of window kinds and answers questions about it by name, web kind or the
 * type of a live window. The Kind template adds the functions that depend on the model and frame
 * classes to the plain data listed in the table. Searches run through the table in order and
 * return a pointer into it, or null when nothing matches. The permission and format helpers build
 * on these searches and turn null into an empty answer.
 */
#include "windows/WindowKinds.h"

#include <type_traits>

#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartWebFrame.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "windows/journal/JournalFrame.h"
#include "windows/journal/JournalWebFrame.h"
#include "windows/monitoring/MonitoringFrame.h"
#include "windows/summary/SummaryStatistic.h"
#include "windows/summary/SummaryWebFrame.h"

namespace mrl {

namespace {

using F = TReportFormat;
using P = TUserPermission;

// The parts every kind fills the same way from its model, its web frame and
// its loader.
template <class TModel, class TFrame>
TWindowKind Kind(TWindowKind aKind, void (TModel::*aLoad)(const std::string&)) {
  // The template arguments are fixed in each lambda, so callers can create a window through the
  // base type without naming its class.
  aKind.Create = [](bool aPersistent) -> std::unique_ptr<TAttachableFrameModel> {
    return std::make_unique<TModel>(aPersistent);
  };
  // The loader is captured by value because the lambda outlives this call. The cast is unchecked:
  // the window must be one of this kind, which Holds can tell beforehand.
  aKind.Load = [aLoad](TAttachableFrameModel& aWindow, const std::string& aFile) {
    (static_cast<TModel&>(aWindow).*aLoad)(aFile);
  };
  // The frame is given a reference, so ownership of the window stays with the caller.
  aKind.WebFrame = [](TAttachableFrameModel& aWindow) -> std::shared_ptr<IWebFrame> {
    return std::make_shared<TFrame>(static_cast<TModel&>(aWindow));
  };
  // A null result of the cast means another kind; a class derived from TModel also counts as held.
  aKind.Holds = [](const TAttachableFrameModel& aWindow) { return dynamic_cast<const TModel*>(&aWindow) != nullptr; };
  // Decided at compile time: for a model without this base the block is not instantiated, so its
  // frame needs no constructor taking a unique_ptr, and both members stay as the caller passed
  // them.
  if constexpr (std::is_base_of_v<TObjectWindowModel, TModel>) {
    aKind.CreateForObject = [](IGUIDAble* aObject, const TUser* aUser) -> std::unique_ptr<TAttachableFrameModel> {
      return TObjectWindowModel::OpenFor<TModel>(aObject, aUser);
    };
    aKind.OwnedWebFrame = [](std::unique_ptr<TAttachableFrameModel> aWindow) -> std::shared_ptr<IWebFrame> {
      // A unique_ptr does not convert down to a derived class, so the raw pointer is released and
      // wrapped again at once. As with Load, the window must really be a TModel.
      return std::make_shared<TFrame>(std::unique_ptr<TModel>(static_cast<TModel*>(aWindow.release())));
    };
  }
  return aKind;
}

}  // namespace

// Built on the first call and then unchanged, so pointers to its entries stay valid while the
// program runs. A new kind needs its entry here to be found by any search below. Monitoring and
// journal share the journal kind Other, so that value does not identify an entry.
const std::vector<TWindowKind>& WindowKinds() {
  static const std::vector<TWindowKind> kinds = {
      Kind<TChartStatisticModel, TChartWebFrame>(
          {.Name = "chart", .Folder = "chartstatistics", .WebKind = TWebFrameKind::Chart,
           .JournalKind = TJournalFrameKind::ChartStatistic, .ViewPermission = P::upViewChartStatistic,
           .EditPermission = P::upEditCharts, .AddDeletePermission = P::upAddDeleteCharts,
           .Formats = {F::JPG, F::PNG, F::PDF}},
          &TChartStatisticModel::LoadChartStatistic),
      Kind<TGridStatisticModel, TGridWebFrame>(
          {.Name = "grid", .Folder = "gridstatistics", .WebKind = TWebFrameKind::Grid,
           .JournalKind = TJournalFrameKind::GridStatistic, .ViewPermission = P::upViewGridStatistic,
           .EditPermission = P::upEditGrids, .AddDeletePermission = P::upAddDeleteGrids,
           .Formats = {F::TXT, F::CSV, F::PDF}},
          &TGridStatisticModel::LoadGridStatistic),
      Kind<TSummaryStatisticModel, TSummaryWebFrame>(
          {.Name = "summary", .Folder = "summarystatistics", .WebKind = TWebFrameKind::Summary,
           .JournalKind = TJournalFrameKind::SummaryStatistic, .ViewPermission = P::upViewSummaryStatistic,
           .EditPermission = P::upEditSummaries, .AddDeletePermission = P::upAddDeleteSummaries,
           .Formats = {F::TXT, F::PDF}},
          &TSummaryStatisticModel::LoadSummaryStatistic),
      Kind<TMonitoringFrameModel, TMonitoringWebFrame>(
          {.Name = "monitoring", .Folder = "monitorings", .WebKind = TWebFrameKind::Monitoring,
           .JournalKind = TJournalFrameKind::Other, .ViewPermission = std::nullopt,
           .EditPermission = P::upEditMonitorings, .AddDeletePermission = P::upAddDeleteMonitorings,
           .Formats = {F::JPG, F::PNG, F::PDF}},
          &TMonitoringFrameModel::LoadMonitoring),
      Kind<TJournalFrameModel, TJournalWebFrame>(
          {.Name = "journal", .Folder = "journals", .WebKind = TWebFrameKind::Journal,
           .JournalKind = TJournalFrameKind::Other, .ViewPermission = P::upViewJournal,
           .EditPermission = P::upEditJournals, .AddDeletePermission = P::upAddDeleteJournals,
           .Formats = {F::TXT, F::CSV, F::PDF}},
          &TJournalFrameModel::LoadJournal),
  };
  return kinds;
}

// The match is exact, with case: "chart" is found, "Chart" gives null.
const TWindowKind* FindWindowKind(std::string_view aName) {
  for (const TWindowKind& kind : WindowKinds())
    if (kind.Name == aName) return &kind;
  return nullptr;
}

const TWindowKind* FindWindowKind(TWebFrameKind aWebKind) {
  for (const TWindowKind& kind : WindowKinds())
    if (kind.WebKind == aWebKind) return &kind;
  return nullptr;
}

// Asks each entry by the window's dynamic type, and the first that accepts wins. Were one kind's
// model derived from another's, the derived one would have to stand earlier in the table.
const TWindowKind* WindowKindOf(const TAttachableFrameModel& aWindow) {
  for (const TWindowKind& kind : WindowKinds())
    if (kind.Holds(aWindow)) return &kind;
  return nullptr;
}

// An empty result has two meanings: the kind is unknown, or it names no view permission, as
// monitoring does. A caller that must tell them apart has to use FindWindowKind.
std::optional<TUserPermission> WindowKindViewPermission(TWebFrameKind aWebKind) {
  const TWindowKind* kind = FindWindowKind(aWebKind);
  return kind != nullptr ? kind->ViewPermission : std::nullopt;
}

// Returns a copy in the table's order, so a caller may change it without touching the table.
std::vector<TReportFormat> WindowKindReportFormats(TWebFrameKind aWebKind) {
  const TWindowKind* kind = FindWindowKind(aWebKind);
  return kind != nullptr ? kind->Formats : std::vector<TReportFormat>{};
}

// Keeps the order of the kind's formats: a grid yields text/plain, text/csv and application/pdf,
// each with its extension. The texts are copied into strings, so the result depends on no view.
std::vector<TWebFormat> WindowKindWebFormats(TWebFrameKind aWebKind) {
  std::vector<TWebFormat> formats;
  if (const TWindowKind* kind = FindWindowKind(aWebKind))
    for (const TReportFormat format : kind->Formats)
      formats.push_back({std::string(ReportFormatExtension(format)), std::string(ReportFormatContentType(format))});
  return formats;
}

// The views point at literals and never expire. With no default case, a compiler can warn when a
// new format lacks its type; a value outside the cases gives an empty text.
std::string_view ReportFormatContentType(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::JPG: return "image/jpeg";
    case TReportFormat::PNG: return "image/png";
    case TReportFormat::TXT: return "text/plain";
    case TReportFormat::CSV: return "text/csv";
    case TReportFormat::PDF: return "application/pdf";
  }
  return "";
}

}  // namespace mrl
