#include "instruments/InstrumentClasses.h"

#include <mutex>

#include "communication/CommunicationClasses.h"
#include "communication/TalvoDevice.h"
#include "instruments/DeviceDARBEN3B5658.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/DeviceDARBEN3F8A.h"
#include "instruments/DeviceDARBEN3FN.h"
#include "instruments/DeviceTaggedArchive.h"

namespace mrl {

namespace {

struct TInstrumentEntry {
  TInstrumentModel Model;
  bool (*HasSDCard)();
};

template <class T>
TInstrumentEntry Entry() {
  return {{T::StaticClass(), &T::StaticSpec()}, &T::HasSDCard};
}

#define MRL_INSTRUMENT_MODEL(T) Entry<T>()

// The registry order. A new model is one line here.
const std::vector<TInstrumentEntry>& Entries() {
  static const std::vector<TInstrumentEntry> entries{
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F360Z),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F8),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3F4),
      MRL_INSTRUMENT_MODEL(TDeviceZUNAR6LK),
      MRL_INSTRUMENT_MODEL(TDeviceDARBEN3L),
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
  std::call_once(once, [] {
    RegisterCommunicationClasses();
    for (const TInstrumentEntry& e : Entries()) RegisterTalvoDeviceClass(e.Model.Class, e.HasSDCard);
  });
}

}  // namespace mrl
