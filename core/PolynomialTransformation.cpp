/*
 * Evaluates polynomials over raw readings in double or in 64-bit integer arithmetic, tells when
 * the integer form would overflow, and moves coefficient arrays to and from an ini section. The
 * evaluators and the overflow check build each power in double by repeated multiplication, lowest
 * first. Writers and readers form their keys with the same helper, so an array written from index
 * 0 is found again index by index.
 */
#include "core/PolynomialTransformation.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "core/IniFiles.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

std::string CoefficientKey(std::size_t aIndex) { return "PolynomialCoefficient" + UIntToStr(aIndex); }

// Nearest integer, ties to even, without depending on the FPU rounding mode.
int64_t RoundHalfEven(double aValue) {
  // [-2^63, 2^63) is what an int64 holds; NaN fails both comparisons.
  if (!(aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0))
    return std::numeric_limits<int64_t>::min();
  double result = std::floor(aValue);
  const double fraction = aValue - result;
  // Floor leaves a fraction from 0 up to 1, also for negative values. 2.5 floors to 2, which is
  // even and stays; 3.5 floors to 3, which is odd and becomes 4; -2.5 floors to -3 and becomes -2.
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(result, 2.0) != 0.0)) result += 1.0;
  if (result >= 9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(result);
}

}  // namespace

double ApplyDoublePolynomial(const std::vector<double>& aCoefficients, double aValue) {
  double result = 0.0;
  double power = 1.0;
  for (std::size_t i = 0; i < aCoefficients.size(); ++i) {
    // Coefficients 1, 2, 3 at 2 use the powers 1, 2, 4 and give 1 + 4 + 12 = 17.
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
    // A double cannot hold every integer above 2^53: 9007199254740993 would become
    // 9007199254740992, so the linear term bypasses it.
    const int64_t term = i == 1 ? aValue : RoundHalfEven(power);
    result += static_cast<uint64_t>(aCoefficients[i]) * static_cast<uint64_t>(term);
  }
  return static_cast<int64_t>(result);
}

bool IntegerPolynomialOverflows(const std::vector<int64_t>& aCoefficients, int64_t aValue) {
  if (aCoefficients.empty()) return false;
  int64_t result = aCoefficients[0];
  const double x = static_cast<double>(aValue);
  double power = 1.0;
  for (std::size_t i = 1; i < aCoefficients.size(); ++i) {
    power *= x;
    // Keeps the cast below defined, since converting a double outside the int64 range is
    // undefined. With x = 10^10 the square, 10^20, is already outside; it counts only if its
    // coefficient is not zero.
    if (i > 1 && !(power > -9.2233720368547758e18 && power < 9.2233720368547758e18)) {
      if (aCoefficients[i] != 0) return true;
      continue;
    }
    // Powers of an integer stay whole numbers in double, so the cast cuts off no fraction.
    const int64_t term = i == 1 ? aValue : static_cast<int64_t>(power);
    int64_t product = 0;
    if (__builtin_mul_overflow(aCoefficients[i], term, &product)) return true;
    if (__builtin_add_overflow(result, product, &result)) return true;
  }
  return false;
}

void WritePolynomialCoefficients(TMemIniFile& aMemIniFile, const std::string& aSection,
                                 const std::vector<double>& aCoefficients) {
  for (std::size_t i = 0; i < aCoefficients.size(); ++i)
    aMemIniFile.WriteFloat(aSection, CoefficientKey(i), aCoefficients[i]);
}

void WritePolynomialCoefficients(TMemIniFile& aMemIniFile, const std::string& aSection,
                                 const std::vector<int64_t>& aCoefficients) {
  for (std::size_t i = 0; i < aCoefficients.size(); ++i)
    aMemIniFile.WriteInt64(aSection, CoefficientKey(i), aCoefficients[i]);
}

void ReadPolynomialCoefficients(const TMemIniFile& aMemIniFile, const std::string& aSection,
                                std::vector<double>& aCoefficients) {
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, CoefficientKey(i)); ++i) {
    // At index 0 this also shortens a longer array to one element, so old coefficients past the
    // last key found do not survive.
    aCoefficients.resize(i + 1);
    aCoefficients[i] = aMemIniFile.ReadFloat(aSection, CoefficientKey(i), aCoefficients[i]);
  }
}

void ReadPolynomialCoefficients(const TMemIniFile& aMemIniFile, const std::string& aSection,
                                std::vector<int64_t>& aCoefficients) {
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, CoefficientKey(i)); ++i) {
    aCoefficients.resize(i + 1);
    aCoefficients[i] = aMemIniFile.ReadInt64(aSection, CoefficientKey(i), aCoefficients[i]);
  }
}

}  // namespace mrl
