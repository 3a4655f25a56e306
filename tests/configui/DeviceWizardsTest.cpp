// Guards the add-device and add-parameter wizards: the model list, page orders, finishing and copying.
#include <gtest/gtest.h>

#include <algorithm>

#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/DeviceFormsFixture.h"
#include "configui/device/AddDeviceWizard.h"
#include "configui/device/AddParameterWizard.h"
#include "configui/device/CalculationSettings.h"
#include "configui/device/MeasuredParameterSettings.h"
#include "configui/terminals/EthernetTerminalFrame.h"
#include "configui/terminals/OPCParameterFrame.h"
#include "opcserver/client/OPCClientDevice.h"
#include "configui/terminals/InternalTerminalFrame.h"
#include "configui/terminals/MQTTTerminalFrame.h"
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"
#include "configui/terminals/TalvoUSBTerminalFrame.h"
#include "configui/terminals/TerminalFrameKit.h"
#include "communication/InternalTerminal.h"
#include "communication/PassiveJSON.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/MqttTerminal.h"
#include "core/IniFiles.h"
#include "core/Kinds.h"
#include "core/TalvoParameter.h"

namespace mrl::configui::test {
namespace {

using Page = TAddDeviceWizardModel::TPage;

// Offered on another platform only.
class TWindowsOnlyDevice : public TDevice {
  MRL_DEVICE_CLASS(TWindowsOnlyDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{6B1C9E52-7D0A-4E1B-9C35-2F4A8E7D1B03}");
    type.Platforms = pfWindows;
    return type;
  }
  // Category 2 is the one the wizard opens on, so nothing but the platform check keeps this kind
  // out of the first list.
  static std::vector<TDeviceAlias> DeviceAliases() { return {TDeviceAlias(2, "ДАРБЕН-3 Windows", "", {})}; }
  bool ReadDevice() override { return true; }
};

// A Modbus TCP frame as a terminal's unit would register it.
class TFakeModbusTCPFrame : public ICommunicationTerminalSettingsFrame {
 public:
  // A terminal of another class is ignored, and the host held so far stays.
  void GetSettings(const TCommunicationTerminal& aTerminal) override {
    if (const auto* tcp = dynamic_cast<const TCommunicationTerminalModbusTCP*>(&aTerminal)) FHost = tcp->Host();
  }
  // Writes the host and nothing else, so port and unit identifier keep the terminal's own
  // defaults. The saved-file test below relies on that.
  void SetSettings(TCommunicationTerminal& aTerminal) override {
    if (auto* tcp = dynamic_cast<TCommunicationTerminalModbusTCP*>(&aTerminal)) tcp->SetHost(FHost);
  }
  void ApplyRestrictions(TCommunicationTerminalClass, ICommunicationTerminalSettingsFrameHelper*) override {}
  void ApplyRestrictions(const TCommunicationTerminal&, ICommunicationTerminalSettingsFrameHelper*) override {}
  void AdjustForMultiple() override {}
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  void OnIdle(bool& aDone) override { aDone = true; }
  // The default host makes the frame valid as soon as it is created, so a test can go forward
  // without filling it in.
  bool ValidateSettings() override { return !FHost.empty(); }
  std::string FHost = "127.0.0.1";
};

// Searches everything the wizard offers, whatever category is selected, and returns -1 for a class
// that is not offered.
int CategoryOf(const TAddDeviceWizardModel& aWizard, const char* aClassName) {
  for (const auto& info : aWizard.DeviceList())
    if (std::string(info.DeviceClass->ClassName) == aClassName) return info.DeviceAlias.Category;
  return -1;
}

// Searches the list currently shown, which depends on the selected category. SelectCategory
// therefore has to come first, and the index is good only until the list is built again.
int IndexOfModel(const TAddDeviceWizardModel& aWizard, const char* aClassName) {
  const auto& models = aWizard.Models();
  for (std::size_t i = 0; i < models.size(); ++i)
    if (std::string(models[i]->DeviceClass->ClassName) == aClassName) return static_cast<int>(i);
  return -1;
}

TEST_F(DeviceForms, ModelListOffersOnlyClassesOfThisPlatformSortedWithDiscontinuedOnRequest) {
  // Remembers how far the registries are filled, so the extra kind can be cut off at the end and
  // does not show up in later tests.
  const TRegistryMarks marks = RegistryMarks();
  RegisterDeviceClass(TWindowsOnlyDevice::StaticClass());
  {
    // The wizard lives in an inner scope and is gone before the registries are cut back.
    TAddDeviceWizardModel wizard(nullptr);
    // Platforms is a set of flags, so a kind for several platforms passes as long as the Linux
    // flag is among them.
    for (const auto& info : wizard.DeviceList()) EXPECT_TRUE(info.DeviceType.Platforms & pfLinux);
    EXPECT_EQ(CategoryOf(wizard, "TWindowsOnlyDevice"), -1);
    // A kind that must be offered, so that the -1 above cannot come from an empty list.
    EXPECT_NE(CategoryOf(wizard, "TDeviceDARBEN3F8"), -1);

    EXPECT_EQ(wizard.Category(), 2);
    EXPECT_EQ(wizard.CategoryNames().size(), static_cast<std::size_t>(DeviceCategoryCount));
    ASSERT_FALSE(wizard.Models().empty());
    EXPECT_EQ(wizard.SelectedModel(), 0);
    // Neighbours may have equal names; only a name smaller than the one before it breaks the
    // order.
    for (std::size_t i = 1; i < wizard.Models().size(); ++i)
      EXPECT_LE(wizard.Models()[i - 1]->DeviceAlias.Name, wizard.Models()[i]->DeviceAlias.Name);
    // Asks the wizard for its models on each call, so it counts the list as it is after the switch
    // is changed.
    auto discontinued = [&] {
      return std::count_if(wizard.Models().begin(), wizard.Models().end(),
                           [](const TDeviceInfo* i) { return i->DeviceType.Discontinued; });
    };
    EXPECT_EQ(discontinued(), 0);
    // Moves the selection off the first row, so the 0 expected below shows that changing the
    // switch resets it.
    wizard.SelectModel(3);
    wizard.SetShowDiscontinued(true);
    EXPECT_GT(discontinued(), 0);
    EXPECT_EQ(wizard.SelectedModel(), 0);
    // Showing discontinued models widens the list within the category; it does not bring in other
    // categories.
    for (const auto* info : wizard.Models()) EXPECT_EQ(info->DeviceAlias.Category, 2);
    std::string description = wizard.Models()[0]->DeviceAlias.Description;
    // Descriptions carry CR LF line ends, while the wizard gives the text with LF alone, so the
    // expected text is converted before the comparison.
    for (auto at = description.find("\r\n"); at != std::string::npos; at = description.find("\r\n"))
      description.replace(at, 2, "\n");
    EXPECT_EQ(wizard.Description(), description);
  }
  CutRegistriesBackTo(marks);
}

TEST_F(DeviceForms, ACalculatorSkipsTheInterfacePageAndFinishesWithNoConnection) {
  TAddDeviceWizardModel wizard(nullptr);
  // Category first, then model: the second lookup counts rows within the category just selected.
  wizard.SelectCategory(CategoryOf(wizard, "TDeviceCalculator"));
  wizard.SelectModel(IndexOfModel(wizard, "TDeviceCalculator"));
  auto s = wizard.ViewState();
  EXPECT_TRUE(s["ForwardButton"].Enabled);
  // Forward glows on the first page and stops on the last one, which the check after Forward()
  // covers.
  EXPECT_TRUE(wizard.ForwardGlows());
  EXPECT_FALSE(s["BackwardButton"].Visible);
  EXPECT_FALSE(s["DoneButton"].Visible);
  EXPECT_TRUE(s["CommunicationTerminalFirstButton"].Visible);
  wizard.Forward();
  // One step leads straight to the last page, because a calculator has no interface to choose and
  // that page is left out of the order.
  EXPECT_EQ(wizard.CurrentPage(), Page::CommonSettingsPage);
  EXPECT_FALSE(wizard.ForwardGlows());
  EXPECT_FALSE(wizard.PageVisible(Page::CommunicationTerminalPage));
  // The page starts with the model's name and a proposed number, which is 10000000 here, where the
  // test has put no device into the list.
  EXPECT_EQ(wizard.Common().Name(), wizard.SelectedInfo()->DeviceAlias.Name);
  EXPECT_EQ(wizard.Common().TechNumber(), "10000000");
  s = wizard.ViewState();
  EXPECT_TRUE(s["DoneButton"].Visible);
  EXPECT_TRUE(s["DoneButton"].Enabled);
  EXPECT_TRUE(s["BackwardButton"].Visible);
  EXPECT_FALSE(s["ForwardButton"].Visible);

  wizard.Common().SetName("Пересчёт");
  // Finish hands the device over to the caller. Putting it into the device list is left to that
  // caller, as the IndexOf check at the end confirms.
  std::unique_ptr<TDevice> device = wizard.Finish();
  ASSERT_TRUE(device);
  EXPECT_STREQ(device->ClassName(), "TDeviceCalculator");
  EXPECT_EQ(device->Name(), "Пересчёт");
  EXPECT_EQ(device->TechNumber(), "10000000");
  // A device without an interface still reports a terminal class, the base class itself.
  EXPECT_STREQ(CommunicationTerminalClassOf(device->CommunicationTerminal().get())->ClassName,
               "TCommunicationTerminal");
  EXPECT_EQ(Devices().IndexOf(device.get()), -1);
}

TEST_F(DeviceForms, AModbusDeviceNeedsItsInterfaceFrameToGoOn) {
  TAddDeviceWizardModel wizard(nullptr);
  wizard.SelectCategory(CategoryOf(wizard, "TDeviceModbusProtocol"));
  wizard.SelectModel(IndexOfModel(wizard, "TDeviceModbusProtocol"));
  wizard.Forward();
  // Everything after this line uses the interface page, so the test stops here if the wizard is
  // elsewhere.
  ASSERT_EQ(wizard.CurrentPage(), Page::CommunicationTerminalPage);
  EXPECT_STREQ(wizard.Terminal().SelectedCommunicationTerminalClass()->ClassName, "TCommunicationTerminalModbusRTU");
  // No frame for the class: it can be chosen but never validates.
  EXPECT_FALSE(wizard.ViewState()["ForwardButton"].Enabled);
  EXPECT_TRUE(wizard.ViewState()["BackwardButton"].Visible);

  // Registered while the wizard already stands on the interface page. Going back and forward again
  // prepares that page once more, now with the frame available.
  RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalModbusTCP::StaticClass(),
                                             [] { return std::make_unique<TFakeModbusTCPFrame>(); });
  wizard.Backward();
  EXPECT_EQ(wizard.CurrentPage(), Page::DeviceTypePage);
  wizard.Forward();
  const auto& offered = wizard.Terminal().Offered();
  const auto tcp = std::find(offered.begin(), offered.end(), TCommunicationTerminalModbusTCP::StaticClass());
  // Must hold before the position is computed: a class that is not offered would give an index
  // past the last entry.
  ASSERT_NE(tcp, offered.end());
  wizard.Terminal().Select(static_cast<int>(tcp - offered.begin()));
  EXPECT_TRUE(wizard.ViewState()["ForwardButton"].Enabled);
  wizard.Forward();
  ASSERT_EQ(wizard.CurrentPage(), Page::CommonSettingsPage);
  auto device = wizard.Finish();
  // Done before the next assertions, since a failing ASSERT leaves the test at once and the frame
  // would stay registered for later tests.
  UnregisterCommunicationTerminalSettingsFrame(TCommunicationTerminalModbusTCP::StaticClass());
  ASSERT_TRUE(device);
  const auto* terminal = dynamic_cast<const TCommunicationTerminalModbusTCP*>(device->CommunicationTerminal().get());
  ASSERT_NE(terminal, nullptr);
  // The host comes from the frame: Finish lets it write its settings into the new device's
  // terminal.
  EXPECT_EQ(terminal->Host(), "127.0.0.1");
}

TEST_F(DeviceForms, AModelWithOneInterfaceStillShowsTheInterfacePage) {
  TAddDeviceWizardModel wizard(nullptr);
  wizard.SelectCategory(CategoryOf(wizard, "TDeviceDARBEN3F360Z"));
  wizard.SelectModel(IndexOfModel(wizard, "TDeviceDARBEN3F360Z"));
  // Checks the premise: if this model gained a second interface, the test would no longer show
  // what its name says.
  ASSERT_EQ(wizard.SelectedInfo()->DeviceType.CommunicationTerminals.size(), 1u);
  wizard.Forward();
  EXPECT_EQ(wizard.CurrentPage(), Page::CommunicationTerminalPage);
  EXPECT_EQ(wizard.Terminal().Offered().size(), 1u);
  // The single entry is already selected, though the page is not skipped.
  EXPECT_EQ(wizard.Terminal().SelectedIndex(), 0);
}

TEST_F(DeviceForms, AnEmptyModelListLeavesForwardDisabled) {
  TAddDeviceWizardModel wizard(nullptr);
  // Turns the page order round, so the chosen interface filters the models on the page after it.
  wizard.CommunicationTerminalFirst();
  const auto& offered = wizard.Terminal().Offered();
  wizard.Terminal().Select(static_cast<int>(
      std::find(offered.begin(), offered.end(), TCommunicationTerminalModbusRTU::StaticClass()) - offered.begin()));
  wizard.Forward();
  ASSERT_EQ(wizard.CurrentPage(), Page::DeviceTypePage);
  EXPECT_EQ(wizard.Category(), 2);  // no model of this family speaks Modbus
  EXPECT_TRUE(wizard.Models().empty());
  // With nothing to select the index is -1, and that is what keeps Forward disabled.
  EXPECT_EQ(wizard.SelectedModel(), -1);
  EXPECT_FALSE(wizard.ViewState()["ForwardButton"].Enabled);
  wizard.SelectCategory(CategoryOf(wizard, "TDeviceModbusProtocol"));
  // The filter is still on, but this category has a model that passes it, so a selection exists
  // again.
  EXPECT_TRUE(wizard.ViewState()["ForwardButton"].Enabled);
}

TEST_F(DeviceForms, ChoosingTheInterfaceFirstFiltersTheModels) {
  TAddDeviceWizardModel wizard(nullptr);
  wizard.CommunicationTerminalFirst();
  EXPECT_EQ(wizard.CurrentPage(), Page::CommunicationTerminalPage);
  EXPECT_EQ(wizard.Order().front(), Page::CommunicationTerminalPage);
  EXPECT_TRUE(wizard.ForwardGlows());
  // With no model chosen yet there is nothing to narrow the list, so every class known to the
  // wizard is offered.
  EXPECT_EQ(wizard.Terminal().Offered(), AllWizardTerminalClasses());
  // A lower bound, so that further interfaces can be added without touching the test.
  EXPECT_GE(wizard.Terminal().Offered().size(), 11u);
  auto s = wizard.ViewState();
  EXPECT_TRUE(s["DeviceTypeFirstButton"].Visible);
  EXPECT_FALSE(s["BackwardButton"].Visible);

  const auto& offered = wizard.Terminal().Offered();
  const auto usb = std::find(offered.begin(), offered.end(), TCommunicationTerminalTalvoUSB::StaticClass());
  wizard.Terminal().Select(static_cast<int>(usb - offered.begin()));
  // Reports a device as a search on the interface page would. The wizard keeps the name and number
  // while the model page is passed and uses them on the last page.
  wizard.FoundDevice("Found", "12345678");
  wizard.Forward();
  ASSERT_EQ(wizard.CurrentPage(), Page::DeviceTypePage);
  // Without this the loop below would pass on an empty list without checking anything.
  ASSERT_FALSE(wizard.Models().empty());
  for (const auto* info : wizard.Models()) {
    const auto& terminals = info->DeviceType.CommunicationTerminals;
    EXPECT_NE(std::find(terminals.begin(), terminals.end(), TCommunicationTerminalTalvoUSB::StaticClass()),
              terminals.end())
        << info->DeviceAlias.Name;
  }
  const std::string description = wizard.Description();
  // While a filter is active, the model's description is followed by a separator and a note naming
  // the interface. The text is compared literally.
  EXPECT_NE(description.find("===\nВыведены только те приборы, которы имеют интерфейсы связи: USB (HID)"),
            std::string::npos)
      << description;
  EXPECT_TRUE(wizard.ViewState()["BackwardButton"].Visible);
  EXPECT_FALSE(wizard.ViewState()["CommunicationTerminalFirstButton"].Visible);
  EXPECT_FALSE(wizard.ForwardGlows());  // the second page of this order

  // A name and number found by a search reach the last page...
  wizard.Forward();
  ASSERT_EQ(wizard.CurrentPage(), Page::CommonSettingsPage);
  EXPECT_EQ(wizard.Common().Name(), "Found");
  EXPECT_EQ(wizard.Common().TechNumber(), "12345678");

  // ...and preparing the interface page again forgets them.
  wizard.DeviceTypeFirst();
  // Switching back restores the usual order and drops the interface filter along with it.
  EXPECT_EQ(wizard.Order().front(), Page::DeviceTypePage);
  EXPECT_TRUE(wizard.DeviceTypeFilter().empty());
  wizard.FoundDevice("Found", "12345678");
  wizard.Forward();
  ASSERT_EQ(wizard.CurrentPage(), Page::CommunicationTerminalPage);
  wizard.Terminal().Select(-1);
  wizard.Backward();
  wizard.Forward();
  wizard.Backward();
  EXPECT_EQ(wizard.CurrentPage(), Page::DeviceTypePage);
}

// The interface frame shown when the last page is prepared gives that page
// what it holds: the number of a USB or pushed-JSON instrument, the name and
// number of a remote instance picked in its search, and no periodic writes
// for a source that hands over every record.
TEST_F(DeviceForms, TheLastPageTakesWhatTheShownInterfaceFrameHolds) {
  // The frames are needed because an interface without one never validates, and because the cases
  // below fill them in directly.
  RegisterTerminalSettingsFrames();
  RegisterEthernetTerminalSettingsFrame();
  RegisterMQTTTerminalSettingsFrame();
  RegisterInternalTerminalSettingsFrame();
  // Each case fills the frame through its concrete type. The reference casts throw if the wizard
  // shows another frame, so a wrong frame fails the test instead of being passed over.
  struct Case {
    TCommunicationTerminalClass terminal;
    std::function<void(ICommunicationTerminalSettingsFrame&)> fill;
    std::string name;  // empty: the model's own
    std::string techNumber;
    bool writeEveryXDisabled;
  } cases[] = {
      {TCommunicationTerminalTalvoUSB::StaticClass(),
       [](ICommunicationTerminalSettingsFrame& f) {
         dynamic_cast<TCommunicationTerminalTalvoUSBSettingsFrame&>(f).SetTechNumber("12345678");
       },
       "", "12345678", false},
      {TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass(),
       [](ICommunicationTerminalSettingsFrame& f) {
         auto& passive = dynamic_cast<TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame&>(f);
         passive.SetTechNumber("23456789");
         // Keeping every record, not just the last one, is what disables periodic writing on the
         // final page.
         passive.SetKeepOnlyLastData(false);
       },
       "", "23456789", true},
      {TCommunicationTerminalMRLEthernet::StaticClass(),
       [](ICommunicationTerminalSettingsFrame& f) {
         dynamic_cast<TCommunicationTerminalMRLEthernetSettingsFrame&>(f).PickDevice("Цех 2", "34567890");
       },
       "Цех 2", "34567890", false},
      {TCommunicationTerminalMRLMQTT::StaticClass(),
       [](ICommunicationTerminalSettingsFrame& f) {
         dynamic_cast<TCommunicationTerminalMRLMQTTSettingsFrame&>(f).PickDevice({"Склад", "45678901", ""});
       },
       "Склад", "45678901", false},
  };
  for (const Case& c : cases) {
    const std::string label = c.terminal->ClassName;
    // A new wizard for each case, so a name or number from the previous one cannot reach this one.
    TAddDeviceWizardModel wizard(nullptr);
    wizard.CommunicationTerminalFirst();
    const auto& offered = wizard.Terminal().Offered();
    const auto at = std::find(offered.begin(), offered.end(), c.terminal);
    ASSERT_NE(at, offered.end()) << label;
    wizard.Terminal().Select(static_cast<int>(at - offered.begin()));
    // The frame exists only once its interface is selected, so it is fetched after Select and
    // checked before it is filled.
    ICommunicationTerminalSettingsFrame* frame = wizard.Terminal().VisibleCommunicationTerminalSettingsFrame();
    ASSERT_NE(frame, nullptr) << label;
    c.fill(*frame);
    wizard.Forward();
    ASSERT_EQ(wizard.CurrentPage(), Page::DeviceTypePage) << label;
    // A model that speaks the interface.
    for (const TDeviceInfo& info : wizard.DeviceList()) {
      const auto& terminals = info.DeviceType.CommunicationTerminals;
      if (std::find(terminals.begin(), terminals.end(), c.terminal) == terminals.end()) continue;
      wizard.SelectCategory(info.DeviceAlias.Category);
      break;
    }
    ASSERT_FALSE(wizard.Models().empty()) << label;
    // Read before going forward: the final page has to show this name when the frame supplies
    // none.
    const std::string modelName = wizard.SelectedInfo()->DeviceAlias.Name;
    wizard.Forward();
    ASSERT_EQ(wizard.CurrentPage(), Page::CommonSettingsPage) << label;
    EXPECT_EQ(wizard.Common().Name(), c.name.empty() ? modelName : c.name) << label;
    EXPECT_EQ(wizard.Common().TechNumber(), c.techNumber) << label;
    EXPECT_EQ(wizard.Common().WriteEveryXDisabled(), c.writeEveryXDisabled) << label;
  }
  // Covers every class the wizard knows, so the frames of all four registrations go without being
  // listed here. The loop variable is a class, not one of the cases above.
  for (TCommunicationTerminalClass c : AllWizardTerminalClasses()) UnregisterCommunicationTerminalSettingsFrame(c);
}

TEST_F(DeviceForms, ACopyTakesANewIdentityTheCopyNameAndAFreeNumber) {
  // The source is in the device list, so its number counts as taken.
  TFormTestDevice& source = AddDevice("Камера", "11111111");
  // Chosen to differ from the default of 10000, which shows below that the poll period is not
  // copied.
  source.SetPollPeriod(60000);
  source.SetDataExportMQTT(true);
  AddChannel(source);
  TAddDeviceWizardModel wizard(source, nullptr);
  EXPECT_EQ(wizard.Caption(), "Копирование прибора");
  EXPECT_FALSE(wizard.PageVisible(Page::DeviceTypePage));
  ASSERT_EQ(wizard.CurrentPage(), Page::CommonSettingsPage);  // the kind lists no interface
  EXPECT_EQ(wizard.Common().Name(), "Камера (копия)");
  // The number is carried over as it stands and collides with the source, so Done stays disabled
  // until another one is entered.
  EXPECT_EQ(wizard.Common().TechNumber(), "11111111");
  EXPECT_FALSE(wizard.DoneEnabled());
  EXPECT_FALSE(wizard.ViewState()["BackwardButton"].Visible);
  wizard.Common().SetTechNumber("11111112");
  EXPECT_TRUE(wizard.DoneEnabled());
  auto copy = wizard.Finish();
  ASSERT_TRUE(copy);
  // A copy with the source's GUID could not be told apart from it.
  EXPECT_NE(copy->GUID(), source.GUID());
  EXPECT_EQ(copy->Name(), "Камера (копия)");
  EXPECT_EQ(copy->TechNumber(), "11111112");
  EXPECT_EQ(copy->PollPeriod(), 10000);  // page 3 starts from its defaults
  // What the wizard's pages do not ask for, such as the export switch and the channels, still
  // comes from the source.
  EXPECT_TRUE(copy->DataExportMQTT());
  EXPECT_EQ(copy->Channels().size(), 1u);
}

TEST_F(DeviceForms, ACopyOfADeviceWithInterfacesOpensOnTheInterfacePageFilledFromTheSource) {
  // This wizard serves only to look up the device class; the copy is made by the second one below.
  TAddDeviceWizardModel listing(nullptr);
  listing.SelectCategory(CategoryOf(listing, "TDeviceTalvoProtocol"));
  listing.SelectModel(IndexOfModel(listing, "TDeviceTalvoProtocol"));
  TDeviceClass talvoClass = listing.SelectedInfo()->DeviceClass;
  // Created directly and not put into the device list: a source need not be a listed device to be
  // copied.
  std::unique_ptr<TDevice> source = talvoClass->Create();
  source->SetName("Src");
  source->SetTechNumber("11111111");
  // The copying wizard has to open with this interface selected and not with the first one the
  // kind offers.
  source->SetCommunicationTerminal(std::make_shared<TCommunicationTerminalTalvoUDP>());
  TAddDeviceWizardModel wizard(*source, nullptr);
  ASSERT_EQ(wizard.CurrentPage(), Page::CommunicationTerminalPage);
  EXPECT_EQ(wizard.Terminal().SelectedCommunicationTerminalClass(), TCommunicationTerminalTalvoUDP::StaticClass());
  auto s = wizard.ViewState();
  // A copy's kind is fixed, so there is no model page to go back to or to put first.
  EXPECT_FALSE(s["DeviceTypeFirstButton"].Visible);
  EXPECT_FALSE(s["BackwardButton"].Visible);
}

// The device files the wizard's devices are saved to, against files written
// by hand (the kind's identifier filled in).
TEST_F(DeviceForms, WizardDevicesSaveTheFilesAUserWouldWriteByHand) {
  // Lines end in CR LF, as the program has always written them.
  auto fileOf = [](const TDevice& aDevice) {
    // Saves into memory, so the comparison needs no file on disk.
    TMemIniFile ini("", TIniEncoding::UTF8);
    aDevice.SaveDevice(ini);
    std::string text = ini.GetText();
    // Only the CR of each CR LF pair is removed. The check that follows then fails on a CR
    // standing alone.
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 1)) text.erase(at, 1);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    return text;
  };
  {
    TAddDeviceWizardModel wizard(nullptr);
    wizard.SelectCategory(CategoryOf(wizard, "TDeviceCalculator"));
    wizard.SelectModel(IndexOfModel(wizard, "TDeviceCalculator"));
    // Taken from the kind and not typed in, so the expected text follows the registered
    // identifier.
    const std::string identifier = GUIDToString(wizard.SelectedInfo()->DeviceType.Identifier);
    wizard.Forward();
    wizard.Common().SetName("Пересчёт цеха");
    wizard.Common().SetTechNumber("10000042");
    wizard.Common().SetPollPeriod(30000);
    wizard.Common().SetWritePattern(TDevice::TWriteStatisticPattern::wspEveryX);
    // Not a multiple of the poll period: 100000 at a period of 30000 is stored as 90000, three
    // whole polls.
    wizard.Common().SetWritePeriod(100000);
    auto device = wizard.Finish();
    ASSERT_TRUE(device);
    // The whole text is compared, so the order of the keys counts as well. The every-X pattern is
    // saved as 1, and the base terminal writes its class name and nothing more.
    EXPECT_EQ(fileOf(*device), "[Device]\n"
                               "Identifier=" + identifier + "\n"
                               "Name=Пересчёт цеха\n"
                               "TechNumber=10000042\n"
                               "PollPeriod=30000\n"
                               "WriteStatistic=1\n"
                               "WriteStatisticPattern=1\n"
                               "WriteStatisticPeriod=90000\n"
                               "Autostart=0\n"
                               "Active=1\n"
                               "DataExportMQTT=0\n"
                               "DataExportMQTTQoS=0\n"
                               "\n"
                               "[CommunicationTerminal]\n"
                               "Terminal=TCommunicationTerminal\n"
                               "\n");
  }
  // Without a frame for this class the wizard could not leave the interface page.
  RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalModbusTCP::StaticClass(),
                                             [] { return std::make_unique<TFakeModbusTCPFrame>(); });
  {
    TAddDeviceWizardModel wizard(nullptr);
    wizard.SelectCategory(CategoryOf(wizard, "TDeviceModbusProtocol"));
    wizard.SelectModel(IndexOfModel(wizard, "TDeviceModbusProtocol"));
    const std::string identifier = GUIDToString(wizard.SelectedInfo()->DeviceType.Identifier);
    wizard.Forward();
    const auto& offered = wizard.Terminal().Offered();
    wizard.Terminal().Select(static_cast<int>(
        std::find(offered.begin(), offered.end(), TCommunicationTerminalModbusTCP::StaticClass()) - offered.begin()));
    wizard.Forward();
    // The name and the poll period are left alone, so the file shows the model's name and the
    // default of 10000.
    wizard.Common().SetTechNumber("20000001");
    wizard.Common().SetAutostart(true);
    // Switching statistics off does not remove the pattern and the period from the file; they are
    // saved with their defaults.
    wizard.Common().SetWriteStatistic(false);
    auto device = wizard.Finish();
    ASSERT_TRUE(device);
    // The host is the frame's, while port and unit identifier are the terminal's defaults, because
    // the frame sets the host alone.
    EXPECT_EQ(fileOf(*device), "[Device]\n"
                               "Identifier=" + identifier + "\n"
                               "Name=Прибор с протоколом Modbus\n"
                               "TechNumber=20000001\n"
                               "PollPeriod=10000\n"
                               "WriteStatistic=0\n"
                               "WriteStatisticPattern=0\n"
                               "WriteStatisticPeriod=10000\n"
                               "Autostart=1\n"
                               "Active=1\n"
                               "DataExportMQTT=0\n"
                               "DataExportMQTTQoS=0\n"
                               "\n"
                               "[CommunicationTerminal]\n"
                               "Terminal=TCommunicationTerminalModbusTCP\n"
                               "Host=127.0.0.1\n"
                               "Port=1337\n"
                               "UnitID=1\n"
                               "\n");
  }
  UnregisterCommunicationTerminalSettingsFrame(TCommunicationTerminalModbusTCP::StaticClass());
}

// ---------------------------------------------------------------------------

TEST_F(DeviceForms, AddParameterWizardOffersTheFamilysTypesAndBuildsTheParameter) {
  TFormTestDevice& device = AddDevice("Modbus", "11111111");
  // The preview on the special page needs a terminal: this one makes it an RTU request with a CRC.
  device.SetCommunicationTerminal(std::make_shared<TCommunicationTerminalModbusRTU>());
  TChannel& channel = AddChannel(device);
  TAddParameterWizardModel wizard(TParameterFamily::Modbus, channel);
  EXPECT_EQ(wizard.Caption(), "Добавление нового измеряемого параметра");
  ASSERT_EQ(wizard.Types().size(), 2u);
  // The double type comes first and is preselected; the integer type is at index 1, which is used
  // at the end.
  EXPECT_EQ(wizard.SelectedClass(), TModbusDoubleParameter::StaticClass());
  EXPECT_FALSE(wizard.ViewState()["BackwardButton"].Visible);
  wizard.Forward();
  wizard.Common().SetName("Давление");
  // Shows that the pages are linked: the special page must write its polynomial with these two
  // decimals.
  wizard.Common().SetDecimal(2);
  wizard.Forward();
  auto* modbus = dynamic_cast<TModbusParameterSettingsModel*>(wizard.Special());
  ASSERT_NE(modbus, nullptr);
  EXPECT_EQ(modbus->ViewState()["PolynomialCoefficientsButton"].Text, "0.00 + 1.00 • x");
  EXPECT_EQ(modbus->Function(), 3) << "a new parameter reads holding registers";
  EXPECT_EQ(modbus->ViewState()["FunctionSpinBox"].Text, "3");
  // A double cannot be read from two bytes, so the wizard must not finish. Going back to 4 makes
  // it valid again.
  modbus->SetSize(2);
  EXPECT_FALSE(wizard.ViewState()["DoneButton"].Enabled);
  modbus->SetSize(4);
  modbus->SetFunction(3);
  EXPECT_TRUE(wizard.ViewState()["DoneButton"].Enabled);
  EXPECT_EQ(modbus->ViewState()["PollExampleEdit"].Text, "0x01 0x03 0x00 0x00 0x00 0x02 0xC4 0x0B ");
  auto parameter = wizard.Finish();
  ASSERT_TRUE(parameter);
  auto* p = dynamic_cast<TModbusDoubleParameter*>(parameter.get());
  ASSERT_NE(p, nullptr);
  // The channel is the parameter's owner, yet its list stays empty: Finish builds the parameter,
  // and the caller inserts it.
  EXPECT_EQ(p->Owner(), &channel);
  EXPECT_EQ(p->Name(), "Давление");
  EXPECT_EQ(p->Decimal(), 2);
  EXPECT_EQ(p->Function(), 3);
  EXPECT_TRUE(channel.Parameters().empty());

  // Another type replaces the special page with a fresh one.
  wizard.SelectType(1);
  // Fetched again after the type change, because the earlier pointer belongs to the page that was
  // replaced.
  auto* fresh = dynamic_cast<TModbusParameterSettingsModel*>(wizard.Special());
  EXPECT_EQ(fresh->Function(), 3);
  EXPECT_TRUE(fresh->IntegerClass());
}

// The OPC client device's parameters come from the OPC family of the wizard,
// its OPC page last, as on every platform that offers the device.
TEST_F(DeviceForms, AddOPCParameterWizardBuildsAnOPCParameterOfItsPage) {
  // An ordinary test device is enough: the family passed to the wizard decides the types and the
  // special page, not the kind of device.
  TFormTestDevice& device = AddDevice("OPC", "11111111");
  TChannel& channel = AddChannel(device);
  TAddParameterWizardModel wizard(TParameterFamily::OPC, channel);
  EXPECT_EQ(wizard.Caption(), "Добавление нового OPC-параметра");
  ASSERT_EQ(wizard.Types().size(), 2u);
  EXPECT_EQ(wizard.SelectedClass(), opc::TOPCDoubleParameter::StaticClass());
  wizard.Forward();
  wizard.Common().SetName("Температура");
  wizard.Forward();
  auto* page = dynamic_cast<TOPCParameterSettingsModel*>(wizard.Special());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(wizard.ViewState()["DoneButton"].Enabled) << "an empty item identifier";
  page->SetItemID("ns=1;s=Temperature");
  // For this page a non-empty identifier is enough to allow finishing.
  EXPECT_TRUE(wizard.ViewState()["DoneButton"].Enabled);
  // Changing the type on the last page gives a new special page, so its pointer is fetched again
  // and the identifier entered anew. The name belongs to the common page and survives, as checked
  // below.
  wizard.SelectType(1);
  page = dynamic_cast<TOPCParameterSettingsModel*>(wizard.Special());
  ASSERT_NE(page, nullptr);
  page->SetItemID("ns=1;s=Counter");
  auto parameter = wizard.Finish();
  auto* p = dynamic_cast<opc::TOPCIntegerParameter*>(parameter.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ItemID(), "ns=1;s=Counter");
  EXPECT_EQ(p->Name(), "Температура");
  // Passing a source parameter as well puts the wizard into copying mode, which shows in the
  // caption.
  TAddParameterWizardModel copy(TParameterFamily::OPC, *p, channel);
  EXPECT_EQ(copy.Caption(), "Копирование OPC-параметра");
}

TEST_F(DeviceForms, CopyParameterWizardOpensOnTheSpecialPageWithTheSourcesSettings) {
  TFormTestDevice& device = AddDevice("Talvo", "11111111");
  TChannel& channel = AddChannel(device);
  auto& source = AddParameter<TTalvoIntegerParameter>(channel, "Счётчик");
  // Area I, address 12 and size 2. Size 2 matters here, since at size 8 the unsigned flag set next
  // could not be shown as checked.
  source.InitializeParameter('I', 12, 2, false);
  source.SetUnsigned(true);
  source.SetMask(0xFF);
  TAddParameterWizardModel wizard(TParameterFamily::Talvo, source, channel);
  EXPECT_EQ(wizard.Caption(), "Копирование измеряемого параметра");
  // The type is fixed by the source, so the wizard opens at the end of its pages and is valid
  // without further input.
  EXPECT_EQ(wizard.CurrentPage(), TAddParameterWizardModel::SpecialPage);
  EXPECT_TRUE(wizard.Valid());
  auto s = wizard.Special()->ViewState();
  EXPECT_TRUE(s["UnsignedCheckBox"].Visible);
  EXPECT_TRUE(s["UnsignedCheckBox"].Checked);
  // The mask is shown with all 16 hex digits of a 64-bit value.
  EXPECT_EQ(s["MaskEdit"].Text, "00000000000000FF");
  wizard.Backward();
  EXPECT_EQ(wizard.CurrentPage(), TAddParameterWizardModel::CommonPage);
  // For a copy the common page is the first one, so there is nothing further back.
  EXPECT_FALSE(wizard.ViewState()["BackwardButton"].Visible);
  // Finishing does not depend on the page shown: from the common page, the special page's settings
  // are stored as well.
  auto copy = wizard.Finish();
  auto* p = dynamic_cast<TTalvoIntegerParameter*>(copy.get());
  ASSERT_NE(p, nullptr);
  EXPECT_NE(p->GUID(), source.GUID());
  // The name is taken unchanged, whereas the device wizard adds a copy suffix.
  EXPECT_EQ(p->Name(), "Счётчик");
  EXPECT_EQ(p->Address(), 12);
  EXPECT_EQ(p->Memory(), 'I');
  EXPECT_EQ(p->Mask(), 0xFFu);
  EXPECT_TRUE(p->Unsigned());
}

TEST_F(DeviceForms, CopyingACalculatedParameterRemapsItsVariables) {
  TFormTestDevice& a = AddDevice("A", "11111111");
  TChannel& ca = AddChannel(a);
  auto& input = AddParameter<TTalvoDoubleParameter>(ca, "T");
  auto& calc = AddParameter<TCalculatedDoubleParameter>(ca, "C");
  // The variable points to its input by GUID, so a plain copy would go on reading the parameter of
  // device A.
  calc.Variables() = {{"X0", input.GUID()}};
  calc.SetFormula("X0*2");
  TFormTestDevice& b = AddDevice("B", "22222222");
  TChannel& cb = AddChannel(b);
  // Has the name and type of the input but sits in the channel the copy is made for.
  auto& twin = AddParameter<TTalvoDoubleParameter>(cb, "T");
  TAddParameterWizardModel wizard(TParameterFamily::Calculated, calc, cb);
  ASSERT_EQ(wizard.Types().size(), 1u);
  EXPECT_TRUE(wizard.Valid());
  auto copy = wizard.Finish();
  auto* p = dynamic_cast<TCalculatedDoubleParameter*>(copy.get());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->Variables().size(), 1u);
  // The copy reads the twin in its own channel. The formula needs no change, because it refers to
  // the variable's name X0 and not to the parameter.
  EXPECT_EQ(p->Variables()[0].GUID, twin.GUID());
  EXPECT_EQ(p->Formula(), "X0*2");
}

}  // namespace
}  // namespace mrl::configui::test
