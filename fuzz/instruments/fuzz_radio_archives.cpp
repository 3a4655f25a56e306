// Any bytes decoded as a DARBEN-3 F 9 (8-byte) or BURVEL-2 (16-byte, three gas slots) archive end without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "FuzzDevice.h"
#include "RadioFuzzDevices.h"
#include "instruments/ArchiveEngines.h"
#include "instruments/DeviceRadioClients.h"

// Input: a selector byte (model, and for the BURVEL-2 how many gases are
// fitted), then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> archive(data + 1, data + size);
  int reports = 0;
  auto progress = [&reports](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
    ++reports;
  };
  if ((data[0] & 1) == 0) {
    const bool ok =
        mrl::ParseArchiveA(mrl::fuzz::FuzzDevice(false), *mrl::kDARBEN3F9Spec.Archive.A, archive, progress);
    if (ok && archive.size() < 8) std::abort();
  } else {
    static auto none = mrl::fuzz::RadioFuzzDevice<mrl::TDeviceBURVEL2>({0, 4, 8});
    static auto two = mrl::fuzz::RadioFuzzDevice<mrl::TDeviceBURVEL2>({0, 4, 64, 72});
    static auto five = mrl::fuzz::RadioFuzzDevice<mrl::TDeviceBURVEL2>({0, 4, 8, 64, 68, 72, 84, 92});
    mrl::TDeviceBURVEL2& device = (data[0] & 6) == 0 ? *none : ((data[0] & 6) == 2 ? *two : *five);
    const bool ok = device.ParseStatistic(archive, progress);
    if (ok && archive.size() < 16) std::abort();
    if (static_cast<size_t>(reports) != archive.size() / 16) std::abort();
  }
  return 0;
}
