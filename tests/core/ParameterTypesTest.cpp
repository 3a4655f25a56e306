// Do the parameter presets stamp the listed name, symbol, description, units and decimals in the current language?
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/LanguageManager.h"
#include "core/ParameterTypes.h"
#include "core/TalvoParameter.h"

namespace mrl {
namespace {

// What one preset must produce. Names, descriptions and units are listed per language; the symbol
// and the number of decimals are the same in both.
struct DoubleRow {
  TDoubleParameterType Type;
  const char* RussianName;
  const char* EnglishName;
  const char* Symbol;
  const char* RussianDescription;
  const char* EnglishDescription;
  const char* RussianUnits;
  const char* EnglishUnits;
  int32_t Decimal;
};

using T = TDoubleParameterType;
// Rows stand in the order of the enumeration, because the test compares each Type with a running
// counter. A new preset needs its row at the same position as its enumerator.
const DoubleRow kDoubleRows[] = {
    {T::dptTemperatureCelsiusOne, "Температура", "Temperature", "T", "", "", "°C", "°C", 1},
    {T::dptHumidityPercentZero, "Влажность", "Humidity", "H", "", "", "%", "%", 0},
    {T::dptPressureMMHgZero, "Давление", "Pressure", "P", "", "", "мм.рт.ст.", "mmHg", 0},
    {T::dptHeatFluxOneWM2One, "Плотность теплового потока", "Heat flux density", "F", "", "", "Вт/м²", "W/m²", 1},
    {T::dptCH4PercentTwo, "Метан", "Methane", "CH₄", "", "", "%", "%", 2},
    {T::dptO2PercentOne, "Кислород", "Oxygen", "O₂", "", "", "%", "%", 1},
    {T::dptCO2PPMZero, "Диоксид углерода", "Carbon dioxide", "CO₂", "", "", "ppm", "ppm", 0},
    {T::dptCOMGM3Zero, "Монооксид углерода", "Carbon monoxide", "CO", "", "", "мг/м³", "mg/m³", 0},
    {T::dptNH3MGM3One, "Аммиак", "Ammonia", "NH₃", "", "", "мг/м³", "mg/m³", 1},
    {T::dptH2SMGM3One, "Сероводород", "Hydrogen sulfide", "H₂S", "", "", "мг/м³", "mg/m³", 1},
    {T::dptNO2MGM3One, "Диоксид азота", "Nitrogen dioxide", "NO₂", "", "", "мг/м³", "mg/m³", 1},
    {T::dptSO2MGM3One, "Диоксид серы", "Sulfur dioxide", "SO₂", "", "", "мг/м³", "mg/m³", 1},
    {T::dptVelocityMPSTwo, "Скорость потока", "Flow rate", "V", "", "", "м/с", "m/s", 2},
    {T::dptFlowRateM3PHOne, "Расход", "Flow consumption", "F", "", "", "м³/ч", "m³/h", 1},
    {T::dptIlluminanceLuxOne, "Освещённость", "Illuminance", "E\u1D65", "", "", "лк", "lux", 1},
    {T::dptParticulateMatterMKGM3Zero, "Взвешенные частицы", "Particulate matter", "PM", "", "", "мкг/м³", "µg/m³",
     0},
    {T::dptIonicActivityIndexTwo, "Показатель активности ионов", "Ionic activity index", "pX", "", "", "", "", 2},
    {T::dptRedoxPotentialOne, "Окислительно-восстановительный потенциал", "Oxidation-reduction potential", "ORP", "",
     "", "мВ", "mV", 1},
    {T::dptElectrodeVoltageOne, "Измерительный потенциал", "Measuring potential", "E\u2095", "", "", "мВ", "mV", 1},
    {T::dptBatteryVoltageTwo, "Батарея", "Battery", "B", "", "", "В", "V", 2},
    {T::dptBatteryPercentZero, "Батарея", "Battery", "B", "", "", "%", "%", 0},
    {T::dptAirTemperature, "Температура", "Temperature", "T", "воздух", "air", "°C", "°C", 1},
    {T::dptDewPointTemperature, "Температура", "Temperature", "T", "точка росы", "dew point", "°C", "°C", 1},
    {T::dptBlackBallTemperature, "Температура", "Temperature", "T", "чёрная сфера", "black sphere", "°C", "°C", 1},
    {T::dptN2, "Азот", "Nitrogen", "N₂", "", "", "%", "%", 1},
    {T::dptWBGT1, "Температура", "Temperature", "T", "ТНС1", "TL1", "°C", "°C", 1},
    {T::dptWBGT2, "Температура", "Temperature", "T", "ТНС2", "TL2", "°C", "°C", 1},
    {T::dptPM25, "Взвешенные частицы", "Particulate matter", "PM", "PM2.5", "PM2.5", "мкг/м³", "µg/m³", 0},
    {T::dptPM10, "Взвешенные частицы", "Particulate matter", "PM", "PM10", "PM10", "мкг/м³", "µg/m³", 0},
};
// Stops the build when a preset is added without a row, so the loop below cannot pass over it in
// silence.
static_assert(sizeof(kDoubleRows) / sizeof(kDoubleRows[0]) == DoubleParameterTypeCount);

// Has no description column, since every integer preset is expected to leave the description
// empty, and no decimals.
struct IntegerRow {
  TIntegerParameterType Type;
  const char* RussianName;
  const char* EnglishName;
  const char* Symbol;
  const char* RussianUnits;
  const char* EnglishUnits;
};

// Kept complete by hand: a new integer preset needs its own row here to be tested.
const IntegerRow kIntegerRows[] = {
    {TIntegerParameterType::iptPressureMMHg, "Давление", "Pressure", "P", "мм.рт.ст.", "mmHg"},
    {TIntegerParameterType::iptBatteryPercent, "Батарея", "Battery", "B", "%", "%"},
    {TIntegerParameterType::ipSignalDBM, "Сигнал", "Signal", "S", "дБм", "dBm"},
};

class ParameterTypes : public ::testing::Test {
 protected:
  // The language belongs to one manager shared by the whole process. Going back to Russian here
  // keeps a test that ended in English from changing the texts seen by the next one, even when an
  // expectation failed.
  void TearDown() override { TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian); }
};

TEST_F(ParameterTypes, DoublePresetsInBothLanguages) {
  for (const TLanguage language : {TLanguage::Russian, TLanguage::English}) {
    // Must come before the presets are applied, because the texts are expected in the language
    // that is current at that moment.
    TLanguageManager::GetInstance().SetLanguage(language);
    const bool russian = language == TLanguage::Russian;
    int ordinal = 0;
    for (const DoubleRow& row : kDoubleRows) {
      EXPECT_EQ(static_cast<int>(row.Type), ordinal++);
      // A preset replaces whatever the parameter had.
      TTalvoDoubleParameter p(nullptr);
      // The old values occur in no row, and 7 is more than any listed number of decimals, so a
      // field that the preset forgets to set shows up as a mismatch.
      p.InitializeParameter("old", "o", "old description");
      p.SetUnits("old units");
      p.SetDecimal(7);
      // A preset can be reached in two ways, by creating a parameter from it or by stamping it on
      // an existing one. The inner loop holds both results to the same row.
      auto created = TTalvoDoubleParameter::CreateParameter(nullptr, row.Type);
      InitializeDoubleParameter(&p, row.Type);
      for (const TTalvoDoubleParameter* q : {&p, created.get()}) {
        // Several rows share a name, for instance six are called "Temperature", so the ordinal is
        // what tells them apart in a failure message.
        SCOPED_TRACE(std::string(row.EnglishName) + (russian ? " ru" : " en") + " ordinal " +
                     std::to_string(static_cast<int>(row.Type)));
        EXPECT_EQ(q->Name(), russian ? row.RussianName : row.EnglishName);
        EXPECT_EQ(q->Symbol(), row.Symbol);
        EXPECT_EQ(q->Description(), russian ? row.RussianDescription : row.EnglishDescription);
        EXPECT_EQ(q->Units(), russian ? row.RussianUnits : row.EnglishUnits);
        EXPECT_EQ(q->Decimal(), row.Decimal);
      }
    }
  }
}

TEST_F(ParameterTypes, IntegerPresetsInBothLanguages) {
  for (const TLanguage language : {TLanguage::Russian, TLanguage::English}) {
    TLanguageManager::GetInstance().SetLanguage(language);
    const bool russian = language == TLanguage::Russian;
    for (const IntegerRow& row : kIntegerRows) {
      TTalvoIntegerParameter p(nullptr);
      p.InitializeParameter("old", "o", "old description");
      InitializeIntegerParameter(&p, row.Type);
      EXPECT_EQ(p.Name(), russian ? row.RussianName : row.EnglishName);
      EXPECT_EQ(p.Symbol(), row.Symbol);
      // "old description" was set above, so the preset has to clear the description and not just
      // leave it alone.
      EXPECT_EQ(p.Description(), "");
      EXPECT_EQ(p.Units(), russian ? row.RussianUnits : row.EnglishUnits);
      auto created = TTalvoIntegerParameter::CreateParameter(nullptr, row.Type);
      EXPECT_EQ(created->Name(), p.Name());
      EXPECT_EQ(created->Units(), p.Units());
    }
  }
  // The loop above does not look at ordinals, so this fixes the last one: three presets, numbered
  // 0 to 2.
  EXPECT_EQ(static_cast<int>(TIntegerParameterType::ipSignalDBM), 2);
}

TEST_F(ParameterTypes, FullNamesAndUnknownOrdinals) {
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
  auto ionic = TTalvoDoubleParameter::CreateParameter(nullptr, T::dptIonicActivityIndexTwo);
  // This preset has no units, so the name ends without the comma that comes before them in the
  // next case.
  EXPECT_EQ(ionic->FullName(), "Показатель активности ионов");
  auto air = TTalvoDoubleParameter::CreateParameter(nullptr, T::dptAirTemperature);
  EXPECT_EQ(air->FullName(), "Температура (воздух), °C");
  // Built like the full name, with the symbol in place of the name: description in parentheses,
  // then a comma and the units.
  EXPECT_EQ(air->ShortName(), "T (воздух), °C");

  // An ordinal outside the enumeration changes nothing.
  TTalvoDoubleParameter p(nullptr);
  p.InitializeParameter("n", "s", "d");
  p.SetDecimal(5);
  // The double table has 29 rows for ordinals 0 to 28, so the count itself, 29, is the first value
  // that names no preset. It must be ignored quietly, without an exception.
  InitializeDoubleParameter(&p, static_cast<TDoubleParameterType>(DoubleParameterTypeCount));
  EXPECT_EQ(p.Name(), "n");
  EXPECT_EQ(p.Description(), "d");
  EXPECT_EQ(p.Decimal(), 5);
  TTalvoIntegerParameter i(nullptr);
  i.SetUnits("u");
  InitializeIntegerParameter(&i, static_cast<TIntegerParameterType>(IntegerParameterTypeCount));
  EXPECT_EQ(i.Units(), "u");

  // The wrong kind of parameter is refused before anything changes.
  EXPECT_THROW(InitializeDoubleParameter(&i, T::dptN2), std::invalid_argument);
  // The function accepts either kind of parameter at compile time, so the mismatch is found at run
  // time. Units "u" and the empty name show that the check comes before the first assignment.
  EXPECT_EQ(i.Units(), "u");
  EXPECT_EQ(i.Name(), "");
  EXPECT_THROW(InitializeIntegerParameter(&p, TIntegerParameterType::ipSignalDBM), std::invalid_argument);
  EXPECT_EQ(p.Name(), "n");
}

}  // namespace
}  // namespace mrl
