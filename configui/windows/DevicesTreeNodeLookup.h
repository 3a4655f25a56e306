#pragma once
// The windows' view of a device-tree node (windows/WindowServices.h) over
// the device-tree windows' own nodes.
namespace mrl {
class IDevicesTreeNode;
class IGUIDAble;
}  // namespace mrl

namespace mrl::configui {

// The object's node in the first device-tree window that shows it; null when
// none. The node and the nodes reached from it stay valid until the next
// lookup (main thread; the trees do not change while a caller walks them).
const IDevicesTreeNode* LookUpDevicesTreeNode(IGUIDAble* aObject);

}  // namespace mrl::configui
