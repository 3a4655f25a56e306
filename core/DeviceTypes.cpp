/*
 * Pairs the header's Russian resource strings with English texts, keeps feature numbers as a set
 * of 256 bits, and turns an alias's category index into text. The set's methods check the number's
 * range themselves and CategoryName checks its index, so callers may pass a number they have not
 * checked.
 */
#include "core/DeviceTypes.h"

#include "core/CoreUnits.h"

namespace mrl {

namespace {

// Each row ties a resource string, by its address, to its English text: the categories first, then
// the kinds of instruments. A string added to the header needs a row here too.
const TEnglishTwins kTwins{
    {&rsDeviceCategoryOther, "Other"},
    {&rsDeviceCategoryZUNAR6, "ZUNAR-6"},
    {&rsDeviceCategoryDARBEN3, "DARBEN-3"},
    {&rsDeviceCategoryBURVEL2, "BURVEL-2"},
    {&rsDeviceCategoryULBEK6, "ULBEK-6"},
    {&rsDeviceCategoryOSKEN23, "OSKEN-23"},
    {&rsDeviceCategoryVEDUS9, "VEDUS-9"},
    {&rsDeviceCategoryADUKO40, "ADUKO-40"},
    {&rsDeviceCategoryKAMUR9, "KAMUR-9"},
    {&rsDeviceCategoryNOLFA4, "NOLFA-4"},
    {&rsDeviceCategorySUVAL8, "SUVAL-8"},
    {&rsDeviceCategoryFAVIR7, "FAVIR-7"},
    {&rsDeviceCategoryZEFRA3, "ZEFRA-3"},
    {&rsDeviceCategoryGULMA5, "GULMA-5"},
    {&rsDeviceCategoryTALVI, "TALVI"},
    {&rsDeviceKindThermohygrometerDARBEN3, "Thermohygrometer DARBEN-3"},
    {&rsDeviceKindHygrometerZUNAR6, "Hygrometer ZUNAR-6"},
    {&rsDeviceKindAirQualityAnalyzerBURVEL2, "Air quality analyzer BURVEL-2"},
    {&rsDeviceKindGasAnalyzerKAMUR9, "Gas analyzer KAMUR-9"},
    {&rsDeviceKindPHMeterNOLFA4, "pH-meter/ionmeter NOLFA-4"},
    {&rsDeviceKindGasAnalyzerSUVAL8, "Gas analyzer SUVAL-8"},
    {&rsDeviceKindGasAnalyzerFAVIR7, "Gas analyzer FAVIR-7"},
    {&rsDeviceKindThermoanemometerGULMA5, "Thermoanemometer GULMA-5"},
    {&rsDeviceKindLuxmeterADUKO40, "Luxmeter ADUKO-40"},
    {&rsDeviceKindHeatFluxDensityMeterULBEK6, "Heat flux density meter ULBEK-6"},
    {&rsDeviceKindThermometerOSKEN23, "Thermometer OSKEN-23"},
    {&rsDeviceKindThermometerControllerVEDUS9, "Thermometer-controller VEDUS-9"},
    {&rsDeviceKindRadiomodemZEFRA3, "Radiomodem ZEFRA-3"},
    {&rsDeviceKindGasConcentrationMeterTALVI, "Gas concentration meter TALVI"},
    {&rsDeviceKindDustConcentrationMeterTALVI, "Dust concentration meter TALVI"},
    {&rsDeviceKindIlluminanceMeterTALVI, "Illuminance meter TALVI"},
    {&rsDeviceKindTemperatureMeterTALVI, "Temperature meter TALVI"},
    {&rsDeviceKindTemperatureHumidityMeterTALVI, "Temperature and humidity meter TALVI"},
    {&rsDeviceKindTemperatureHumidityPressureMeterTALVI, "Temperature, humidity and pressure meter TALVI"},
    {&rsDeviceKindPressureMeterTALVI, "Pressure meter TALVI"},
};

}  // namespace

// The body is empty, but a reference to this function makes a linker take this object file, and
// kTwins with it, out of a static library.
void units::DeviceTypesUnit() {}

// Goes through Include, so {3, 300} gives a set holding 3 alone.
TDeviceFeatures::TDeviceFeatures(std::initializer_list<int> aFeatures) {
  for (int f : aFeatures) Include(f);
}

void TDeviceFeatures::Include(int aFeature) {
  // The range is tested before the cast: -1 would become a huge index, and bitset::set throws
  // std::out_of_range for it.
  if (aFeature >= 0 && aFeature < 256) bits_.set(static_cast<std::size_t>(aFeature));
}

void TDeviceFeatures::Exclude(int aFeature) {
  if (aFeature >= 0 && aFeature < 256) bits_.reset(static_cast<std::size_t>(aFeature));
}

bool TDeviceFeatures::Contains(int aFeature) const {
  return aFeature >= 0 && aFeature < 256 && bits_.test(static_cast<std::size_t>(aFeature));
}

std::string TDeviceAlias::CategoryName() const {
  // Category is a plain public number, so it is checked here: 14 gives the last entry, 15 an empty
  // text.
  if (Category < 0 || Category >= DeviceCategoryCount) return {};
  return LoadResString(*DeviceCategories[static_cast<std::size_t>(Category)]);
}

}  // namespace mrl
