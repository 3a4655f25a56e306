// The parameter base: names and paths, state through channel and device, thresholds, columns and INI section.
#include <gtest/gtest.h>

#include "support/TestKinds.h"

namespace mrl::test {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;

// Gives each test a new device "Room" with technical number "77" and one channel, "Main".
// GoogleTest builds the fixture anew per test, so parameters added in one are not seen by the
// next. The device holds the channel; channel_ merely points to it.
class ParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestKinds();
    device_.SetName("Room");
    device_.SetTechNumber("77");
    channel_ = AddChannel(device_, "Main");
  }
  TTestDevice device_;
  TChannel* channel_ = nullptr;
};

TEST_F(ParameterTest, NamesJoinWhatIsSet) {
  struct Case {
    const char* first;
    const char* description;
    const char* joined;
  };
  // The same text serves as name and symbol, so FullName and ShortName must agree. Parentheses
  // appear only when both parts are set; a description alone stands bare.
  const Case cases[] = {
      {"T", "", "T"}, {"T", "air", "T (air)"}, {"", "air", "air"}, {"", "", ""}};
  auto* p = AddParameter<TTestDoubleParameter>(*channel_, "");
  // One parameter goes through all rows, so each call must also wipe what the previous row left,
  // such as "air" before the last row.
  for (const Case& c : cases) {
    p->InitializeParameter(c.first, c.first, c.description);
    EXPECT_EQ(p->FullName(), c.joined);
    EXPECT_EQ(p->ShortName(), c.joined);
  }
}

TEST_F(ParameterTest, PathsAndLabelsFollowTheNumberOfChannels) {
  // Two parameters in front put p at index 2, which shows up in its OPC name as "(2)".
  AddParameter<TTestDoubleParameter>(*channel_, "a");
  AddParameter<TTestDoubleParameter>(*channel_, "b");
  auto* p = AddParameter<TTestDoubleParameter>(*channel_, "Temperature");
  p->SetSymbol("T");
  EXPECT_EQ(p->Label(), "T");
  EXPECT_EQ(p->ShortPath(), "Room/");
  EXPECT_EQ(p->FullPath(), "Room {77}/Main/");
  EXPECT_EQ(p->OPCName(), "(2) T ");
  EXPECT_EQ(p->IndexInChannel(), 2);

  // Adding a channel changes the label and short path of p although p itself is not touched: the
  // channel name is left out while there is just one channel. The full path names it in both
  // cases.
  TChannel* second = AddChannel(device_, "Aux");
  auto* q = AddParameter<TTestDoubleParameter>(*second, "q");
  EXPECT_EQ(p->Label(), "Main/T");
  EXPECT_EQ(p->ShortPath(), "Room/Main/");
  EXPECT_EQ(p->FullPath(), "Room {77}/Main/");
  // Counted across channels: three parameters in "Main" come before q, so it has index 3 in the
  // device but 0 in its own channel.
  EXPECT_EQ(q->IndexInDevice(), 3);
  EXPECT_EQ(q->IndexInChannel(), 0);

  // Without a channel there is nothing to count in, and both indexes are -1.
  TTestDoubleParameter orphan(nullptr);
  EXPECT_EQ(orphan.IndexInChannel(), -1);
  EXPECT_EQ(orphan.IndexInDevice(), -1);
}

TEST_F(ParameterTest, ValueTextsAndColumns) {
  auto* d = AddParameter<TTestDoubleParameter>(*channel_, "d");
  d->SetSymbol("T");
  // The nearest double to 23.45 lies slightly below it, so printf-style rounding to one decimal
  // would give 23.4. The expected 23.5 asks for rounding of the decimal value as a person reads
  // it.
  d->SetValue(23.45);
  d->FUnits = "";
  EXPECT_EQ(d->ValueLabel(), "23.5 ");  // the blank stays with empty units
  d->FUnits = "°C";
  EXPECT_EQ(d->ValueLabel(), "23.5 °C");
  EXPECT_EQ(d->ValueAndShortName(), "23.5 [T]");
  const std::string guid = GUIDToString(d->GUID());
  // Column names are built from the GUID, not from the name, so renaming a parameter keeps its
  // column.
  EXPECT_EQ(d->MeasureFieldName(), guid + "__measure");
  EXPECT_EQ(d->MeasureFieldSQLSchema(), "[" + guid + "__measure] REAL");
  EXPECT_EQ(d->CommentFieldSQLSchema(), "[" + guid + "__comment] TEXT");
  // The quotes come through unchanged: the comment travels as a value beside the column name and
  // is not escaped here.
  EXPECT_EQ(d->CommentFieldData("it's \"ok\"").ColumnName, guid + "__comment");
  EXPECT_EQ(d->CommentFieldData("it's \"ok\"").Value, TDatabaseValue(std::string("it's \"ok\"")));
  auto* i = AddParameter<TTestIntegerParameter>(*channel_, "i");
  EXPECT_EQ(i->MeasureFieldSQLSchema(), "[" + GUIDToString(i->GUID()) + "__measure] INT64");
  EXPECT_EQ(d->ThresholdClass(), TDoubleThreshold::StaticClass());
  EXPECT_EQ(i->ThresholdClass(), TIntegerThreshold::StaticClass());
}

TEST_F(ParameterTest, ActivityAndErrorConsultChannelAndDevice) {
  auto* a = AddParameter<TTestDoubleParameter>(*channel_, "a");
  auto* b = AddParameter<TTestDoubleParameter>(*channel_, "b");
  b->SetActive(false);
  EXPECT_TRUE(a->IsActive());
  // Dormant is a state apart from Active: clearing it brings the parameter back without switching
  // it on again.
  a->SetDormant(true);
  EXPECT_FALSE(a->IsActive());
  a->SetDormant(false);
  device_.SetActive(false);
  EXPECT_FALSE(a->IsActive());
  device_.SetActive(true);
  a->SetActive(false);
  EXPECT_FALSE(b->IsActive());  // no parameter of the channel is switched on
  a->SetActive(true);

  EXPECT_FALSE(a->IsError());
  b->SetError(true);
  a->SetError(true);
  EXPECT_TRUE(channel_->IsError());  // all parameters in error
  // Once one parameter recovers, the channel no longer counts as failed, so a is clear while b
  // keeps its own error. An error on the device, set below, reaches a regardless of that.
  a->SetError(false);
  EXPECT_TRUE(b->IsError());
  EXPECT_FALSE(a->IsError());
  device_.SetError(true);
  EXPECT_TRUE(a->IsError());

  // Never polled and no polling thread: never correct.
  device_.SetError(false);
  // A recorded poll time is not enough by itself to make the value correct.
  device_.SetLastPoll(1000);
  EXPECT_FALSE(a->IsCorrect());
}

TEST_F(ParameterTest, WarningsAppendAndPanicClearsFirst) {
  auto* p = AddParameter<TTestDoubleParameter>(*channel_, "p");
  p->AppendWarningString("A");
  p->AppendWarningString("B");
  EXPECT_EQ(p->WarningString(), "A + B");
  p->SetInfoString("I");
  // In C++ a string literal converts to bool more readily than to std::string, so the "E" expected
  // below also shows that the text form of SetError was chosen.
  p->SetError("E");
  EXPECT_EQ(p->ErrorAndWarningAndInfoString(), "E | A + B | I");
  // Panic drops the error, warning and info texts together, so "X" stands alone, and it raises the
  // error flag.
  p->Panic("X");
  EXPECT_EQ(p->ErrorAndWarningAndInfoString(), "X");
  EXPECT_TRUE(p->Error());
}

TEST_F(ParameterTest, MostSignificantViolatedAndInnermostThresholds) {
  auto* p = AddParameter<TTestDoubleParameter>(*channel_, "p");
  // With the value 0, the Down limits 5, 3 and 1 are violated and the Up limits of 10 are not. The
  // Up limit 2 is switched off and must be skipped in every search.
  p->SetValue(0);
  TDoubleThreshold* low1 = AddThreshold<TDoubleThreshold>(*p, D::Down, S::Low, 5);
  AddThreshold<TDoubleThreshold>(*p, D::Down, S::Low, 3);
  TDoubleThreshold* medium = AddThreshold<TDoubleThreshold>(*p, D::Down, S::Medium, 1);
  TDoubleThreshold* up = AddThreshold<TDoubleThreshold>(*p, D::Up, S::Low, 10);
  TDoubleThreshold* up2 = AddThreshold<TDoubleThreshold>(*p, D::Up, S::Low, 10);
  AddThreshold<TDoubleThreshold>(*p, D::Up, S::Low, 2)->SetActive(false);
  // Nothing is reported yet, because a threshold learns that it is violated in Proceed and not
  // when the value or the limit is set.
  EXPECT_EQ(p->MostSignificantViolatedThreshold(), nullptr);
  for (auto& t : p->Thresholds()) t->Proceed();
  EXPECT_EQ(p->MostSignificantViolatedThreshold(), medium);
  medium->SetActive(false);
  medium->Proceed();
  EXPECT_EQ(p->MostSignificantViolatedThreshold(), low1);  // the earlier of equal significance

  EXPECT_EQ(p->InnermostThreshold(D::Down, S::Low), low1);  // the highest limit below
  EXPECT_EQ(p->InnermostThreshold(D::Up, S::Low), up);      // the lowest above, earliest on a tie
  EXPECT_NE(up, up2);
  EXPECT_EQ(p->InnermostThreshold(D::Down, S::Medium), nullptr);  // switched off
  // Six were added; the Up limit 2 and the Medium one are off, which leaves four.
  EXPECT_EQ(p->ActiveThresholds().size(), 4u);
  EXPECT_EQ(p->FindThresholdByOPCName(up->OPCName()), up);
}

TEST_F(ParameterTest, SectionLoadsThresholdsUntilTheFirstGap) {
  TMemIniFile ini;
  // Thresholds are numbered from 0 and P_Threshold1 is absent, so loading ends after the first and
  // P_Threshold2 is ignored. The section has no symbol either, which is why "kept" survives.
  ini.SetText(
      "[P]\nGUID={0B0C0D0E-0000-4000-8000-000000000002}\nName=N\nActive=0\n"
      "[P_Threshold0]\nValue=1\n[P_Threshold2]\nValue=3\n");
  auto* p = AddParameter<TTestDoubleParameter>(*channel_, "old");
  p->SetSymbol("kept");
  p->LoadParameter(ini, "P");
  EXPECT_EQ(p->GUID(), StringToGUID("{0B0C0D0E-0000-4000-8000-000000000002}"));
  EXPECT_EQ(p->Name(), "N");
  EXPECT_EQ(p->Symbol(), "kept");
  EXPECT_FALSE(p->Active());
  ASSERT_EQ(p->Thresholds().size(), 1u);
  EXPECT_EQ(p->Thresholds()[0]->Owner(), p);
}

TEST_F(ParameterTest, AssignCopiesThresholdsWithNewIdentities) {
  auto* source = AddParameter<TTestDoubleParameter>(*channel_, "source");
  source->SetSymbol("S");
  source->SetError("E");
  AddThreshold<TDoubleThreshold>(*source, D::Up, S::High, 30)->SetActive(false);
  AddThreshold<TDoubleThreshold>(*source, D::Down, S::Medium, -5);
  auto* target = AddParameter<TTestDoubleParameter>(*channel_, "target");
  // Assign copies the settings but not the identity: the target keeps this GUID, and its
  // thresholds get GUIDs of their own. The error of the source is momentary state and does not
  // come along.
  const TGUID targetGUID = target->GUID();
  target->Assign(*source);
  EXPECT_EQ(target->GUID(), targetGUID);
  EXPECT_EQ(target->Name(), "source");
  EXPECT_EQ(target->Symbol(), "S");
  EXPECT_FALSE(target->Error());
  ASSERT_EQ(target->Thresholds().size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The cast is valid because both parameters are of the double kind, whose thresholds are
    // TDoubleThreshold.
    const auto& s = static_cast<const TDoubleThreshold&>(*source->Thresholds()[i]);
    const auto& t = static_cast<const TDoubleThreshold&>(*target->Thresholds()[i]);
    EXPECT_NE(t.GUID(), s.GUID());
    EXPECT_EQ(t.Owner(), target);
    EXPECT_EQ(t.Active(), s.Active());
    EXPECT_EQ(t.Significance(), s.Significance());
    EXPECT_EQ(t.Direction(), s.Direction());
    EXPECT_EQ(t.Value(), s.Value());
  }
}

TEST_F(ParameterTest, CreatedWithAnIdentityPrefix) {
  // D1 is the first 32-bit field of the GUID. The caller fixes it, while objects made without a
  // prefix must differ from one another.
  auto p = TTestIntegerParameter::StaticClass()->CreateWithD1(channel_, 0xDEADBEEF);
  EXPECT_EQ(p->GUID().D1, 0xDEADBEEFu);
  TTestDoubleParameter a(channel_), b(channel_);
  EXPECT_NE(a.GUID(), b.GUID());
  TChannel c(&device_, 42);
  EXPECT_EQ(c.GUID().D1, 42u);
}

}  // namespace
}  // namespace mrl::test
