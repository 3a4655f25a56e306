#pragma once
// The desktop's device-tree windows: one window widget for each device tree
// the station loaded, made by the window loaders at start-up (the first
// kind), and the dialogs their commands open.
namespace mrl {

class IDialogs;

// Registers the loader of the device-tree windows (once, at program start).
// The trees outlive the windows: the station frees them after the main form
// freed its windows.
void RegisterDevicesTreeFrameLoader();

// The dialogs of the desktop's device-tree windows.
IDialogs& DesktopDevicesTreeDialogs();

}  // namespace mrl
