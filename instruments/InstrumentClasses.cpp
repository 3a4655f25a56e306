#include "instruments/InstrumentClasses.h"

#include <mutex>

#include "communication/CommunicationClasses.h"
#include "communication/TalvoDevice.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/DevicePortableLRZ.h"
#include "instruments/DevicePTFT.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/DeviceVEDUS931.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"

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
