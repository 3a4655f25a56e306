#pragma once
// The device's JSON documents (TDevice::FullJSON, StructureJSON, ValuesJSON,
// StatisticJSON in core/Device.h) are a wire format for other programs and
// other instances: keys, their order and presence, and the number formats are
// kept exactly. This header holds what the documents ask of the windows.
#include <string>

#include "platform/Guid.h"

namespace mrl {

class TDevice;

// The device-tree window that shows a device.
struct TDevicesTreeFrameInfo {
  std::string Caption;
  TGUID GUID;
};

// Installed by the device-tree windows' unit: fills aInfo from the first
// device-tree window, in creation order, that has a node for the device, and
// answers whether there is one. Without it no device is in a device tree.
using TDevicesTreeFrameLookup = bool (*)(const TDevice& aDevice, TDevicesTreeFrameInfo& aInfo);
void SetDevicesTreeFrameLookup(TDevicesTreeFrameLookup aLookup);

}  // namespace mrl
