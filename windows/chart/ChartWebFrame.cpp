#include "windows/chart/ChartWebFrame.h"

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "remote/web/WebPages.h"

namespace mrl {

void TChartWebFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) {
  FChart->SetChartPeriodFromWebInterface(aStart, aEnd);
}

TWebWriter TChartWebFrame::PrepareSave(int aFormat, const TUser* aUser) {
  static constexpr TChartImageFormat kFormats[] = {TChartImageFormat::JPG, TChartImageFormat::PNG,
                                                   TChartImageFormat::PDF};
  if (aFormat < 0 || aFormat > 2) WebFormatNotProvided();
  const TChartImageFormat format = kFormats[aFormat];
  // Refused here, before a worker is given a picture it cannot make.
  FChart->CheckChartPictureSize(format);
  const bool live = FChart->Settings.AutoUpdateMode;
  std::shared_ptr<TChartStatisticModel> copy = FChart->ExportCopy(live);
  return [copy, format, live, aUser](const TWebSink& aSink) {
    if (!live) copy->UpdateChartFromWebInterface(copy->PeriodStart, copy->PeriodEnd, aUser);
    // A client gone while the rows were read is not drawn for (an empty
    // piece asks the connection); a stop cuts the reading and the drawing
    // themselves.
    aSink({});
    aSink(copy->SaveCopyChart(format));
  };
}

std::string TChartWebFrame::Save(int aFormat, const TUser* aUser) { return WriteWhole(PrepareSave(aFormat, aUser)); }

bool TChartWebFrame::PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) {
  int64_t start = aRequest.Start, end = aRequest.End;
  const int64_t shift = DataFrameMs();
  if (aRequest.Backward) start -= shift, end -= shift;
  if (aRequest.Forward) start += shift, end += shift;
  aPage.Head = ChartPageHTM(aContext, *this, start, end);
  return true;
}

}  // namespace mrl
