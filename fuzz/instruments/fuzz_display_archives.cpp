// Any downloaded bytes given to the display blocks', controllers' and portable TFT instruments' parsers end without a fault and never read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DevicePTFT.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/DeviceVEDUS931.h"

namespace {

using namespace mrl;

// A device of the model with value parameters at these addresses (no
// database: rows are decoded, not stored).
template <class T>
std::unique_ptr<T> Make(std::vector<std::vector<int32_t>> aChannels) {
  auto device = std::make_unique<T>();
  for (const auto& addresses : aChannels) {
    auto channel = std::make_unique<TChannel>(device.get());
    for (int32_t a : addresses) {
      mrl::fuzz::AddFuzzParameter<mrl::TTalvoDoubleParameter>(*channel, a, 4, a % 8 == 0);
    }
    device->Channels().push_back(std::move(channel));
  }
  return device;
}

std::vector<std::unique_ptr<TDevice>>& FuzzDevices() {
  static std::vector<std::unique_ptr<TDevice>> devices = [] {
    std::vector<std::unique_ptr<TDevice>> d;
    d.push_back(Make<TDeviceBlock804>({{0, 4, 1020}, {1016, 2000}}));
    d.push_back(Make<TDeviceBlockOLED>({{0, 4}, {8}}));
    d.push_back(Make<TDeviceBlockDIN18>({{0, 4, 8, 12}, {16}}));
    d.push_back(Make<TDeviceDuvuv2009>({{0, 380}, {}}));
    auto vedus = Make<TDeviceBlockVEDUS931G>({{0}, {1020}, {4000}});
    vedus->SnapshotBindings();
    d.push_back(std::move(vedus));
    std::vector<std::vector<int32_t>> sixteen;
    for (int k = 0; k < 16; ++k) sixteen.push_back({638 + 4 * k});
    sixteen[3].push_back(700);  // a channel the user changed
    d.push_back(Make<TDeviceBlockVEDUS931>(sixteen));
    d.push_back(Make<TDevicePTFTVelocity>({{0, 4, 8}}));
    d.push_back(Make<TDevicePTFTHumidity>({{0, 4, 12}}));
    d.push_back(Make<TDevicePTFTGas>({{8, 16, 24, 36}}));
    return d;
  }();
  return devices;
}

}  // namespace

// Input: a model byte, then the downloaded bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize < 1) return 0;
  auto& devices = FuzzDevices();
  TDevice& device = *devices[aData[0] % devices.size()];
  const TTalvoBytes bytes(aData + 1, aData + aSize);
  if (auto* talvo = dynamic_cast<TTalvoDevice*>(&device)) (void)talvo->ParseStatistic(bytes, [](int) {});
  return 0;
}
