#pragma once
// A grid window as the web server sees it: its identity, period, HTML table
// and downloads (0 TXT, 1 CSV, 2 PDF), and the short-lived window the server
// makes for one device, channel or parameter. A period from the web sets the
// window's period only; the table and files are read and written by their
// writers.
#include <memory>
#include <string>

#include "remote/web/WebFrames.h"
#include "windows/WindowKinds.h"
#include "windows/grid/GridStatistic.h"

namespace mrl {

class IGUIDAble;
class TUser;

// The temporary grid of aObject for aUser (the kind's object window).
inline std::unique_ptr<TGridStatisticModel> CreateObjectGrid(IGUIDAble* aObject, const TUser* aUser) {
  return TObjectWindowModel::OpenFor<TGridStatisticModel>(aObject, aUser);
}

class TGridWebFrame final : public IWebFrame {
 public:
  // Over a window someone else owns (it must outlive the frame).
  explicit TGridWebFrame(TGridStatisticModel& aGrid) : FGrid(&aGrid) {}
  // Over a window made for one request, which the frame owns.
  explicit TGridWebFrame(std::unique_ptr<TGridStatisticModel> aGrid) : FOwned(std::move(aGrid)), FGrid(FOwned.get()) {}

  TGridStatisticModel& Grid() const { return *FGrid; }
  TWebFrameKind Kind() const override { return TWebFrameKind::Grid; }
  std::optional<TUserPermission> ViewPermission() const override { return WindowKindViewPermission(Kind()); }
  std::vector<TWebFormat> Formats() const override { return WindowKindWebFormats(Kind()); }
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override;
  TGUID GUID() const override { return FGrid->GUID(); }
  std::string Caption() const override { return FGrid->Caption(); }
  bool Persistent() const override { return FGrid->Persistent(); }
  bool AutoUpdate() const override { return FGrid->Settings.AutoUpdateMode; }
  int64_t PeriodStart() const override { return FGrid->PeriodStart; }
  int64_t PeriodEnd() const override { return FGrid->PeriodEnd; }
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser* aUser) override;
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override;
  std::string Save(int aFormat, const TUser* aUser) override;
  // Over an export copy of the window: the writers read the period on the
  // worker, the window keeps the rows it had. aUser outlives the writer.
  TWebWriter PrepareSave(int aFormat, const TUser* aUser) override;
  TWebWriter PrepareHTM() override;

 private:
  std::unique_ptr<TGridStatisticModel> FOwned;
  TGridStatisticModel* FGrid;
};

}  // namespace mrl
