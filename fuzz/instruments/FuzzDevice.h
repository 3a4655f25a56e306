#pragma once
// A device for the archive fuzz targets: parameters at every address the
// decoders look for, and no database, so rows are decoded but not stored.
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceDARBEN3F.h"

namespace mrl::fuzz {

inline TDevice& FuzzDevice(bool aWithGlobe) {
  static auto make = [](bool aGlobe) {
    auto device = std::make_unique<TDeviceDARBEN3F8>();
    auto channel = std::make_unique<TChannel>(device.get());
    for (int32_t address : {0, 4, 8, 12, 16, 1024}) {
      if (address == 12 && !aGlobe) continue;
      AddFuzzParameter<TTalvoDoubleParameter>(*channel, address);
    }
    for (int32_t address : {36, 54, 12})
      AddFuzzParameter<TTalvoIntegerParameter>(*channel, address, 2).SetPolynomialCoefficients({700, 1});
    device->Channels().push_back(std::move(channel));
    return device;
  };
  static std::unique_ptr<TDeviceDARBEN3F8> withGlobe = make(true), without = make(false);
  return aWithGlobe ? *withGlobe : *without;
}

}  // namespace mrl::fuzz
