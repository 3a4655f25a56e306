// Does a notification rule fire, hold back and clear as its sources, tolerance, cooldown and AND/OR say, and does it keep its settings through INI files and copies?
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "notifications/NotificationClasses.h"
#include "notifications/NotificationTestSupport.h"

namespace mrl::test {
namespace {

using E = TNotification::TEventType;
using N = TNotification::TNotificationType;

struct TPoll {
  std::string State;    // 'E' device error, 'W' device warning, 'P' parameter error, 'V' threshold violated
  int64_t AdvanceMs;    // steady (and wall) time before the poll
};

struct TProceedCase {
  const char* Name;
  std::vector<std::pair<std::string, E>> Sources;  // "dev", "ch0", "temp", "low", "gone"
  bool Strict;
  int Tolerance;
  double CooldownSeconds;
  bool Normalization;
  std::vector<TPoll> Polls;
  std::string Expected;  // per poll: '.' nothing, 'D' Disturbance, 'R' Reassurance
  int CounterAfter = -1;  // checked when not -1
};

void PrintTo(const TProceedCase& c, std::ostream* os) { *os << c.Name; }

class ProceedTest : public ::testing::TestWithParam<TProceedCase> {
 protected:
  void SetUp() override { SetClock(&clock_); }
  void TearDown() override { SetClock(nullptr); }
  TSplitClock clock_;
};

TGUID SourceGUID(const TWatchedDevice& w, const std::string& name) {
  if (name == "dev") return w.Device->GUID();
  if (name == "ch0") return w.Channel0->GUID();
  if (name == "temp") return w.Temperature->GUID();
  if (name == "low") return w.Low->GUID();
  return StringToGUID("{DEADBEEF-0000-4000-8000-000000000001}");
}

TEST_P(ProceedTest, DeliversAsTheRuleSays) {
  const TProceedCase& c = GetParam();
  TWatchedDevice w;
  // Owned by the device and proceeded by it, as after a poll.
  auto owned = std::make_unique<TRecordingNotification>(w.Device.get());
  TRecordingNotification& n = *owned;
  w.Device->Notifications().push_back(std::move(owned));
  for (const auto& [name, event] : c.Sources) n.Sources().push_back({SourceGUID(w, name), event});
  n.SetStrictCondition(c.Strict);
  n.SetToleranceValue(c.Tolerance);
  n.SetCooldown(c.CooldownSeconds / 86400.0);
  n.SetNormalizationNotification(c.Normalization);

  std::string got;
  for (const TPoll& poll : c.Polls) {
    clock_.Advance(poll.AdvanceMs);
    // As a poll does: errors dropped, the threshold judged, then the new
    // errors (a parameter in error keeps its threshold's state).
    w.Device->DropErrors();
    w.SetTemperature(poll.State.find('V') != std::string::npos ? 5.0 : 20.0);
    w.Device->SetError(poll.State.find('E') != std::string::npos);
    w.Device->SetWarningString(poll.State.find('W') != std::string::npos ? "дверь открыта" : "");
    w.Temperature->SetError(poll.State.find('P') != std::string::npos);
    const std::size_t before = n.Delivered.size();
    w.Device->ProceedNotifications();
    if (n.Delivered.size() == before) {
      got += '.';
    } else {
      ASSERT_EQ(n.Delivered.size(), before + 1);
      got += n.Delivered.back() == N::Disturbance ? 'D' : n.Delivered.back() == N::Reassurance ? 'R' : 'T';
    }
  }
  EXPECT_EQ(got, c.Expected);
  if (c.CounterAfter >= 0) EXPECT_EQ(n.ToleranceCounter(), c.CounterAfter);
}

constexpr int64_t k10s = 10'000;

INSTANTIATE_TEST_SUITE_P(
    Rules, ProceedTest,
    ::testing::Values(
        TProceedCase{"ToleranceThreeFiresAtTheThirdPoll", {{"dev", E::Error}}, false, 3, 0, false,
                     {{"E", k10s}, {"E", k10s}, {"E", k10s}}, "..D"},
        TProceedCase{"AFailedPollRestartsTheCount", {{"dev", E::Error}}, false, 3, 0, false,
                     {{"E", k10s}, {"E", k10s}, {"-", k10s}, {"E", k10s}}, "....", 1},
        TProceedCase{"ToleranceZeroFiresAtOnce", {{"dev", E::Error}}, false, 0, 0, false, {{"E", k10s}}, "D"},
        TProceedCase{"ToleranceOneFiresAtOnce", {{"dev", E::Error}}, false, 1, 0, false, {{"E", k10s}}, "D"},
        TProceedCase{"CooldownZeroFiresAtEveryPoll", {{"dev", E::Error}}, false, 1, 0, false,
                     {{"E", k10s}, {"E", k10s}, {"E", k10s}}, "DDD"},
        // 5 minutes: the first poll, then the first poll at or after 300 s.
        TProceedCase{"CooldownHoldsBackUntilItEnds", {{"dev", E::Error}}, false, 1, 300, false,
                     {{"E", 0}, {"E", 100'000}, {"E", 199'999}, {"E", 1}, {"E", k10s}}, "D..D."},
        TProceedCase{"CounterGoesOnInsideTheCooldown", {{"dev", E::Error}}, false, 2, 300, false,
                     {{"E", 0}, {"E", k10s}, {"E", k10s}, {"E", k10s}, {"E", 300'000}}, ".D..D"},
        TProceedCase{"ReassuranceOnceWhenCleared", {{"dev", E::Error}}, false, 1, 300, true,
                     {{"E", 0}, {"-", k10s}, {"-", k10s}}, "DR."},
        TProceedCase{"AfterReassuranceTheCooldownStillHolds", {{"dev", E::Error}}, false, 1, 300, true,
                     {{"E", 0}, {"-", k10s}, {"E", k10s}, {"E", 280'000}}, "DR.D"},
        TProceedCase{"NoReassuranceWithoutTheNotice", {{"dev", E::Error}}, false, 1, 0, false,
                     {{"E", 0}, {"-", k10s}}, "D."},
        TProceedCase{"OrNeedsOneSource", {{"dev", E::Error}, {"low", E::Threshold}}, false, 1, 0, false,
                     {{"V", k10s}, {"E", k10s}, {"-", k10s}}, "DD."},
        TProceedCase{"AndNeedsEverySource", {{"dev", E::Error}, {"low", E::Threshold}}, true, 1, 0, false,
                     {{"V", k10s}, {"E", k10s}, {"EV", k10s}}, "..D"},
        TProceedCase{"AndIgnoresAnUnresolvedSource", {{"dev", E::Error}, {"gone", E::Error}}, true, 1, 0, false,
                     {{"E", k10s}}, "D"},
        TProceedCase{"AllUnresolvedKeepsTheCounter", {{"gone", E::Error}}, false, 5, 0, false,
                     {{"E", k10s}, {"E", k10s}}, "..", 0},
        TProceedCase{"MismatchedEventTypesTakeNoPart", {{"dev", E::Threshold}, {"low", E::Error}}, false, 1, 0, false,
                     {{"EV", k10s}}, "."},
        TProceedCase{"AWarningIsJudgedByItsText", {{"dev", E::Warning}}, false, 1, 0, false,
                     {{"E", k10s}, {"W", k10s}}, ".D"},
        TProceedCase{"ParameterAndChannelSources", {{"temp", E::Error}, {"ch0", E::Error}}, false, 1, 0, false,
                     {{"E", k10s}, {"P", k10s}}, ".D"}),
    [](const ::testing::TestParamInfo<TProceedCase>& info) { return std::string(info.param.Name); });

// Sources are found on the device at every poll: objects added, moved and
// removed between polls change what a rule watches at once, and a source
// removed and put back is watched again.
TEST_F(ProceedTest, EditsOfTheDeviceBetweenPollsCountAtOnce) {
  TWatchedDevice w;
  auto owned = std::make_unique<TRecordingNotification>(w.Device.get());
  TRecordingNotification& n = *owned;
  w.Device->Notifications().push_back(std::move(owned));
  n.Sources() = {{w.Low->GUID(), E::Threshold}, {w.Pressure->GUID(), E::Error}};
  n.SetCooldown(0);
  auto poll = [&](bool aViolated, bool aPressureError) {
    w.SetTemperature(aViolated ? 5.0 : 20.0);
    w.Pressure->SetError(aPressureError);
    const std::size_t before = n.Delivered.size();
    w.Device->ProceedNotifications();
    return n.Delivered.size() > before;
  };
  ASSERT_TRUE(poll(true, false));
  ASSERT_TRUE(poll(false, true));

  // A channel put in front of the others moves every source's place.
  TChannel* first = AddChannel(*w.Device, "Перед");
  auto& channels = w.Device->Channels();
  std::rotate(channels.begin(), channels.end() - 1, channels.end());
  ASSERT_EQ(channels.front().get(), first);
  auto* decoy = AddParameter<TTestDoubleParameter>(*first, "D");
  decoy->SetError(true);
  EXPECT_FALSE(poll(false, false)) << "an object in error that no source names fired the rule";
  EXPECT_TRUE(poll(true, false));
  EXPECT_TRUE(poll(false, true));

  // The parameter taken off its channel is no source any more; put back
  // elsewhere, it is one again.
  auto& outputs = w.Channel1->Parameters();
  std::unique_ptr<TParameter> pressure = std::move(outputs.front());
  outputs.erase(outputs.begin());
  EXPECT_FALSE(poll(false, true));
  first->Parameters().push_back(std::move(pressure));
  EXPECT_TRUE(poll(false, true));
}

TEST_F(ProceedTest, InactiveRuleDoesNothing) {
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.SetActive(false);
  w.Device->SetError(true);
  n.Proceed();
  EXPECT_TRUE(n.Delivered.empty());
  EXPECT_EQ(n.ToleranceCounter(), 0);
}

// The cooldown runs on the steady clock: a wall clock set back an hour (or a
// DST change) neither stretches nor skips it.
TEST_F(ProceedTest, CooldownIgnoresWallClockChanges) {
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.SetToleranceValue(1);
  w.Device->SetError(true);
  n.Proceed();
  clock_.Wall -= 3'600'000;  // the wall clock goes back an hour
  clock_.Steady += 301'000;
  n.Proceed();
  clock_.Wall += 7'200'000;  // and two hours forward
  clock_.Steady += 1'000;
  n.Proceed();
  EXPECT_EQ(n.Delivered.size(), 2u);
}

// An error of Notify leaves Proceed before the delivery time and the counter
// are set, so the next poll tries again.
TEST_F(ProceedTest, AFailedNotifyPassesOutAndRetriesNextPoll) {
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.SetToleranceValue(1);
  w.Device->SetError(true);
  n.Fail = true;
  EXPECT_THROW(n.Proceed(), std::runtime_error);
  n.Fail = false;
  clock_.Advance(k10s);
  n.Proceed();
  EXPECT_EQ(n.Delivered.size(), 2u);
}

TEST(NotificationModel, ActiveEventsAndReducedThresholds) {
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  TWatchedDevice w;
  auto* lower = AddThreshold<TDoubleThreshold>(*w.Temperature, D::Down, S::High, 5.0);
  auto* deeper = AddThreshold<TDoubleThreshold>(*w.Temperature, D::Down, S::Medium, 8.0);
  auto* high1 = AddThreshold<TDoubleThreshold>(*w.Temperature, D::Up, S::Low, 30.0);
  auto* high2 = AddThreshold<TDoubleThreshold>(*w.Temperature, D::Up, S::Low, 40.0);
  auto* same = AddThreshold<TDoubleThreshold>(*w.Temperature, D::Up, S::High, 40.0);
  TRecordingNotification n(w.Device.get());
  for (TThreshold* t : std::vector<TThreshold*>{w.Low, lower, deeper, high1, high2, same})
    n.Sources().push_back({t->GUID(), E::Threshold});
  n.Sources().push_back({w.Device->GUID(), E::Error});
  w.SetTemperature(7.0);
  for (TThreshold* t : w.Device->Thresholds()) t->Proceed();
  w.Device->SetError(true);

  const auto active = n.ActiveEvents();
  ASSERT_EQ(active.size(), 3u);  // the threshold at 10 and at 8, and the device error
  EXPECT_EQ(active[0].Threshold, w.Low);
  EXPECT_EQ(active[1].Threshold, deeper);
  EXPECT_EQ(active[2].Device, w.Device.get());

  // Lowest Down (5), highest Up (40, the first of two met), the device stays.
  const auto reduced = TNotification::ReduceThresholdEvents(n.ResolveSources());
  ASSERT_EQ(reduced.size(), 3u);
  EXPECT_EQ(reduced[0].Threshold, lower);
  EXPECT_EQ(reduced[1].Threshold, high2);
  EXPECT_EQ(reduced[2].Device, w.Device.get());
}

TEST(NotificationModel, Description) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  n.SetCooldown(0);
  EXPECT_EQ(n.Description(), "<No events!>");
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.Sources().push_back({w.Channel0->GUID(), E::Error});
  n.Sources().push_back({w.Channel0->GUID(), static_cast<E>(255)});
  n.SetStrictCondition(true);
  n.SetToleranceValue(3);
  n.SetCooldown(TNotification::kDefaultCooldown);
  n.SetNormalizationNotification(true);
  EXPECT_EQ(n.Description(),
            "<Errors: 2> {\"AND\" condition} {Tolerance: 3} [Not more often 00:05:00] (Notify about normalization)");
  n.SetToleranceValue(1);
  n.SetCooldown(0);
  n.SetNormalizationNotification(false);
  n.SetComment("котельная");
  EXPECT_EQ(n.Description(), "<Errors: 2> {\"AND\" condition} (котельная)");
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(n.Description(), "<Ошибки: 2> {Правило \"И\"} (котельная)");
}

TEST(NotificationModel, SectionRoundTripAndLegacyKeys) {
  TWatchedDevice w;
  TRecordingNotification n(w.Device.get());
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.Sources().push_back({w.Low->GUID(), E::Threshold});
  n.SetStrictCondition(true);
  n.SetToleranceValue(4);
  n.SetNormalizationNotification(true);
  n.SetComment("Порог; \"кавычки\" = знак");
  TMemIniFile ini;
  ini.WriteString("Notification0", "Stale", "gone after save");
  n.SaveNotification(ini, "Notification0");
  EXPECT_EQ(ini.ReadSection("Notification0"),
            (std::vector<std::string>{"Identifier", "GUID", "Active", "SourceObject0", "SourceEvent0",
                                      "SourceObject1", "SourceEvent1", "StrictCondition", "ToleranceValue",
                                      "Cooldown", "NormalizationNotification", "Comment"}));
  EXPECT_EQ(ini.ReadString("Notification0", "Cooldown", ""), "0.00347222222222222");

  TRecordingNotification back(w.Device.get());
  back.LoadNotification(ini, "Notification0");
  EXPECT_EQ(back.GUID(), n.GUID());
  EXPECT_EQ(back.Sources(), n.Sources());
  EXPECT_TRUE(back.StrictCondition());
  EXPECT_EQ(back.ToleranceValue(), 4);
  EXPECT_NEAR(back.Cooldown(), TNotification::kDefaultCooldown, 1e-15);
  EXPECT_TRUE(back.NormalizationNotification());
  EXPECT_EQ(back.Comment(), n.Comment());

  // Legacy keys; a source object without its event ends the new-style keys;
  // a bad GUID reads as the empty one, a bad event as 255; a comma decimal.
  TMemIniFile legacy;
  legacy.SetText(
      "[N]\nSourceObject0={00000000-0000-0000-0001-000000000000}\nSourceEvent0=x\n"
      "SourceObject1=not a guid\nSourceEvent1=257\nSourceObject2={00000000-0000-0000-0002-000000000000}\n"
      "Errors0={00000000-0000-0000-0003-000000000000}\nWarnings0={00000000-0000-0000-0004-000000000000}\n"
      "Thresholds0={00000000-0000-0000-0007-000000000000}\nThresholds1={00000000-0000-0000-0008-000000000000}\n"
      "Cooldown=0,5\nActive=0\n");
  TRecordingNotification old(nullptr);
  old.LoadNotification(legacy, "N");
  const std::vector<TNotification::TPair> expected{
      {StringToGUID("{00000000-0000-0000-0001-000000000000}"), static_cast<E>(255)},
      {TGUID{}, static_cast<E>(1)},
      {StringToGUID("{00000000-0000-0000-0003-000000000000}"), E::Error},
      {StringToGUID("{00000000-0000-0000-0004-000000000000}"), E::Warning},
      {StringToGUID("{00000000-0000-0000-0007-000000000000}"), E::Threshold},
      {StringToGUID("{00000000-0000-0000-0008-000000000000}"), E::Threshold}};
  EXPECT_EQ(old.Sources(), expected);
  EXPECT_DOUBLE_EQ(old.Cooldown(), 0.5);
  EXPECT_FALSE(old.Active());
  // Saved back as read: 255 stays 255, the empty GUID stays empty.
  TMemIniFile again;
  old.SaveNotification(again, "N");
  EXPECT_EQ(again.ReadString("N", "SourceEvent0", ""), "255");
  EXPECT_EQ(again.ReadString("N", "SourceObject1", ""), "{00000000-0000-0000-0000-000000000000}");
  EXPECT_FALSE(again.ValueExists("N", "Errors0"));
}

TEST(NotificationModel, AssignMapsByPositionAndDropsWhatDoesNotMap) {
  TWatchedDevice source;
  TWatchedDevice target;
  TRecordingNotification n(source.Device.get());
  n.Sources() = {{source.Device->GUID(), E::Error},   {source.Channel1->GUID(), E::Warning},
                 {source.Counter->GUID(), E::Error},  {source.Low->GUID(), E::Threshold},
                 {source.Pressure->GUID(), E::Error}, {StringToGUID("{DEADBEEF-0000-4000-8000-000000000001}"), E::Error}};
  n.SetToleranceValue(7);
  n.SetComment("c");
  n.FToleranceCounter = 3;
  n.FNotifyWhenNormalized = true;

  // The target lacks channel 1 and the threshold: those sources are dropped
  // and the copy goes on with the rest.
  target.Device->Channels().pop_back();
  target.Temperature->Thresholds().clear();
  TRecordingNotification copy(target.Device.get());
  copy.Assign(n);
  const std::vector<TNotification::TPair> expected{{target.Device->GUID(), E::Error},
                                                  {target.Counter->GUID(), E::Error}};
  EXPECT_EQ(copy.Sources(), expected);
  EXPECT_EQ(copy.ToleranceValue(), 7);
  EXPECT_EQ(copy.Comment(), "c");
  EXPECT_NE(copy.GUID(), n.GUID());
  EXPECT_EQ(copy.ToleranceCounter(), 0);
  EXPECT_FALSE(copy.FNotifyWhenNormalized);

  // Onto itself every source maps onto itself (the unknown one is dropped).
  TRecordingNotification self(source.Device.get());
  self.Assign(n);
  EXPECT_EQ(self.Sources().size(), 5u);
  EXPECT_EQ(self.Sources()[3].Key, source.Low->GUID());
}

TEST(NotificationModel, AssignExpandsGroupPseudoSources) {
  TWatchedDevice w;
  TRecordingNotification group(nullptr);
  group.Sources() = {{NotificationGroupSources()[4].GUID, E::Error},
                     {NotificationGroupSources()[6].GUID, E::Threshold},
                     {NotificationGroupSources()[8].GUID, E::Threshold},
                     {NotificationGroupSources()[2].GUID, E::Error},
                     {w.Device->GUID(), E::Error}};
  EXPECT_TRUE(group.ResolveSources().empty());
  TRecordingNotification n(w.Device.get());
  n.Assign(group);
  const std::vector<TNotification::TPair> expected{
      {w.Temperature->GUID(), E::Error}, {w.Counter->GUID(), E::Error}, {w.Pressure->GUID(), E::Error},
      {w.Low->GUID(), E::Threshold},     {w.Channel0->GUID(), E::Error}, {w.Channel1->GUID(), E::Error}};
  EXPECT_EQ(n.Sources(), expected);
  // In a notification with a device the pseudo-sources resolve to nothing.
  n.Sources().push_back({NotificationGroupSources()[0].GUID, E::Error});
  EXPECT_EQ(n.ResolveSources().size(), expected.size());
}

// The device reaches its notifications after a poll and copies them kind by
// kind; a device with known and unknown kinds saves both back.
TEST(NotificationModel, DeviceLoadsSavesAndProceedsItsNotifications) {
  RegisterNotificationClass(TRecordingNotification::StaticClass());
  TWatchedDevice w;
  auto n = std::make_unique<TRecordingNotification>(w.Device.get());
  n->Sources().push_back({w.Device->GUID(), E::Error});
  n->SetCooldown(0);
  w.Device->Notifications().push_back(std::move(n));
  TMemIniFile ini;
  w.Device->SaveDevice(ini);
  ini.SetText(ini.GetText() + "[Notification1]\r\nIdentifier={00000000-0000-4000-8000-0000000000AA}\r\nX=1\r\n");
  const std::string text = ini.GetText();

  TTestDevice loaded;
  loaded.LoadDevice(ini);
  ASSERT_EQ(loaded.Notifications().size(), 1u);
  TMemIniFile saved;
  loaded.SaveDevice(saved);
  EXPECT_EQ(saved.ReadString("Notification1", "X", ""), "1");
  EXPECT_EQ(saved.ReadString("Notification0", "GUID", ""), ini.ReadString("Notification0", "GUID", "?"));
  EXPECT_EQ(saved.ReadString("Notification0", "SourceObject0", ""), GUIDToString(w.Device->GUID()));

  w.Device->SetError(true);
  w.Device->ProceedNotifications();
  w.Device->ProceedNotifications();
  auto& r = static_cast<TRecordingNotification&>(*w.Device->Notifications()[0]);
  EXPECT_EQ(r.Delivered.size(), 2u);
  EXPECT_TRUE(w.Device->HasActiveNotificationsWithRecipients());
}

}  // namespace
}  // namespace mrl::test
