// A parameter's DA quality as the OPC UA endpoint reports it.
#include <gtest/gtest.h>

#include "opcserver/uaserver/UaQuality.h"

namespace mrl::ua {
namespace {

TEST(UaQuality, EachSubStatusHasItsCodeAndTheLimitBitsFollow) {
  struct TCase {
    uint8_t Quality;
    TStatusCode Status;
  };
  using namespace status;
  const TCase cases[] = {
      {0xC0, Good},
      {0xD8, GoodLocalOverride},
      {0x40, Uncertain},
      {0x44, UncertainLastUsableValue},
      {0x50, UncertainSensorNotAccurate},
      {0x54, UncertainEngineeringUnitsExceeded},
      {0x58, UncertainSubNormal},
      {0x00, Bad},
      {0x04, BadConfigurationError},
      {0x08, BadNotConnected},
      {0x0C, BadDeviceFailure},
      {0x10, BadSensorFailure},
      // A last known value is still usable: not a Bad one, which carries none.
      {0x14, UncertainNoCommunicationLastUsableValue},
      {0x18, BadNoCommunication},
      {0x1C, BadOutOfService},
      {0x20, BadWaitingForInitialData},
      // Sub-states the station does not name keep their severity.
      {0x48, Uncertain},
      {0xC4, Good},
      {0x24, Bad},
      {0x80, Bad},
      // Limit bits: low, high, constant.
      {0xC1, Good | 0x100},
      {0x56, UncertainEngineeringUnitsExceeded | 0x200},
      {0x13, BadSensorFailure | 0x300},
  };
  for (const TCase& c : cases) EXPECT_EQ(UaStatusFromQuality(c.Quality), c.Status) << std::hex << int(c.Quality);
}

}  // namespace
}  // namespace mrl::ua
