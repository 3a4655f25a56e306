// Do the instrument commands open their windows (Wi-Fi configuration, devices on air, the SD-card pickers, the manual points list), read the instrument on a worker, and write back only what the user confirmed?
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "communication/FakeUserInterface.h"
#include "communication/InternalTerminal.h"
#include "communication/TalvoDevice.h"
#include "communication/TalvoSDCard.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/instrument/DevicesOnAirDialog.h"
#include "configui/ui/instrument/InstrumentDialogs.h"
#include "configui/ui/instrument/SDCardDialogs.h"
#include "configui/ui/instrument/WiFiConfigurationDialog.h"
#include "configui_ui/DeviceFormsTestSupport.h"
#include "instruments/DeviceGULMA5.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentDialogs.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "support/DriveFixture.h"
#include "support/TalvoSimulator.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::configui::test {
namespace {

using mrl::test::WhenModal;

// Runs aAct once aReady holds, from whatever event loop is running then;
// fails after 10 s.
void WhenReady(std::function<bool()> aReady, std::function<void()> aAct) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  const auto started = std::chrono::steady_clock::now();
  QObject::connect(timer, &QTimer::timeout, [timer, ready = std::move(aReady), act = std::move(aAct), started] {
    if (ready()) {
      timer->stop();
      timer->deleteLater();
      act();
    } else if (std::chrono::steady_clock::now() - started > std::chrono::seconds(10)) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the window never got ready";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    }
  });
  timer->start();
}

// The window as it opened, at the size it chose for its texts.
void Shot(QWidget* aWidget, const std::string& aName) {
  QApplication::processEvents();
  for (const char* kind : {"configui", "forms"}) {
    const QString folder = QString(MRL_BINARY_DIR) + "/test-artifacts/" + kind;
    QDir().mkpath(folder);
    EXPECT_TRUE(aWidget->grab().save(folder + "/" + QString::fromStdString(aName) + ".png")) << aName;
  }
}

const TDeviceCommand* Command(const TDeviceCommands& aCommands, const std::string& aText) {
  for (const TDeviceCommand& c : aCommands)
    if (c.Text == aText) return &c;
  ADD_FAILURE() << "no command " << aText;
  return nullptr;
}

class InstrumentDialogsUi : public DeviceFormsUi {
 protected:
  void SetUp() override {
    DeviceFormsUi::SetUp();
    RegisterInstrumentDialogs();
    SetDeviceCommandUserInterface(&ui);
  }
  void TearDown() override {
    EXPECT_TRUE(WaitForTalvoDeviceCommands(30000));
    SetDeviceCommandUserInterface(nullptr);
    SetInstrumentDialogs({});
    SetSDCardPrompts(nullptr);
    TLanguageManager::GetInstance().SetRussianLanguage();
    DeviceFormsUi::TearDown();
  }
  void English() { TLanguageManager::GetInstance().SetEnglishLanguage(); }

  mrl::test::TTempLockFolder locks;
  mrl::test::TTempConfigFolder config;
  mrl::test::TFakeUserInterface ui;
};

TEST_F(InstrumentDialogsUi, WiFiCommandEditsTheInstrumentsBlock) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  instrument->SetIdentification("DARBEN-3 F 9-3 12345678 r3.0");
  std::vector<uint8_t> block(kWiFiBlockSize, 0);
  block[0] = 13;  // has the Wi-Fi transfer
  TWiFiConfiguration stored;
  stored.AccessPoint = "Office";
  stored.Password = "secret";
  stored.ServerIP = 0x0A000001;
  stored.ServerPort = 15000;
  stored.RecordPeriod = 0;  // never configured
  stored.SendPeriod = 5;
  WiFiConfigurationToBlock(stored, block);
  instrument->SetMemory('I', kWiFiBlockAddress, block);
  auto device = std::make_unique<TDeviceDARBEN3F93>();
  device->SetName("Ф 9-3");
  device->SetTechNumber("12345678");
  device->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  const TDeviceCommands commands = device->DeviceControlCommands();
  const TDeviceCommand* wifi = Command(commands, "Конфигурация Wi-Fi");
  ASSERT_NE(wifi, nullptr);
  ASSERT_TRUE(wifi->IsVisible() && wifi->IsEnabled());

  WhenModal([&](QWidget* aDialog) {
    EXPECT_EQ(aDialog->windowTitle(), "Конфигурация Wi-Fi");
    auto* record = Child<QTimeEdit>(aDialog, "StatisticPeriodTimeEdit");
    auto* send = Child<QTimeEdit>(aDialog, "SendPeriodTimeEdit");
    EXPECT_EQ(record->time(), QTime(0, 1, 0));
    EXPECT_EQ(send->time(), QTime(0, 5, 0));
    EXPECT_EQ(Child<QLineEdit>(aDialog, "PasswordEdit")->echoMode(), QLineEdit::Password);
    auto* server = Child<QLineEdit>(aDialog, "ServerEdit");
    auto* ok = Child<QPushButton>(aDialog, "OKButton");
    server->clear();
    Type(server, "192.168.001.002");
    EXPECT_EQ(TextColorOf(server), QColor::fromRgba(kTextRed));
    EXPECT_FALSE(ok->isEnabled());
    server->clear();
    Type(server, "192.168.1.2x");  // the letter cannot be typed
    EXPECT_EQ(server->text(), "192.168.1.2");
    EXPECT_EQ(TextColorOf(server), QColor::fromRgba(kTextBlack));
    EXPECT_TRUE(ok->isEnabled());
    // A send period of 2.67 record periods becomes 3.
    send->setTime(QTime(0, 2, 40));
    emit send->editingFinished();
    EXPECT_EQ(send->time(), QTime(0, 3, 0));
    // The edits stop at the largest period the block keeps.
    EXPECT_EQ(record->maximumTime(), QTime(18, 12, 15));
    Shot(aDialog, "instrument_wifi_configuration_ru");
    ok->click();
  });
  wifi->Action();
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"Конфигурация записана"});
  const TWiFiConfiguration written = WiFiConfigurationFromBlock(instrument->Memory('I', kWiFiBlockAddress, kWiFiBlockSize));
  EXPECT_EQ(written.ServerIP, 0xC0A80102u);
  EXPECT_EQ(written.ServerPort, 16445);
  EXPECT_EQ(written.RecordPeriod, 60);
  EXPECT_EQ(written.SendPeriod, 3);
  EXPECT_EQ(written.AccessPoint, "Office");

  // Cancel writes nothing.
  instrument->ClearLog();
  WhenModal([](QWidget* aDialog) { Child<QPushButton>(aDialog, "CancelButton")->click(); });
  wifi->Action();
  for (const std::string& e : instrument->LogTexts()) EXPECT_EQ(e.rfind("W", 0), std::string::npos) << e;

  English();
  TWiFiConfigurationDialog dialog;
  dialog.Model().Load(written);
  dialog.Refresh();
  EXPECT_EQ(Child<QLabel>(&dialog, "StatisticPeriodLabel")->text(), "Data record period");
  Shot(&dialog, "instrument_wifi_configuration_en");
}

// The modem as a data source that notes the thread its list is read on.
class TNotingModem : public TDeviceZEFRA3S {
 public:
  bool ReadDevicesOnAir(TClientDataArray& aClientDatas) override {
    ReadOnMainThread = IsMainThread();
    return TDeviceZEFRA3S::ReadDevicesOnAir(aClientDatas);
  }
  std::atomic<bool> ReadOnMainThread{true};
};

std::vector<uint8_t> ClientRecord(uint8_t aAddress, uint32_t aWall, int16_t aTenths, uint8_t aModel) {
  std::vector<uint8_t> r(32, 0);
  for (int i = 0; i < 4; ++i) r[i] = static_cast<uint8_t>(aWall >> (8 * i));
  r[4] = static_cast<uint8_t>(-72);
  r[5] = 0xFF;
  r[10] = 87;
  r[12] = static_cast<uint8_t>(aTenths);
  r[13] = static_cast<uint8_t>(aTenths >> 8);
  r[14] = 45;
  r[30] = aAddress;
  r[31] = aModel;
  return r;
}

TEST_F(InstrumentDialogsUi, DevicesOnAirAreReadOnAWorkerAndAddedFromTheWindow) {
  auto modem = std::make_shared<itest::TFakeTalvoInstrument>();
  modem->SetIdentification("ZEFRA-3-S 12345678 r3.0");
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  const uint8_t addresses[] = {12, 3, 7};
  const uint8_t models[] = {1, 2, 0};
  for (int i = 0; i < 3; ++i)
    modem->SetMemory('R', 16 + 32 * i, ClientRecord(addresses[i], now - 60 * i, 215 + 10 * i, models[i]));
  modem->SetU32('R', 8, 3);
  auto radio = std::make_unique<TNotingModem>();
  radio->SetName("Радиомодем");
  radio->SetTechNumber("12345678");
  radio->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(modem));
  radio->BuildDevice({});
  TNotingModem& source = Add(std::move(radio));
  TDevicesTreeFrameModel window(false);
  window.Attach(&source);
  // A device bound to address 7 already.
  auto bound = std::make_unique<TDeviceDARBEN3F93>();
  bound->SetName("Ф 9-3 у окна");
  bound->SetTechNumber("22222222");
  auto terminal = std::make_shared<TCommunicationTerminalMRLInternal>();
  terminal->SetDataSource(source.GUID());
  terminal->SetClientAddress(7);
  bound->SetCommunicationTerminal(terminal);
  Add(std::move(bound));

  const TDeviceCommands commands = source.DeviceControlCommands();
  const TDeviceCommand* onAir = Command(commands, "Приборы на связи");
  ASSERT_NE(onAir, nullptr);
  TDevice* added = nullptr;
  WhenModal([&](QWidget* aForm) {
    auto* grid = Child<QTableWidget>(aForm, "StringGrid");
    WhenReady([grid] { return grid->rowCount() == 3; }, [&, aForm, grid] {
      EXPECT_FALSE(source.ReadOnMainThread.load());
      EXPECT_EQ(Child<QLabel>(aForm, "RefreshResultLabel")->text(), "Приборов: 3");
      EXPECT_EQ(grid->item(0, 1)->text(), "3");
      EXPECT_EQ(grid->item(2, 1)->text(), "12");
      EXPECT_EQ(grid->item(1, 1)->foreground().color(), QColor::fromRgba(kTextTaken));
      auto* add = Child<QPushButton>(aForm, "AddOneButton");
      grid->selectRow(1);
      EXPECT_FALSE(add->isEnabled());
      grid->selectRow(2);
      EXPECT_TRUE(add->isEnabled());
      Shot(aForm, "instrument_devices_on_air_ru");
      // The new device's common settings, confirmed as they come.
      WhenModal([](QWidget* aSettings) { Child<QPushButton>(aSettings, "OKButton")->click(); });
      add->click();
      for (TDevice* d : InternalDevicesOf(&source))
        if (d->Name() == "ДАРБЕН-3 Ф 9 <12>") added = d;
      EXPECT_EQ(grid->item(2, 1)->foreground().color(), QColor::fromRgba(kTextTaken));
      EXPECT_FALSE(add->isEnabled());
      Child<QPushButton>(aForm, "OKButton")->click();
    });
  });
  onAir->Action();
  ASSERT_NE(added, nullptr);
  EXPECT_NE(window.FindNode(added), nullptr);
  EXPECT_EQ(added->TechNumber().size(), 8u);
  Add(Devices().Extract(added));  // the fixture lets it go

  English();
  TDataSourceClientsForm form(source);
  form.Refresh();
  form.show();
  EXPECT_EQ(Child<QPushButton>(&form, "RefreshButton")->text(), "Update");
  Shot(&form, "instrument_devices_on_air_en");
}

TEST_F(InstrumentDialogsUi, SDCardQuestionsPickTheDriveAndTheFile) {
  mrl::test::TDriveFixture world;
  world.AddDisk("sdb", true);
  world.AddImage("sdb", "x");
  world.SetLabel("sdb", "DATA");
  const std::string root = world.Mount("sdb", "card");
  world.AddDisk("sdc", true);
  world.AddImage("sdc", "x");
  world.SetLabel("sdc", "BACKUP");
  world.Mount("sdc", "other");
  std::ofstream(root + "2024-04.xls") << "1";
  std::ofstream(root + "2024-05.xls") << "1";
  TSDCardDialogs dialogs;
  for (const char* language : {"ru", "en"}) {
    if (std::string(language) == "en") English();
    WhenModal([&](QWidget* aDrives) {
      auto* grid = Child<QTableView>(aDrives, "StringGrid");
      EXPECT_EQ(grid->model()->rowCount(), 2);
      // None preselected: the grid taking the focus may set a current cell,
      // but nothing is selected and OK waits for the user's pick.
      EXPECT_FALSE(grid->selectionModel()->hasSelection());
      EXPECT_FALSE(Child<QPushButton>(aDrives, "OKButton")->isEnabled());
      Shot(aDrives, std::string("instrument_sdcard_drive_") + language);
      grid->selectRow(0);
      WhenModal([&](QWidget* aFiles) {
        auto* files = Child<QTableView>(aFiles, "StringGrid");
        EXPECT_EQ(files->model()->rowCount(), 2);
        Shot(aFiles, std::string("instrument_sdcard_file_") + language);
        files->selectRow(1);
        Child<QPushButton>(aFiles, "OKButton")->click();
      });
      Child<QPushButton>(aDrives, "OKButton")->click();
    });
    EXPECT_EQ(ChooseSDCardStatisticPath("12345678", dialogs), root + "2024-05.xls") << language;
  }
  // Cancel on the drive ends the command.
  WhenModal([](QWidget* aDrives) { Child<QPushButton>(aDrives, "CancelButton")->click(); });
  EXPECT_EQ(ChooseSDCardStatisticPath("12345678", dialogs), std::nullopt);
}

TEST_F(InstrumentDialogsUi, ManualPointsAreReadOnAWorkerAndListedInTheTextWindow) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  instrument->SetIdentification("GULMA-5-53 12345678 r1.0");
  instrument->SetMemory('R', 26, {40});
  std::vector<uint8_t> points;
  for (int i = 0; i < 40; ++i) {
    const std::vector<uint8_t> bytes = itest::F32LE(1.5f + 0.25f * static_cast<float>(i));
    points.insert(points.end(), bytes.begin(), bytes.end());
  }
  instrument->SetMemory('I', 4222, points);
  auto device = std::make_unique<TDeviceGULMA553>();
  device->SetName("ГУЛМА");
  device->SetTechNumber("12345678");
  device->SetCommunicationTerminal(std::make_shared<itest::TFakeCOMTerminal>(instrument));
  device->BuildDevice({});
  ui.Answers = {true};
  std::atomic<bool> readOffMainThread{false}, readOnMainThread{false};
  instrument->SetFailure([&](const itest::TExchange&, std::size_t) {
    (IsMainThread() ? readOnMainThread : readOffMainThread) = true;
    return false;
  });
  std::string text;
  WhenModal([&](QWidget* aMemo) {
    EXPECT_EQ(aMemo->windowTitle(), "Данные ручной статистики");
    if (auto* memo = Child<QPlainTextEdit>(aMemo, "Memo")) text = memo->toPlainText().toStdString();
    Shot(aMemo, "instrument_manual_points_ru");
    aMemo->close();
  });
  const TDeviceCommands commands = device->DeviceControlCommands();
  Command(commands, "Прочитать данные ручной статистики из внутренней памяти прибора")->Action();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_TRUE(ui.Failures.empty());
  EXPECT_EQ(ui.Windows, std::vector<std::string>{"ГУЛМА: Загрузка данных... [cancel]"});
  EXPECT_TRUE(readOffMainThread.load());
  EXPECT_FALSE(readOnMainThread.load());
  EXPECT_EQ(ui.Updates.back(), "Загрузка данных... 100");
  EXPECT_EQ(text.substr(0, text.find('\n')), "Точка №1 1.50 м/с");
  EXPECT_NE(text.find("Точка №40 11.25 м/с"), std::string::npos);
}

}  // namespace
}  // namespace mrl::configui::test
