/*
 * Wraps device-tree nodes in read-only views that are made on demand and kept in one static map
 * keyed by node address. A lookup empties the map and makes a view of the found node; asking that
 * view for its parent or children adds theirs through ViewOf. The same node therefore gives the
 * same pointer until the next lookup.
 */
#include "configui/windows/DevicesTreeNodeLookup.h"

#include <map>
#include <memory>

#include "windows/WindowServices.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::configui {

namespace {

class TNodeView;

// The views handed out since the last lookup, one per node.
std::map<const TDevicesTreeNode*, std::unique_ptr<TNodeView>>& Views() {
  static std::map<const TDevicesTreeNode*, std::unique_ptr<TNodeView>> views;
  return views;
}

const IDevicesTreeNode* ViewOf(const TDevicesTreeNode* aNode);

class TNodeView final : public IDevicesTreeNode {
 public:
  explicit TNodeView(const TDevicesTreeNode* aNode) : FNode(aNode) {}
  std::string Text() const override { return FNode->Text; }
  const IDevicesTreeNode* Parent() const override { return FNode->Parent != nullptr ? ViewOf(FNode->Parent) : nullptr; }
  std::vector<const IDevicesTreeNode*> Children() const override {
    std::vector<const IDevicesTreeNode*> children;
    children.reserve(FNode->Children.size());
    for (const auto& child : FNode->Children) children.push_back(ViewOf(child.get()));
    return children;
  }

 private:
  const TDevicesTreeNode* FNode;
};

const IDevicesTreeNode* ViewOf(const TDevicesTreeNode* aNode) {
  auto& view = Views()[aNode];
  // Indexing has just inserted a null entry if the node is new. The views live on the heap, so
  // adding more of them leaves the pointers already handed out valid.
  if (!view) view = std::make_unique<TNodeView>(aNode);
  return view.get();
}

}  // namespace

const IDevicesTreeNode* LookUpDevicesTreeNode(IGUIDAble* aObject) {
  // Nodes freed since the last lookup may have left views behind: start anew.
  Views().clear();
  const TDevicesTreeNode* node = FindDevicesTreeNode(static_cast<const IGUIDAble*>(aObject));
  return node != nullptr ? ViewOf(node) : nullptr;
}

}  // namespace mrl::configui
