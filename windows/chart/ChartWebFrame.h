#pragma once
// A chart window as the web server sees it: its identity, period and picture
// downloads (0 JPG, 1 PNG, 2 PDF), and the short-lived window the server
// makes for one device, channel or parameter.
#include <memory>
#include <string>

#include "remote/web/WebFrames.h"
#include "windows/WindowKinds.h"
#include "windows/chart/ChartStatistic.h"

namespace mrl {

class IGUIDAble;
class TUser;

// The temporary chart of aObject for aUser (the kind's object window).
inline std::unique_ptr<TChartStatisticModel> CreateObjectChart(IGUIDAble* aObject, const TUser* aUser) {
  return TObjectWindowModel::OpenFor<TChartStatisticModel>(aObject, aUser);
}

class TChartWebFrame final : public IWebFrame {
 public:
  explicit TChartWebFrame(TChartStatisticModel& aChart) : FChart(&aChart) {}
  explicit TChartWebFrame(std::unique_ptr<TChartStatisticModel> aChart)
      : FOwned(std::move(aChart)), FChart(FOwned.get()) {}

  TChartStatisticModel& Chart() const { return *FChart; }
  TWebFrameKind Kind() const override { return TWebFrameKind::Chart; }
  std::optional<TUserPermission> ViewPermission() const override { return WindowKindViewPermission(Kind()); }
  std::vector<TWebFormat> Formats() const override { return WindowKindWebFormats(Kind()); }
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override;
  TGUID GUID() const override { return FChart->GUID(); }
  std::string Caption() const override { return FChart->Caption(); }
  bool Persistent() const override { return FChart->Persistent(); }
  bool AutoUpdate() const override { return FChart->Settings.AutoUpdateMode; }
  int64_t PeriodStart() const override { return FChart->PeriodStart; }
  int64_t PeriodEnd() const override { return FChart->PeriodEnd; }
  int64_t DataFrameMs() const override { return FChart->DataFrame; }
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser* aUser) override;
  std::string Save(int aFormat, const TUser* aUser) override;
  TWebWriter PrepareSave(int aFormat, const TUser* aUser) override;

 private:
  std::unique_ptr<TChartStatisticModel> FOwned;
  TChartStatisticModel* FChart;
};

}  // namespace mrl
