/*
 * Decodes fixed-size records out of a received byte table. Each public function asks Record for
 * the bytes of one record, passes on its nullopt when the record is not wholly there, and
 * otherwise copies single bytes by fixed offset. The result owns its values and does not refer to
 * the table.
 */
#include "instruments/DisplayRecords.h"

#include "platform/LittleEndian.h"

namespace mrl {

namespace {

// The record's bytes, when the whole record lies inside the table.
std::optional<std::span<const uint8_t>> Record(std::span<const uint8_t> aTable, std::size_t aIndex,
                                               std::size_t aSize) {
  // Dividing avoids the overflow that aIndex * aSize could have with a huge index. A cut-off last
  // record does not count: 40 bytes of 16-byte records give 2, so index 2 is refused.
  if (aIndex >= aTable.size() / aSize) return std::nullopt;
  return aTable.subspan(aIndex * aSize, aSize);
}

}  // namespace

std::optional<TMeasureAttribute> MeasureAttributeAt(std::span<const uint8_t> aTable, std::size_t aIndex) {
  const auto bytes = Record(aTable, aIndex, kMeasureAttributeSize);
  if (!bytes) return std::nullopt;
  TMeasureAttribute a;
  a.DecimalPoint7WriteStatistic1 = (*bytes)[11];
  a.ParameterType = (*bytes)[12];
  a.UnitType = (*bytes)[13];
  return a;
}

std::optional<TDisplayConfig> DisplayConfigAt(std::span<const uint8_t> aTable, std::size_t aIndex) {
  const auto bytes = Record(aTable, aIndex, kDisplayConfigSize);
  if (!bytes) return std::nullopt;
  TDisplayConfig d;
  d.TypeConfig.Configs7Active1 = (*bytes)[240];
  for (std::size_t k = 0; k < kDisplayParameterCount; ++k) {
    // The six measure indices fill bytes 252 to 257 and their settings 258 to 263, the last byte
    // of the record; entry k of one belongs to entry k of the other.
    d.DisplayParameters[k] = (*bytes)[252 + k];
    d.ParameterConfigs[k] = (*bytes)[258 + k];
  }
  return d;
}

std::optional<TMeasureAttribute2009> MeasureAttribute2009At(std::span<const uint8_t> aTable, std::size_t aIndex) {
  const auto bytes = Record(aTable, aIndex, kMeasureAttribute2009Size);
  if (!bytes) return std::nullopt;
  TMeasureAttribute2009 a;
  // Low byte first: bytes 01 43 make 0x4301, which splits into quantity 1, unit 6 and 1 decimal.
  a.FunctionNumber7ParameterNumber7DecimalPoint2 = LoadU16(bytes->data());
  return a;
}

std::optional<TDisplayConfig2009> DisplayConfig2009At(std::span<const uint8_t> aTable, std::size_t aIndex) {
  const auto bytes = Record(aTable, aIndex, kDisplayConfig2009Size);
  if (!bytes) return std::nullopt;
  TDisplayConfig2009 d;
  d.CommonConfig = (*bytes)[0];
  d.ParameterNumbers[0] = (*bytes)[1];
  d.ParameterNumbers[1] = (*bytes)[2];
  return d;
}

}  // namespace mrl
