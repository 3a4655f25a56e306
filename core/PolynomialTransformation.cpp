#include "core/PolynomialTransformation.h"

#include <cmath>
#include <cstddef>
#include <limits>

namespace mrl {

namespace {

// Nearest integer, ties to even, without depending on the FPU rounding mode.
int64_t RoundHalfEven(double aValue) {
  // [-2^63, 2^63) is what an int64 holds; NaN fails both comparisons.
  if (!(aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  double result = std::floor(aValue);
  const double fraction = aValue - result;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(result, 2.0) != 0.0)) result += 1.0;
  if (result >= 9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(result);
}

}  // namespace

double ApplyDoublePolynomial(const std::vector<double>& aCoefficients, double aValue) {
  double result = 0.0;
  double power = 1.0;
  for (std::size_t i = 0; i < aCoefficients.size(); ++i) {
    if (i > 0) power *= aValue;
    result += aCoefficients[i] * power;
  }
  return result;
}

int64_t ApplyIntegerPolynomial(const std::vector<int64_t>& aCoefficients, int64_t aValue) {
  if (aCoefficients.empty()) return 0;
  // Unsigned arithmetic: an overflowing sum wraps instead of being undefined.
  uint64_t result = static_cast<uint64_t>(aCoefficients[0]);
  const double x = static_cast<double>(aValue);
  double power = 1.0;
  for (std::size_t i = 1; i < aCoefficients.size(); ++i) {
    power *= x;
    const int64_t term = i == 1 ? aValue : RoundHalfEven(power);
    result += static_cast<uint64_t>(aCoefficients[i]) * static_cast<uint64_t>(term);
  }
  return static_cast<int64_t>(result);
}

}  // namespace mrl
