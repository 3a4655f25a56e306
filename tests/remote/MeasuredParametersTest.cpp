// Do the remote devices' measured parameters name, format, store and bound their values as the mirror needs?
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/Channel.h"
#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "remote/devices/MeasuredParameters.h"
#include "core/Device.h"
#include "remote/devices/RemoteClasses.h"

namespace mrl {
namespace {

TEST(MeasuredParametersTest, NamesValuesAndFileKeys) {
  // Declared before the parameters that point to it, so it is destroyed after them.
  TChannel channel(nullptr);
  TMeasuredDoubleParameter t(&channel);
  t.SetName("T");
  t.SetUnits("°C");
  EXPECT_EQ(t.FullName(), "T, °C");
  t.SetName("");
  t.SetUnits("");
  t.SetDescription("Описание");
  // With an empty name the description takes its place, and without units the comma goes too.
  EXPECT_EQ(t.FullName(), "Описание");
  EXPECT_TRUE(t.Fixed());
  EXPECT_FALSE(t.Deletable());

  t.SetDecimal(1);
  t.SetValue(12.345);
  // One decimal place turns 12.345 into 12.3; the stored value is not what gets cut.
  EXPECT_EQ(t.InvariantValueString(), "12.3");
  t.SetValue(std::nan(""));
  EXPECT_TRUE(t.Error());
  EXPECT_EQ(t.ErrorString(), "Значение не является числом с плавающей точкой!");
  t.SetValue(1.0);
  EXPECT_TRUE(t.Error());  // the poll drops errors, not the value

  TMeasuredIntegerParameter n(&channel);
  n.SetValue(-42);
  EXPECT_EQ(n.InvariantValueString(), "-42");

  // Units and decimals now differ from the earlier ones, so stale values cannot pass the checks
  // below.
  t.SetUnits("K");
  t.SetDecimal(3);
  TMemIniFile ini;
  t.SaveParameter(ini, "P");
  EXPECT_EQ(ini.ReadString("P", "Units", ""), "K");
  // The fallback of -1 could not be mistaken for the saved 3, so a missing key fails the test.
  EXPECT_EQ(ini.ReadInteger("P", "Decimal", -1), 3);
  TMeasuredDoubleParameter copy(&channel);
  copy.LoadParameter(ini, "P");
  EXPECT_EQ(copy.Units(), "K");
  EXPECT_EQ(copy.Decimal(), 3);
  TMeasuredDoubleParameter assigned(&channel);
  assigned.Assign(t);
  EXPECT_EQ(assigned.Decimal(), 3);
  EXPECT_EQ(assigned.Units(), "K");
}

TEST(MeasuredParametersTest, InnermostThresholdIsTheTightestActiveOne) {
  TChannel channel(nullptr);
  TMeasuredDoubleParameter t(&channel);
  auto add = [&](double aValue, bool aActive, TNumericThreshold::TDirection aDirection) {
    auto threshold = std::make_unique<TDoubleThreshold>(&t);
    threshold->SetValue(aValue);
    threshold->SetActive(aActive);
    threshold->SetDirection(aDirection);
    threshold->SetSignificance(TThreshold::TSignificance::High);
    // Taken before the move, which leaves the unique_ptr empty. The parameter owns the threshold
    // from then on, and the pointer is valid only as long as the parameter keeps it.
    TDoubleThreshold* raw = threshold.get();
    t.Thresholds().push_back(std::move(threshold));
    return raw;
  };
  using D = TNumericThreshold::TDirection;
  add(30, true, D::Up);
  TDoubleThreshold* tight = add(25, true, D::Up);
  add(25, true, D::Up);
  add(20, false, D::Up);
  TDoubleThreshold* low = add(-5, true, D::Down);
  // Upwards, the lowest active value is the tightest: 25 beats 30, and 20 does not count because
  // it is inactive. Two thresholds stand at 25 and the one added first is returned, so the order
  // of the list decides a tie.
  EXPECT_EQ(t.InnermostThreshold(D::Up, TThreshold::TSignificance::High), tight);
  EXPECT_EQ(t.InnermostThreshold(D::Down, TThreshold::TSignificance::High), low);
  // All the thresholds were added with High significance, so a search for Low finds none and gives
  // null, which callers have to expect.
  EXPECT_EQ(t.InnermostThreshold(D::Up, TThreshold::TSignificance::Low), nullptr);

  TMeasuredIntegerParameter n(&channel);
  auto limit = std::make_unique<TIntegerThreshold>(&n);
  limit->SetValue(std::numeric_limits<int64_t>::max());
  limit->SetActive(true);
  limit->SetDirection(D::Up);
  // A bound at the type's extreme is no tighter than none.
  n.Thresholds().push_back(std::move(limit));
  EXPECT_EQ(n.InnermostThreshold(D::Up, TThreshold::TSignificance::Low), nullptr);
}

TEST(MeasuredParametersTest, KindsAreRegisteredByTheirIdentifiers) {
  // Has to run before the lookups, which search what has been registered.
  RegisterRemoteClasses();
  // These identifiers are written out instead of being taken from the classes, so a changed
  // identifier fails here.
  EXPECT_EQ(FindParameterClass(StringToGUID("{B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}")),
            TMeasuredDoubleParameter::StaticClass());
  EXPECT_EQ(FindParameterClass(StringToGUID("{F4A54320-9AF9-46A4-9F67-F0A73C777F0D}")),
            TMeasuredIntegerParameter::StaticClass());
  EXPECT_NE(FindDeviceClass(StringToGUID("{18D6A374-A751-461E-BC65-E6E8472578C5}")), nullptr);
  EXPECT_NE(FindCommunicationTerminalClass("TCommunicationTerminalMRLEthernet"), nullptr);
}

}  // namespace
}  // namespace mrl
