#pragma once
// The desktop's device-tree windows: one window widget for each device tree
// the station loaded, made by the window loaders at start-up (the first
// kind), and the dialogs their commands open.
namespace mrl {

class IDialogs;
class TStation;

// Registers the loader of the device-tree windows (main thread, before the
// station's steps start). The station outlives the windows.
void RegisterDevicesTreeFrameLoader(TStation& aStation);

// The dialogs of the desktop's device-tree windows.
IDialogs& DesktopDevicesTreeDialogs();

}  // namespace mrl
