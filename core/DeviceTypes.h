#pragma once
// What a device class says of itself: its type record (identity, connection
// kinds, USB product ids, firmware versions, platforms) and the aliases the
// add-device window offers, grouped by the category table.
#include <array>
#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

// Feature numbers 0..255 of a device model; each class gives them its own
// meaning in BuildDevice.
class TDeviceFeatures {
 public:
  TDeviceFeatures() = default;
  TDeviceFeatures(std::initializer_list<int> aFeatures);
  // Numbers outside 0..255 are ignored.
  void Include(int aFeature);
  void Exclude(int aFeature);
  bool Contains(int aFeature) const;
  bool Empty() const { return bits_.none(); }
  friend bool operator==(const TDeviceFeatures& a, const TDeviceFeatures& b) { return a.bits_ == b.bits_; }

 private:
  std::bitset<256> bits_;
};

// Platforms a class is offered on, one bit each.
enum TDevicePlatform : uint8_t {
  pfWindows = 1u << 0,
  pfMacOS = 1u << 1,
  pfIOS = 1u << 2,
  pfAndroid = 1u << 3,
  pfWinRT = 1u << 4,
  pfLinux = 1u << 5,
};
using TDevicePlatforms = uint8_t;
inline constexpr TDevicePlatforms AllDevicePlatforms = 63;
// The platform this program runs on.
inline constexpr TDevicePlatform CurrentDevicePlatform = pfLinux;

struct TDeviceType {
  TGUID Identifier;  // the "Identifier" key of the device file
  std::vector<TCommunicationTerminalClass> CommunicationTerminals;  // empty: no connection
  std::vector<int32_t> PIDs;
  std::vector<int32_t> MajorVersions;
  bool Discontinued = false;
  TDevicePlatforms Platforms = AllDevicePlatforms;

  // The class is offered on the given platform.
  bool OfferedOn(TDevicePlatform aPlatform) const { return (Platforms & aPlatform) != 0; }
  // The add-device window lists the class: the running platform is in the set
  // and, when discontinued, the user asked for discontinued models.
  bool Listed(bool aShowDiscontinued, TDevicePlatform aPlatform = CurrentDevicePlatform) const {
    return OfferedOn(aPlatform) && (!Discontinued || aShowDiscontinued);
  }
};

struct TDeviceAlias {
  int32_t Category = 0;  // index into DeviceCategories
  std::string Name;
  std::string Description;  // lines separated by CR LF
  TDeviceFeatures Features;

  TDeviceAlias() = default;
  TDeviceAlias(int32_t aCategory, std::string aName, std::string aDescription, TDeviceFeatures aFeatures)
      : Category(aCategory), Name(std::move(aName)), Description(std::move(aDescription)),
        Features(aFeatures) {}
  static TDeviceAlias Create(int32_t aCategory, const std::string& aName, const std::string& aDescription,
                             const TDeviceFeatures& aFeatures) {
    return TDeviceAlias(aCategory, aName, aDescription, aFeatures);
  }
  // The category's text in the current language; empty for an index out of range.
  std::string CategoryName() const;
};

MRL_RESOURCESTRING(rsDeviceCategoryOther, "Другие");
MRL_RESOURCESTRING(rsDeviceCategoryZUNAR6, "ЗУНАР-6");
MRL_RESOURCESTRING(rsDeviceCategoryDARBEN3, "ДАРБЕН-3");
MRL_RESOURCESTRING(rsDeviceCategoryBURVEL2, "БУРВЕЛ-2");
MRL_RESOURCESTRING(rsDeviceCategoryULBEK6, "УЛБЕК-6");
MRL_RESOURCESTRING(rsDeviceCategoryOSKEN23, "ОСКЕН-23");
MRL_RESOURCESTRING(rsDeviceCategoryVEDUS9, "ВЕДУС-9");
MRL_RESOURCESTRING(rsDeviceCategoryADUKO40, "АДУКО-40");
MRL_RESOURCESTRING(rsDeviceCategoryKAMUR9, "КАМУР-9");
MRL_RESOURCESTRING(rsDeviceCategoryNOLFA4, "НОЛФА-4");
MRL_RESOURCESTRING(rsDeviceCategorySUVAL8, "СУВАЛ-8");
MRL_RESOURCESTRING(rsDeviceCategoryFAVIR7, "ФАВИР-7");
MRL_RESOURCESTRING(rsDeviceCategoryZEFRA3, "ЗЕФРА-3");
MRL_RESOURCESTRING(rsDeviceCategoryGULMA5, "ГУЛМА-5");
MRL_RESOURCESTRING(rsDeviceCategoryTALVI, "ТАЛВИ");

// Indexed by TDeviceAlias::Category, in the order the add-device window lists.
inline constexpr int DeviceCategoryCount = 15;
inline constexpr std::array<const TResourceString*, DeviceCategoryCount> DeviceCategories{
    &rsDeviceCategoryOther,  &rsDeviceCategoryZUNAR6, &rsDeviceCategoryDARBEN3,
    &rsDeviceCategoryBURVEL2, &rsDeviceCategoryULBEK6, &rsDeviceCategoryOSKEN23,
    &rsDeviceCategoryVEDUS9, &rsDeviceCategoryADUKO40, &rsDeviceCategoryKAMUR9,
    &rsDeviceCategoryNOLFA4, &rsDeviceCategorySUVAL8, &rsDeviceCategoryFAVIR7,
    &rsDeviceCategoryZEFRA3, &rsDeviceCategoryGULMA5, &rsDeviceCategoryTALVI};

// Kinds of instruments; the models start their alias descriptions with one,
// then ", " and their own text.
MRL_RESOURCESTRING(rsDeviceKindThermohygrometerDARBEN3, "Термогигрометр ДАРБЕН-3");
MRL_RESOURCESTRING(rsDeviceKindHygrometerZUNAR6, "Гигрометр ЗУНАР-6");
MRL_RESOURCESTRING(rsDeviceKindAirQualityAnalyzerBURVEL2, "Анализатор качества воздуха БУРВЕЛ-2");
MRL_RESOURCESTRING(rsDeviceKindGasAnalyzerKAMUR9, "Газоанализатор КАМУР-9");
MRL_RESOURCESTRING(rsDeviceKindPHMeterNOLFA4, "pH-метр/иономер НОЛФА-4");
MRL_RESOURCESTRING(rsDeviceKindGasAnalyzerSUVAL8, "Газоанализатор СУВАЛ-8");
MRL_RESOURCESTRING(rsDeviceKindGasAnalyzerFAVIR7, "Газоанализатор ФАВИР-7");
MRL_RESOURCESTRING(rsDeviceKindThermoanemometerGULMA5, "Термоанемометр ГУЛМА-5");
MRL_RESOURCESTRING(rsDeviceKindLuxmeterADUKO40, "Люксметр АДУКО-40");
MRL_RESOURCESTRING(rsDeviceKindHeatFluxDensityMeterULBEK6, "Измеритель плотности теплового потока УЛБЕК-6");
MRL_RESOURCESTRING(rsDeviceKindThermometerOSKEN23, "Измеритель температуры ОСКЕН-23");
MRL_RESOURCESTRING(rsDeviceKindThermometerControllerVEDUS9, "Измеритель-регулятор температуры ВЕДУС-9");
MRL_RESOURCESTRING(rsDeviceKindRadiomodemZEFRA3, "Радиомодем ЗЕФРА-3");
MRL_RESOURCESTRING(rsDeviceKindGasConcentrationMeterTALVI, "Измеритель концентрации газов ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindDustConcentrationMeterTALVI, "Измеритель концентрации пыли ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindIlluminanceMeterTALVI, "Измеритель освещённости ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindTemperatureMeterTALVI, "Измеритель температуры ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindTemperatureHumidityMeterTALVI, "Измеритель температуры и влажности ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindTemperatureHumidityPressureMeterTALVI,
                   "Измеритель температуры, влажности и давления ТАЛВИ");
MRL_RESOURCESTRING(rsDeviceKindPressureMeterTALVI, "Измеритель атмосферного давления ТАЛВИ");

}  // namespace mrl
