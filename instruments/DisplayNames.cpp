/*
 * Turns quantity and unit indices into display texts. A row's position in its table is its index,
 * and a row holds a text with, where the languages differ, its English twin. While the program's
 * globals are initialised, a lambda hands the language manager the address of each text that has a
 * twin; the lookups later pass those same members to LoadResString. Each lookup handles the "none"
 * index first and then checks the bound, so no index reads outside a table.
 */
#include "instruments/DisplayNames.h"

#include "core/LanguageManager.h"

namespace mrl {

namespace {

// A text and its English twin (null: the row shows the same text in both
// languages).
struct TNamed {
  // The language manager is given the address of this member, so the rows must stay in static
  // storage and keep their place while the program runs.
  TResourceString Text;
  const char* English;
};
// Name and symbol carry separate twins because one may need translating without the other: row 1
// translates its name but shows T in both languages, while row 12 translates both.
struct TQuantityRow {
  TNamed Name;
  TNamed Symbol;
};

// The position alone decides the index; the numbers in the comments are only a reading aid. A row
// inserted in the middle would rename every quantity after it, so new rows go at the end together
// with a larger kQuantityCount. Row 32 keeps the later rows in place, as the lookups return before
// reading it. Symbols are not unique (rows 3 and 13 both show P), so a symbol cannot be turned
// back into an index.
const TQuantityRow kQuantities[kQuantityCount] = {
    /*  0 */ {{{"Не определен"}, "Unknown"}, {{"?"}, nullptr}},
    /*  1 */ {{{"Температура"}, "Temperature"}, {{"T"}, nullptr}},
    /*  2 */ {{{"Влажность"}, "Humidity"}, {{"H"}, nullptr}},
    /*  3 */ {{{"Давление"}, "Pressure"}, {{"P"}, nullptr}},
    /*  4 */ {{{"Кислород"}, "Oxygen"}, {{"O₂"}, nullptr}},
    /*  5 */ {{{"Диоксид углерода"}, "Carbon dioxide"}, {{"CO₂"}, nullptr}},
    /*  6 */ {{{"Монооксид углерода"}, "Carbon monoxide"}, {{"CO"}, nullptr}},
    /*  7 */ {{{"Водород"}, "Hydrogen"}, {{"H₂"}, nullptr}},
    /*  8 */ {{{"Метан"}, "Methane"}, {{"CH₄"}, nullptr}},
    /*  9 */ {{{"Оксид азота"}, "Nitric oxide"}, {{"NO"}, nullptr}},
    /* 10 */ {{{"Скорость потока"}, "Flow speed"}, {{"V"}, nullptr}},
    /* 11 */ {{{"Напряжение"}, "Voltage"}, {{"U"}, nullptr}},
    /* 12 */ {{{"Темп. управления"}, "Control temperature"}, {{"Т упр."}, "T cntrl"}},
    /* 13 */ {{{"Аккумулятор"}, "Battery"}, {{"P"}, nullptr}},
    /* 14 */ {{{"Расход"}, "Flow rate"}, {{"F"}, nullptr}},
    /* 15 */ {{{"Управление O₂"}, "Control oxygen"}, {{"O₂"}, nullptr}},
    /* 16 */ {{{"Кол-во частиц (>0.3 мкм)"}, "Particle count (>0.3 µm)"}, {{"D>0.3"}, nullptr}},
    /* 17 */ {{{"Кол-во частиц (>0.5 мкм)"}, "Particle count (>0.5 µm)"}, {{"D>0.5"}, nullptr}},
    /* 18 */ {{{"Кол-во частиц (>5.0 мкм)"}, "Particle count (>5.0 µm)"}, {{"D>5.0"}, nullptr}},
    /* 19 */ {{{"Объем жидкости"}, "Liquid volume"}, {{"W"}, nullptr}},
    /* 20 */ {{{"Аммиак"}, "Ammonia"}, {{"NH₃"}, nullptr}},
    /* 21 */ {{{"Сероводород"}, "Hydrogen sulfide"}, {{"H₂S"}, nullptr}},
    /* 22 */ {{{"Сигнал"}, "Signal strength"}, {{"S"}, nullptr}},
    /* 23 */ {{{"Плотность теплового потока"}, "Heat flux density"}, {{"F"}, nullptr}},
    /* 24 */ {{{"ТНС"}, "Thermal load"}, {{"ТНС"}, nullptr}},
    /* 25 */ {{{"Термосопротивление"}, "Thermal resistance"}, {{"R"}, nullptr}},
    /* 26 */ {{{"Дельта"}, "Delta"}, {{"Δ"}, nullptr}},
    /* 27 */ {{{"Диоксид азота"}, "Nitrogen dioxide"}, {{"NO₂"}, nullptr}},
    /* 28 */ {{{"Диоксид серы"}, "Sulfur dioxide"}, {{"SO₂"}, nullptr}},
    /* 29 */ {{{"Широта"}, "Latitude"}, {{"N"}, nullptr}},
    /* 30 */ {{{"Долгота"}, "Longitude"}, {{"W"}, nullptr}},
    /* 31 */ {{{"Тип питания"}, "Power supply type"}, {{"Питание"}, "Power supply"}},
    /* 32 */ {{{""}, nullptr}, {{""}, nullptr}},
    /* 33 */ {{{"Состояние"}, "State"}, {{"Состояние"}, "State"}},
    /* 34 */ {{{"Измерительный потенциал"}, "Electrode potential"}, {{"Eп"}, "Ep"}},
    /* 35 */ {{{"Водородный показатель"}, "pH"}, {{"pH"}, nullptr}},
    /* 36 */ {{{"Пользовательский параметр"}, "User parameter"}, {{"*"}, nullptr}},
    /* 37 */ {{{"Заряд"}, "Charge"}, {{"B"}, "V"}},
    /* 38 */ {{{"Температура в чёрной сфере"}, "Black spehere temperature"}, {{"T чс"}, "T bs"}},
    /* 39 */ {{{"Освещённость"}, "Illumination"}, {{"Ev"}, nullptr}},
    /* 40 */ {{{"Количество"}, "Count"}, {{"#"}, nullptr}},
    /* 41 */ {{{"Коэффициент"}, "Coefficient"}, {{"C"}, nullptr}},
    /* 42 */ {{{"Кол-во частиц"}, "Particle count"}, {{"D"}, nullptr}},
    /* 43 */ {{{"Концентрация"}, "Concentration"}, {{"n"}, nullptr}},
    /* 44 */ {{{"Азот"}, "Nitrogen"}, {{"N₂"}, nullptr}},
    /* 45 */ {{{"Масса"}, "Mass"}, {{"m"}, nullptr}},
    /* 46 */ {{{"ТНС 1"}, "TL1"}, {{"ТНС1"}, "TL1"}},
    /* 47 */ {{{"ТНС 2"}, "TL2"}, {{"ТНС2"}, "TL2"}},
};

// Ordered by index like the quantities, with row 31 as the empty placeholder. Rows 15 to 17 show
// the same text but stay separate rows, each with its own registration, because each index needs
// its own entry.
const TNamed kUnits[kUnitCount] = {
    /*  0 */ {{"?"}, nullptr},
    /*  1 */ {{"%"}, nullptr},
    /*  2 */ {{"°Cтр"}, "°Cdp"},
    /*  3 */ {{"ppm"}, nullptr},
    /*  4 */ {{"г/м³"}, "g/m³"},
    /*  5 */ {{"мг/м³"}, "mg/m³"},
    /*  6 */ {{"°C"}, nullptr},
    /*  7 */ {{"мм.рт.ст."}, "mmHg"},
    /*  8 */ {{"об.%"}, "vol. %"},
    /*  9 */ {{"атм."}, "atm"},
    /* 10 */ {{"м/с"}, "m/s"},
    /* 11 */ {{"В"}, "V"},
    /* 12 */ {{"кгс/см²"}, "kgf/cm²"},
    /* 13 */ {{"ом"}, "ohm"},
    /* 14 */ {{"м³/ч"}, "m³/h"},
    /* 15 */ {{"ед."}, "units"},
    /* 16 */ {{"ед."}, "units"},
    /* 17 */ {{"ед."}, "units"},
    /* 18 */ {{"кПа"}, "kPa"},
    /* 19 */ {{"*"}, nullptr},
    /* 20 */ {{"мл"}, "ml"},
    /* 21 */ {{"кг/ч"}, "kg/h"},
    /* 22 */ {{"Вт/м²"}, "W/m²"},
    /* 23 */ {{"°Cвт"}, "°Cmt"},
    /* 24 */ {{"°Cст"}, "°Cdt"},
    /* 25 */ {{"°Cшт"}, "°Cst"},
    /* 26 */ {{"м³/с"}, "m³/s"},
    /* 27 */ {{"°C/Вт"}, "°C/W"},
    /* 28 */ {{"гПа"}, "hPa"},
    /* 29 */ {{"Па"}, "Pa"},
    /* 30 */ {{"°"}, nullptr},
    /* 31 */ {{""}, nullptr},
    /* 32 */ {{"мВ"}, "mV"},
    /* 33 */ {{"бар"}, "bar"},
    /* 34 */ {{"МПа"}, "MPa"},
    /* 35 */ {{"лк"}, "lux"},
    /* 36 */ {{"шт"}, "pcs"},
    /* 37 */ {{"дБм"}, "dBm"},
    /* 38 */ {{"мкг/м³"}, "μg/m³"},
    /* 39 */ {{"мл/с"}, "ml/s"},
    /* 40 */ {{"г/кг"}, "g/kg"},
    /* 41 */ {{"кг/кг"}, "kg/kg"},
    /* 42 */ {{"г"}, "g"},
};

// The twins are registered when the program starts, before any lookup.
const bool kTwinsRegistered = [] {
  // Globals of one source file are initialised in the order they are defined, so both tables are
  // complete here; this block must stay below them.
  TLanguageManager& languages = TLanguageManager::GetInstance();
  for (const TQuantityRow& row : kQuantities) {
    // A null twin is skipped, not registered as an empty text: row 1 registers "Temperature" for
    // its name and nothing for its symbol.
    if (row.Name.English != nullptr) languages.AddEnglishResourceString(&row.Name.Text, row.Name.English);
    if (row.Symbol.English != nullptr) languages.AddEnglishResourceString(&row.Symbol.Text, row.Symbol.English);
  }
  for (const TNamed& unit : kUnits)
    if (unit.English != nullptr) languages.AddEnglishResourceString(&unit.Text, unit.English);
  // The value itself carries nothing; the constant exists so that its initialiser runs the
  // registration once.
  return true;
}();

}  // namespace

std::string ParameterTypeName(unsigned aIndex) {
  // Tested before the bound, because 32 is below kQuantityCount and would otherwise reach the
  // placeholder row.
  if (aIndex == kQuantityNone) return {};
  if (aIndex < kQuantityCount) return LoadResString(kQuantities[aIndex].Name.Text);
  // Differs from row 0, whose name is a real text: index 0 gives "Unknown" in English, while 48 or
  // 255 gives this.
  return "???";
}

std::string ParameterTypeSymbol(unsigned aIndex) {
  if (aIndex == kQuantityNone) return {};
  if (aIndex < kQuantityCount) return LoadResString(kQuantities[aIndex].Symbol.Text);
  // The same text as row 0's symbol, so an undefined quantity and an index above the table look
  // alike here; only the name tells them apart.
  return "?";
}

std::string UnitTypeName(unsigned aIndex) {
  // The "none" value for units is 31, not 32: as a quantity 31 is the power supply type, and as a
  // unit 32 is mV, so the two constants cannot be swapped.
  if (aIndex == kUnitNone) return {};
  if (aIndex < kUnitCount) return LoadResString(kUnits[aIndex].Text);
  return "?";
}

}  // namespace mrl
