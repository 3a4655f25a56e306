#pragma once
// Locale-free number text for SQL literals, JSON and INI files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mrl {

// General text of a double with 15 significant digits and "." as separator,
// trailing zeros dropped; exponent form "1E-5", "1.5E20" when the decimal
// exponent is below -5 or at least 15. NaN -> "NAN", infinities "INF"/"-INF".
// This is how INI files and SQL literals have always been written.
std::string FloatToStrInvariant(double v);
// Shortest text that reads back to the same double (std::to_chars).
std::string FloatToStrShortest(double v);
// Fixed notation with `decimals` digits after ".", rounding the shortest exact
// decimal form half away from zero: (23.45, 1) -> "23.5", (-0.05, 1) -> "-0.1".
// decimals < 0 is taken as 0.
std::string FormatFixed(double v, int decimals);
// Rounds as FormatFixed does and returns the number.
double RoundHalfAway(double v, int decimals);

// Parses an invariant decimal ("." separator, optional exponent, surrounding
// blanks not allowed). nullopt on anything else, also on an empty text.
std::optional<double> TryParseDouble(std::string_view text);
// Delphi-style integer text: optional sign, decimal digits, or "$"/"0x" hex.
std::optional<int64_t> TryParseInt64(std::string_view text);
std::optional<uint64_t> TryParseUInt64(std::string_view text);  // decimal only

std::string IntToStr(int64_t v);
std::string UIntToStr(uint64_t v);

}  // namespace mrl
