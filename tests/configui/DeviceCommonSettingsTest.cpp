// Guards the common-settings rules: poll minimum, write period multiples, technological number checks, storing.
#include <gtest/gtest.h>

#include "communication/InternalTerminal.h"
#include "configui/device/DeviceCommonSettings.h"
#include "configui/DeviceFormsFixture.h"

namespace mrl::configui::test {
namespace {

using P = TDevice::TWriteStatisticPattern;

// The write period goes to the nearest multiple, with one poll period as the least. At a poll of
// 10000, 24000 is 2.4 periods and becomes 20000, 26000 is 2.6 and becomes 30000, and 5000 becomes
// 10000. A poll period of zero has no multiples, so the write period is returned as it came.
TEST(DeviceCommonSettings, WritePeriodBecomesAWholeMultipleOfThePollPeriod) {
  struct Case {
    int64_t poll, write, expected;
  } cases[] = {{10000, 24000, 20000}, {10000, 26000, 30000}, {10000, 5000, 10000},
               {15000, 20000, 15000}, {10000, 10000, 10000}, {0, 24000, 24000}, {0, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(AlignWritePeriod(c.poll, c.write), c.expected) << c.poll << " " << c.write;
}

// A value under the minimum becomes the minimum rounded up to a full second: with 1500, both 0 and
// 1000 become 2000. An entry of 3000 is above it and stays. A minimum of 0 lets 0 through.
TEST_F(DeviceForms, PollPeriodBelowTheMinimumRisesToWholeSeconds) {
  struct Case {
    int32_t minimal;
    int64_t entered, expected;
  } cases[] = {{1000, 0, 1000}, {1500, 0, 2000}, {1500, 1000, 2000}, {1500, 3000, 3000}, {0, 0, 0}};
  for (const auto& c : cases) {
    // The minimum is a global, so it is set before the round's model is made and restricted.
    gMinimalPollPeriod = c.minimal;
    TDeviceCommonSettingsModel model;
    model.ApplyRestrictions(TFormTestDevice::StaticClass(), nullptr);
    model.SetPollPeriod(c.entered);
    EXPECT_EQ(model.PollPeriod(), c.expected) << c.minimal << " " << c.entered;
    // The edit must show the corrected period, not the number that was entered.
    EXPECT_EQ(model.ViewState()["PollPeriodTimeEdit"].Text, PeriodText(c.expected));
  }
}

TEST_F(DeviceForms, APollPeriodOfZeroLeavesTheWritePeriodAsEntered) {
  // A class that is not polled has no minimum: the poll edit may hold 0.
  TDeviceCommonSettingsModel model;
  model.ApplyRestrictions(TFormPassiveDevice::StaticClass(), nullptr);
  model.SetPollPeriod(0);
  // The poll period is already 0 here, so there is nothing to align to and 24000 stays.
  model.SetWritePeriod(24000);
  EXPECT_EQ(model.PollPeriod(), 0);
  EXPECT_EQ(model.WritePeriod(), 24000);
  EXPECT_EQ(model.ViewState()["WritePeriodTimeEdit"].Text, "00:00:24");
  // Raising the poll period brings the write period onto a multiple again.
  model.SetPollPeriod(10000);
  // 24000 is 2.4 periods of 10000, so it drops to two. The model aligns the write period when the
  // poll period changes, not just when the write period is entered.
  EXPECT_EQ(model.WritePeriod(), 20000);
}

TEST_F(DeviceForms, ClassRestrictionsHideWhatTheClassDoesNotDo) {
  TDeviceCommonSettingsModel model;
  model.ApplyRestrictions(TFormPassiveDevice::StaticClass(), nullptr);
  // One copy of the view state serves all the checks, as nothing changes the model in between.
  auto s = model.ViewState();
  for (const char* name : {"PollPeriodLabel", "PollPeriodTimeEdit", "AutostartCheckBox", "WriteStatisticCheckBox",
                           "WriteEvery1RadioButton", "WritePeriodTimeEdit", "WriteScheduleButton"})
    EXPECT_FALSE(s[name].Visible) << name;
  EXPECT_TRUE(s["NameEdit"].Visible);
}

TEST_F(DeviceForms, TechnologicalNumberMustHaveEightDigitsAndBeFree) {
  TFormTestDevice& other = AddDevice("Other", "22222222");
  TFormTestDevice& own = AddDevice("Own", "11111111");
  (void)other;
  TDeviceCommonSettingsModel model;
  model.ApplyRestrictions(own);
  model.GetSettings(own);
  // The number is in use, but by the device being edited, and loading the device exempts it.
  EXPECT_TRUE(model.Valid());
  EXPECT_EQ(model.ViewState()["TechNumberEdit"].Color, kTextBlack);
  EXPECT_FALSE(model.ViewState()["TechNumberWarningLabel"].Visible);

  // Seven digits: a wrong length turns the text red.
  model.SetTechNumber("1234567");
  EXPECT_FALSE(model.Valid());
  EXPECT_EQ(model.ViewState()["TechNumberEdit"].Color, kTextRed);

  // The length is right but the other device has this number. That shows in the warning label
  // while the text stays black, so the user can tell the two refusals apart.
  model.SetTechNumber("22222222");
  EXPECT_FALSE(model.Valid());
  EXPECT_TRUE(model.ViewState()["TechNumberWarningLabel"].Visible);
  EXPECT_EQ(model.ViewState()["TechNumberEdit"].Color, kTextBlack);

  // Letters are dropped and the digits cut off at eight, so the 9 is lost.
  model.SetTechNumber("1a2b3c4d5e6f7g8h9");
  EXPECT_EQ(model.TechNumber(), "12345678");

  // The device's own number counts as taken once its exemption is dropped.
  model.SetTechNumber("11111111");
  EXPECT_TRUE(model.Valid());
  model.SetExcludedTechNumber("");
  EXPECT_FALSE(model.Valid());
}

// With SetKeepOnlyLastData(false) writing on every poll is the one mode left enabled; with true,
// the period and schedule modes can be chosen too.
TEST_F(DeviceForms, ATerminalThatHandsOverEveryRecordIsWrittenOnEveryPoll) {
  for (bool keepOnlyLast : {false, true}) {
    TFormTestDevice device;
    auto terminal = std::make_shared<TCommunicationTerminalMRLInternal>();
    terminal->SetKeepOnlyLastData(keepOnlyLast);
    device.SetCommunicationTerminal(terminal);
    TDeviceCommonSettingsModel model;
    model.ApplyRestrictions(device);
    model.GetSettings(device);
    // Needed before the checks: with writing off the mode buttons are disabled anyway, and the
    // terminal's effect would not show.
    model.SetWriteStatistic(true);
    auto s = model.ViewState();
    EXPECT_TRUE(s["WriteEvery1RadioButton"].Enabled);
    EXPECT_EQ(s["WriteEveryXRadioButton"].Enabled, keepOnlyLast);
    EXPECT_EQ(s["WriteByScheduleRadioButton"].Enabled, keepOnlyLast);
  }
}

TEST_F(DeviceForms, WriteControlsFollowTheWriteFlagAndMode) {
  TDeviceCommonSettingsModel model;
  model.SetWriteStatistic(false);
  auto s = model.ViewState();
  EXPECT_FALSE(s["WriteEvery1RadioButton"].Enabled);
  EXPECT_FALSE(s["WriteEveryXRadioButton"].Enabled);
  model.SetWriteStatistic(true);
  model.SetWritePattern(P::wspEveryX);
  // The state held in s is a copy and does not follow the model, so it is fetched again after each
  // change.
  s = model.ViewState();
  EXPECT_TRUE(s["WritePeriodTimeEdit"].Enabled);
  EXPECT_FALSE(s["WriteScheduleButton"].Enabled);
  model.SetWritePattern(P::wspBySchedule);
  s = model.ViewState();
  EXPECT_FALSE(s["WritePeriodTimeEdit"].Enabled);
  EXPECT_TRUE(s["WriteScheduleButton"].Enabled);
}

TEST_F(DeviceForms, StoringOneDeviceMovesTheSchedulesAndAGroupCopiesThemToWrittenMembersOnly) {
  TFormTestDevice device;
  device.SetPollPeriod(5000);
  device.WriteStatisticSchedule().push_back(std::make_unique<TSchedule>());
  TDeviceCommonSettingsModel model;
  model.ApplyRestrictions(device);
  model.GetSettings(device);
  // Kept to compare identity. The model loads copies of the schedules, so after the store the
  // device holds the model's object in this place and not the one it started with.
  const TSchedule* original = device.WriteStatisticSchedule()[0].get();
  model.SetName("Renamed");
  model.SetPollPeriod(20000);
  model.SetWritePattern(P::wspBySchedule);
  // The copy loaded from the device plus this one make the two schedules expected after the store.
  model.Schedules().push_back(std::make_unique<TSchedule>());
  // Nothing reaches the device before the store.
  EXPECT_EQ(device.PollPeriod(), 5000);
  EXPECT_EQ(device.WriteStatisticSchedule().size(), 1u);
  model.SetSettings(device);
  EXPECT_EQ(device.Name(), "Renamed");
  EXPECT_EQ(device.PollPeriod(), 20000);
  EXPECT_EQ(device.WriteStatisticPattern(), P::wspBySchedule);
  ASSERT_EQ(device.WriteStatisticSchedule().size(), 2u);
  EXPECT_NE(device.WriteStatisticSchedule()[0].get(), original);
  // The schedules were moved into the device, so the model has none left for a second store.
  EXPECT_TRUE(model.Schedules().empty());

  TFormTestDevice written;
  TFormPassiveDevice passive;
  // A value unlike the group's 30000, so that a write to this device would show.
  passive.SetPollPeriod(777);
  passive.SetName("Passive");
  TDeviceCommonSettingsModel group;
  // A group has no single name or number to check, so the name edit is hidden and the model is
  // valid without either.
  group.ApplyGroupRestrictions();
  EXPECT_TRUE(group.Valid());
  EXPECT_FALSE(group.ViewState()["NameEdit"].Visible);
  group.SetPollPeriod(30000);
  group.Schedules().push_back(std::make_unique<TSchedule>());
  // The passive device is passed over for both the poll period and the schedules, and its name
  // stays.
  group.SetSettings(std::vector<TDevice*>{&written, &passive});
  EXPECT_EQ(written.PollPeriod(), 30000);
  EXPECT_EQ(written.WriteStatisticSchedule().size(), 1u);
  EXPECT_EQ(passive.PollPeriod(), 777);
  EXPECT_TRUE(passive.WriteStatisticSchedule().empty());
  EXPECT_EQ(passive.Name(), "Passive");
  // A group store copies, as each written device needs schedules of its own; moving them would
  // leave nothing for the second one.
  EXPECT_EQ(group.Schedules().size(), 1u);
}

}  // namespace
}  // namespace mrl::configui::test
