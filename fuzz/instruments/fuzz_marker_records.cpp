// Any bytes decoded as OSKEN-23 L-3 (6-byte) or ADUKO-40 (8-byte) data and battery-marker records end without a fault and report progress within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceOSKEN23L3.h"
#include "instruments/InstrumentClasses.h"

namespace {

// The model's parameters, without a database: rows are decoded, not stored.
template <class T>
T& Device(int32_t aBatteryAddress, bool aIntegerBattery) {
  static std::unique_ptr<T> device = [&] {
    mrl::RegisterInstrumentClasses();
    auto d = std::make_unique<T>();
    auto channel = std::make_unique<mrl::TChannel>(d.get());
    mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, 0);
    if (aIntegerBattery) {
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoIntegerParameter>(*channel, aBatteryAddress);
    } else {
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, aBatteryAddress);
    }
    d->Channels().push_back(std::move(channel));
    return d;
  }();
  return *device;
}

}  // namespace

// Input: the model byte (even: OSKEN-23 L-3, odd: ADUKO-40), then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TTalvoBytes bytes(data + 1, data + size);
  if (data[0] & 1)
    Device<mrl::TDeviceADUKO40>(36, true).ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  else
    Device<mrl::TDeviceOSKEN23L3>(4, false).ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  return 0;
}
