#pragma once
// Gives the data windows the real pickers and the device-tree node lookup
// (windows/WindowServices.h). The desktop calls it once at start-up, on the
// main thread, before any window opens.
namespace mrl {

void InstallWindowServices();

}  // namespace mrl
