// Is the calculator device registered with its type and alias, polled without a terminal, and given its database when built?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "communication/CommunicationClasses.h"
#include "communication/DeviceCalculator.h"
#include "core/Config.h"
#include "core/CoreClasses.h"
#include "core/LanguageManager.h"
#include "platform/Files.h"

namespace mrl {
namespace {

// The lookup by GUID must give the same class object as StaticClass(), and everything the poll
// cycle asks of a kind is then checked on that pointer without building a device.
TEST(DeviceCalculator, ItsKindIsFoundByItsTypeAndOffersOneAliasInBothLanguages) {
  RegisterCommunicationClasses();
  RegisterCommunicationClasses();  // a second call registers nothing
  const TGUID type = StringToGUID("{9D4FABDF-0D76-492E-B440-5B17D2D97F8D}");
  ASSERT_EQ(FindDeviceClass(type), TDeviceCalculator::StaticClass());
  // Finding the kind is not enough, because a lookup would also succeed with a duplicate in the
  // list. Counting over the whole registry shows a double registration as 2.
  int registered = 0;
  for (TDeviceClass c : DeviceClasses()) registered += c == TDeviceCalculator::StaticClass() ? 1 : 0;
  EXPECT_EQ(registered, 1);

  const TDeviceClass kind = TDeviceCalculator::StaticClass();
  EXPECT_TRUE(kind->DeviceType().CommunicationTerminals.empty());
  EXPECT_FALSE(kind->DeviceWithCommunicationTerminal());
  EXPECT_FALSE(kind->DeviceType().Discontinued);
  EXPECT_EQ(kind->DeviceType().Platforms, 63);
  EXPECT_TRUE(kind->Pollable());
  EXPECT_TRUE(kind->Statisticable());

  struct TCase {
    TLanguage Language;
    const char* Name;
    const char* Description;
  };
  const TCase cases[] = {
      {TLanguage::Russian, "Точка пересчёта",
       "Виртуальный прибор для создания вычисляемых параметров, обрабатывающий данные других приборов."},
      {TLanguage::English, "Calculation device",
       "Virtual device for calculated parameters that processing data from other devices."},
  };
  // The aliases are fetched again after each language switch, since the texts follow the language
  // that is current at the call.
  for (const TCase& c : cases) {
    TLanguageManager::GetInstance().SetLanguage(c.Language);
    const auto aliases = kind->DeviceAliases();
    ASSERT_EQ(aliases.size(), 1u);
    EXPECT_EQ(aliases[0].Category, 0);
    EXPECT_EQ(aliases[0].Name, c.Name);
    EXPECT_EQ(aliases[0].Description, c.Description);
    EXPECT_TRUE(aliases[0].Features.Empty());
  }
  // The language manager is a singleton that later tests in this process share, so Russian is put
  // back.
  TLanguageManager::GetInstance().SetRussianLanguage();
}

TEST(DeviceCalculator, WithoutParametersOrTerminalItPollsWithoutErrorAndABuiltOneHasItsDatabase) {
  // mkdtemp overwrites the six X characters in place, so pattern holds the real directory name
  // from the next line on.
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl_calculator_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  SetConfigDirectoryOverride(pattern);
  {
    // The inner scope destroys the device, and with it its database connection, before the
    // directory is removed below.
    TDeviceCalculator device;
    EXPECT_EQ(device.CommunicationTerminal(), nullptr);
    device.PollDevice();
    EXPECT_FALSE(device.Error());
    EXPECT_EQ(device.ErrorString(), "");
    EXPECT_EQ(device.PollCounter(), 1);

    // The file must be absent first, otherwise its presence after BuildDevice would prove nothing.
    EXPECT_FALSE(FileExists(device.DatabaseFile()));
    device.BuildDevice(TDeviceFeatures{});
    EXPECT_NE(device.FDConnection(), nullptr);
    EXPECT_TRUE(FileExists(device.DatabaseFile()));
  }
  SetConfigDirectoryOverride("");
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace mrl
