#pragma once
// The desktop's side of the device commands' user interface: their progress
// windows, questions, messages and time editor, and the report of a command
// thread that ended with an exception.
#include <memory>

namespace mrl {

class IDeviceCommandUserInterface;

// The object the desktop installs at start-up (main thread).
std::unique_ptr<IDeviceCommandUserInterface> MakeDesktopDeviceCommandUserInterface();

// Hands the device-tree commands and the remote devices' control menu the
// forms of the notifications and of the remote devices; Remove… takes them
// back before the windows go.
void InstallDesktopDeviceForms();
void RemoveDesktopDeviceForms();

}  // namespace mrl
