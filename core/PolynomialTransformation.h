#pragma once
// The polynomial that turns a parameter's raw reading into its value, for the
// kinds that carry one (maker's protocol, Modbus).
#include <cstdint>
#include <vector>

namespace mrl {

class IDoublePolynomialTransformation {
 public:
  virtual ~IDoublePolynomialTransformation() = default;
  // c0, c1, ...: value = c0 + c1*x + c2*x^2 + ...
  virtual std::vector<double> PolynomialCoefficients() const = 0;
  // Replaces the whole array.
  virtual void SetPolynomialCoefficients(const std::vector<double>& aCoefficients) = 0;
};

class IIntegerPolynomialTransformation {
 public:
  virtual ~IIntegerPolynomialTransformation() = default;
  virtual std::vector<int64_t> PolynomialCoefficients() const = 0;
  virtual void SetPolynomialCoefficients(const std::vector<int64_t>& aCoefficients) = 0;
};

// c0 + c1*x + ... + c[n-1]*x^(n-1) in double precision; 0 for no coefficients.
double ApplyDoublePolynomial(const std::vector<double>& aCoefficients, double aValue);
// c0 + sum over i >= 1 of c[i] * round(x^i), x^i in double precision, round to
// nearest with ties to even, the sum in 64-bit integers wrapping on overflow.
// The linear term uses x exactly, so the identity [0, 1] gives back every raw
// value. A power that lies outside the 64-bit range rounds to INT64_MIN.
int64_t ApplyIntegerPolynomial(const std::vector<int64_t>& aCoefficients, int64_t aValue);

}  // namespace mrl
