#pragma once
// The polynomial that turns a parameter's raw reading into its value, for the
// kinds that carry one (maker's protocol, Modbus).
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

class TMemIniFile;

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
// True when the polynomial of aValue leaves the signed 64-bit range (where
// ApplyIntegerPolynomial wraps).
bool IntegerPolynomialOverflows(const std::vector<int64_t>& aCoefficients, int64_t aValue);

// The coefficients under the keys "PolynomialCoefficient0", "1", ... of a
// parameter's section. Reading takes indexes 0, 1, ... while the key exists,
// lengthening the array to each index + 1; without key 0 the array stays as
// it is.
void WritePolynomialCoefficients(TMemIniFile& aMemIniFile, const std::string& aSection,
                                 const std::vector<double>& aCoefficients);
void WritePolynomialCoefficients(TMemIniFile& aMemIniFile, const std::string& aSection,
                                 const std::vector<int64_t>& aCoefficients);
void ReadPolynomialCoefficients(const TMemIniFile& aMemIniFile, const std::string& aSection,
                                std::vector<double>& aCoefficients);
void ReadPolynomialCoefficients(const TMemIniFile& aMemIniFile, const std::string& aSection,
                                std::vector<int64_t>& aCoefficients);

}  // namespace mrl
