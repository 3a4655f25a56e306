// Any bytes decoded as a GULMA-5-56 archive stream or manual store end without a fault and report progress within 0..100.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceGULMA5.h"
#include "instruments/InstrumentClasses.h"

namespace {

// Velocity and temperature, without a database: rows are decoded, not stored.
mrl::TDeviceGULMA556& Device() {
  static std::unique_ptr<mrl::TDeviceGULMA556> device = [] {
    mrl::RegisterInstrumentClasses();
    auto d = std::make_unique<mrl::TDeviceGULMA556>();
    auto channel = std::make_unique<mrl::TChannel>(d.get());
    for (int32_t address : {0, 4}) {
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, address);
    }
    d->Channels().push_back(std::move(channel));
    return d;
  }();
  return *device;
}

}  // namespace

// Input: the kind byte (even: archive stream, odd: store), then the bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TTalvoBytes bytes(data + 1, data + size);
  if (data[0] & 1)
    Device().ParseStore(bytes, mrl::fuzz::CheckProgress);
  else
    Device().ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  return 0;
}
