// Monitoring elements: what text, bar, arrow and schematic elements show for each state of their object, and their hints.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Threshold.h"
#include "windows/MonitoringFixture.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl::windowstest {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;
using test::AddThreshold;
using testkinds::TTestCalculatedParameter;

// Each test starts from one device whose first channel holds a double, an integer and a calculated
// parameter. Tests change state through Apply, SetPolled and the thresholds, then read what an
// element shows.
class MonitoringElements : public MonitoringFixture {
 protected:
  // The base SetUp runs first because it installs the polling hooks that SetPolled works through.
  void SetUp() override {
    MonitoringFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter, TTestCalculatedParameter>("Печь", 1, false);
    FChannel = FDevice->Channels()[0].get();
    // The static_casts are unchecked: the positions 0, 1 and 2 must follow the order of the
    // template arguments given to NewDevice, so a kind inserted in front would make these pointers
    // lie about their type.
    FDouble = static_cast<TTestDoubleParameter*>(FChannel->Parameters()[0].get());
    FInteger = static_cast<TTestIntegerParameter*>(FChannel->Parameters()[1].get());
    FDouble->SetName("Температура");
    FDouble->SetSymbol("T");
    FDouble->SetDescription("в камере");
    FDouble->SetUnits("°C");
    FDouble->SetValue(21.5);
    FInteger->SetValue(int64_t{7});
  }

  // The device polled (or not), its last poll, the parameter's flags.
  struct TState {
    // The defaults describe a healthy, active parameter of a device that has been polled, so {}
    // means "nothing special" and a case names only the flag in which it differs.
    bool Polled = true;
    int64_t LastPoll = 1;
    bool Active = true;
    bool Error = false;
    bool PollInProcess = false;
  };
  // Writes every flag on each call, so nothing set by an earlier case survives. The polling flags
  // belong to the device and therefore touch all its parameters; the value and the thresholds are
  // left as they are.
  void Apply(const TState& aState, TParameter* aParameter) {
    SetPolled(FDevice, aState.Polled);
    FDevice->SetLastPoll(aState.LastPoll);
    FDevice->SetPollInProcess(aState.PollInProcess);
    aParameter->SetActive(aState.Active);
    // Errors have to be dropped explicitly, or the error set by one case would stay on the
    // parameter for the next.
    if (aState.Error)
      aParameter->SetError("нет ответа");
    else
      aParameter->DropErrors();
  }

  // Borrowed pointers: the channel and the parameters are owned by the smart pointers in their
  // parents' lists, so removing one there leaves the pointer here dangling.
  TTestDevice* FDevice = nullptr;
  TChannel* FChannel = nullptr;
  TTestDoubleParameter* FDouble = nullptr;
  TTestIntegerParameter* FInteger = nullptr;
};

// The brackets and parentheses depend on what stands before them: with the name the symbol becomes
// "[T]" and the description "(в камере)", while alone they appear bare. Units follow after a
// comma. A part that is asked for but empty leaves no separator behind, so the bare parameter
// gives an empty label.
TEST_F(MonitoringElements, TheLabelListsTheAskedPartsDescriptionBeforeUnits) {
  TTestIntegerParameter* bare = FInteger;  // no name, symbol, description or units
  // The flags stand in the order of ParameterString's arguments, units before description,
  // although the label prints them the other way round.
  struct {
    const TParameter* Parameter;
    bool Name, Symbol, Units, Description;
    const char* Label;
  } const cases[] = {
      {FDouble, true, true, true, true, "Температура [T] (в камере), °C"},
      {FDouble, false, false, false, false, ""},
      {FDouble, false, true, false, false, "T"},
      {FDouble, false, false, true, true, "в камере, °C"},
      {FDouble, true, false, true, false, "Температура, °C"},
      {bare, true, true, true, true, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TTextMonitoringElement::ParameterString(c.Parameter, c.Name, c.Symbol, c.Units, c.Description), c.Label)
        << c.Label;
}

// Each case runs in two stages: the threshold is evaluated while the device is healthy, then the
// case's state is applied and a new element reads it. This shows how state overrules an existing
// violation, as with 35.0 on a device that is not polled: no value and no blink.
TEST_F(MonitoringElements, TextShowsValueDashesOrLabelAndBlinksInTheThresholdsColour) {
  // With the limit at 30, the value 35.0 violates it and 21.5 does not.
  TDoubleThreshold* high = AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::High, 30.0);
  struct {
    const char* Name;
    TState State;
    double Value;
    // Starts a blink before the update under test, which separates states that stop a blink from
    // states that leave a running one alone.
    bool BlinkBefore;
    const char* Text;
    float Opacity;
    bool Blink;
  } const cases[] = {
      {"polled", {}, 21.5, false, "21.50 Температура", 1.0f, false},
      {"violated", {}, 35.0, false, "35.00 Температура", 1.0f, true},
      {"error without a violation stops the blink", {.Error = true}, 21.5, true, "--- Температура", 1.0f, false},
      {"not polled stops it", {.Polled = false}, 35.0, true, "Температура", 1.0f, false},
      {"first poll pending keeps it", {.LastPoll = 0}, 21.5, true, "Температура", 1.0f, true},
      {"inactive keeps it, half seen", {.Active = false}, 21.5, true, "Температура", 0.5f, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FDouble->SetValue(c.Value);
    // Back to healthy before Proceed, because the previous case may have left an error or an
    // inactive flag behind.
    Apply({}, FDouble);
    high->Proceed();
    Apply(c.State, FDouble);
    TTextMonitoringElement e;
    e.Mode = TTextMonitoringElement::TMode::Parameter;
    e.ShowName = true;
    // Attaching already performs an update: the cases without BlinkBefore make no further call
    // before the text is checked.
    e.SetParameter(FDouble);
    if (c.BlinkBefore) {
      // A colour no threshold uses, started a second ago, stands for a blink left from earlier.
      // The Update that follows then decides whether it goes on.
      e.AlarmColorAnimation.StartValue = 0xFF123456;
      e.AlarmColorAnimation.Start(kT - 1000);
      e.Update(FDouble);
    }
    EXPECT_EQ(e.FontText(), c.Text);
    EXPECT_EQ(e.FontOpacity, c.Opacity);
    EXPECT_EQ(e.AlarmColorAnimation.Running(), c.Blink);
    EXPECT_TRUE(e.UpdateColorAnimation.Running()) << "every update flashes";
    // High blinks in red. This case starts without a blink, so the colour can only come from the
    // update.
    if (std::string(c.Name) == "violated") EXPECT_EQ(e.AlarmColorAnimation.StartValue, 0xFFFF0000u);
  }
  // An update during a poll changes nothing; one for another object is ignored.
  Apply({}, FDouble);
  // From here on one element is kept and the parameter changes under it, to see which updates it
  // accepts.
  FDouble->SetValue(1);
  TTextMonitoringElement e;
  e.Mode = TTextMonitoringElement::TMode::Parameter;
  e.SetParameter(FDouble);
  // The space between value and label stays even when the label is empty.
  EXPECT_EQ(e.FontText(), "1.00 ");
  FDouble->SetValue(2);
  FDevice->SetPollInProcess(true);
  e.Update(FDouble);
  // The poll flag is cleared before the next call, so that the unchanged text is owed to the other
  // object alone and not to the poll.
  FDevice->SetPollInProcess(false);
  e.Update(FInteger);
  EXPECT_EQ(e.FontText(), "1.00 ");
  // The argument must be a parameter. The device is not the attached object either, yet it throws
  // instead of being ignored, so the type is checked before the identity.
  EXPECT_THROW(e.Update(FDevice), std::bad_cast);
}

// Colours are computed from the time passed in, so the test can ask for any moment without
// waiting.
TEST_F(MonitoringElements, TheFlashAndTheBlinkAreColoursOfTheirTime) {
  Apply({}, FDouble);
  TTextMonitoringElement e;
  e.Mode = TTextMonitoringElement::TMode::Parameter;
  e.SetParameter(FDouble);  // flash from green to black starting now
  EXPECT_EQ(e.DrawColorAt(kT), 0xFF008000u);
  // Half of the 750 ms flash: the green channel has gone from 0x80 to 0x40 on its way to black.
  EXPECT_EQ(e.DrawColorAt(kT + 375), 0xFF004000u);
  EXPECT_EQ(e.DrawColorAt(kT + 750), 0xFF000000u);
  EXPECT_TRUE(e.AnimatingAt(kT + 700));
  // The end of the flash is exclusive: at exactly 750 ms the colour is final and no more
  // repainting is needed.
  EXPECT_FALSE(e.AnimatingAt(kT + 750));
  // The value 21.5 lies above 10, so the threshold is violated at once. The element was attached
  // earlier and learns of it only through the Update below.
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Medium, 10.0)->Proceed();
  e.Update(FDouble);
  // The blink loops every 0.25 s and wins over the flash.
  EXPECT_EQ(e.DrawColorAt(kT), 0xFFFFA500u);
  // 125 of 250 ms is half way from the Medium orange to black.
  EXPECT_EQ(e.DrawColorAt(kT + 125), InterpolateColor(0xFFFFA500, 0xFF000000, 0.5));
  // Seven whole loops later, at 1875 ms, the blink is in the same phase.
  EXPECT_EQ(e.DrawColorAt(kT + 250 * 7 + 125), e.DrawColorAt(kT + 125));
  // The flash ended long ago; the looping blink alone keeps the element animating.
  EXPECT_TRUE(e.AnimatingAt(kT + 100000));
  // Set while the blink still runs: the custom colour also has to end the animation, or the
  // element would be repainted without any visible change.
  e.UseCustomColor = true;
  EXPECT_EQ(e.DrawColorAt(kT + 125), 0xFF800080u) << "the custom colour hides flash and blink";
  EXPECT_FALSE(e.AnimatingAt(kT + 100000));
}

// Unlike the text, which keeps its label, a gauge has only its number to show. NaN stands for "no
// value", and a bar without one is drawn in the plain green.
TEST_F(MonitoringElements, GaugesShowAValueOnlyForAPolledActiveCorrectParameter) {
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Medium, 30.0);
  struct {
    const char* Name;
    TState State;
    double Value;
    bool Shown;
    bool Blink;
  } const cases[] = {
      {"polled", {}, 21.5, true, false},
      {"violated", {}, 35.0, true, true},
      {"inactive", {.Active = false}, 21.5, false, false},
      {"error", {.Error = true}, 21.5, false, false},
      {"not polled", {.Polled = false}, 21.5, false, false},
      {"first poll pending", {.LastPoll = 0}, 21.5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FDouble->SetValue(c.Value);
    Apply({}, FDouble);
    // Evaluated under the healthy state, before the case's own state is applied below.
    FDouble->Thresholds()[0]->Proceed();
    Apply(c.State, FDouble);
    TBarMonitoringElement bar;
    bar.SetParameter(FDouble);
    // NaN compares unequal even to itself, so its absence has to be tested with isnan before the
    // values are compared.
    EXPECT_EQ(!std::isnan(bar.Value), c.Shown);
    if (c.Shown) EXPECT_EQ(bar.Value, c.Value);
    EXPECT_EQ(bar.AlarmColorAnimation.Running(), c.Blink);
    if (c.Blink) {
      EXPECT_EQ(bar.ColorAt(kT), 0xFFFFA500u);
      // The bar fades to a pale orange instead of black and is half way after 250 ms, twice as
      // slow as the text's blink.
      EXPECT_EQ(bar.ColorAt(kT + 250), InterpolateColor(0xFFFFA500, 0xFFF7CE84, 0.5));
    } else {
      EXPECT_EQ(bar.ColorAt(kT), kMonitoringGreen);
    }
  }
  // An integer parameter's value as a double; a text-less parameter that is
  // not numeric is never attached.
  Apply({}, FInteger);
  TArrowMonitoringElement arrow;
  arrow.SetParameter(FInteger);
  EXPECT_EQ(arrow.Value, 7.0);
  TParameter* calculated = FChannel->Parameters()[2].get();
  arrow.SetParameter(calculated);
  EXPECT_EQ(arrow.Parameter(), calculated) << "the calculated test kind is numeric";
  // Detaching clears the reading together with the pointer, so the gauge cannot go on showing the
  // last value of a parameter it no longer follows.
  arrow.Deattach(calculated);
  EXPECT_EQ(arrow.Parameter(), nullptr);
  EXPECT_TRUE(std::isnan(arrow.Value));
}

// The limits are indexed by significance: 0 Low, 1 Medium, 2 High. When several thresholds share
// direction and significance, the one nearest the normal range wins: of High 5 and 3 below it is
// 5, of Low 90 and 80 above it is 80. No Proceed is called, since zones follow the configured
// limits and not violations.
TEST_F(MonitoringElements, ZonesComeFromTheInnermostActiveThresholds) {
  AddThreshold<TDoubleThreshold>(*FDouble, D::Down, S::Low, 10.0);
  AddThreshold<TDoubleThreshold>(*FDouble, D::Down, S::High, 5.0);
  AddThreshold<TDoubleThreshold>(*FDouble, D::Down, S::High, 3.0);
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Low, 90.0);
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Low, 80.0);
  // The only Medium threshold above, so once it is inactive its slot has to stay NaN.
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Medium, 70.0)->SetActive(false);
  TBarMonitoringElement bar;
  bar.SetParameter(FDouble);
  EXPECT_EQ(bar.LowLimits[0], 10.0);
  EXPECT_TRUE(std::isnan(bar.LowLimits[1]));
  EXPECT_EQ(bar.LowLimits[2], 5.0) << "the highest Below threshold";
  EXPECT_EQ(bar.HighLimits[0], 80.0) << "the lowest Above threshold";
  EXPECT_TRUE(std::isnan(bar.HighLimits[1])) << "inactive thresholds give no zone";
  // The zones belong to the parameter and go with it, as the value does.
  bar.Deattach(FDouble);
  EXPECT_TRUE(std::isnan(bar.LowLimits[0]));
}

// The scale is a half circle of 180 degrees. The arrow's angle counts from 180 at the minimum to
// 360 at the maximum, whereas a sector's start counts from 0 at the minimum.
TEST_F(MonitoringElements, TheArrowsDialPointsAndColoursItsZones) {
  Apply({}, FDouble);
  AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Low, 80.0);
  TArrowMonitoringElement arrow;
  arrow.Maximum = 100;
  FDouble->SetValue(50);
  arrow.SetParameter(FDouble);
  TArrowDial dial = arrow.Dial(178, 98, kT);
  // 50 of 100 is half the scale: 180 + 90 = 270.
  EXPECT_FLOAT_EQ(dial.ArrowAngle, 270);
  ASSERT_EQ(dial.Sectors.size(), 2u);
  EXPECT_EQ(dial.Sectors[0].Color, kMonitoringGreen) << "the value lies in no zone: the ring is green";
  // The zone from 80 to 100 starts at 0.8 * 180 = 144 and covers the remaining 36 degrees.
  EXPECT_FLOAT_EQ(dial.Sectors[1].Start, 144);
  EXPECT_FLOAT_EQ(dial.Sectors[1].Extent, 36);
  EXPECT_EQ(dial.Sectors[1].Color, 0xFFF7F784u);
  EXPECT_EQ(dial.Labels.front(), "0");
  // Labels step by a tenth of the range, so index 5 is the middle.
  EXPECT_EQ(dial.Labels[5], "50");
  // At the limit the value counts as inside its zone; beyond the range it is clamped.
  FDouble->SetValue(80);
  // The threshold must be evaluated again after the value changes, because the zone's blink
  // depends on the violation and not just on the position of the arrow.
  FDouble->Thresholds()[0]->Proceed();
  arrow.Update(FDouble);
  dial = arrow.Dial(178, 98, kT);
  // With the value inside a zone the ring gives up its green for the neutral scale colour, leaving
  // only the zone to stand out.
  EXPECT_EQ(dial.Sectors[0].Color, kGaugeScaleColor);
  EXPECT_EQ(dial.Sectors[1].Color, 0xFFFFFF00u) << "the blink's start colour at its start";
  FDouble->SetValue(1000);
  arrow.Update(FDouble);
  EXPECT_FLOAT_EQ(arrow.Dial(178, 98, kT).ArrowAngle, 360);
  // Read after Dial: the element's own value is limited to the maximum as well, not only the
  // angle.
  EXPECT_EQ(arrow.Value, 100);

  // A span of next to nothing: no zone, finite angles, the arrow still points.
  for (const double maximum : {0.0, 0.00005, -0.00009}) {
    SCOPED_TRACE(maximum);
    TArrowMonitoringElement tiny;
    tiny.Maximum = maximum;
    FDouble->SetValue(0.00003);
    tiny.SetParameter(FDouble);
    // Set after SetParameter, which fills the limits from the parameter's threshold and would
    // overwrite it. In the span of 0.00005 this limit lies inside the range, so the missing zone
    // is owed to the narrow span.
    tiny.HighLimits[0] = 0.00001;
    const TArrowDial d = tiny.Dial(178, 98, kT);
    EXPECT_TRUE(d.HasArrow);
    EXPECT_TRUE(std::isfinite(d.ArrowAngle));
    EXPECT_GE(d.ArrowAngle, 180);
    EXPECT_LE(d.ArrowAngle, 360);
    ASSERT_EQ(d.Sectors.size(), 1u);
    // The ring alone, over the whole half circle.
    EXPECT_EQ(d.Sectors[0].Extent, 180);
  }
}

// An element without a parameter still gives a hint, in words that tell a constant text from a
// parameter not chosen yet.
TEST_F(MonitoringElements, HintsNameWhatTheElementShows) {
  TTextMonitoringElement text;
  EXPECT_EQ(text.GetHintString(), "<постоянный текст>");
  text.Mode = TTextMonitoringElement::TMode::Parameter;
  EXPECT_EQ(text.GetHintString(), "<параметр не задан>");
  text.SetParameter(FDouble);
  EXPECT_EQ(text.GetHintString(), FDouble->ShortPath() + FDouble->ShortName());
  TBarMonitoringElement bar;
  EXPECT_EQ(bar.GetHintString(), "<параметр не задан>");
  bar.Minimum = -5;
  bar.Maximum = 12.345;
  // The limits are formatted with the parameter's number of decimals, so 12.345 becomes 12.35.
  FDouble->SetDecimal(2);
  bar.SetParameter(FDouble);
  EXPECT_EQ(bar.GetHintString(), "-5.00 -- " + FDouble->ShortPath() + FDouble->ShortName() + " -- 12.35");
  // The same limits lose their decimals once the element points to an integer parameter: 12.345
  // now reads 12.
  bar.SetParameter(FInteger);
  EXPECT_EQ(bar.GetHintString(), "-5 -- " + FInteger->ShortPath() + FInteger->ShortName() + " -- 12");
}

// A badge of -1 means none. An error above an object turns the poll badge of what lies below into
// 5 without an alert; an error below leaves the parent's poll badge at 1 and adds alert 13. A
// warning gives alert 14 in the same way.
TEST_F(MonitoringElements, SchematicBadgesFollowTheObjectsState) {
  // A second channel with its own parameter, so that the inactive cases do not involve FDouble or
  // its channel.
  TChannel* other = FDevice->AddChannel("Второй");
  auto* lone = TTestDevice::AddParameter<TTestDoubleParameter>(other);
  struct {
    const char* Name;
    // Deferred, so that each change is made after the loop has reset the shared device.
    std::function<void()> Set;
    IGUIDAble* Object;
    TSchematicBadges Badges;
  } const cases[] = {
      {"device not polled", [&] { SetPolled(FDevice, false); }, FDevice, {}},
      {"device before its first poll", [&] { FDevice->SetLastPoll(0); }, FDevice, {5, -1, -1}},
      {"device polling", [&] { FDevice->SetPollInProcess(true); }, FDevice, {3, -1, -1}},
      {"device fine", [] {}, FDevice, {1, -1, -1}},
      {"device in error", [&] { FDevice->SetError(true); }, FDevice, {4, 13, -1}},
      {"its active channel", [&] { FDevice->SetError(true); }, FChannel, {5, -1, -1}},
      {"device with a warning parameter", [&] { FDouble->SetWarningString("w"); }, FDevice, {1, 14, -1}},
      {"parameter of a channel in error", [&] { FChannel->SetError(true); }, FDouble, {5, -1, -1}},
      {"parameter in error", [&] { FDouble->SetError("x"); }, FDouble, {4, 13, -1}},
      {"channel with a parameter in error", [&] { FDouble->SetError("x"); }, FChannel, {1, 13, -1}},
      {"inactive channel", [&] { other->SetActive(false); }, other, {5, -1, -1}},
      {"inactive parameter", [&] { lone->SetActive(false); }, lone, {5, -1, -1}},
      {"Low and High violated", [&] {
         // The value 21.5 violates both limits, yet a single threshold badge comes out.
         AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::Low, 1.0)->Proceed();
         AddThreshold<TDoubleThreshold>(*FDouble, D::Up, S::High, 2.0)->Proceed();
       }, FDouble, {1, -1, 9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Undoes whatever any case may have changed, since all of them work on the same device.
    SetPolled(FDevice, true);
    FDevice->SetLastPoll(1);
    FDevice->SetPollInProcess(false);
    FDevice->SetError(false);
    FChannel->SetError(false);
    other->SetActive(true);
    lone->SetActive(true);
    FDouble->DropErrors();
    FDouble->DropWarnings();
    FDouble->DropThresholds();
    c.Set();
    TSchematicMonitoringElement e;
    e.SetObject(c.Object);
    EXPECT_EQ(e.Badges(), c.Badges) << e.Badges().Poll << " " << e.Badges().Alert << " " << e.Badges().Threshold;
  }
  TSchematicMonitoringElement e;
  // The picture depends on the object's kind, and a calculated parameter has one of its own.
  const std::pair<IGUIDAble*, int> pictures[] = {{FDevice, 0}, {FChannel, 10}, {FDouble, 11},
                                                 {FChannel->Parameters()[2].get(), 12}};
  for (const auto& [object, picture] : pictures) {
    e.SetObject(object);
    EXPECT_EQ(e.Picture(), picture);
  }
}

// An element is registered in its object's VisualDelegates exactly while it observes it. A
// registration left behind would make the object notify a destroyed element; a missing one would
// leave the element pointing to a deleted object.
TEST_F(MonitoringElements, ElementsLeaveTheirObjectWhenRetargetedCopiedOrWhenTheObjectIsDeleted) {
  {
    // A copy of another element's settings moves the observation with it.
    TBarMonitoringElement a, b;
    TTextMonitoringElement c, d;
    a.SetParameter(FDouble);
    c.SetParameter(FDouble);
    b.SetParameter(FInteger);
    d.SetParameter(FInteger);
    // Assign has to leave the old parameter as well as join the new one: afterwards a, b, c and d
    // are all registered with the integer parameter and none with FDouble.
    a.Assign(&b);
    c.Assign(&d);
    EXPECT_TRUE(FDouble->VisualDelegates().empty());
    EXPECT_EQ(FInteger->VisualDelegates().size(), 4u);
  }
  EXPECT_TRUE(FInteger->VisualDelegates().empty()) << "destroyed elements leave";
  TSchematicMonitoringElement e;
  e.SetObject(FDouble);
  EXPECT_EQ(FDouble->VisualDelegates().size(), 1u);
  e.SetObject(FInteger);
  EXPECT_TRUE(FDouble->VisualDelegates().empty());
  EXPECT_EQ(FInteger->VisualDelegates().size(), 1u);
  // Destroys the parameter while the element observes it. FInteger dangles from here on and must
  // not be used again in this test.
  FChannel->Parameters().erase(FChannel->Parameters().begin() + 1);  // the integer parameter
  // The deletion reaches the element, which falls back to the state of one that was never given an
  // object.
  EXPECT_EQ(e.Object(), nullptr);
  EXPECT_EQ(e.Picture(), -1);
  EXPECT_EQ(e.GetHintString(), "<объект не задан>");
  TMemIniFile ini;
  e.SaveMonitoringElement(ini, "S");
  // Without an object no key is written at all, not even an empty GUID.
  EXPECT_FALSE(ini.ValueExists("S", "Object"));
}

// The hint walks the object's node in the first devices tree window that
// shows it: the branch below it, with its device and channel above.
TEST_F(MonitoringElements, TheSchematicHintIsTheObjectsBranchOfTheTree) {
  // Attached to no tree window, so both the device and its channel give the message instead of a
  // branch.
  TTestDevice* loose = NewDevice<TTestDoubleParameter>("Насос", 1, false);
  FInteger->SetName("Импульсы");
  FChannel->Parameters()[2]->SetName("Расход");
  TDevicesTreeFrameModel tree;
  tree.Attach(FDevice);
  TSchematicMonitoringElement e;
  EXPECT_EQ(e.GetHintString(), "<объект не задан>");
  const std::string notInTree = "Объект не прикреплён ни к одному окну списка приборов!";
  // Lines are joined by CRLF and indented by two spaces per level. A parameter's branch holds its
  // ancestors but not its siblings; a channel's holds all its parameters. The device has a single
  // channel, so its hint equals that channel's.
  const std::pair<IGUIDAble*, std::string> cases[] = {
      {FDouble, "Печь\r\n  Канал 1\r\n    Температура (в камере)"},
      {FChannel, "Печь\r\n  Канал 1\r\n    Температура (в камере)\r\n    Импульсы\r\n    Расход"},
      {FDevice, "Печь\r\n  Канал 1\r\n    Температура (в камере)\r\n    Импульсы\r\n    Расход"},
      {loose, notInTree},
      {loose->Channels()[0].get(), notInTree},
  };
  for (const auto& [object, hint] : cases) {
    e.SetObject(object);
    EXPECT_EQ(e.GetHintString(), hint);
  }
  // A device that leaves its window leaves the tree.
  tree.Deattach(FDevice);
  e.SetObject(FDouble);
  EXPECT_EQ(e.GetHintString(), notInTree);
}

}  // namespace
}  // namespace mrl::windowstest
