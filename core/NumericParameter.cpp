/*
 * Keeps the "Units" and "Decimal" INI keys in one place for the numeric parameter templates, which
 * call these functions after their base class has written or read its own keys in the same
 * section.
 */
#include "core/NumericParameter.h"

#include "core/IniFiles.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsValueIsNotFloatingPoint, "The value is not a valid floating point value!"},
};

}  // namespace

void SaveParameterUnits(TMemIniFile& aMemIniFile, const std::string& aSection, const std::string& aUnits) {
  aMemIniFile.WriteString(aSection, "Units", aUnits);
}

std::string LoadParameterUnits(const TMemIniFile& aMemIniFile, const std::string& aSection,
                               const std::string& aDefault) {
  // The templates pass the current field as aDefault, so a missing key keeps the units.
  return aMemIniFile.ReadString(aSection, "Units", aDefault);
}

void SaveParameterDecimal(TMemIniFile& aMemIniFile, const std::string& aSection, int32_t aDecimal) {
  aMemIniFile.WriteInteger(aSection, "Decimal", aDecimal);
}

int32_t LoadParameterDecimal(const TMemIniFile& aMemIniFile, const std::string& aSection, int32_t aDefault) {
  return aMemIniFile.ReadInteger(aSection, "Decimal", aDefault);
}

}  // namespace mrl
