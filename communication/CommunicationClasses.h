#pragma once
// Every kind of the communication library (terminals, parameters, devices)
// registered in one call, so a program linking the static library keeps them.

namespace mrl {

// Registers the core kinds first, then the maker's protocol, Modbus and the
// calculator device, each once.
void RegisterCommunicationClasses();

}  // namespace mrl
