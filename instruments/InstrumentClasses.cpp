/*
 * Holds the single list of instrument models and derives two things from it: the public model list
 * and the registration of the device classes. Entries builds the list on first use, taking the
 * class, specification and SD-card function from each device type. InstrumentModels copies out the
 * public part, and RegisterInstrumentClasses walks the same list after the communication kinds, so
 * the two cannot differ in content or order.
 */
#include "instruments/InstrumentClasses.h"

#include <mutex>

#include "communication/CommunicationClasses.h"
#include "communication/TalvoDevice.h"
#include "instruments/DeviceDARBEN3B5658.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/DeviceDARBEN3F8A.h"
#include "instruments/DeviceDARBEN3FN.h"
#include "instruments/DeviceTaggedArchive.h"
#include "instruments/DevicePortableLRZ.h"
#include "instruments/DevicePTFT.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/DeviceVEDUS931.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/DeviceGULMA5.h"
#include "instruments/DeviceKAMUR9.h"
#include "instruments/DeviceKAMUR9KI.h"
#include "instruments/DeviceNOLFA4G.h"
#include "instruments/DeviceOSKEN23L3.h"
#include "instruments/DevicePortableThermometerLED.h"
#include "instruments/DevicePortableGasanalyzerLED.h"
#include "instruments/DeviceTalviBlockDIN18.h"
#include "instruments/DeviceThermohygrometerT.h"

namespace mrl {

namespace {

// Pairs the public model with the SD-card function, which only the registration needs and which
// callers of InstrumentModels therefore do not get.
struct TInstrumentEntry {
  TInstrumentModel Model;
  bool (*HasSDCard)();
};

// Builds an entry from the type alone, so class, specification and SD-card function cannot come
// from different models. A type without one of these static members, or whose HasSDCard does not
// fit the pointer type, does not compile.
template <class T>
TInstrumentEntry Entry() {
  // The specification is kept by address, so StaticSpec has to return a reference to an object
  // that lasts as long as the program.
  return {{T::StaticClass(), &T::StaticSpec()}, &T::HasSDCard};
}

#define MRL_INSTRUMENT_MODEL(T) Entry<T>()

// The registry order. A new model is one line here.
const std::vector<TInstrumentEntry>& Entries() {
  // Built at the first call, not during the initialisation of globals, and the language makes that
  // first call safe between threads. The order of the lines is what both functions below pass on.
  static const std::vector<TInstrumentEntry> entries{
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F360Z),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F8),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F4),
      MRL_INSTRUMENT_MODEL(TDeviceZUNAR6LK),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3L),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3L3),
      MRL_INSTRUMENT_MODEL(TDeviceZUNAR6LK3),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F1),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F13),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F43),
      MRL_INSTRUMENT_MODEL(TDeviceBlock804),
      MRL_INSTRUMENT_MODEL(TDeviceBlockOLED),
      MRL_INSTRUMENT_MODEL(TDeviceBlockDIN18),
      MRL_INSTRUMENT_MODEL(TDeviceDuvuv2009),
      MRL_INSTRUMENT_MODEL(TDeviceBlockVEDUS931G),
      MRL_INSTRUMENT_MODEL(TDeviceBlockVEDUS931),
      MRL_INSTRUMENT_MODEL(TDevicePTFTVelocity),
      MRL_INSTRUMENT_MODEL(TDevicePTFTHumidity),
      MRL_INSTRUMENT_MODEL(TDevicePTFTGas),
      MRL_INSTRUMENT_MODEL(TDeviceZEFRA3S),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F9),
      MRL_INSTRUMENT_MODEL(TDeviceBURVEL2),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F93),
      MRL_INSTRUMENT_MODEL(TDeviceThermohygrometerT),
      MRL_INSTRUMENT_MODEL(TDeviceThermohygrometerTU),
      MRL_INSTRUMENT_MODEL(TDeviceNOLFA4G),
      MRL_INSTRUMENT_MODEL(TDeviceTalviBlockDIN18),
      MRL_INSTRUMENT_MODEL(TDeviceKAMUR9KLN),
      MRL_INSTRUMENT_MODEL(TDeviceKAMUR9KZN),
      MRL_INSTRUMENT_MODEL(TDeviceKAMUR9RK),
      MRL_INSTRUMENT_MODEL(TDeviceKAMUR9KI),
      MRL_INSTRUMENT_MODEL(TDeviceOSKEN23L3),
      MRL_INSTRUMENT_MODEL(TDeviceADUKO40),
      MRL_INSTRUMENT_MODEL(TDeviceOSKEN23R),
      MRL_INSTRUMENT_MODEL(TDeviceULBEK6),
      MRL_INSTRUMENT_MODEL(TDeviceGULMA553),
      MRL_INSTRUMENT_MODEL(TDeviceGULMA556),
      MRL_INSTRUMENT_MODEL(TDeviceGULMA559),
      MRL_INSTRUMENT_MODEL(TDevicePortableGasanalyzerLED),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F8A),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F8Legacy),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3FR),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F6N),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F8N),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3B5658),
      MRL_INSTRUMENT_MODEL(TDeviceBlockVEDUS96),
      MRL_INSTRUMENT_MODEL(TDeviceSUVAL8LRB),
  };
  return entries;
}

}  // namespace

// The copy is made once and then never changed, so the returned reference and pointers into the
// list stay valid while the program runs.
const std::vector<TInstrumentModel>& InstrumentModels() {
  static const std::vector<TInstrumentModel> models = [] {
    std::vector<TInstrumentModel> list;
    for (const TInstrumentEntry& e : Entries()) list.push_back(e.Model);
    return list;
  }();
  return models;
}

void RegisterInstrumentClasses() {
  static std::once_flag once;
  // Further calls do nothing, and a call made at the same time on another thread waits until the
  // registration is complete. If the registration throws, the flag stays unset and the next call
  // starts again from the first step.
  std::call_once(once, [] {
    RegisterCommunicationClasses();
    // HasSDCard is handed over as a function pointer and is not called here.
    for (const TInstrumentEntry& e : Entries()) RegisterTalvoDeviceClass(e.Model.Class, e.HasSDCard);
  });
}

}  // namespace mrl
