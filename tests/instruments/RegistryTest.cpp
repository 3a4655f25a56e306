// Does every registered instrument model have a unique type, English twins for all its texts, a type record as its tables say, and survive a save and load unchanged?
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/CalculatedParameter.h"
#include "core/LanguageManager.h"
#include "instruments/ModelDevice.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "platform/Guid.h"

namespace mrl {
namespace {

class InstrumentRegistry : public ::testing::Test {
 protected:
  void SetUp() override { RegisterInstrumentClasses(); }
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
  itest::TTempFolders folders;
};

TEST_F(InstrumentRegistry, EveryModelIsRegisteredOnceWithAUniqueType) {
  ASSERT_FALSE(InstrumentModels().empty());
  std::set<std::string> guids, names;
  for (TDeviceClass c : DeviceClasses()) {
    EXPECT_TRUE(guids.insert(GUIDToString(c->DeviceType().Identifier)).second) << c->ClassName;
    EXPECT_TRUE(names.insert(c->ClassName).second) << c->ClassName;
  }
  for (const TInstrumentModel& m : InstrumentModels()) {
    SCOPED_TRACE(m.Spec->ClassName);
    EXPECT_STREQ(m.Class->ClassName, m.Spec->ClassName);
    EXPECT_EQ(FindDeviceClass(StringToGUID(m.Spec->Type.Identifier)), m.Class);
    const TDeviceType type = m.Class->DeviceType();
    EXPECT_EQ(GUIDToString(type.Identifier), m.Spec->Type.Identifier);
    EXPECT_EQ(type.Platforms, 63);
    EXPECT_FALSE(type.CommunicationTerminals.empty());
    EXPECT_EQ(type.MajorVersions.size(), m.Spec->Type.MajorVersions.size());
    // Serial paging works only for blocks that never cross a 64 KiB page.
    if (m.Spec->Download.PageKind != TDownloadSpec::TPage::None) EXPECT_EQ(65536 % m.Spec->Download.BlockCOM, 0u);
  }
}

TEST_F(InstrumentRegistry, EveryDesignationSentenceAndNoteHasAnEnglishTwin) {
  TLanguageManager& languages = TLanguageManager::GetInstance();
  for (const TInstrumentModel& m : InstrumentModels()) {
    SCOPED_TRACE(m.Spec->ClassName);
    std::vector<const TResourceString*> texts(m.Spec->OwnTexts.begin(), m.Spec->OwnTexts.end());
    for (const TModelAliasSpec& alias : m.Spec->Aliases) {
      texts.push_back(alias.Name);
      texts.push_back(alias.Kind);
      texts.push_back(alias.Sentence);
      texts.insert(texts.end(), alias.Notes.begin(), alias.Notes.end());
    }
    languages.SetEnglishLanguage();
    for (const TResourceString* text : texts) {
      const std::string english = languages.TranslateResourceString(*text);
      EXPECT_NE(english, text->Text) << text->Text;
      for (unsigned char ch : english) EXPECT_LT(ch, 0x80) << english;  // no Cyrillic left
    }
    // The aliases follow the language on every call.
    const std::vector<TDeviceAlias> en = m.Class->DeviceAliases();
    languages.SetRussianLanguage();
    const std::vector<TDeviceAlias> ru = m.Class->DeviceAliases();
    ASSERT_EQ(en.size(), ru.size());
    for (std::size_t i = 0; i < en.size(); ++i) EXPECT_NE(en[i].Name, ru[i].Name);
  }
}

TEST_F(InstrumentRegistry, AliasesOfTheDARBEN3FLineReadAsTheModelsSay) {
  const std::vector<TDeviceAlias> aliases = TDeviceDARBEN3F360Z::DeviceAliases();
  ASSERT_EQ(aliases.size(), 4u);
  EXPECT_EQ(aliases[0].Name, "ДАРБЕН-3 Ф Л");
  EXPECT_EQ(aliases[0].Description,
            "Термогигрометр ДАРБЕН-3, представляющий собой портативный прибор в чёрном пластиковом корпусе.\r\n"
            "С несъёмным зондом.");
  EXPECT_TRUE(aliases[1].Features.Empty());
  EXPECT_TRUE(aliases[3].Features.Contains(kDARBEN3FeaturePressure));
  EXPECT_EQ(TDeviceZUNAR6LK::DeviceAliases()[0].Category, 1);
  const std::string l = TDeviceDARBEN3L::DeviceAliases()[0].Description;
  EXPECT_EQ(l.substr(l.size() - 2), "\r\n");
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(TDeviceDARBEN3F8::DeviceAliases()[1].Description,
            "Thermohygrometer DARBEN-3, which is a portable device in a black plastic case with a one-line liquid "
            "crystal display.\r\nWith the pressure measurement feature.");
  EXPECT_EQ(TDeviceDARBEN3F4::DeviceType().PIDs, (std::vector<int32_t>{4134, 4390}));
}

// Save, load into a new device of the same class, save again: the same file,
// the same initialised state, bindings and coefficients.
TEST_F(InstrumentRegistry, EveryModelSurvivesSaveAndLoad) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  instrument->SetU32('R', 28, 1u << 17);  // every optional sensor fitted
  instrument->SetMemory('I', 2560, {1});  // the 2009 display block's first display in use
  instrument->SetU16('I', 6144, 0xFF00);  // every gas slot fitted
  instrument->SetU32('I', 176, 0x0F);     // every K-I sensor and nitrogen
  instrument->SetU16('I', 4096, 1u << 2 | 1u << 3);  // both inputs of a panel block used
  for (const TInstrumentModel& m : InstrumentModels()) {
    SCOPED_TRACE(m.Spec->ClassName);
    std::unique_ptr<TDevice> device = m.Class->Create();
    device->SetName("Round trip");
    // A period below the terminal's least would be read back as the least.
    device->SetPollPeriod(1000);
    device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    TDeviceFeatures all;
    for (int f = 0; f < 8; ++f) all.Include(f);
    device->BuildDevice(all);
    device->DropErrors();
    device->ReadDevice();  // models that build on their first poll
    auto* model = dynamic_cast<TModelDevice*>(device.get());
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Initialized());
    // A model without measuring channels (the radio modem) has no parameters.
    if (!m.Spec->Parameters.empty()) ASSERT_FALSE(device->Parameters().empty());
    device->SaveDevice();

    std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(device->ConfigFile());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->ClassType(), m.Class);
    EXPECT_TRUE(dynamic_cast<TModelDevice&>(*loaded).Initialized());
    const std::vector<TParameter*> before = device->Parameters(), after = loaded->Parameters();
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
      EXPECT_EQ(before[i]->GUID(), after[i]->GUID());
      EXPECT_EQ(before[i]->Name(), after[i]->Name());
      auto* a = dynamic_cast<TTalvoParameter*>(before[i]);
      auto* b = dynamic_cast<TTalvoParameter*>(after[i]);
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (a != nullptr) {
        EXPECT_EQ(a->Memory(), b->Memory());
        EXPECT_EQ(a->Address(), b->Address());
        EXPECT_EQ(a->Size(), b->Size());
        EXPECT_EQ(a->StatisticAvailable(), b->StatisticAvailable());
      }
      if (auto* ai = dynamic_cast<TTalvoIntegerParameter*>(before[i]))
        EXPECT_EQ(ai->PolynomialCoefficients(), dynamic_cast<TTalvoIntegerParameter*>(after[i])->PolynomialCoefficients());
      if (auto* ac = dynamic_cast<TCalculatedParameter*>(before[i]))
        EXPECT_EQ(ac->Formula(), dynamic_cast<TCalculatedParameter*>(after[i])->Formula());
    }
    auto text = [](const std::string& aPath) {
      std::ifstream in(aPath, std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    const std::string first = text(device->ConfigFile());
    loaded->SaveDevice();
    EXPECT_EQ(text(loaded->ConfigFile()), first);
    EXPECT_NE(first.find("Initialized=1"), std::string::npos);
  }
}

}  // namespace
}  // namespace mrl
