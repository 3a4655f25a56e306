#pragma once
// What the data windows ask of the device configuration interface: the tree
// pickers and the tree-node lookup. The desktop installs the real pickers at
// start-up; until then (and always in the service, which has no user) a
// picker answers "cancelled" and the lookup finds no node.
#include <functional>
#include <string>
#include <vector>

namespace mrl {

class IGUIDAble;
class TDevicesTreeFrameModel;
class TParameter;

// A node of a devices tree: a window's top node holds all its devices and
// has no parent; channels lie below devices, parameters below channels.
class IDevicesTreeNode {
 public:
  virtual ~IDevicesTreeNode() = default;
  virtual std::string Text() const = 0;
  virtual const IDevicesTreeNode* Parent() const = 0;
  virtual std::vector<const IDevicesTreeNode*> Children() const = 0;
};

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
  // The object's node in the first devices tree window that shows it.
  std::function<const IDevicesTreeNode*(IGUIDAble* aObject)> FindDevicesTreeNode;
};

// Installed on the main thread before any window opens; a member left empty
// keeps the "cancelled" / "no node" answer.
void SetWindowServices(TWindowServices aServices);

bool SelectParameters(std::vector<TParameter*>& aParameters, const std::vector<TDevicesTreeFrameModel*>& aTrees = {},
                      const TTreeObjectAccept& aFilter = {});
bool SelectParameter(TParameter*& aParameter, TDevicesTreeFrameModel* aTree = nullptr,
                     const TTreeObjectAccept& aAccept = {});
bool SelectObject(IGUIDAble*& aObject, TDevicesTreeFrameModel* aTree = nullptr, const TTreeObjectAccept& aAccept = {});
const IDevicesTreeNode* FindDevicesTreeNode(IGUIDAble* aObject);

}  // namespace mrl
