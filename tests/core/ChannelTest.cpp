// The channel: activity and error roll-up, names, the parameter sections it loads and keeps, and Assign.
#include <gtest/gtest.h>

#include "support/TestKinds.h"

namespace mrl::test {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;

// GoogleTest builds a new fixture for each test, so device_ carries no channels over from one test
// to the next. The test kinds are registered before the body runs because the loading tests create
// parameters from the Identifier in their section.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestKinds(); }
  TTestDevice device_;
};

// An empty channel shows that the two roll-ups treat "no parameters" differently: IsError() is
// true with nothing to measure, while AreAllMeasuredParametersInError() is false because there is
// no measured parameter that could have failed.
TEST_F(ChannelTest, ChannelWithoutParametersIsInactiveAndInError) {
  TChannel* channel = AddChannel(device_, "Empty");
  EXPECT_FALSE(channel->IsActive());
  EXPECT_TRUE(channel->IsError());
  EXPECT_FALSE(channel->AreAllMeasuredParametersInError());
  EXPECT_FALSE(channel->HasActiveThresholds());
  EXPECT_EQ(channel->MostSignificantViolatedThreshold(), nullptr);
}

// The errors are raised one at a time to find where each roll-up flips. With a alone, both are
// false; with a and b, the measured roll-up turns true; IsError() follows only when calc has
// failed too.
TEST_F(ChannelTest, AllParametersInErrorPutTheChannelInError) {
  TChannel* channel = AddChannel(device_, "C");
  auto* a = AddParameter<TTestDoubleParameter>(*channel, "a");
  auto* b = AddParameter<TTestIntegerParameter>(*channel, "b");
  auto* calc = AddParameter<TTestCalculatedParameter>(*channel, "c");
  a->SetError(true);
  EXPECT_FALSE(channel->IsError());
  EXPECT_FALSE(channel->AreAllMeasuredParametersInError());
  b->SetError(true);
  EXPECT_TRUE(channel->AreAllMeasuredParametersInError());  // the calculated one does not count
  EXPECT_FALSE(channel->IsError());
  calc->SetError(true);
  EXPECT_TRUE(channel->IsError());
  EXPECT_TRUE(calc->IsError());
  EXPECT_TRUE(channel->ParametersError());
  // The channel's own error flag is separate from the roll-up: failing parameters make IsError()
  // true without setting Error().
  EXPECT_FALSE(channel->Error());

  // Panic() must end dormancy and hand its text down to the parameters. DropErrors() then has to
  // undo both the panic and the errors set by hand above, or IsError() would stay true.
  channel->SetDormant(true);
  channel->Panic("lost");
  EXPECT_FALSE(channel->Dormant());
  EXPECT_EQ(b->ErrorString(), "lost");
  channel->DropErrors();
  EXPECT_FALSE(channel->IsError());
}

TEST_F(ChannelTest, NamesAndPaths) {
  device_.SetName("Boiler");
  device_.SetTechNumber("7");
  TChannel* first = AddChannel(device_, "Main");
  TChannel* second = AddChannel(device_, "Aux");
  // The prefix is the channel's zero-based place in its device, so it depends on the order of the
  // AddChannel calls.
  EXPECT_EQ(first->OPCName(), "(0) Main");
  EXPECT_EQ(second->OPCName(), "(1) Aux");
  EXPECT_EQ(first->FullPath(), "Boiler {7}/");
  EXPECT_EQ(first->ShortPath(), "Boiler/");
  EXPECT_EQ(first->CommentFieldName(), GUIDToString(first->GUID()) + "__comment");
  // Without a device there is no place to report, and -1 cannot be mistaken for the first channel,
  // which has index 0.
  TChannel orphan(nullptr);
  EXPECT_EQ(orphan.Index(), -1);
}

// Loading counts section numbers upwards and stops at the first one that does not exist, so
// sections 0 and 2 yield only "a". A section that exists but has an unknown or missing Identifier
// is skipped without ending the list.
TEST_F(ChannelTest, ParameterSectionsOfUnknownKindsAndGaps) {
  const std::string unknown = "Identifier={11111111-2222-4333-8444-555555555555}\n";
  const std::string known = "Identifier={7A7E1F00-1111-4C2B-8D3E-000000000001}\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> loaded;
  };
  const Case cases[] = {
      {"unknown first, known second",
       "[C_Parameter0]\n" + unknown + "Name=u\n[C_Parameter1]\n" + known + "Name=k\n", {"k"}},
      {"gap ends the list", "[C_Parameter0]\n" + known + "Name=a\n[C_Parameter2]\n" + known + "Name=c\n", {"a"}},
      {"missing identifier", "[C_Parameter0]\nName=x\n[C_Parameter1]\n" + known + "Name=k\n", {"k"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemIniFile ini;
    ini.SetText("[C]\nName=Loaded\n" + c.text);
    TChannel channel(&device_);
    channel.LoadChannel(ini, "C");
    EXPECT_EQ(channel.Name(), "Loaded");
    std::vector<std::string> names;
    for (const auto& p : channel.Parameters()) names.push_back(p->Name());
    EXPECT_EQ(names, c.loaded);
  }
}

// Sections whose kind is not registered survive a load and save. Loaded as a, unknown, b and then
// saved with "new" in front, the file becomes new, unknown, a, b: the unknown section keeps number
// 1 and the known parameters fill the numbers around it.
TEST_F(ChannelTest, UnknownParameterKeepsItsPlaceWhenSaved) {
  TMemIniFile ini;
  ini.SetText(
      "[C]\nName=n\n"
      "[C_Parameter0]\nIdentifier={7A7E1F00-1111-4C2B-8D3E-000000000001}\nName=a\n"
      "[C_Parameter1]\nIdentifier={11111111-2222-4333-8444-555555555555}\nName=unknown\nformula=X0+1\nFormula=dup\n"
      "[C_Parameter1_Threshold0]\n[C_Parameter1_Threshold1]\nValue=1\n"
      "[C_Parameter2]\nIdentifier={7A7E1F00-1111-4C2B-8D3E-000000000001}\nName=b\n"
      "[C_Parameter3]\n");
  TChannel channel(&device_);
  channel.LoadChannel(ini, "C");
  // Only a and b become parameter objects; the unknown section is kept outside Parameters(), so
  // code walking that list never meets it.
  ASSERT_EQ(channel.Parameters().size(), 2u);
  // A parameter added in front shifts the unknown one by one place.
  channel.Parameters().insert(channel.Parameters().begin(), std::make_unique<TTestDoubleParameter>(&channel));
  channel.Parameters().front()->SetName("new");

  TMemIniFile out;
  channel.SaveChannel(out, "C");
  EXPECT_EQ(out.ReadString("C_Parameter0", "Name", ""), "new");
  EXPECT_EQ(out.ReadString("C_Parameter1", "Name", ""), "unknown");
  EXPECT_EQ(out.ReadString("C_Parameter1", "Formula", ""), "X0+1");  // the first of two lines, as read
  EXPECT_EQ(out.ReadString("C_Parameter1_Threshold0", "Value", ""), "1");  // an empty one cannot stay
  // The remaining threshold moved down from number 1 to 0, which leaves no gap in the saved
  // numbering.
  EXPECT_FALSE(out.SectionExists("C_Parameter1_Threshold1"));
  EXPECT_EQ(out.ReadString("C_Parameter2", "Name", ""), "a");
  EXPECT_EQ(out.ReadString("C_Parameter3", "Name", ""), "b");
  EXPECT_FALSE(out.SectionExists("C_Parameter4"));  // the empty unknown section takes no place
}

// Assign() groups the measured parameters first and keeps the source order within each group, so
// c1, m, c2 becomes m, c1, c2. The copied parameters must name the copy as their owner, not the
// source.
TEST_F(ChannelTest, AssignPutsMeasuredBeforeCalculated) {
  TChannel* source = AddChannel(device_, "src");
  source->SetActive(false);
  AddParameter<TTestCalculatedParameter>(*source, "c1");
  AddParameter<TTestDoubleParameter>(*source, "m");
  AddParameter<TTestCalculatedParameter>(*source, "c2");
  TChannel copy(&device_);
  copy.Assign(*source);
  EXPECT_EQ(copy.Name(), "src");
  EXPECT_FALSE(copy.Active());
  std::vector<std::string> names;
  for (const auto& p : copy.Parameters()) {
    names.push_back(p->Name());
    EXPECT_EQ(p->Owner(), &copy);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"m", "c1", "c2"}));
  // Name and activity are copied, but identity is not: the copy has a GUID of its own.
  EXPECT_NE(copy.GUID(), source->GUID());
}

// Parameter order outranks significance between parameters. Both values are 0, below the Down
// limit of 1, so both thresholds are violated, yet the Low one on A is returned rather than the
// High one on B.
TEST_F(ChannelTest, MostSignificantViolatedThresholdOfTheFirstParameterWins) {
  TChannel* channel = AddChannel(device_, "C");
  auto* a = AddParameter<TTestDoubleParameter>(*channel, "A");
  auto* b = AddParameter<TTestDoubleParameter>(*channel, "B");
  a->SetValue(0);
  b->SetValue(0);
  TDoubleThreshold* aLow = AddThreshold<TDoubleThreshold>(*a, D::Down, S::Low, 1);
  AddThreshold<TDoubleThreshold>(*b, D::Down, S::High, 1);
  // Proceed() evaluates the thresholds against the current values, so it has to run after both
  // SetValue() calls.
  for (TThreshold* t : device_.Thresholds()) t->Proceed();
  EXPECT_EQ(channel->MostSignificantViolatedThreshold(), aLow);
}

}  // namespace
}  // namespace mrl::test
