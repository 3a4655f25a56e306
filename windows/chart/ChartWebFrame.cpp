#include "windows/chart/ChartWebFrame.h"

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"

namespace mrl {

std::string ChartObjectCaption(IGUIDAble* aObject) {
  std::string name;
  if (const auto* device = dynamic_cast<const TDevice*>(aObject))
    name = device->Name();
  else if (const auto* channel = dynamic_cast<const TChannel*>(aObject))
    name = channel->ShortPath() + channel->Name();
  else if (const auto* parameter = dynamic_cast<const TParameter*>(aObject))
    name = parameter->ShortPath() + parameter->ShortName();
  return LoadResString(rsChartStatisticCaption) + ": " + name;
}

std::unique_ptr<TChartStatisticModel> CreateObjectChart(IGUIDAble* aObject, const TUser* aUser) {
  auto chart = std::make_unique<TChartStatisticModel>(aObject);
  chart->SetCaption(ChartObjectCaption(aObject));
  chart->Attach(aObject);
  const std::string file = chart->NonPersistentFrameConfigFile(aUser);
  if (!file.empty() && FileExists(file)) chart->LoadChartStatistic(file);
  return chart;
}

void TChartWebFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser* aUser) {
  FChart->UpdateChartFromWebInterface(aStart, aEnd, aUser);
}

std::string TChartWebFrame::Save(int aFormat, const TUser*) {
  switch (aFormat) {
    case 0: return FChart->SaveChart(TChartImageFormat::JPG);
    case 1: return FChart->SaveChart(TChartImageFormat::PNG);
    case 2: return FChart->SaveChart(TChartImageFormat::PDF);
    default: WebFormatNotProvided();
  }
}

}  // namespace mrl
