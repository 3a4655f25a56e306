#include "windows/grid/GridWebFrame.h"

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"

namespace mrl {

std::string GridObjectCaption(IGUIDAble* aObject) {
  std::string name;
  if (const auto* device = dynamic_cast<const TDevice*>(aObject))
    name = device->Name();
  else if (const auto* channel = dynamic_cast<const TChannel*>(aObject))
    name = channel->ShortPath() + channel->Name();
  else if (const auto* parameter = dynamic_cast<const TParameter*>(aObject))
    name = parameter->ShortPath() + parameter->ShortName();
  return LoadResString(rsGridStatisticCaption) + ": " + name;
}

std::unique_ptr<TGridStatisticModel> CreateObjectGrid(IGUIDAble* aObject, const TUser* aUser) {
  auto grid = std::make_unique<TGridStatisticModel>(aObject);
  grid->SetCaption(GridObjectCaption(aObject));
  grid->Attach(aObject);
  const std::string file = grid->NonPersistentFrameConfigFile(aUser);
  if (!file.empty() && FileExists(file)) grid->LoadGridStatistic(file);
  return grid;
}

void TGridWebFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) {
  FGrid->UpdateGridFromWebInterface(aStart, aEnd);
}

void TGridWebFrame::ExportHTMForWebInterface(std::vector<std::string>& aLines) {
  FGrid->ExportGridHTMForWebInterface(aLines);
}

std::string TGridWebFrame::Save(int aFormat, const TUser* aUser) {
  switch (aFormat) {
    case 0:
      return FGrid->SaveGridTXT(aUser);
    case 1:
      return FGrid->SaveGridCSV(aUser);
    case 2:
      return FGrid->SaveGridPDF(aUser);
    default:
      WebFormatNotProvided();
  }
}

}  // namespace mrl
