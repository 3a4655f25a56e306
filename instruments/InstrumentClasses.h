#pragma once
// Every instrument model of the library, in registry order, and the one call
// that registers them (after every kind of the communication library).
#include <vector>

#include "core/Device.h"
#include "instruments/ModelTables.h"

namespace mrl {

struct TInstrumentModel {
  TDeviceClass Class;
  const TModelSpec* Spec;
};

// The registered models, in the order RegisterInstrumentClasses registers
// them.
const std::vector<TInstrumentModel>& InstrumentModels();

// Registers the communication kinds, then each model of InstrumentModels()
// (once; on the main thread at start-up, before any device is loaded).
void RegisterInstrumentClasses();

}  // namespace mrl
