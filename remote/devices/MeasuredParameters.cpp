/*
 * Gives the double and integer parameter kinds their fixed identifiers and registers both classes.
 * Each identifier is parsed from its text on first use, and after one completed registration
 * further calls, from whichever thread, do nothing.
 */
#include "remote/devices/MeasuredParameters.h"

#include <mutex>

namespace mrl {

TGUID TMeasuredDoubleParameter::ParameterIdentifier() {
  static const TGUID identifier = StringToGUID("{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}");
  return identifier;
}

TGUID TMeasuredIntegerParameter::ParameterIdentifier() {
  static const TGUID identifier = StringToGUID("{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}");
  return identifier;
}

void RegisterMeasuredParameters() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterParameterClass(TMeasuredDoubleParameter::StaticClass());
    RegisterParameterClass(TMeasuredIntegerParameter::StaticClass());
  });
}

}  // namespace mrl
