// Any bytes decoded as KAMUR-9 K-I 16-byte records, with any of its sensor sets, end without a fault and stay inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceKAMUR9KI.h"
#include "instruments/InstrumentClasses.h"

namespace {

// One device per sensor set, without a database.
mrl::TDeviceKAMUR9KI& Device(int aChoice) {
  static std::unique_ptr<mrl::TDeviceKAMUR9KI> devices[8];
  std::unique_ptr<mrl::TDeviceKAMUR9KI>& device = devices[aChoice];
  if (!device) {
    mrl::RegisterInstrumentClasses();
    device = std::make_unique<mrl::TDeviceKAMUR9KI>();
    auto channel = std::make_unique<mrl::TChannel>(device.get());
    for (int k = 0; k < 3; ++k) {
      if ((aChoice >> k & 1) == 0) continue;
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, 32 + 4 * k);
    }
    device->Channels().push_back(std::move(channel));
  }
  return *device;
}

}  // namespace

// Input: the sensor set byte, then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TTalvoBytes bytes(data + 1, data + size);
  Device(data[0] % 8).ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  return 0;
}
