#pragma once
// What the instrument fuzz targets build their devices from: the maker's
// parameters over bytes of area R, and the check of a parser's progress.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "core/Channel.h"
#include "core/TalvoParameter.h"

namespace mrl::fuzz {

// Appends a parameter of kind P over aSize bytes at aAddress of area R.
template <class P>
P& AddFuzzParameter(TChannel& aChannel, int32_t aAddress, int32_t aSize = 4, bool aStatisticAvailable = true) {
  auto parameter = std::make_unique<P>(&aChannel);
  parameter->InitializeParameter('R', aAddress, aSize, aStatisticAvailable);
  P& result = *parameter;
  aChannel.Parameters().push_back(std::move(parameter));
  return result;
}

// The parsers' progress callback: a percentage outside 0..100 is a fault.
inline void CheckProgress(int aPercent) {
  if (aPercent < 0 || aPercent > 100) std::abort();
}

}  // namespace mrl::fuzz
