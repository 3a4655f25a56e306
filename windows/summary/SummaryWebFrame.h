#pragma once
// A summary window as the web server sees it: its identity, period and
// chunk, its HTML fragment and downloads (0 TXT, 1 PDF), and the short-lived
// summary the server makes for one device, channel or parameter.
#include <memory>
#include <string>

#include "remote/web/WebFrames.h"
#include "windows/WindowKinds.h"
#include "windows/summary/SummaryStatistic.h"

namespace mrl {

class IGUIDAble;
class TUser;

// The temporary summary of aObject for aUser (the kind's object window).
inline std::unique_ptr<TSummaryStatisticModel> CreateObjectSummary(IGUIDAble* aObject, const TUser* aUser) {
  return TObjectWindowModel::OpenFor<TSummaryStatisticModel>(aObject, aUser);
}

class TSummaryWebFrame final : public IWebFrame {
 public:
  explicit TSummaryWebFrame(TSummaryStatisticModel& aSummary) : FSummary(&aSummary) {}
  explicit TSummaryWebFrame(std::unique_ptr<TSummaryStatisticModel> aSummary)
      : FOwned(std::move(aSummary)), FSummary(FOwned.get()) {}
  TSummaryStatisticModel& Summary() const { return *FSummary; }
  TWebFrameKind Kind() const override { return TWebFrameKind::Summary; }
  std::optional<TUserPermission> ViewPermission() const override { return WindowKindViewPermission(Kind()); }
  std::vector<TWebFormat> Formats() const override { return WindowKindWebFormats(Kind()); }
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override;
  TGUID GUID() const override { return FSummary->GUID(); }
  std::string Caption() const override { return FSummary->Caption(); }
  bool Persistent() const override { return FSummary->Persistent(); }
  bool AutoUpdate() const override { return FSummary->Settings.AutoUpdateMode; }
  int64_t PeriodStart() const override { return FSummary->PeriodStart; }
  int64_t PeriodEnd() const override { return FSummary->PeriodEnd; }
  int64_t TimeChunkMs() const override { return FSummary->TimeChunk(); }
  // A negative chunk is refused with 400, too many blocks with 400 too.
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser* aUser) override;
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override;
  std::string Save(int aFormat, const TUser* aUser) override;
  // Over an export copy: the writer reads and sums the period on the worker;
  // the window keeps the period and chunk, not the rows. aUser outlives the
  // writer.
  TWebWriter PrepareSave(int aFormat, const TUser* aUser) override;
  TWebWriter PrepareHTM() override;

 private:
  std::unique_ptr<TSummaryStatisticModel> FOwned;
  TSummaryStatisticModel* FSummary;
};

}  // namespace mrl
