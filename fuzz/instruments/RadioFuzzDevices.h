#pragma once
// Radio client devices for the fuzz targets: the parameters the decoders
// look for, built by hand, and no database, so rows are decoded but not
// stored.
#include <memory>

#include "FuzzChannel.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"

namespace mrl::fuzz {

// Floating-point parameters at the addresses, then battery (54) and signal (-1).
template <class T>
std::unique_ptr<T> RadioFuzzDevice(std::initializer_list<int32_t> aDoubles) {
  auto device = std::make_unique<T>();
  auto channel = std::make_unique<TChannel>(device.get());
  for (int32_t address : aDoubles) {
    AddFuzzParameter<TTalvoDoubleParameter>(*channel, address);
  }
  for (int32_t address : {54, -1}) {
    auto p = std::make_unique<TTalvoIntegerParameter>(channel.get());
    p->InitializeParameter(address < 0 ? 0 : 'R', address, address < 0 ? 0 : 2, address >= 0);
    channel->Parameters().push_back(std::move(p));
  }
  device->Channels().push_back(std::move(channel));
  return device;
}

}  // namespace mrl::fuzz
