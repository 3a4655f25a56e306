// Any bytes decoded as a KAMUR-9 archive stream, with any set of fitted gas slots, end without a fault or only with the parse error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceKAMUR9.h"
#include "instruments/InstrumentClasses.h"

namespace {

// A K-L-N device per set of fitted slots, without a database: rows are
// decoded but not stored.
mrl::TDeviceKAMUR9KLN& Device(uint8_t aSlots) {
  static std::unique_ptr<mrl::TDeviceKAMUR9KLN> devices[256];
  std::unique_ptr<mrl::TDeviceKAMUR9KLN>& device = devices[aSlots];
  if (!device) {
    mrl::RegisterInstrumentClasses();
    device = std::make_unique<mrl::TDeviceKAMUR9KLN>();
    auto channel = std::make_unique<mrl::TChannel>(device.get());
    for (int k = 0; k < 8; ++k) {
      if ((aSlots >> k & 1) == 0) continue;
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, 4 * k);
    }
    device->Channels().push_back(std::move(channel));
  }
  return *device;
}

}  // namespace

// Input: the fitted slots byte, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TTalvoBytes bytes(data + 1, data + size);
  try {
    Device(data[0]).ParseStatistic(bytes, mrl::fuzz::CheckProgress);
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != mrl::rsStatisticsParseError.Text) std::abort();
  }
  return 0;
}
