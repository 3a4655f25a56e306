#pragma once
// Every kind of the communication library (terminals, parameters, devices)
// in one list, in registry order, registered in one call, so a program
// linking the static library keeps them: a new kind is its own file plus one
// line in CommunicationKinds().
#include "core/Kinds.h"

namespace mrl {

// The communication library's kinds, in registry order.
const TKindList& CommunicationKinds();

// Registers the core kinds first, then CommunicationKinds(); a later call
// adds only the kinds missing (see RegisterKinds).
void RegisterCommunicationClasses();

}  // namespace mrl
