// Does the devices-on-air window list the clients a radio modem on a serial line hears, by address, and add a chosen one as a bound device that then polls, never twice and only where a device-tree window takes it?
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communication/InternalTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/instrument/DevicesOnAir.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "core/Parameter.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/TalvoSimulator.h"
#include "platform/Clock.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::configui {
namespace {

// A 32-byte record of a client at aAddress taken aAge seconds ago; model 1
// is the DARBEN-3 F 9, 9 a model this station does not know.
std::vector<uint8_t> ClientRecord(uint8_t aAddress, uint32_t aWall, int16_t aTenths, uint8_t aModel = 1) {
  std::vector<uint8_t> r(32, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(aWall >> (8 * i));
  r[4] = static_cast<uint8_t>(-80);
  r[5] = 0xFF;
  r[10] = 90;
  r[12] = static_cast<uint8_t>(aTenths);
  r[13] = static_cast<uint8_t>(aTenths >> 8);
  r[14] = 45;
  r[30] = aAddress;
  r[31] = aModel;
  return r;
}

class InstrumentDevicesOnAir : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    RegisterInstrumentClasses();
    modem->SetIdentification("ZEFRA-3-S 12345678 r3.0");
    modem->SetU32('R', 4, now);
    // On air, in the order the modem reports them: 7, 2, 5 and an unknown model at 9.
    const uint8_t addresses[] = {7, 2, 5, 9};
    for (int i = 0; i < 4; ++i)
      modem->SetMemory('R', 16 + 32 * i, ClientRecord(addresses[i], now - 10 - i, 215, addresses[i] == 9 ? 9 : 1));
    modem->SetU32('R', 8, 4);
    simulator = std::make_unique<itest::TTalvoSimulator>(modem);
    ASSERT_TRUE(simulator->Ready());

    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator->PortName());
    auto radio = std::make_unique<TDeviceZEFRA3S>();
    radio->SetName("Радиомодем");
    radio->SetTechNumber("12345678");
    radio->SetCommunicationTerminal(terminal);
    radio->BuildDevice({});
    source = static_cast<TDeviceZEFRA3S*>(Devices().Add(std::move(radio)));
    window = std::make_unique<TDevicesTreeFrameModel>(true);
    window->Attach(source);
  }
  void TearDown() override {
    window.reset();
    simulator.reset();
  }

  // The list as the window reads it.
  TDataSourceClientsModel Listed() {
    TDataSourceClientsModel model(*source);
    model.Apply(TDataSourceClientsModel::ReadDevicesOnAir(*source));
    return model;
  }
  static int RowOf(const TDataSourceClientsModel& aModel, int32_t aAddress) {
    for (std::size_t i = 0; i < aModel.Records().size(); ++i)
      if (aModel.Records()[i]->Address == aAddress) return static_cast<int>(i);
    return -1;
  }

  itest::TTempFolders folders;
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  std::shared_ptr<itest::TFakeTalvoInstrument> modem =
      std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  std::unique_ptr<itest::TTalvoSimulator> simulator;
  TDeviceZEFRA3S* source = nullptr;
  std::unique_ptr<TDevicesTreeFrameModel> window;
};

TEST_F(InstrumentDevicesOnAir, ClientsAreListedByAddress) {
  TDataSourceClientsModel model = Listed();
  EXPECT_EQ(model.ResultText(), "Приборов: 4");
  ASSERT_EQ(model.Records().size(), 4u);
  std::vector<std::string> addresses;
  for (int row = 0; row < 4; ++row) addresses.push_back(model.Row(row)[1]);
  EXPECT_EQ(addresses, (std::vector<std::string>{"2", "5", "7", "9"}));
  const std::vector<std::string> first = model.Row(0);
  EXPECT_EQ(first[0], "ДАРБЕН-3 Ф 9");
  EXPECT_EQ(first[2], "21.5 [T, °C], 45 [H, %]");
  EXPECT_EQ(first[4], FormatBattery(*model.Records()[0]));
  // A client of a model the station does not know: listed, never added.
  const int unknown = RowOf(model, 9);
  EXPECT_EQ(model.Row(unknown)[0], "Неизвестный прибор");
  EXPECT_EQ(model.Row(unknown)[2], "");
  model.Select(unknown);
  EXPECT_EQ(model.AddSelected([](TDevice&) { return true; }), nullptr);
  EXPECT_EQ(Devices().Count(), 1u);

  // Nothing on air; then a modem that does not answer.
  modem->SetU32('R', 8, 0);
  model.Apply(TDataSourceClientsModel::ReadDevicesOnAir(*source));
  EXPECT_EQ(model.ResultText(), "Приборов: 0");
  EXPECT_TRUE(model.Records().empty());
  modem->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Area == 'R' && e.Address == 8; });
  model.Apply(TDataSourceClientsModel::ReadDevicesOnAir(*source));
  EXPECT_EQ(model.ResultText(), "Ошибка связи!");
  EXPECT_TRUE(model.Records().empty());
  EXPECT_FALSE(model.AddEnabled());
}

TEST_F(InstrumentDevicesOnAir, AnAddedClientIsBoundToTheModemAndPolls) {
  TDataSourceClientsModel model = Listed();
  // The first number drawn is the modem's own: drawn again.
  std::vector<uint32_t> draws{12345678, 87654321};
  std::size_t drawn = 0;
  model.SetRandom([&](uint32_t aLow, uint32_t aHigh) {
    EXPECT_EQ(aLow, 10000000u);
    EXPECT_EQ(aHigh, 99999999u);
    return draws.at(drawn++);
  });
  model.Select(RowOf(model, 5));
  EXPECT_TRUE(model.AddEnabled());
  std::string edited;
  TDevice* added = model.AddSelected([&](TDevice& aDevice) {
    edited = aDevice.Name();
    return true;
  });
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(edited, "ДАРБЕН-3 Ф 9 <5>");
  EXPECT_EQ(added->TechNumber(), "87654321");
  EXPECT_EQ(added->PollPeriod(), TRadioClientDevice::kRadioMinimalPollPeriod);
  EXPECT_TRUE(added->WriteStatistic());
  auto* terminal = dynamic_cast<TCommunicationTerminalMRLInternal*>(added->CommunicationTerminal().get());
  ASSERT_NE(terminal, nullptr);
  EXPECT_EQ(terminal->DataSource(), source->GUID());
  EXPECT_EQ(terminal->ClientAddress(), 5);
  EXPECT_NE(window->FindNode(added), nullptr);
  EXPECT_EQ(Devices().Count(), 2u);

  // The row is taken now: marked, and a second add refused by name.
  EXPECT_TRUE(model.Bound(RowOf(model, 5)));
  EXPECT_FALSE(model.AddEnabled());
  try {
    model.MakeClientDevice(*model.Records()[static_cast<std::size_t>(RowOf(model, 5))]);
    ADD_FAILURE() << "added twice";
  } catch (const EFormRule& e) {
    EXPECT_STREQ(e.what(), "Прибор с адресом 5 уже присутствует в списке под именем \"ДАРБЕН-3 Ф 9 <5>\"!");
  }

  // The modem hands the client's reading over; the new device takes it.
  modem->SetMemory('R', 4112, ClientRecord(5, now - 2, 233));
  modem->SetU32('R', 12, 1);
  modem->SetAfterWrite([](itest::TFakeTalvoInstrument& aModem, const itest::TExchange& aWrite) {
    if (aWrite.Area == 'R' && aWrite.Address == 14) aModem.SetU16('R', 12, 0);
  });
  source->DropErrors();
  ASSERT_TRUE(source->ReadDevice()) << source->ErrorString();
  EXPECT_EQ(source->ClientDataCount(5), 1);
  added->DropErrors();
  ASSERT_TRUE(added->ReadDevice()) << added->ErrorString();
  ASSERT_FALSE(added->Parameters().empty());
  auto* temperature = dynamic_cast<IDoubleParameter*>(added->Parameters()[0]);
  ASSERT_NE(temperature, nullptr);
  EXPECT_NEAR(temperature->Value(), 23.3, 1e-4);
}

TEST_F(InstrumentDevicesOnAir, ACancelledAddLeavesTheDeviceListAlone) {
  TDataSourceClientsModel model = Listed();
  model.Select(RowOf(model, 2));
  EXPECT_EQ(model.AddSelected([](TDevice&) { return false; }), nullptr);
  EXPECT_EQ(Devices().Count(), 1u);
  EXPECT_FALSE(model.Bound(RowOf(model, 2)));
}

TEST_F(InstrumentDevicesOnAir, ASourceInNoWindowAddsToTheStartUpWindowOrNowhere) {
  TDataSourceClientsModel model = Listed();
  model.Select(RowOf(model, 7));
  window.reset();
  try {
    model.AddSelected([](TDevice&) { return true; });
    ADD_FAILURE() << "added with no window";
  } catch (const EFormRule& e) {
    EXPECT_STREQ(e.what(),
                 "Прибор-источник данных не показан ни в одном окне списка устройств, добавить прибор некуда!");
  }
  EXPECT_EQ(Devices().Count(), 1u);

  // Another window, and the start-up window of devices no window showed.
  TDevicesTreeFrameModel other(false);
  TDevicesTreeFrameModel lostAndFound(false);
  lostAndFound.SetCaption(LoadResString(rsDevicesTreeLostAndFound));
  TDevice* added = model.AddSelected([](TDevice&) { return true; });
  ASSERT_NE(added, nullptr);
  EXPECT_NE(lostAndFound.FindNode(added), nullptr);
  EXPECT_EQ(other.FindNode(added), nullptr);
}

}  // namespace
}  // namespace mrl::configui
