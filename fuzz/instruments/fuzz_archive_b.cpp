// Any bytes decoded as a TIME/NEXT stream end without a fault, whatever the header policy and period unit.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>

#include "FuzzDevice.h"
#include "instruments/ArchiveEngines.h"

namespace {
// Builds a decoder specification from bits of the first input byte and a fixed field table, parses
// the remaining bytes, and aborts on out-of-range progress or a runtime error the policy forbids.
constexpr mrl::TArchiveAField kFields[] = {
    {0, mrl::TArchiveAField::TType::I16, 10, INT32_MIN, 0},
    {2, mrl::TArchiveAField::TType::U16, 10, INT32_MIN, 4},
    {4, mrl::TArchiveAField::TType::U16, 1, 0xFFFF, 12, true},
};
MRL_RESOURCESTRING(rsFuzzParseError, "parse error");
}  // namespace

// Input: a policy byte, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TArchiveBSpec spec;
  spec.HeaderPadding = (data[0] & 1) ? 4 : 0;
  // The remainder covers all seven upper bits, so the other flags change the unit too: byte 8
  // gives 4 % 3 = 1, hence 2 units.
  spec.UnitsPerSecond = 1 << ((data[0] >> 1) % 3);
  spec.RecordSize = 4;
  spec.ExtraSize = 2;
  spec.ExtraWhenAddress = (data[0] & 8) ? 12 : -1;
  spec.Fields = kFields;
  spec.FaultText = &rsFuzzParseError;
  spec.AtNext = (data[0] & 16) ? mrl::TArchiveBSpec::TAtNext::ResultOfTime : mrl::TArchiveBSpec::TAtNext::ReturnTrue;
  spec.InvalidHeader = (data[0] & 32) ? mrl::TArchiveBSpec::TInvalidHeader::Fail
                                      : mrl::TArchiveBSpec::TInvalidHeader::KeepTime;
  spec.InvalidHeaderText = &rsFuzzParseError;
  auto progress = [](int aPercent) {
    if (aPercent < 0 || aPercent > 100) std::abort();
  };
  try {
    // The true variant adds the floating-point parameter at address 12, the address
    // ExtraWhenAddress can select.
    mrl::ParseArchiveB(mrl::fuzz::FuzzDevice(true), spec, std::span<const uint8_t>(data + 1, size - 1), progress);
  } catch (const std::runtime_error&) {
    // Only the Fail policy may throw; exceptions of other types are not caught here and end the
    // run.
    if (spec.InvalidHeader != mrl::TArchiveBSpec::TInvalidHeader::Fail) std::abort();
  }
  return 0;
}
