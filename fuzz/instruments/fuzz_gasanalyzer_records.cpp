// Any bytes decoded as SUVAL-8/FAVIR-7 8-byte records, with any one gas or none, end without a fault and stay inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DevicePortableGasanalyzerLED.h"
#include "instruments/InstrumentClasses.h"

namespace {

// One device per gas address (0: none), without a database.
mrl::TDevicePortableGasanalyzerLED& Device(int aChoice) {
  static std::unique_ptr<mrl::TDevicePortableGasanalyzerLED> devices[4];
  std::unique_ptr<mrl::TDevicePortableGasanalyzerLED>& device = devices[aChoice];
  if (!device) {
    mrl::RegisterInstrumentClasses();
    device = std::make_unique<mrl::TDevicePortableGasanalyzerLED>();
    auto channel = std::make_unique<mrl::TChannel>(device.get());
    if (aChoice > 0) {
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, 4 * aChoice);
    }
    device->Channels().push_back(std::move(channel));
  }
  return *device;
}

}  // namespace

// Input: the gas choice byte, then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TTalvoBytes bytes(data + 1, data + size);
  Device(data[0] % 4).ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  return 0;
}
