#pragma once
// Every kind of the remote library (the remote device, its parameter kinds,
// the remote-instance terminals) registered in one call, after those of the
// libraries below, so a program linking the static library keeps them.

namespace mrl {

void RegisterRemoteClasses();

}  // namespace mrl
