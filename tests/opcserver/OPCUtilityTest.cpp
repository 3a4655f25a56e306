// Relative HDA times, result-code texts and parameter qualities as OPC clients read them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "opcserver/OPCUtility.h"
#include "platform/Clock.h"
#include "support/TestKinds.h"

namespace mrl::opc {
namespace {

// The zone of one test, put back after it.
class TZone {
 public:
  explicit TZone(const char* aZone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", aZone, 1);
    ::tzset();
  }
  ~TZone() {
    ::setenv("TZ", saved_.c_str(), 1);
    ::tzset();
  }

 private:
  std::string saved_;
};

int64_t Local(int aYear, int aMonth, int aDay, int aHour = 0, int aMinute = 0, int aSecond = 0, int aMs = 0) {
  std::tm tm{};
  tm.tm_year = aYear - 1900;
  tm.tm_mon = aMonth - 1;
  tm.tm_mday = aDay;
  tm.tm_hour = aHour;
  tm.tm_min = aMinute;
  tm.tm_sec = aSecond;
  return LocalTmToUnixMs(tm) + aMs;
}

TEST(OPCHDATime, RelativeTextsFromAFixedNow) {
  TZone zone("Europe/Berlin");
  // Sunday 2024-03-17 14:25:36.789 local.
  const int64_t now = Local(2024, 3, 17, 14, 25, 36, 789);
  struct Case {
    const char* Text;
    bool Valid;
    int64_t Expected;
  };
  const Case cases[] = {
      {"now", true, now},
      {"  DAY-1D  ", true, Local(2024, 3, 16)},
      {"SECOND", true, Local(2024, 3, 17, 14, 25, 36)},
      {"MINUTE", true, Local(2024, 3, 17, 14, 25)},
      {"HOUR+30M", true, Local(2024, 3, 17, 14, 30)},
      {"MONTH+1MO-1D", true, Local(2024, 3, 31)},
      {"WEEK", true, Local(2024, 3, 11)},  // the Monday six days before a Sunday
      {"YEAR+1Y", true, Local(2025, 1, 1)},
      {"NOW-1H -30M", true, now - 90 * 60000},
      {"NOW - 1H", false, 0},
      {"NOW+5", true, now},
      {"NOW+5X", false, 0},
      {"YESTERDAY", false, 0},
      {"2024-03-17", false, 0},
      {"NOW-99999999999999999999S", false, 0},
  };
  for (const Case& c : cases) {
    int64_t got = -1;
    EXPECT_EQ(ParseOPCHDATime(c.Text, now, got), c.Valid) << c.Text;
    if (c.Valid) EXPECT_EQ(got, c.Expected) << c.Text;
  }
  // The month step clamps the day to the target month's length.
  int64_t got = 0;
  ASSERT_TRUE(ParseOPCHDATime("DAY+1MO", Local(2024, 1, 31, 9), got));
  EXPECT_EQ(got, Local(2024, 2, 29));
}

TEST(OPCHDATime, CalendarStepsKeepLocalMidnightAcrossTheOffsetChange) {
  TZone zone("Europe/Berlin");
  // Monday 2024-04-01 10:00 summer time; a week before was winter time.
  const int64_t now = Local(2024, 4, 1, 10);
  int64_t got = 0;
  ASSERT_TRUE(ParseOPCHDATime("DAY-7D", now, got));
  EXPECT_EQ(got, Local(2024, 3, 25));
  EXPECT_EQ(now - got, (7 * 24 + 10 - 1) * 3600000LL) << "one hour of that week was skipped";
  // Elapsed hours count real time: 24 H back is 11:00 of the winter-time day
  // only when no change lies between; here it does.
  ASSERT_TRUE(ParseOPCHDATime("NOW-24H", Local(2024, 3, 31, 12), got));
  EXPECT_EQ(got, Local(2024, 3, 30, 11));
}

TEST(OPCErrorText, TableTextsAndGeneralCodes) {
  EXPECT_EQ(OPCErrorString(com::OPC_E_UNKNOWNITEMID), "The item is no longer available in the server address space.");
  EXPECT_EQ(OPCErrorString(com::MRL_E_INACCESSIBLE), "Object is inaccessible for logged user.");
  EXPECT_EQ(OPCErrorString(com::OPC_S_ALREADYACKED), "The condition has already been acknowleged.");
  EXPECT_EQ(OPCErrorString(com::E_ACCESSDENIED), "Access is denied");
  EXPECT_EQ(OPCErrorString(com::MakeResult(0x87654321)), "");
}

TEST(OPCQuality, InactiveAndUnpolledParameters) {
  test::RegisterTestKinds();
  test::TTestDevice device;
  TChannel* channel = test::AddChannel(device, "Main");
  auto* p = test::AddParameter<test::TTestDoubleParameter>(*channel, "p");
  device.SetActive(true);
  p->SetActive(false);
  EXPECT_EQ(ParameterOPCQuality(*p), 0x04);
  p->SetActive(true);
  EXPECT_EQ(ParameterOPCQuality(*p), 0x1C) << "active, but no polling thread serves its device";
}

}  // namespace
}  // namespace mrl::opc
