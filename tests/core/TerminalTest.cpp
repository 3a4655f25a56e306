// Communication terminals: the factory by class name, the plain terminal, the section a save leaves, the names list.
#include <gtest/gtest.h>

#include "core/CoreFixtures.h"

namespace mrl::test {
namespace {

// The test kinds are registered before each test, ahead of loading by class name, and the language
// goes back to Russian afterwards because the language manager is one object shared by all tests
// in the process.
class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestKinds(); }
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
};

TEST_F(TerminalTest, FactoryChoosesTheClassByItsNameInAnyCase) {
  struct Case {
    const char* text;
    TCommunicationTerminalClass expected;
  };
  // The name is matched without regard to case. An unknown name, an empty one and a missing key
  // all give the plain terminal, not null.
  const Case cases[] = {
      {"Terminal=TTestTerminal\nPort=ttyS9\n", TTestTerminal::StaticClass()},
      {"Terminal=ttestTERMINAL\nPort=ttyS9\n", TTestTerminal::StaticClass()},
      {"Terminal=TCommunicationTerminal\n", TCommunicationTerminal::StaticClass()},
      {"Terminal=TNotBuiltHere\n", TCommunicationTerminal::StaticClass()},
      {"Terminal=\n", TCommunicationTerminal::StaticClass()},
      {"Port=ttyS9\n", TCommunicationTerminal::StaticClass()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TMemIniFile ini;
    // The header is put in front here, so the last row becomes a section that has a port but no
    // Terminal key.
    ini.SetText(std::string("[T]\n") + c.text);
    std::shared_ptr<TCommunicationTerminal> terminal = TCommunicationTerminal::LoadCommunicationTerminal(ini, "T");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->ClassType(), c.expected);
    // The port must be loaded too. A new TTestTerminal has ttyS0, so ttyS9 can only come from the
    // section.
    if (auto* test = dynamic_cast<TTestTerminal*>(terminal.get())) {
      EXPECT_EQ(test->FPort, "ttyS9");
    }
  }
}

TEST_F(TerminalTest, PlainTerminalStandsForNoConnection) {
  TCommunicationTerminal plain;
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(plain.Description(), "[None]");
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(plain.Description(), "[Отсутствует]");

  TMemIniFile ini;
  // The section starts with keys of another class, so Save has to drop Port and Address and not
  // just overwrite Terminal. [Other] must survive.
  ini.SetText("[T]\nTerminal=TTestTerminal\nPort=ttyS1\nAddress=3\n[Other]\nKey=1\n");
  plain.Save(ini, "T");
  EXPECT_EQ(ini.ReadSectionValues("T"), (std::vector<std::string>{"Terminal=TCommunicationTerminal"}));
  EXPECT_EQ(ini.ReadString("Other", "Key", ""), "1");

  TTestTerminal test;
  // These are the object's defaults, not the ttyS1 and 3 that the section held at first.
  test.Save(ini, "T");
  EXPECT_EQ(ini.ReadSectionValues("T"),
            (std::vector<std::string>{"Terminal=TTestTerminal", "Port=ttyS0", "Address=1"}));
}

TEST_F(TerminalTest, SaveAndLoadThroughAFile) {
  TTempConfigFolder folder;
  const std::string file = folder.DevicesFolder() + "terminal.ini";
  TTestTerminal terminal;
  // A port other than the default ttyS0 shows that the value travelled through the file.
  terminal.FPort = "ttyACM0";
  terminal.Save(file, "Link");
  std::shared_ptr<TCommunicationTerminal> loaded = TCommunicationTerminal::LoadCommunicationTerminal(file, "Link");
  auto* test = dynamic_cast<TTestTerminal*>(loaded.get());
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->FPort, "ttyACM0");
  EXPECT_EQ(test->Description(), "[Test port] ttyACM0");
}

TEST_F(TerminalTest, NamesJoinInArrayOrder) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(CommunicationTerminalNames({TTestTerminal::StaticClass(), TCommunicationTerminal::StaticClass()}),
            "Test port, None");
  // An empty list gives an empty text, and a null terminal gives a null class.
  EXPECT_EQ(CommunicationTerminalNames({}), "");
  EXPECT_EQ(CommunicationTerminalClassOf(nullptr), nullptr);
}

}  // namespace
}  // namespace mrl::test
