// Any card text, cut into line blocks and parsed with each profile, ends without a fault: blocks whole, block 0 at most 8 bytes of text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "FuzzDevice.h"
#include "instruments/PortableStatistic.h"

// Input: a selector byte (profile), then the UTF-8 text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  mrl::TTalvoBytes blocks;
  if (!mrl::TextToLineBlocks(text, blocks)) {
    if (!blocks.empty()) std::abort();
    return 0;
  }
  if (blocks.size() < 256 || blocks.size() % mrl::kLineBlockSize != 0) std::abort();
  for (std::size_t i = 8; i < mrl::kLineBlockSize; ++i)
    if (blocks[i] != 0) std::abort();
  // The converted text is never longer than the source.
  if (blocks.size() / mrl::kLineBlockSize > size + 1) std::abort();
  const mrl::TPortableProfile* profiles[] = {&mrl::kPortableProfileDARBEN3L3, &mrl::kPortableProfileZUNAR6LK3,
                                             &mrl::kPortableProfileDARBEN3F1, &mrl::kPortableProfileDARBEN3F13};
  mrl::ParseSDCardTextBlocks(mrl::fuzz::FuzzDevice(true), blocks, *profiles[data[0] % 4], {});
  return 0;
}
