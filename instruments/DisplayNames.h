#pragma once
// The quantity, symbol and unit names of the measure tables that display
// blocks, thermometer-controllers and portable TFT instruments keep in their
// configuration memory. Each lookup resolves its text in the language current
// at the call; the caller copies it into the parameter, where it stays.
// The tables are constant; the lookups are safe on any thread.
#include <cstdint>
#include <string>

namespace mrl {

inline constexpr unsigned kQuantityNone = 32;  // no quantity: empty texts
inline constexpr unsigned kUnitNone = 31;      // no unit: empty text
inline constexpr unsigned kQuantityCount = 48;
inline constexpr unsigned kUnitCount = 43;

// The quantity name of a row; "" for 32, "???" above the table.
std::string ParameterTypeName(unsigned aIndex);
// The quantity symbol of a row; "" for 32, "?" above the table.
std::string ParameterTypeSymbol(unsigned aIndex);
// The unit text of a row; "" for 31, "?" above the table.
std::string UnitTypeName(unsigned aIndex);

}  // namespace mrl
