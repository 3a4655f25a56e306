#pragma once
// What the data windows ask of the device configuration interface: the tree
// pickers. The desktop installs the real pickers at start-up; until then (and
// always in the service, which has no user) a picker answers "cancelled".
#include <functional>
#include <string>
#include <vector>

namespace mrl {

class IGUIDAble;
class TDevicesTreeFrameModel;
class TParameter;

// True when the object may be chosen.
using TTreeObjectAccept = std::function<bool(IGUIDAble* aObject)>;

struct TWindowServices {
  // The check-box picker of parameters over the given trees (all when none),
  // offering only what aFilter accepts (all when empty). True on OK with the
  // checked parameters in tree order.
  std::function<bool(std::vector<TParameter*>& aParameters, const std::vector<TDevicesTreeFrameModel*>& aTrees,
                     const TTreeObjectAccept& aFilter)>
      SelectParameters;
  // One parameter over the given tree (all when null).
  std::function<bool(TParameter*& aParameter, TDevicesTreeFrameModel* aTree, const TTreeObjectAccept& aAccept)>
      SelectParameter;
  // One device, channel or parameter over the given tree (all when null).
  std::function<bool(IGUIDAble*& aObject, TDevicesTreeFrameModel* aTree, const TTreeObjectAccept& aAccept)>
      SelectObject;
};

// Installed on the main thread before any window opens; a member left empty
// keeps the "cancelled" answer.
void SetWindowServices(TWindowServices aServices);

bool SelectParameters(std::vector<TParameter*>& aParameters, const std::vector<TDevicesTreeFrameModel*>& aTrees = {},
                      const TTreeObjectAccept& aFilter = {});
bool SelectParameter(TParameter*& aParameter, TDevicesTreeFrameModel* aTree = nullptr,
                     const TTreeObjectAccept& aAccept = {});
bool SelectObject(IGUIDAble*& aObject, TDevicesTreeFrameModel* aTree = nullptr, const TTreeObjectAccept& aAccept = {});

}  // namespace mrl
