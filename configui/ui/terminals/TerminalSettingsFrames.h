#pragma once
// The desktop's terminal settings frames: every frame model and its widget,
// registered for their terminal classes.
namespace mrl::configui {

// Main thread, once at start-up (later calls do nothing).
void InstallTerminalSettingsFrames();

}  // namespace mrl::configui
