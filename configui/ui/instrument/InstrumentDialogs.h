#pragma once
// Installs the instrument commands' windows (Wi-Fi configuration, devices on
// air, the text window, the SD-card questions) for the desktop program.
namespace mrl::configui {

// Main thread, once at start-up.
void RegisterInstrumentDialogs();

}  // namespace mrl::configui
