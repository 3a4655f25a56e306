// Does the internal terminal frame bind a device to a data source and an address, mark an address another device of the same source takes (not the edited one's own), refuse a missing or non-source device, and list the source's clients by address?
#include <gtest/gtest.h>

#include "communication/InternalTerminal.h"
#include "configui/terminals/InternalTerminalFrame.h"
#include "configui/tree/TerminalUsage.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "platform/Clock.h"
#include "support/TalvoSimulator.h"

namespace mrl::configui {
namespace {

// The device must already have a terminal, since the pointer is dereferenced unchecked. A terminal
// of another class makes the reference cast throw std::bad_cast, which fails the test instead of
// handing back a wrong object.
const TCommunicationTerminal& InternalTerminalOf(const TDevice& aDevice) {
  return dynamic_cast<const TCommunicationTerminal&>(*aDevice.CommunicationTerminal());
}

// Sets up two devices that can serve as data sources and one that can't. The device list owns
// them; the raw pointers here only refer to them and are valid while the device stays in the list.
class InternalTerminalFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    RegisterInstrumentClasses();
    modem->SetIdentification("ZEFRA-3-S 12345678 r3.0");
    first = Add(std::make_unique<TDeviceZEFRA3S>(), "Модем 1", "11111111");
    // Only the first source gets a terminal that answers. It shares the fake modem with the
    // fixture, so a test can change the modem's memory or make it fail after the terminal was
    // built.
    first->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(modem));
    second = Add(std::make_unique<TDeviceZEFRA3S>(), "Модем 2", "22222222");
    notSource = Add(std::make_unique<TDeviceDARBEN3F9>(), "Ф 9", "33333333");
  }
  TDevice* Add(std::unique_ptr<TDevice> aDevice, const std::string& aName, const std::string& aNumber) {
    aDevice->SetName(aName);
    aDevice->SetTechNumber(aNumber);
    return Devices().Add(std::move(aDevice));
  }
  // Builds a client bound to its source by GUID, not by pointer. The address also makes the
  // technological number, so address 5 becomes 40000005 and clients with different addresses have
  // different eight-digit numbers.
  TDevice* Client(TDevice* aSource, int aAddress) {
    auto terminal = std::make_shared<TCommunicationTerminalMRLInternal>();
    terminal->SetDataSource(aSource->GUID());
    terminal->SetClientAddress(aAddress);
    auto device = std::make_unique<TDeviceDARBEN3F9>();
    device->SetCommunicationTerminal(terminal);
    return Add(std::move(device), "Клиент", std::to_string(40000000 + aAddress));
  }
  ::mrl::test::TTempLockFolder locks;
  ::mrl::test::TTempConfigFolder config;
  TDeviceListTerminalUsage usage;
  std::shared_ptr<itest::TFakeTalvoInstrument> modem = std::make_shared<itest::TFakeTalvoInstrument>();
  TDevice* first = nullptr;
  TDevice* second = nullptr;
  TDevice* notSource = nullptr;
};

TEST_F(InternalTerminalFrame, AddressesAreMarkedPerSource) {
  // Two clients share the first source: the edited one at 5 and another at 6. The second source
  // has none, which is why the same 6 is free there.
  TDevice* edited = Client(first, 5);
  Client(first, 6);
  struct TRow {
    const char* Name;
    // In an editing row the source comes from the terminal itself, so the Source column is not
    // read.
    bool Editing;
    TDevice* Source;
    const char* Typed;
    bool Marked;
  } rows[] = {
      {"another device's address", false, first, "6", true},
      {"a free address", false, first, "7", false},
      {"the edited device's own", true, first, "5", false},
      {"the same address under another source", false, second, "6", false},
      {"not an integer", false, first, "6x", false},
  };
  for (const TRow& r : rows) {
    SCOPED_TRACE(r.Name);
    TCommunicationTerminalMRLInternalSettingsFrame frame;
    if (r.Editing) {
      frame.GetSettings(InternalTerminalOf(*edited));
      // Handing over the terminal, not just its class, tells the frame which entry is its own:
      // address 5 is in the usage list, yet it isn't marked for the device that has it.
      frame.ApplyRestrictions(InternalTerminalOf(*edited), &usage);
    } else {
      // A device being added has no terminal yet, so only the class is known and the source is
      // chosen afterwards.
      frame.ApplyRestrictions(TCommunicationTerminalMRLInternal::StaticClass(), &usage);
      frame.SetDataSource(r.Source);
    }
    frame.SetClientAddressText(r.Typed);
    const TViewState state = frame.ViewState();
    EXPECT_EQ(state.at("ClientAddressSpinBox").Color, r.Marked ? kTextInUse : kTextBlack);
    EXPECT_EQ(state.at("AddressRestrictedHintLabel").Visible, r.Marked);
    // An address in use is a warning, not an error: the hint shows, but the settings still
    // validate in every row.
    EXPECT_TRUE(frame.ValidateSettings());
  }
}

TEST_F(InternalTerminalFrame, SourceChoiceRoundTripsAndAMissingSourceIsRefused) {
  TCommunicationTerminalMRLInternal terminal;
  terminal.SetDataSource(second->GUID());
  terminal.SetClientAddress(12);
  terminal.SetKeepOnlyLastData(true);
  TCommunicationTerminalMRLInternalSettingsFrame frame;
  frame.GetSettings(terminal);
  EXPECT_EQ(frame.ViewState().at("DataSourceButton").Text, "Модем 2 {22222222}");
  EXPECT_TRUE(frame.ViewState().at("DevicesOnAirSpeedButton").Enabled);
  TCommunicationTerminalMRLInternal stored;
  // Written into a fresh terminal, so all three values have to pass through the frame.
  frame.SetSettings(stored);
  EXPECT_EQ(stored.DataSource(), second->GUID());
  EXPECT_EQ(stored.ClientAddress(), 12);
  EXPECT_TRUE(stored.KeepOnlyLastData());

  // A device that is no data source, then a source deleted meanwhile.
  frame.SetDataSource(notSource);
  EXPECT_FALSE(frame.ValidateSettings());
  // The list of clients can't be asked for either: the static call throws for a device that is no
  // data source.
  EXPECT_THROW(TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAir(notSource), std::runtime_error);
  frame.SetDataSource(second);
  // The source leaves the list while it is still selected in the frame. The frame has to notice
  // this at the next use: the text empties, the client list button goes off and validation fails.
  Devices().Extract(second);
  second = nullptr;
  EXPECT_EQ(frame.ViewState().at("DataSourceButton").Text, "");
  EXPECT_FALSE(frame.ViewState().at("DevicesOnAirSpeedButton").Enabled);
  EXPECT_FALSE(frame.ValidateSettings());
  // SetSettings still writes when validation fails. The terminal held the second source's GUID
  // from the round trip above, and this clears it, so no binding to a device that is gone remains.
  frame.SetSettings(stored);
  EXPECT_TRUE(stored.DataSource().IsEmpty());

  // An address belongs to one device, so its three controls go when several are edited together;
  // the source and the keep-only-last flag can be shared and stay.
  frame.AdjustForMultiple();
  const TViewState state = frame.ViewState();
  for (const char* hidden : {"ClientAddressLabel", "ClientAddressSpinBox", "AddressRestrictedHintLabel"})
    EXPECT_FALSE(state.at(hidden).Visible) << hidden;
  EXPECT_TRUE(state.at("DataSourceButton").Visible);
  EXPECT_TRUE(state.at("KeepOnlyLastDataCheckBox").Visible);
  const std::vector<TDevice*> sources = TCommunicationTerminalMRLInternalSettingsFrame::DataSourceDevices();
  // Of the three devices only this one is left: the second was taken out above and the third is no
  // data source.
  EXPECT_EQ(sources, std::vector<TDevice*>{first});
}

TEST_F(InternalTerminalFrame, TheSourcesClientsAreListedByAddress) {
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  // Deliberately out of order, so the sorted rows below can't come from the order in the modem's
  // memory.
  const uint8_t addresses[] = {9, 3, 6};
  for (int i = 0; i < 3; ++i) {
    std::vector<uint8_t> r(32, 0);
    // The record starts with its time, five seconds ago, as four bytes with the lowest first.
    // Further on, the 200 in byte 12 is shown as 20.0, so that value is held in tenths, while the
    // 40 in byte 14 and the 80 in byte 10 are shown unchanged.
    for (int k = 0; k < 4; ++k) r[k] = static_cast<uint8_t>((now - 5) >> (8 * k));
    r[10] = 80;
    r[12] = 200;
    r[14] = 40;
    r[30] = addresses[i];
    r[31] = 1;
    modem->SetMemory('R', 16 + 32 * i, r);
  }
  // The records take 32 bytes each from offset 16, that is at 16, 48 and 80, and the word at
  // offset 8 says how many to read.
  modem->SetU32('R', 8, 3);
  const TClientDataArray records = TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAir(first);
  const auto rows = TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAirRows(records);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][1], "3");
  EXPECT_EQ(rows[1][1], "6");
  EXPECT_EQ(rows[2][1], "9");
  EXPECT_EQ(rows[0][0], "ДАРБЕН-3 Ф 9");
  // Only the start of the text is compared; the rest is left open.
  EXPECT_EQ(rows[0][2].find("20.0 [T, °C], 40 [H, %], 80 %, "), 0u) << rows[0][2];
  TCommunicationTerminalMRLInternalSettingsFrame frame;
  // Records and rows share the same order, so index 1 is address 6 in both. Picking a client puts
  // its address into the frame.
  frame.PickClient(*records[1]);
  EXPECT_EQ(frame.ClientAddressText(), "6");
  // A modem that does not answer.
  modem->SetFailure([](const itest::TExchange&, std::size_t) { return true; });
  try {
    TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAir(first);
    ADD_FAILURE() << "listed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка получения списка приборов источника данных!");
  }
}

}  // namespace
}  // namespace mrl::configui
