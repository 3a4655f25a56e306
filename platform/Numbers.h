#pragma once
// Locale-free number text for SQL literals, JSON and INI files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrl {

// General text of a double with 15 significant digits and "." as separator,
// trailing zeros dropped; exponent form ("1E-5", "1.5E20", no "+") when the
// value rounded to 15 digits is below 0.0001 (decimal exponent -5 or less) or
// has more than 15 integer digits. Zero (also -0) is "0".
// NaN -> "NAN", infinities "INF"/"-INF" (also for the other formatters).
// This is how INI files and SQL literals have always been written.
std::string FloatToStrInvariant(double v);
// Shortest text that reads back to the same double (std::to_chars).
std::string FloatToStrShortest(double v);
// Fixed notation with `decimals` digits after ".", rounding the shortest exact
// decimal form half away from zero: (23.45, 1) -> "23.5", (-0.05, 1) -> "-0.1".
// decimals < 0 is taken as 0, more than 340 as 340. A result that rounds to
// zero has no sign: (-0.04, 1) -> "0.0".
std::string FormatFixed(double v, int decimals);
// Rounds as FormatFixed does and returns the number.
double RoundHalfAway(double v, int decimals);

// Parses an invariant decimal: [+|-] digits [. digits] [e [+|-] digits].
// Surrounding blanks, "nan"/"inf", hex and overflow give nullopt, as does an
// empty text; a value too small to represent reads as 0.
std::optional<double> TryParseDouble(std::string_view text);
// Delphi-style integer text: optional sign, decimal digits, or "$"/"0x" hex.
// Decimal must fit in int64; hex is a 64-bit pattern ("$FFFFFFFFFFFFFFFF" is -1).
std::optional<int64_t> TryParseInt64(std::string_view text);
std::optional<uint64_t> TryParseUInt64(std::string_view text);  // decimal digits only, no sign

std::string IntToStr(int64_t v);
std::string UIntToStr(uint64_t v);

}  // namespace mrl
