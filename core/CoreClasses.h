#pragma once
// Registration of the classes of the core library (device, parameter,
// terminal and notification kinds). The registries are function-local lists;
// each kind's unit has a Register... function that this call list names, so
// the linker keeps every kind of the static library and the order of the
// registries is fixed. Call once at start-up on the main thread, before any
// device is loaded; later calls do nothing.
namespace mrl {

void RegisterCoreClasses();

}  // namespace mrl
