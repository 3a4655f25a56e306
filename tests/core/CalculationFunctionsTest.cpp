// Formula functions (scope "CCF"): humidity physics, thermal-load indexes, Min/Max, formula rewriting.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/CalculationFunctions.h"
#include "platform/Expression.h"

namespace mrl {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Reference values below were computed separately in double precision from
// the WMO formulation after Goff (T = t + 273.15, T0 = 273.16):
//   over ice (t <= 0):   log10 e = -9.09685 (T0/T - 1) - 3.56654 log10(T0/T) + 0.87682 (1 - T/T0) + 0.78614
//   over water (t > 0):  log10 e = 10.79574 (1 - T0/T) - 5.028 log10(T/T0)
//                                  + 1.50475e-4 (1 - 10^(-8.2969 (T/T0 - 1)))
//                                  + 4.2873e-4 (10^(4.76955 (1 - T0/T)) - 1) + 0.78614
// with roots (dew points, wet-bulb temperatures) solved to full precision by
// 200 halvings. The functions under test stop after 18 halvings, so their
// roots may be off by up to 200 / 2^18 = 0.00076 °C.
const TCommonCalculationFunctions& F = CommonCalculationFunctions();
constexpr double kRootTolerance = 200.0 / (1 << 18);

void ExpectRelative(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, std::fabs(expected) * 1e-12 + 1e-12) << what;
}

TEST(SaturationVapourPressure, MatchesTheGoffFormulation) {
  struct {
    double T, E;
  } const cases[] = {
      {-40, 0.12828609634767618}, {-10, 2.5966173718752534}, {0, 6.1063593608077085},  // 0 °C: over ice
      {0.01, 6.111390010925661},  {20, 23.370801979165698},  {50, 123.38999604757704},
      {100, 1013.2512909460105},
  };
  for (const auto& c : cases) {
    ExpectRelative(SaturationVapourPressure(c.T), c.E, "SVP");
    ExpectRelative(F.SWVP(c.T), c.E, "SWVP");
  }
  // Water boils at 100 °C under standard pressure.
  EXPECT_NEAR(F.SWVP(100), 1013.25, 0.01);
}

TEST(SaturationTemperature, InvertsThePressureWithinTheBisectionWidth) {
  for (double t : {-60.0, -12.5, -0.3, 0.4, 15.0, 37.0, 85.0})
    EXPECT_NEAR(F.SWVT(F.SWVP(t)), t, kRootTolerance) << t;
  // Out of range pressures end at the last midpoint next to the bounds.
  EXPECT_EQ(F.SWVT(5000), 100 - 200.0 / (1 << 18));
  EXPECT_EQ(F.SWVT(0), -100 + 200.0 / (1 << 18));
  EXPECT_EQ(F.SWVT(-3), -100 + 200.0 / (1 << 18));
  // A pressure that is not a number has no temperature.
  EXPECT_TRUE(std::isnan(SaturationTemperature(kNaN)));
  EXPECT_TRUE(std::isnan(SaturationTemperature(kInf)));
  EXPECT_TRUE(std::isnan(WetBulbTemperature(kNaN)));
}

struct TConversion {
  const char* Name;
  double (TCommonCalculationFunctions::*Function)(double, double) const;
  double T, Value, Expected, Tolerance;
};

TEST(HumidityConversions, AgreeWithTheirPhysicalFormulas) {
  // e = RH/100 * SVP(T) for relative humidity, e = SVP(Td) for a dew point;
  // ppm = e * 1e6 / (1013 - e); g/m3 = e * 217 / (T + 273);
  // g/kg = 621.98 * e / (1013.25 - e); RH = SVP(Td) / SVP(T) * 100.
  using C = TCommonCalculationFunctions;
  constexpr double r = 0;  // 0: compared to 1e-12 relative (ExpectRelative)
  const TConversion cases[] = {
      {"RH->DP 20/50", &C::RHumToDP, 20, 50, 9.272458109441658, kRootTolerance},
      {"RH->DP -5/80", &C::RHumToDP, -5, 80, -7.585013916913084, kRootTolerance},
      {"RH->DP 35/30", &C::RHumToDP, 35, 30, 14.842442291379854, kRootTolerance},
      {"RH->PPM 20/50", &C::RHumToPPM, 20, 50, 11670.059540858927, r},
      {"RH->PPM -5/80", &C::RHumToPPM, -5, 80, 3180.1454556849026, r},
      {"RH->GM3 20/50", &C::RHumToGM3, 20, 50, 8.654375476926546, r},
      {"RH->GM3 35/30", &C::RHumToGM3, 35, 30, 11.885599329342996, r},
      {"RH->GM3 20/100", &C::RHumToGM3, 20, 100, 23.370801979165698 * 217 / 293, r},
      {"RH->GKG 20/50", &C::RHumToGKG, 20, 50, 7.256731832057441, r},
      {"RH->GKG -5/80", &C::RHumToGKG, -5, 80, 1.9774972885877045, r},
      {"RH->GKG 35/30", &C::RHumToGKG, 35, 30, 10.53085022284653, r},
      {"DP->RH 25/10", &C::DPToRHum, 25, 10, 38.74824366891258, r},
      {"DP->RH -5/-10", &C::DPToRHum, -5, -10, 64.68751138948718, r},
      {"DP->RH 30/30", &C::DPToRHum, 30, 30, 100.0, r},
      {"DP->RH 20/0", &C::DPToRHum, 20, 0, 26.128154978384256, r},  // a dew point of 0 °C is not "no vapour"
      {"DP->PPM 25/10", &C::DPToPPM, 25, 10, 12261.948096587677, r},
      {"DP->PPM 20/0", &C::DPToPPM, 20, 0, 6064.552515130887, r},
      {"DP->GM3 25/10", &C::DPToMGM3, 25, 10, 8.93551271207591, r},
      {"DP->GM3 20/0", &C::DPToMGM3, 20, 0, 4.5224572740452995, r},
      // no vapour stays no vapour
      {"RH->DP 20/0", &C::RHumToDP, 20, 0, 0, r},
      {"RH->PPM 20/0", &C::RHumToPPM, 20, 0, 0, r},
      {"RH->GM3 20/0", &C::RHumToGM3, 20, 0, 0, r},
      {"RH->GKG 20/0", &C::RHumToGKG, 20, 0, 0, r},
  };
  for (const TConversion& c : cases) {
    const double got = (F.*c.Function)(c.T, c.Value);
    if (c.Tolerance > 0)
      EXPECT_NEAR(got, c.Expected, c.Tolerance) << c.Name;
    else
      ExpectRelative(got, c.Expected, c.Name);
  }
  // The mixing ratio is not the relative humidity it used to be confused with.
  EXPECT_GT(std::fabs(F.RHumToGKG(25, 10) - F.DPToRHum(25, 10)), 30);
}

TEST(HumidityConversions, ZeroAndUnlistedPairs) {
  using enum THumidityUnit;
  EXPECT_EQ(ConvertHumidity(20, 0, huPPM, huDewPoint), 0);
  EXPECT_EQ(ConvertHumidity(20, 0, huGM3, huRelativeHumidity), 0);
  EXPECT_EQ(ConvertHumidity(20, 0, huRelativeHumidity, huRelativeHumidity), 0);
  ExpectRelative(ConvertHumidity(20, 0, huDewPoint, huRelativeHumidity), 26.128154978384256, "DP 0");
  EXPECT_EQ(ConvertHumidity(20, 0, huDewPoint, huDewPoint), 0);
  // Pairs without a formula pass the value through.
  EXPECT_EQ(ConvertHumidity(20, 1234, huPPM, huGM3), 1234);
  EXPECT_EQ(ConvertHumidity(20, 55, huRelativeHumidity, huRelativeHumidity), 55);
}

TEST(HumidityConversions, FailuresAreNaNNeverANumber) {
  // Below absolute zero there is no vapour pressure; at -272 °C it underflows
  // to 0 and the ratio divides by it; at -273 °C the g/m3 divisor is 0.
  EXPECT_TRUE(std::isnan(F.SWVP(-300)));
  EXPECT_TRUE(std::isnan(F.DPToRHum(-272, 10)));
  EXPECT_TRUE(std::isnan(F.DPToRHum(-300, 10)));
  EXPECT_TRUE(std::isnan(F.RHumToGM3(-273, 50)));
  EXPECT_TRUE(std::isnan(F.RHumToDP(-300, 50)));
  EXPECT_TRUE(std::isnan(F.RHumToGKG(-300, 50)));
  EXPECT_TRUE(std::isnan(F.TL1(-300, 20, 50, 1013.25)));
  EXPECT_TRUE(
      std::isnan(ConvertHumidity(-272, 10, THumidityUnit::huDewPoint, THumidityUnit::huRelativeHumidity)));
  EXPECT_TRUE(std::isnan(F.Min(-kInf, 1)));
  EXPECT_TRUE(std::isnan(F.Max(kInf, 1)));
  EXPECT_EQ(F.Max(-kInf, 1), 1);
}

TEST(ThermalLoad, IndexesFromTheWetBulbTemperature) {
  // e = H/100 * SVP(Ta); x = e + P * 0.000662 * Ta; Tw solves
  // SVP(Tw) + 0.000662 * 1013.25 * Tw = x; TL1 = 0.7 Tw + 0.3 Tbb;
  // TL2 = 0.7 Tw + 0.2 Tbb + 0.1 Ta.
  struct {
    double Ta, Tbb, H, P, Tw, TL1, TL2;
  } const cases[] = {
      {30, 40, 50, 1013.25, 22.066471098822404, 27.446529769175683, 26.446529769175683},
      {25, 30, 70, 750 * 1.3332, 20.89593989009913, 23.62715792306939, 23.12715792306939},
      {-5, 0, 80, 1013.25, -5.800095460795234, -4.060066822556664, -4.560066822556664},
  };
  for (const auto& c : cases) {
    const double x = c.H / 100 * SaturationVapourPressure(c.Ta) + c.P * 0.000662 * c.Ta;
    EXPECT_NEAR(WetBulbTemperature(x), c.Tw, kRootTolerance) << c.Ta;
    EXPECT_NEAR(F.TL1(c.Ta, c.Tbb, c.H, c.P), c.TL1, 0.7 * kRootTolerance) << c.Ta;
    EXPECT_NEAR(F.TL2(c.Ta, c.Tbb, c.H, c.P), c.TL2, 0.7 * kRootTolerance) << c.Ta;
  }
  EXPECT_NEAR(F.TL1(30, 40, 50, 1013.25), 27.45, 0.005);
  EXPECT_NEAR(F.TL2(30, 40, 50, 1013.25), 26.45, 0.005);
}

TEST(MinMax, SmallerAndLarger) {
  struct {
    double A, B, Min, Max;
  } const cases[] = {{3, 5, 3, 5}, {5, 3, 3, 5}, {-1, -2, -2, -1}, {4, 4, 4, 4}, {-0.5, 0.25, -0.5, 0.25}};
  for (const auto& c : cases) {
    EXPECT_EQ(F.Min(c.A, c.B), c.Min) << c.A << " " << c.B;
    EXPECT_EQ(F.Max(c.A, c.B), c.Max) << c.A << " " << c.B;
  }
}

TEST(CalculationFunctions, NaNInAnyArgumentGivesNaN) {
  using C = TCommonCalculationFunctions;
  EXPECT_TRUE(std::isnan(F.SWVP(kNaN)));
  EXPECT_TRUE(std::isnan(F.SWVT(kNaN)));
  for (auto fn : {&C::RHumToDP, &C::RHumToPPM, &C::RHumToGM3, &C::RHumToGKG, &C::DPToRHum, &C::DPToPPM,
                  &C::DPToMGM3, &C::Min, &C::Max}) {
    EXPECT_TRUE(std::isnan((F.*fn)(kNaN, 20)));
    EXPECT_TRUE(std::isnan((F.*fn)(20, kNaN)));
    EXPECT_TRUE(std::isnan((F.*fn)(0, kNaN)));  // not taken for "no vapour"
  }
  for (auto fn : {&C::TL1, &C::TL2})
    for (int i = 0; i < 4; ++i) {
      double args[4] = {30, 40, 50, 1013.25};
      args[i] = kNaN;
      EXPECT_TRUE(std::isnan((F.*fn)(args[0], args[1], args[2], args[3]))) << i;
    }
}

TEST(PrepareExpression, PrefixesEveryFunctionNameWithTheScope) {
  struct {
    const char* In;
    const char* Out;
  } const cases[] = {
      {"swvp(X0)", "CCF.SWVP(X0)"},
      {"max(X0, X1)", "CCF.Max(X0, X1)"},
      {"TL1(X0, X1, X2, 1013.25)", "CCF.TL1(X0, X1, X2, 1013.25)"},
      {"TL2(X0, X1, X2, X3*1.3332)", "CCF.TL2(X0, X1, X2, X3*1.3332)"},
      {"RHUMTODP(X0,X1)+dptorhum(X0,X1)-DPToMGM3(1,2)",
       "CCF.RHumToDP(X0,X1)+CCF.DPToRHum(X0,X1)-CCF.DPToMGM3(1,2)"},
      {"RHumToPPM(1,2)*RHumToGM3(1,2)/RHumToGKG(1,2)+DPToPPM(1,2)+SWVT(3)",
       "CCF.RHumToPPM(1,2)*CCF.RHumToGM3(1,2)/CCF.RHumToGKG(1,2)+CCF.DPToPPM(1,2)+CCF.SWVT(3)"},
      {"XMINY", "XCCF.MinY"},
      {"CCF.Min(1, 2)", "CCF.CCF.Min(1, 2)"},
      {"100-X0-X1", "100-X0-X1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(F.PrepareExpression(c.In), c.Out) << c.In;
}

TEST(CalculationFunctions, FormulasReachThemThroughScopeCCF) {
  const TExpressionScope& ccf = CommonCalculationFunctionsScope();
  EXPECT_EQ(ccf.Name(), "CCF");
  struct {
    const char* Name;
    int Arity;
  } const functions[] = {{"SWVP", 1},      {"SWVT", 1},      {"RHumToDP", 2}, {"RHumToPPM", 2},
                         {"RHumToGM3", 2}, {"RHumToGKG", 2}, {"DPToRHum", 2}, {"DPToPPM", 2},
                         {"DPToMGM3", 2},  {"TL1", 4},       {"TL2", 4},      {"Min", 2},
                         {"Max", 2}};
  for (const auto& f : functions) {
    const TExpressionScope::TEntry* entry = ccf.Find(f.Name);
    ASSERT_NE(entry, nullptr) << f.Name;
    EXPECT_EQ(entry->Arity, f.Arity) << f.Name;
  }

  const auto eval = [&](const char* formula) {
    TExpression e;
    e.Compile(F.PrepareExpression(formula), {&ccf});
    return e.Evaluate();
  };
  EXPECT_EQ(eval("TL1(30, 40, 50, 1013.25)"), F.TL1(30, 40, 50, 1013.25));
  EXPECT_EQ(eval("max(3, 5) - min(3, 5)"), 2);
  EXPECT_EQ(eval("RHumToGKG(20, 50)"), F.RHumToGKG(20, 50));
  EXPECT_TRUE(std::isnan(eval("Min(5, NaN)")));
  TExpression twice;
  EXPECT_THROW(twice.Compile(F.PrepareExpression("CCF.Min(1, 2)"), {&ccf}), EExpressionError);
}

}  // namespace
}  // namespace mrl
