#pragma once
// The measure-attribute and display records that display blocks, the
// VEDUS-9/31-G and the portable TFT instruments keep in their configuration
// memory (area I), read from the bytes actually received: a record that does
// not lie wholly inside them is not there. Only the bytes the station uses are
// decoded; the others are reserved.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mrl {

inline constexpr std::size_t kMeasureAttributeSize = 16;
inline constexpr std::size_t kDisplayConfigSize = 264;
inline constexpr std::size_t kDisplayParameterCount = 6;
inline constexpr uint8_t kNoMeasure = 255;

struct TMeasureAttribute {
  uint8_t DecimalPoint7WriteStatistic1 = 0;  // bits 0-6: decimals; bit 7 not used
  uint8_t ParameterType = 0;                 // quantity index
  uint8_t UnitType = 0;                      // unit index
  int Decimal() const { return DecimalPoint7WriteStatistic1 & 0x7F; }
};

// The VEDUS-9/31-G's sub-record at bytes 240..251 of its display record.
struct TTypeConfig {
  uint8_t Configs7Active1 = 0;  // bit 7: the display's value is active
  bool Active() const { return (Configs7Active1 & 0x80) != 0; }
};

struct TDisplayConfig {
  uint8_t DisplayParameters[kDisplayParameterCount] = {};  // measure indices, 255 = none
  uint8_t ParameterConfigs[kDisplayParameterCount] = {};   // bit 7: recorded in the archive
  TTypeConfig TypeConfig;  // meaningful for the VEDUS-9/31-G only
  bool Recorded(std::size_t aEntry) const { return (ParameterConfigs[aEntry] & 0x80) != 0; }
};

// Record aIndex of a table of 16-byte attributes; nothing when the record
// does not lie wholly inside aTable.
std::optional<TMeasureAttribute> MeasureAttributeAt(std::span<const uint8_t> aTable, std::size_t aIndex);
// Record aIndex of a table of 264-byte display records; nothing likewise.
std::optional<TDisplayConfig> DisplayConfigAt(std::span<const uint8_t> aTable, std::size_t aIndex);

// The older 2009 blocks' records.
inline constexpr std::size_t kMeasureAttribute2009Size = 2;
inline constexpr std::size_t kDisplayConfig2009Size = 15;

struct TMeasureAttribute2009 {
  uint16_t FunctionNumber7ParameterNumber7DecimalPoint2 = 0;
  unsigned Quantity() const { return FunctionNumber7ParameterNumber7DecimalPoint2 & 0x7F; }
  unsigned Unit() const { return (FunctionNumber7ParameterNumber7DecimalPoint2 >> 7) & 0x7F; }
  int Decimal() const { return FunctionNumber7ParameterNumber7DecimalPoint2 >> 14; }
};

struct TDisplayConfig2009 {
  uint8_t CommonConfig = 0;  // bit 0: the display is in use
  uint8_t ParameterNumbers[2] = {kNoMeasure, kNoMeasure};  // the two used entries
  bool InUse() const { return (CommonConfig & 1) != 0; }
};

std::optional<TMeasureAttribute2009> MeasureAttribute2009At(std::span<const uint8_t> aTable, std::size_t aIndex);
std::optional<TDisplayConfig2009> DisplayConfig2009At(std::span<const uint8_t> aTable, std::size_t aIndex);

}  // namespace mrl
