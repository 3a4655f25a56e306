#pragma once
// Functions that formulas may call (scope "CCF"): humidity conversions, the
// saturation vapour pressure and its inverse, two thermal-load indexes, Min
// and Max. Temperatures are in degrees Celsius, pressures in hPa.
//
// A result that is NaN or infinite is a calculation error: the functions
// return NaN and leave it to the caller (a calculated parameter goes into
// error, a stored value becomes NULL).
#include <cstdint>
#include <string>
#include <string_view>

namespace mrl {

class TExpressionScope;

enum class THumidityUnit : uint8_t {
  huRelativeHumidity = 0,  // %
  huDewPoint = 1,          // °C (frost point below 0 °C)
  huPPM = 2,               // parts per million by volume
  huGM3 = 3,               // absolute humidity, g/m³
};

// WMO formulation after Goff (triple point 273.16 K); over ice at and below 0 °C.
double SaturationVapourPressure(double t);
// Inverse of SaturationVapourPressure by bisection on (-100, 100) °C; NaN for
// a non-finite pressure.
double SaturationTemperature(double e);
// Psychrometric wet-bulb temperature at standard pressure: solves
// SaturationVapourPressure(Tw) + 0.000662 * 1013.25 * Tw = x; NaN for a
// non-finite x.
double WetBulbTemperature(double x);
// Converts aValue from one unit to another at temperature aT. A value of 0 in
// relative humidity, ppm or g/m³ stays 0. Pairs without a formula return
// aValue unchanged. NaN when the conversion fails.
double ConvertHumidity(double aT, double aValue, THumidityUnit from, THumidityUnit to);

// The functions a formula reaches as CCF.Name(...). Stateless; one shared
// instance serves every thread. Each returns NaN when an argument is NaN.
class TCommonCalculationFunctions {
 public:
  double SWVP(double aT) const;
  double SWVT(double aP) const;
  double RHumToDP(double aT, double aH) const;
  double RHumToPPM(double aT, double aH) const;
  double RHumToGM3(double aT, double aH) const;
  // Mixing ratio in g/kg at 1013.25 hPa from temperature and relative humidity.
  double RHumToGKG(double aT, double aH) const;
  double DPToRHum(double aT, double aH) const;
  double DPToPPM(double aT, double aH) const;
  double DPToMGM3(double aT, double aH) const;
  // Thermal-load indexes (computed like WBGT) from air temperature, black-sphere
  // temperature, relative humidity % and pressure hPa.
  double TL1(double aTa, double aTbb, double aH, double aP) const;
  double TL2(double aTa, double aTbb, double aH, double aP) const;
  double Min(double aA, double aB) const;
  double Max(double aA, double aB) const;

  // Puts "CCF." before every function name of the user's formula (names are
  // matched without regard to case, also inside longer words).
  std::string PrepareExpression(std::string_view aExpression) const;
};

// The process-wide instance bound to scope "CCF" in every formula.
const TCommonCalculationFunctions& CommonCalculationFunctions();

// Adds the thirteen functions, bound to aFunctions, to aScope.
void RegisterCommonCalculationFunctions(TExpressionScope& aScope,
                                        const TCommonCalculationFunctions& aFunctions);
// The process-wide scope "CCF" over CommonCalculationFunctions(), for compiling
// formulas: Expression.Compile(Text, {&CommonCalculationFunctionsScope(), &Self}).
const TExpressionScope& CommonCalculationFunctionsScope();

}  // namespace mrl
