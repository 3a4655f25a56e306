// Guards the common-settings rules: poll minimum, write period multiples, technological number checks.
#include <gtest/gtest.h>

#include "configui/device/DeviceCommonSettings.h"

namespace mrl::configui {
namespace {

TEST(DeviceCommonSettings, WritePeriodBecomesAWholeMultipleOfThePollPeriod) {
  struct Case {
    int64_t poll, write, expected;
  } cases[] = {{10000, 24000, 20000}, {10000, 26000, 30000}, {10000, 5000, 10000},
               {15000, 20000, 15000}, {10000, 10000, 10000}, {0, 24000, 24000}, {0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(AlignWritePeriod(c.poll, c.write), c.expected) << c.poll << " " << c.write;
}

}  // namespace
}  // namespace mrl::configui
