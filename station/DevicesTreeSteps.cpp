// The device trees' part of the station: the windows of the "devicestrees"
// folder, the devices no window shows gathered into a lost-and-found window,
// and on the desktop a first window when there is none. The servers' directory
// follows the windows from here on.
#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "windows/devicestree/Recalculation.h"
#include "core/DevicesTreeFile.h"
#include "station/Station.h"
#include "station/WindowFiles.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

namespace {

// Before the devices go: no device command of a tree outlives its device.
constexpr int kStopDevicesTrees = 19;

}  // namespace

void TStation::AddDevicesTreeSteps(TProcessSteps& aSteps) {
  aSteps.Add("devices trees", [this] { LoadDevicesTrees(); }, [] { StopRecalculations(); }, kStopDevicesTrees);
}

void TStation::LoadDevicesTrees() {
  trees_.clear();
  std::vector<std::string> errors;
  const std::vector<TWindowFile> files = ReadDevicesTreeWindowFiles(DevicesTreesDirectory());
  trees_ = LoadDevicesTreeFrameModels(DevicesTreesDirectory(), &errors);
  for (const std::string& error : errors) Error(error);
  // The loader skips a file it cannot read at all: the trees are matched to
  // their files by GUID, the n-th file of a GUID to its n-th tree.
  std::vector<TAttachableFrameModel*> windows;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::size_t before = 0;
    for (std::size_t j = 0; j < i; ++j) before += files[j].GUID == files[i].GUID;
    TAttachableFrameModel* match = nullptr;
    for (const auto& tree : trees_)
      if (match == nullptr && tree->GUID() == files[i].GUID && before-- == 0) match = tree.get();
    windows.push_back(match);
  }
  DropRefusedWindows(trees_, CheckWindowFiles(files, windows));
  try {
    if (auto lost = CollectLostAndFoundDevices()) trees_.push_back(std::move(lost));
    if (trees_.empty() && program_ == TStationProgram::Desktop) trees_.push_back(CreateDefaultDevicesTree());
  } catch (const std::exception& e) {
    Error(e.what());
  }
  for (const auto& tree : trees_) FollowPolls(*tree);
}

// The service shows no tree: its pages and peers read the devices
// themselves, so its trees follow the structure alone.
void TStation::FollowPolls(TDevicesTreeFrameModel& aTree) const {
  aTree.SetLiveStates(program_ == TStationProgram::Desktop);
}

TDevicesTreeFrameModel* TStation::AddDevicesTree(std::unique_ptr<TDevicesTreeFrameModel> aTree) {
  trees_.push_back(std::move(aTree));
  FollowPolls(*trees_.back());
  return trees_.back().get();
}

void TStation::DeleteDevicesTree(TDevicesTreeFrameModel* aTree) {
  auto it = std::find_if(trees_.begin(), trees_.end(), [aTree](const auto& t) { return t.get() == aTree; });
  if (it == trees_.end()) return;
  aTree->AssertDeleteIsPossible();
  std::string file = aTree->ConfigFile();
  trees_.erase(it);
  std::error_code ec;
  std::filesystem::remove(file, ec);
}

}  // namespace mrl
