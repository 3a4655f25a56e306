/*
 * Computes humidity conversions, two thermal-load indexes, minimum and maximum, and offers them to
 * the expression engine. The conversions go through the vapour pressure in hPa, and the inverse
 * problems are solved by bisection on the same pressure curve. The class methods turn NaN
 * arguments away first, and a non-finite result ends as NaN. A formula's text passes through
 * PrepareExpression, which adds the scope name, and can then be compiled against the scope built
 * at the end; both must know the same function names.
 */
#include "core/CalculationFunctions.h"

#include <cmath>
#include <limits>

#include "platform/Expression.h"

namespace mrl {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A failed computation is never handed on as a number.
double Checked(double v) { return std::isfinite(v) ? v : kNaN; }

template <typename... T>
bool AnyNaN(T... v) {
  return (std::isnan(v) || ...);
}

// Bisection on (-100, 100) °C until the interval is narrower than 0.001 °C
// (18 halvings); above(mid) tells whether the root lies above mid.
template <typename Above>
double Bisect(Above above) {
  // The predicate must be true below the root and false past it. With no root inside, every step
  // goes the same way and the result lands next to an end, about -99.999 or 99.999, not at NaN.
  double lo = -100, hi = 100, mid = 0;
  do {
    mid = (lo + hi) / 2;
    if (above(mid))
      lo = mid;
    else
      hi = mid;
  } while (std::fabs(hi - lo) >= 0.001);
  return mid;
}

// Psychrometer constant at standard pressure, hPa/°C.
constexpr double kGamma = 0.000662 * 1013.25;

// pos must not exceed text.size(), because the unsigned difference would wrap. Only ASCII letters
// are folded; other bytes must match exactly.
bool ASCIIStartsTextAt(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char a = text[pos + i], b = word[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// The scan resumes after the matched word and never reads the replacement, so "CCF.Min" put in for
// "Min" is not expanded again. The word must not be empty, or pos would stop advancing.
std::string ReplaceAllText(std::string_view text, std::string_view word, std::string_view replacement) {
  std::string result;
  result.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (ASCIIStartsTextAt(text, pos, word)) {
      result += replacement;
      pos += word.size();
    } else {
      result += text[pos++];
    }
  }
  return result;
}

}  // namespace

double SaturationVapourPressure(double t) {
  // T0 is the triple point, not the 273.15 offset to kelvin. Near 0 °C the ratio terms almost
  // vanish, which leaves about 10^0.78614 = 6.11 hPa.
  constexpr double T0 = 273.16;
  const double T = t + 273.15;
  double log10e;
  if (t <= 0) {
    log10e = -9.09685 * (T0 / T - 1) - 3.56654 * std::log10(T0 / T) + 0.87682 * (1 - T / T0) + 0.78614;
  } else {
    log10e = 10.79574 * (1 - T0 / T) - 5.028 * std::log10(T / T0) +
             1.50475e-4 * (1 - std::pow(10.0, -8.2969 * (T / T0 - 1))) +
             4.2873e-4 * (std::pow(10.0, 4.76955 * (1 - T0 / T)) - 1) + 0.78614;
  }
  return std::pow(10.0, log10e);
}

double SaturationTemperature(double e) {
  // Comparisons with NaN are false, so without this test the bisection would run down to about
  // -100 °C and return an ordinary number.
  if (!std::isfinite(e)) return kNaN;
  return Bisect([e](double mid) { return e >= SaturationVapourPressure(mid); });
}

double WetBulbTemperature(double x) {
  if (!std::isfinite(x)) return kNaN;
  return Bisect([x](double mid) { return x >= SaturationVapourPressure(mid) + kGamma * mid; });
}

double ConvertHumidity(double aT, double aValue, THumidityUnit from, THumidityUnit to) {
  using enum THumidityUnit;
  // No water vapour converts to no water vapour. A dew point of 0 °C is an
  // ordinary dew point.
  if (aValue == 0 && (from == huRelativeHumidity || from == huPPM || from == huGM3)) return 0;
  double result = aValue;
  if (from == huRelativeHumidity) {
    // 50 % at 20 °C gives e = 0.5 * 23.4 = 11.7 hPa, hence a dew point near 9.3 °C, about 11,700
    // ppm or 8.7 g/m³.
    const double e = aValue * SaturationVapourPressure(aT) / 100;
    switch (to) {
      case huDewPoint:
        result = SaturationTemperature(e);
        break;
      case huPPM:
        result = e * 1000000 / (1013 - e);
        break;
      case huGM3:
        result = e * 217 / (aT + 273);
        break;
      default:
        break;
    }
  } else if (from == huDewPoint) {
    // Air at its dew point is saturated, so the saturation pressure there is the actual vapour
    // pressure. A dew point of 10 °C at 20 °C gives 12.3 / 23.4 * 100, about 53 %.
    const double e = SaturationVapourPressure(aValue);
    switch (to) {
      case huRelativeHumidity:
        result = e / SaturationVapourPressure(aT) * 100;
        break;
      case huPPM:
        result = e * 1000000 / (1013 - e);
        break;
      case huGM3:
        result = e * 217 / (aT + 273);
        break;
      default:
        break;
    }
  }
  return Checked(result);
}

double TCommonCalculationFunctions::SWVP(double aT) const {
  if (AnyNaN(aT)) return kNaN;
  return Checked(SaturationVapourPressure(aT));
}

double TCommonCalculationFunctions::SWVT(double aP) const {
  if (AnyNaN(aP)) return kNaN;
  return Checked(SaturationTemperature(aP));
}

double TCommonCalculationFunctions::RHumToDP(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huRelativeHumidity, THumidityUnit::huDewPoint);
}

double TCommonCalculationFunctions::RHumToPPM(double aT, double aH) const {
  // ConvertHumidity answers a humidity of 0 before it looks at the temperature, so without this
  // test a NaN temperature would yield 0.
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huRelativeHumidity, THumidityUnit::huPPM);
}

double TCommonCalculationFunctions::RHumToGM3(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huRelativeHumidity, THumidityUnit::huGM3);
}

double TCommonCalculationFunctions::RHumToGKG(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  // 621.98 is 1000 times the ratio of the molar masses of water and dry air.
  const double e = aH / 100 * SaturationVapourPressure(aT);
  return Checked(621.98 * e / (1013.25 - e));
}

double TCommonCalculationFunctions::DPToRHum(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huDewPoint, THumidityUnit::huRelativeHumidity);
}

double TCommonCalculationFunctions::DPToPPM(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huDewPoint, THumidityUnit::huPPM);
}

double TCommonCalculationFunctions::DPToMGM3(double aT, double aH) const {
  if (AnyNaN(aT, aH)) return kNaN;
  return ConvertHumidity(aT, aH, THumidityUnit::huDewPoint, THumidityUnit::huGM3);
}

namespace {
// Wet-bulb temperature for the thermal-load indexes; the actual pressure
// enters only through x, the solver keeps the standard-pressure constant.
double WetBulbFromAir(double aTa, double aH, double aP) {
  const double e = aH / 100 * SaturationVapourPressure(aTa);
  // At 100 % and 1013.25 hPa, x is the solver's own expression taken at aTa, so the wet-bulb
  // temperature comes out as aTa within the bisection step.
  const double x = e + aP * 0.000662 * aTa;
  return WetBulbTemperature(x);
}
}  // namespace

double TCommonCalculationFunctions::TL1(double aTa, double aTbb, double aH, double aP) const {
  if (AnyNaN(aTa, aTbb, aH, aP)) return kNaN;
  const double tw = WetBulbFromAir(aTa, aH, aP);
  return Checked(0.7 * tw + 0.3 * aTbb);
}

double TCommonCalculationFunctions::TL2(double aTa, double aTbb, double aH, double aP) const {
  if (AnyNaN(aTa, aTbb, aH, aP)) return kNaN;
  const double tw = WetBulbFromAir(aTa, aH, aP);
  // The weights add up to 1, so equal temperatures give that temperature back. With tw = 20, aTbb
  // = 40 and aTa = 25 the index is 14 + 8 + 2.5 = 24.5.
  return Checked(0.7 * tw + 0.2 * aTbb + 0.1 * aTa);
}

double TCommonCalculationFunctions::Min(double aA, double aB) const {
  // A comparison with NaN is false and would select aB, so Min(NaN, 3) would pass for 3.
  if (AnyNaN(aA, aB)) return kNaN;
  return Checked(aB > aA ? aA : aB);
}

double TCommonCalculationFunctions::Max(double aA, double aB) const {
  if (AnyNaN(aA, aB)) return kNaN;
  return Checked(aB < aA ? aA : aB);
}

std::string TCommonCalculationFunctions::PrepareExpression(std::string_view aExpression) const {
  static constexpr std::string_view kNames[] = {"SWVP",      "SWVT",     "RHumToDP", "RHumToPPM", "RHumToGM3",
                                                "RHumToGKG", "DPToRHum", "DPToPPM",  "DPToMGM3",  "TL1",
                                                "TL2",       "Min",      "Max"};
  std::string text(aExpression);
  // Each pass reads the output of the one before, which works because no name occurs inside
  // another or inside "CCF.". Thus max(min(X0,5),X1) becomes CCF.Max(CCF.Min(X0,5),X1). Prepared
  // text would get a second prefix, so run this once per formula.
  for (std::string_view name : kNames) text = ReplaceAllText(text, name, "CCF." + std::string(name));
  return text;
}

const TCommonCalculationFunctions& CommonCalculationFunctions() {
  static const TCommonCalculationFunctions instance;
  return instance;
}

void RegisterCommonCalculationFunctions(TExpressionScope& aScope,
                                        const TCommonCalculationFunctions& aFunctions) {
  using F = TCommonCalculationFunctions;
  // A name registered here must also stand in the list of PrepareExpression, or its bare use in a
  // formula gets no prefix.
  aScope.AddFunction<&F::SWVP>("SWVP", &aFunctions);
  aScope.AddFunction<&F::SWVT>("SWVT", &aFunctions);
  aScope.AddFunction<&F::RHumToDP>("RHumToDP", &aFunctions);
  aScope.AddFunction<&F::RHumToPPM>("RHumToPPM", &aFunctions);
  aScope.AddFunction<&F::RHumToGM3>("RHumToGM3", &aFunctions);
  aScope.AddFunction<&F::RHumToGKG>("RHumToGKG", &aFunctions);
  aScope.AddFunction<&F::DPToRHum>("DPToRHum", &aFunctions);
  aScope.AddFunction<&F::DPToPPM>("DPToPPM", &aFunctions);
  aScope.AddFunction<&F::DPToMGM3>("DPToMGM3", &aFunctions);
  aScope.AddFunction<&F::TL1>("TL1", &aFunctions);
  aScope.AddFunction<&F::TL2>("TL2", &aFunctions);
  aScope.AddFunction<&F::Min>("Min", &aFunctions);
  aScope.AddFunction<&F::Max>("Max", &aFunctions);
}

const TExpressionScope& CommonCalculationFunctionsScope() {
  // Built once on first use, even when several threads arrive together, and filled before a caller
  // can see it.
  static const TExpressionScope scope = [] {
    TExpressionScope s("CCF");
    RegisterCommonCalculationFunctions(s, CommonCalculationFunctions());
    return s;
  }();
  return scope;
}

}  // namespace mrl
