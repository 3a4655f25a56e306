#pragma once
// A Block804's I-area tables (measure attributes and displays), laid out
// record by record, for the fake instrument to hold.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "instruments/support/FakeTalvoInstrument.h"

namespace mrl::itest {

constexpr uint32_t kBlock804Attributes = 2304, kBlock804Displays = 6400;

struct TBlock804Tables {
  std::vector<uint8_t> Attributes = std::vector<uint8_t>(256 * 16, 0);
  std::vector<uint8_t> Displays = std::vector<uint8_t>(16 * 264, 0);
  TBlock804Tables() {
    for (int d = 0; d < 16; ++d)
      for (int k = 0; k < 6; ++k) Displays[d * 264 + 252 + k] = 255;
  }
  TBlock804Tables& Attribute(int aIndex, uint8_t aQuantity, uint8_t aUnit, uint8_t aDecimals) {
    Attributes[aIndex * 16 + 11] = aDecimals;
    Attributes[aIndex * 16 + 12] = aQuantity;
    Attributes[aIndex * 16 + 13] = aUnit;
    return *this;
  }
  // Entries of a display; a negative entry is recorded in the archive.
  TBlock804Tables& Display(int aDisplay, std::vector<int> aEntries) {
    for (std::size_t k = 0; k < aEntries.size(); ++k) {
      Displays[aDisplay * 264 + 252 + k] = static_cast<uint8_t>(std::abs(aEntries[k]));
      Displays[aDisplay * 264 + 258 + k] = aEntries[k] < 0 ? 0x80 : 0x00;
    }
    return *this;
  }
  void Into(TFakeTalvoInstrument& aInstrument) const {
    aInstrument.SetMemory('I', kBlock804Attributes, Attributes);
    aInstrument.SetMemory('I', kBlock804Displays, Displays);
  }
};

}  // namespace mrl::itest
