#pragma once
// Registration of the classes of the core library (device, parameter,
// terminal and notification kinds). The registries are function-local lists;
// the core's kinds are in CoreKinds(), in registry order, which this call
// registers (naming each kind also keeps its unit in a program that links
// the static library). Call at start-up on the main thread, before any
// device is loaded; a later call adds only the kinds missing.
#include "core/Kinds.h"

namespace mrl {

// The core's kinds, in registry order.
const TKindList& CoreKinds();

void RegisterCoreClasses();

}  // namespace mrl
