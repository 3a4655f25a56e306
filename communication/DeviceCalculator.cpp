/*
 * Describes a device type that has no link of its own and sets up its database while it is being
 * built.
 */
#include "communication/DeviceCalculator.h"

#include <mutex>

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDeviceCalculatorAliasName, "Calculation device"},
    {&rsDeviceCalculatorAliasDescription,
     "Virtual device for calculated parameters that processing data from other devices."},
};

}  // namespace

TDeviceType TDeviceCalculator::DeviceType() {
  TDeviceType type;
  type.Identifier = StringToGUID("{9D4FABDF-0D76-492E-B440-5B17D2D97F8D}");
  type.Platforms = AllDevicePlatforms;
  // CommunicationTerminals keeps its default here, as the device reads through no terminal.
  return type;
}

std::vector<TDeviceAlias> TDeviceCalculator::DeviceAliases() {
  return {TDeviceAlias(0, LoadResString(rsDeviceCalculatorAliasName),
                       LoadResString(rsDeviceCalculatorAliasDescription), {})};
}

void TDeviceCalculator::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TDevice::BuildDevice(aDeviceFeatures);
  // Runs after the base build, in the same call, so callers need no separate step for the
  // database.
  InitializeDatabase();
}


}  // namespace mrl
