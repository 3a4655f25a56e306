// Hostile configuration tables: every record lookup stays inside the bytes
// given and every name lookup answers for any index.
#include <cstddef>
#include <cstdint>
#include <span>

#include "instruments/DisplayNames.h"
#include "instruments/DisplayRecords.h"

// Takes the first input byte as a record index and the rest as the table, tries four record
// lookups, and traps when a checked record would end past the table or a decoded field exceeds its
// range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  if (aSize < 1) return 0;
  const std::size_t index = aData[0];
  const std::span<const uint8_t> table(aData + 1, aSize - 1);
  if (auto a = mrl::MeasureAttributeAt(table, index)) {
    (void)mrl::ParameterTypeName(a->ParameterType);
    (void)mrl::ParameterTypeSymbol(a->ParameterType);
    (void)mrl::UnitTypeName(a->UnitType);
    if ((index + 1) * mrl::kMeasureAttributeSize > table.size()) __builtin_trap();
  }
  // Dividing by 16 keeps the index within 0..15, so shorter tables can still hold the record: byte
  // 35 gives index 2, which needs three whole records.
  if (auto d = mrl::DisplayConfigAt(table, index / 16)) {
    if ((index / 16 + 1) * mrl::kDisplayConfigSize > table.size()) __builtin_trap();
    (void)d->Recorded(5);
  }
  if (auto a = mrl::MeasureAttribute2009At(table, index)) {
    if (a->Decimal() > 3 || a->Quantity() > 127 || a->Unit() > 127) __builtin_trap();
    (void)mrl::UnitTypeName(a->Unit());
  }
  if (auto d = mrl::DisplayConfig2009At(table, index / 8)) (void)d->InUse();
  return 0;
}
