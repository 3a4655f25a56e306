// The OPC client device against the station's own server: its terminal's file keys and secret, its parameters' keys and copies, a poll that stores the served values and turns qualities and item errors into texts, the server's shutdown notice, and the history download into the database and its menu command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "core/Channel.h"
#include "core/CoreFixtures.h"
#include "core/DeviceDatabase.h"
#include "core/IniFiles.h"
#include "communication/TalvoDevice.h"
#include "core/StatisticQuery.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/client/OPCClientText.h"
#include "opcserver/forms/OPCParameterFrameModel.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/SecretStore.h"
#include "tests/communication/FakeUserInterface.h"
#include "tests/opcserver/OPCOtherServers.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::opc {
namespace {

using namespace com;
using namespace std::chrono_literals;
using opctest::TOPCStation;
using opctest::TTestDoubleParameter;
using opctest::TTestIntegerParameter;

// Client and server run in one process, so a test can prepare served values, drive the client
// device and inspect both sides. Client() builds the device with three parameters, whose item
// identifiers point at served parameters or at nothing. Values then reach it by polling or by a
// history download, which the tests read back from the client's own database. OPCServers() lists
// the live server objects, and the tests use it to see that each connection is let go.
class OPCClient : public TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    // The key that protects stored passwords is kept in the test's own folder.
    SetSecretKeyPath(FDir + "/secret.key");
    RegisterOPCClientClasses();
  }
  polltest::TJournalCapture journal_;
  void TearDown() override {
    // A test that stops early at an ASSERT may leave a client polling; its polling has to end
    // before the station it reads from is taken down.
    for (TDevice* d : FDevices)
      if (d->IsExchangeUp()) d->StopPolling();
    TOPCStation::TearDown();
  }
  // A client device on our server reading the first served device's first
  // channel: T (double), N (integer), and an item nobody serves.
  TDeviceOPC* Client() {
    // Devices() owns the device; the pointer handed to the tests only refers to it.
    auto* device = static_cast<TDeviceOPC*>(Devices().Add(std::make_unique<TDeviceOPC>()));
    FDevices.push_back(device);
    device->SetName("Клиент");
    auto terminal = std::make_shared<TCommunicationTerminalOPC>();
    // No host is set, which means this computer, and the class is the station's own server.
    terminal->SetClassID(CLSID_MRLOPCCOMServer);
    device->SetCommunicationTerminal(terminal);
    TChannel* channel = testkinds::AddChannel(*device, "Сервер");
    auto* t = testkinds::AddParameter<TOPCDoubleParameter>(*channel, "T");
    t->InitializeParameter("Температура", "T", "");
    // The client knows an item only by this text, the GUID of the served parameter; the short
    // names of the two sides need not agree.
    t->SetItemID(GUIDToString(Param(0, 0, 0)->GUID()));
    t->SetDecimal(2);
    auto* n = testkinds::AddParameter<TOPCIntegerParameter>(*channel, "N");
    n->InitializeParameter("Счётчик", "N", "");
    n->SetItemID(GUIDToString(Param(0, 0, 1)->GUID()));
    auto* lost = testkinds::AddParameter<TOPCDoubleParameter>(*channel, "X");
    lost->InitializeParameter("Потерянный", "X", "");
    // A well-formed identifier that names nothing. It makes the third parameter fail in each poll
    // and each history download while the other two can succeed.
    lost->SetItemID("{00000000-0000-0000-0000-000000000001}");
    device->InitializeDatabase();
    return device;
  }
  // Index 0 is T, 1 is N and 2 is the unknown item X, in the order Client() adds them. The cast
  // holds because Client() adds nothing but OPC parameters.
  TOPCParameter* ClientParam(TDeviceOPC* aDevice, int aIndex) {
    return static_cast<TOPCParameter*>(aDevice->Channels()[0]->Parameters()[aIndex].get());
  }
};

TEST_F(OPCClient, TerminalKeepsItsKeysAndItsPasswordProtected) {
  TCommunicationTerminalOPC terminal;
  terminal.SetHost("scada-1");
  terminal.SetClassID(CLSID_MRLOPCCOMServer);
  terminal.SetUsername("оператор");
  terminal.SetPassword("секрет");
  TMemIniFile ini(FDir + "/terminal.ini");
  terminal.Save(ini, "Terminal");
  EXPECT_EQ(ini.ReadString("Terminal", "Terminal", ""), "TCommunicationTerminalOPC");
  EXPECT_EQ(ini.ReadString("Terminal", "ClassID", ""), "{B3DF26E2-91DA-4870-B310-3A97914F73A8}");
  // The default passed is true, so false can only come from a key that was really written.
  EXPECT_FALSE(ini.ReadBool("Terminal", "UsePrivateSecurity", true));
  const std::string stored = ini.ReadString("Terminal", "Password", "");
  // The file must hold the password in protected form: marked as such, and without the clear text
  // anywhere in it.
  EXPECT_TRUE(IsProtectedSecret(stored));
  EXPECT_EQ(stored.find("секрет"), std::string::npos);

  // The class to create is taken from the "Terminal" key checked above, hence the cast to find out
  // which one came back.
  auto loaded = TCommunicationTerminal::LoadCommunicationTerminal(ini, "Terminal");
  auto* opc = dynamic_cast<TCommunicationTerminalOPC*>(loaded.get());
  ASSERT_NE(opc, nullptr);
  EXPECT_EQ(opc->Host(), "scada-1");
  EXPECT_EQ(opc->ClassID(), CLSID_MRLOPCCOMServer);
  EXPECT_EQ(opc->Password(), "секрет");
  EXPECT_EQ(TCommunicationTerminalOPC::CommunicationTerminalName(), "OPC Data Access");

  // A password an older version wrote in clear is read as it is.
  ini.WriteString("Terminal", "Password", "старый");
  opc->Load(ini, "Terminal");
  EXPECT_EQ(opc->Password(), "старый");

  // Another computer cannot be reached here; this one can.
  try {
    // The host is still "scada-1" from the file. The attempt has to throw, and the message has to
    // name the host so that the user knows which one failed.
    opc->ConnectDA();
    ADD_FAILURE() << "a remote host was connected";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("scada-1"), std::string::npos) << e.what();
  }
  // An empty host stands for this computer.
  opc->SetHost("");
  ASSERT_NO_THROW(opc->ConnectDA());
  EXPECT_TRUE(opc->OPCDAServer());
  opc->DisconnectDA();
  EXPECT_EQ(OPCServers().size(), 0u) << "the server object went with the last reference";
  // A fresh GUID is registered for no class, so creating the history server fails and is reported
  // as an exception.
  opc->SetClassID(NewGUID());
  EXPECT_THROW(opc->ConnectHDA(), std::runtime_error);
}

TEST_F(OPCClient, PrivateSecurityLogsOnOnlyWhenAsked) {
  LogOnOperatorOfFirstDevice();  // makes users exist; this object is another client's
  TCommunicationTerminalOPC terminal;
  terminal.SetClassID(CLSID_MRLOPCCOMServer);
  terminal.SetUsername("operator");
  terminal.SetPassword("pw");
  terminal.ConnectDA();
  // The cast to the server's own class works only because the object lives in this process and is
  // of that class.
  auto* object = static_cast<TMRLOPCCOMServer*>(terminal.OPCDAServer().Get());
  EXPECT_FALSE(object->Authorized()) << "no log-on unless asked for";
  terminal.SetUsePrivateSecurity(true);
  terminal.ConnectDA();
  // Fetched again because connecting anew may have replaced the object, and the earlier pointer
  // may then be dangling.
  object = static_cast<TMRLOPCCOMServer*>(terminal.OPCDAServer().Get());
  EXPECT_TRUE(object->Authorized());
  terminal.SetPassword("wrong");
  // A refused log-on fails the whole connection instead of leaving the client connected without
  // rights.
  EXPECT_THROW(terminal.ConnectDA(), std::runtime_error);
  terminal.DisconnectDA();
}

TEST_F(OPCClient, ParametersSaveLoadAndCopyTheirSettings) {
  TDeviceOPC* device = Client();
  auto* t = static_cast<TOPCDoubleParameter*>(ClientParam(device, 0));
  t->SetAcceptUncertainQuality(true);
  t->SetUnits("°C");
  t->SetValue(3.14159);
  // With two decimals 3.14159 is shown as 3.14. The invariant text uses a point whatever the
  // locale.
  EXPECT_EQ(t->GetInvariantValueString(), "3.14");
  EXPECT_FALSE(t->GetFixed());
  EXPECT_TRUE(t->GetDeletable());
  TMemIniFile ini(FDir + "/p.ini");
  t->SaveParameter(ini, "P");
  // The copy starts with nothing but its channel, so whatever matches below came out of the file.
  TOPCDoubleParameter copy(device->Channels()[0].get());
  copy.LoadParameter(ini, "P");
  EXPECT_EQ(copy.ItemID(), t->ItemID());
  EXPECT_TRUE(copy.AcceptUncertainQuality());
  EXPECT_EQ(copy.Units(), "°C");
  EXPECT_EQ(copy.Decimal(), 2);

  TOPCDoubleParameter assigned(device->Channels()[0].get());
  assigned.Assign(*t);
  EXPECT_EQ(assigned.ItemID(), t->ItemID());
  EXPECT_TRUE(assigned.AcceptUncertainQuality());
  EXPECT_EQ(assigned.Units(), "°C");
  EXPECT_EQ(assigned.Decimal(), 2) << "a copy shows the value as the original does";

  const TOPCItemDef item = t->OPCItemDefinition();
  EXPECT_EQ(std::u16string(item.szItemID), UTF8ToUTF16(t->ItemID()));
  EXPECT_EQ(std::u16string(item.szAccessPath), u"");
  // The client handle is the first 32 bits of the GUID. A server hands this number back with its
  // answers, which lets them be matched to the parameter.
  EXPECT_EQ(item.hClient, t->GUID().D1);
  EXPECT_EQ(item.vtRequestedDataType, VT_R8);
  // Both strings were allocated for the caller, the empty access path too, so each is freed here.
  // The fields point to const text, hence the casts.
  TaskMemFree(const_cast<char16_t*>(item.szItemID));
  TaskMemFree(const_cast<char16_t*>(item.szAccessPath));
  // Compared as a sequence, since the order counts: a flat browse asks for the types one after
  // another in this order. The floating point types, 4 and 5, are not among them.
  EXPECT_EQ(TOPCIntegerParameter::SupportedVarTypes(), (std::vector<uint16_t>{16, 17, 2, 18, 3, 19, 20, 22, 23}));

  // The wizard offers the device type here too: it reaches OPC UA servers.
  EXPECT_EQ(TDeviceOPC::DeviceType().Platforms, pfWindows | pfLinux);
  // Hexadecimal digits come out in capitals although the format says %x, and the error texts
  // expected in the tests below rely on it.
  EXPECT_EQ(FillText("(%08x) %s %02x", {uint32_t{0xC0040007}, std::string("x"), uint32_t{0x54}}), "(C0040007) x 54");
}

TEST_F(OPCClient, PollReadsTheServedValuesAndShutdownStopsIt) {
  // The served device polls, so its values are good.
  devices_[0]->SetCommunicationTerminal(std::make_shared<polltest::TUSBTerminal>());
  static_cast<TTestDoubleParameter*>(Param(0, 0, 0))->SetValue(21.5);
  static_cast<TTestIntegerParameter*>(Param(0, 0, 1))->SetValue(42);
  devices_[0]->StartPolling();
  // The client must not read earlier: before the served device has polled, its items carry bad
  // quality, and T and N would be marked as errors.
  ASSERT_TRUE(WaitUntil([&] { return devices_[0]->FirstPollEvent().IsSet(); }, 10s));

  TDeviceOPC* client = Client();
  client->StartPolling();
  ASSERT_TRUE(WaitUntil([&] { return client->FirstPollEvent().IsSet(); }, 10s));
  // A handle other than zero means that the group exists on the server; it is zero again once
  // polling has ended.
  EXPECT_NE(client->OPCGroupHandle(), 0u);
  const auto* t = static_cast<TOPCDoubleParameter*>(ClientParam(client, 0));
  const auto* n = static_cast<TOPCIntegerParameter*>(ClientParam(client, 1));
  EXPECT_EQ(t->Value(), 21.5);
  EXPECT_EQ(n->Value(), 42);
  EXPECT_FALSE(t->Error());
  // Each poll clears the marks before it reads again: wait for a poll's end.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Both conditions are tested in one pass because the next poll may clear the mark between
        // two separate checks. One failed parameter out of three gives the warning about some
        // parameters, not the error about all.
        return ClientParam(client, 2)->Error() &&
               client->WarningString() == "Опрос некоторых параметров завершился с ошибкой";
      },
      10s))
      << "an item the server does not know marks its parameter and warns: " << client->WarningString();
  // The polling client accounts for the single live server object.
  EXPECT_EQ(OPCServers().size(), 1u);

  // The server's shutdown notice journals its reason and stops the poll.
  journal_.Clear();
  RequestOPCServerShutdown("Talvo Mirelon service stopped");
  // Checked without waiting: by the time the shutdown request returns, the client has taken the
  // notice and stopped its poll.
  EXPECT_FALSE(client->IsExchangeUp());
  EXPECT_EQ(client->ErrorString(),
            "Опрос прибора остановлен, так как OPC-сервер сообщил о прекращении работы (Talvo Mirelon service stopped)!");
  bool journalled = false;
  for (const std::string& text : journal_.Texts())
    journalled = journalled || text.find("Talvo Mirelon service stopped") != std::string::npos;
  EXPECT_TRUE(journalled);
  EXPECT_EQ(client->OPCGroupHandle(), 0u);
  EXPECT_TRUE(OPCServers().empty()) << "the client let its server object go";
  devices_[0]->StopPolling();
}

TEST_F(OPCClient, QualitiesAndItemErrorsBecomeTheParametersTexts) {
  // The served device is not polled: its items come with quality 0x1C; the
  // unknown item was refused when the group was made and reads with an
  // invalid handle.
  TDeviceOPC* client = Client();
  journal_.Clear();
  // The three steps of a poll are called by hand on this thread: start, read, end. No timing is
  // involved, so the exact texts after a single read can be checked.
  client->OnStartPoll(nullptr);
  bool refusalJournalled = false;
  for (const std::string& text : journal_.Texts())
    refusalJournalled = refusalJournalled || text.find("Не удалось добавить OPC-параметр X в группу (C0040007)!") !=
                                                 std::string::npos;
  EXPECT_TRUE(refusalJournalled);
  // False because not one of the three parameters could be read.
  EXPECT_FALSE(client->ReadDevice());
  EXPECT_EQ(ClientParam(client, 0)->ErrorString(), "Плохое качество (1C)!");
  EXPECT_EQ(ClientParam(client, 1)->ErrorString(), "Плохое качество (1C)!");
  // The same item fails with two codes. Adding it to the group gives C0040007, an unknown item;
  // with no valid handle from that, reading it gives C0040001.
  EXPECT_EQ(ClientParam(client, 2)->ErrorString(), "Ошибка чтения (C0040001)!");
  // Three failures out of three turn the warning about some parameters into an error about all of
  // them.
  EXPECT_EQ(client->ErrorString(), "Опрос всех параметров завершился с ошибкой!");
  client->OnEndPoll();
  EXPECT_TRUE(OPCServers().empty());
  EXPECT_THROW(client->ReadDevice(), std::runtime_error) << "no group after the end of polling";
}

TEST_F(OPCClient, HistoryDownloadFillsTheDatabaseAsAutomaticStatistic) {
  // Served history: T every minute over ten minutes, one NULL and one
  // not-a-number among them (stored as NULL by the served database); N at
  // the same seconds.
  TParameter* servedT = Param(0, 0, 0);
  TParameter* servedN = Param(0, 0, 1);
  for (int k = 0; k < 10; ++k) {
    TMeasuredData row;
    if (k == 3) {
    } else if (k == 4) {
      // Row 3 leaves T out altogether, while row 4 hands over a NaN. The two ways of having no
      // value are told apart further down only by their row number.
      row.push_back({servedT->MeasureFieldName(), std::nan("")});
    } else {
      // The fraction makes each value recognisable: row 7 holds 7.25, so a shifted or swapped row
      // would show.
      row.push_back({servedT->MeasureFieldName(), k + 0.25});
    }
    row.push_back({servedN->MeasureFieldName(), int64_t{k * 10}});
    // The rows lie a minute apart, from ten minutes before kT to one minute before it, so all ten
    // fall into the period downloaded below.
    devices_[0]->WriteToDatabaseDownload(kT - 600000 + k * 60000, row, TDevice::TDataSource::dsRealTime);
  }
  TDeviceOPC* client = Client();
  // False reports that not each item succeeded, yet the values of the other two are stored all the
  // same.
  EXPECT_FALSE(client->DownloadHistorianData(kT - 600000, kT, nullptr)) << "one item has no history handle";

  auto query = TStatisticQuery::Create({ClientParam(client, 0), ClientParam(client, 1)}, kT - 600000, kT, false, true,
                                       true, true);
  TStatisticDataSet& rows = *query->GetQueries()[0];
  ASSERT_EQ(rows.RecordCount(), 10u) << "the two parameters' values of one second share a row";
  const int source = rows.FieldIndex("DataSource");
  const int tField = rows.FieldIndex(ClientParam(client, 0)->MeasureFieldName());
  const int tComment = rows.FieldIndex(ClientParam(client, 0)->CommentFieldName());
  const int nField = rows.FieldIndex(ClientParam(client, 1)->MeasureFieldName());
  for (std::size_t r = 0; r < 10; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rows.AsInteger(r, source), 1);
    // N is present in each row, including rows 3 and 4, so a missing T does not drop the N of the
    // same second.
    EXPECT_EQ(rows.AsInteger(r, nField), static_cast<int64_t>(r * 10));
    if (r == 3) {
      EXPECT_TRUE(rows.IsNull(r, tField));
      // The gap comes with its reason: the quality that the server gave, 00, is kept as text in
      // the comment field.
      EXPECT_EQ(rows.AsText(r, tComment), "Плохое качество (00)!");
    } else if (r == 4) {
      EXPECT_TRUE(rows.IsNull(r, tField)) << "the served database kept no nan either";
    } else {
      EXPECT_DOUBLE_EQ(rows.AsFloat(r, tField), r + 0.25);
    }
  }
  EXPECT_TRUE(OPCServers().empty()) << "the download's connection is let go";
}

// The rows of a history download are built on its worker: the main thread
// stays free to paint the progress window and take the Cancel, which stops
// the download before anything is stored.
TEST_F(OPCClient, HistoryRowsAreBuiltOffTheMainThreadAndCancelStopsThem) {
  TParameter* servedT = Param(0, 0, 0);
  for (int k = 0; k < 10; ++k)
    devices_[0]->WriteToDatabaseDownload(kT - 600000 + k * 60000, {{servedT->MeasureFieldName(), k + 0.5}},
                                         TDevice::TDataSource::dsRealTime);
  TDeviceOPC* client = Client();
  // Stands in for the progress window. It counts the steps and the thread they arrive on, and it
  // holds the worker at the third step until Cancel is set, so the cancellation lands in the
  // middle of the rows.
  struct TProgress : IProgress {
    void UpdateProgress(const std::string&, float) override {}
    void UpdateIndicator(const std::string&) override {}
    void ReinitializeIndicator(const std::string&, float) override {}
    void IncrementProgress(float) override {
      // Counted here and checked after the join, because this runs on the download's thread.
      if (IsMainThread()) OnMainThread.fetch_add(1);
      // The third row waits until the user's Cancel has come through.
      if (Steps.fetch_add(1) == 2) WaitUntil([this] { return Cancel.load(); }, 10s);
    }
    bool Cancelled() const override { return Cancel.load(); }
    // Atomic because the worker and the test's thread use them at the same time.
    std::atomic<int> Steps{0}, OnMainThread{0};
    std::atomic<bool> Cancel{false};
  } progress;
  std::atomic<bool> done{false};
  // Needs no lock: the worker writes it, and this thread reads it only after the join.
  std::string failure;
  std::thread worker([&] {
    // An exception that leaves a thread's function ends the program, so it is caught and its text
    // kept for the check.
    try {
      client->DownloadHistorianData(kT - 600000, kT, &progress);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    // Set after a failure as well, otherwise the wait below would run to its limit.
    done = true;
  });
  // The user presses Cancel once the rows are under way, as the main thread
  // sees them.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // Three steps counted means that the worker is inside the third and waiting for this flag.
        if (progress.Steps.load() >= 3) progress.Cancel = true;
        return done.load();
      },
      30s));
  worker.join();
  EXPECT_EQ(progress.OnMainThread.load(), 0);
  // Cancelling ends the download by an exception with this text, not by a return value.
  EXPECT_EQ(failure, LoadResString(rsOPCHistorianCancelled));
  auto query = TStatisticQuery::Create({ClientParam(client, 0)}, kT - 600000, kT, false, true, true, true);
  EXPECT_EQ(query->GetQueries()[0]->RecordCount(), 0u) << "a cancelled download stores nothing";
}

TEST_F(OPCClient, HistoryCommandAsksThePeriodAndDownloadsBehindTheProgress) {
  TParameter* servedT = Param(0, 0, 0);
  for (int k = 0; k < 5; ++k)
    devices_[0]->WriteToDatabaseDownload(kT - 300000 + k * 60000, {{servedT->MeasureFieldName(), k + 0.5}},
                                         TDevice::TDataSource::dsRealTime);
  TDeviceOPC* client = Client();
  test::TFakeUserInterface ui;
  SetDeviceCommandUserInterface(&ui);
  struct TReset {
    // The interface is a global pointer to a local object. This guard is declared after ui and so
    // is destroyed before it, which clears the pointer in time even when an ASSERT leaves the
    // test.
    ~TReset() { SetDeviceCommandUserInterface(nullptr); }
  } reset;
  const TDeviceCommands commands = client->DeviceControlCommands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].Text, "Загрузить архивные данные");
  EXPECT_EQ(commands[0].ImageIndex, 0);
  // Counts the client's own rows for T; the served database is not looked at.
  const auto stored = [&] {
    auto query = TStatisticQuery::Create({ClientParam(client, 0)}, kT - 600000, kT, false, true, true, true);
    return query->GetQueries()[0]->RecordCount();
  };

  // Cancelled: nothing runs. The period offered is today, local time.
  commands[0].Action();
  // The period was asked for once, and with no answer prepared the fake leaves the question as
  // cancelled.
  ASSERT_EQ(ui.Periods.size(), 1u);
  const std::string prefix = "Временной период | Укажите период времени, за который необходимо загрузить данные | ";
  ASSERT_EQ(ui.Periods[0].rfind(prefix, 0), 0u) << ui.Periods[0];
  // The fake records title, prompt, start and end in one line. Conversion stops at the blank after
  // the start, and the end is whatever follows the last blank.
  const int64_t start = std::stoll(ui.Periods[0].substr(prefix.size()));
  const int64_t end = std::stoll(ui.Periods[0].substr(ui.Periods[0].rfind(' ') + 1));
  const std::tm midnight = UnixMsToLocalTm(start);
  EXPECT_EQ(midnight.tm_hour * 3600 + midnight.tm_min * 60 + midnight.tm_sec, 0);
  EXPECT_EQ(UnixMsToLocalTm(NowUnixMs()).tm_mday, midnight.tm_mday);
  // One second short of 24 hours: 86400000 - 1000 ms, so the period ends at 23:59:59 of the same
  // day.
  EXPECT_EQ(end - start, 86399000);
  // The command works in the background, so each step waits for it here before looking at its
  // results.
  EXPECT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_TRUE(ui.Windows.empty());

  // Cancel pressed while the rows are written: none of them stays.
  ui.NewPeriodStart = kT - 600000;
  ui.NewPeriodEnd = kT;
  // This label appears when storing begins. Cancelling at that point tests that rows already being
  // written are taken back, not just that fetching stops.
  ui.CancelAtLabel = "Запись архивных данных в базу данных...";
  commands[0].Action();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_EQ(ui.Windows, (std::vector<std::string>{"Клиент: Загрузка архивных данных... [cancel]"}));
  // The user's cancellation is shown as a failure message, not passed over in silence.
  EXPECT_EQ(ui.Failures, (std::vector<std::string>{"Процесс загрузки архивных данных прерван пользователем!"}));
  EXPECT_EQ(stored(), 0u);
  EXPECT_EQ(ui.Open, 0) << "the progress window is freed";

  // Through to the end: one item had no handle, and the message says so.
  ui.CancelAtLabel.clear();
  // The fake keeps its pressed state from the previous run, which would cancel this one too.
  ui.CancelPressed = false;
  commands[0].Action();
  ASSERT_TRUE(WaitForTalvoDeviceCommands(30000));
  EXPECT_EQ(ui.Messages,
            (std::vector<std::string>{"Загрузка архивных данных завершёна, но не для всех параметров успешно!"}));
  // The unknown item only changes the message; the five served values of T are stored.
  EXPECT_EQ(stored(), 5u);
  EXPECT_EQ(ui.Open, 0);
  // Although the download runs in the background, its window work has to be passed to the main
  // thread.
  EXPECT_FALSE(ui.OffMainThread) << "windows are made, shown and freed on the main thread";
  EXPECT_TRUE(OPCServers().empty());
}

TEST_F(OPCClient, ParameterFrameBrowsesTheServersTreeAndShowsAnItemsProperties) {
  TDeviceOPC* client = Client();
  TOPCParameterFrameModel frame;
  // The settings come from T, a double parameter, and its kind decides which items the tree
  // offers.
  frame.GetSettings(*ClientParam(client, 0));
  frame.Device = client;
  EXPECT_TRUE(frame.ValidateSettings());
  ASSERT_TRUE(frame.Hierarchical());
  const std::vector<TOPCBrowseItem> tree = frame.Tree();
  ASSERT_EQ(tree.size(), 3u) << "every device, the client's own among them";
  EXPECT_EQ(tree[0].Text, "Котельная [1]");
  // Devices and channels are there for walking the tree; only an item can be chosen.
  EXPECT_FALSE(tree[0].Selectable);
  EXPECT_EQ(tree[0].Color, 0x80000000u);
  ASSERT_EQ(tree[0].Children.size(), 2u);
  const TOPCBrowseItem& channel = tree[0].Children[0];
  EXPECT_EQ(channel.Text, "(0) Вход");
  // Double items only, as the parameter's kind takes them.
  ASSERT_EQ(channel.Children.size(), 2u);
  EXPECT_EQ(channel.Children[0].Text, "(0) T ");
  EXPECT_EQ(channel.Children[0].ItemID, GUIDToString(Param(0, 0, 0)->GUID()));
  EXPECT_TRUE(channel.Children[0].Selectable);
  // The integer N at position 1 is left out, but the numbers are the server's own, so they go from
  // (0) to (2).
  EXPECT_EQ(channel.Children[1].Text, "(2) P ");
  EXPECT_TRUE(OPCServers().empty()) << "the browse connection is let go";

  const std::vector<std::string> lines = frame.PropertyLines();
  ASSERT_FALSE(lines.empty());
  // The 5 is the item's type, VT_R8. The name in brackets is the type in which the property itself
  // is delivered, a short, and not that of the item.
  EXPECT_EQ(lines[0], "Item Canonical Data Type: 5 [Smallint]");
  frame.ItemID = "{00000000-0000-0000-0000-000000000001}";
  EXPECT_THROW(frame.PropertyLines(), std::runtime_error) << "an item the server does not know";
  frame.ItemID.clear();
  // Without an item identifier the settings are not valid and there is no item whose properties
  // could be shown.
  EXPECT_FALSE(frame.ValidateSettings());
  EXPECT_FALSE(frame.PropertiesEnabled());
  TOPCParameterFrameModel noDevice;
  // The server is reached through the device, so a frame without one has nothing to browse.
  EXPECT_THROW(noDevice.Tree(), std::runtime_error);
}

TEST_F(OPCClient, ParameterFrameBrowsesOtherMakersFlatAndTreeServers) {
  opctest::TOtherServers others;
  TDeviceOPC* client = Client();
  // Held by reference so that the server can be exchanged below under the same device and frame.
  auto& terminal = static_cast<TCommunicationTerminalOPC&>(*client->CommunicationTerminal());
  TOPCParameterFrameModel frame;
  frame.GetSettings(*ClientParam(client, 0));
  frame.Device = client;

  // Flat: one row per identifier, by the kind's types in their order.
  terminal.SetClassID(opctest::kFlatServer);
  TOPCBrowseResult flat = frame.Browse();
  EXPECT_FALSE(flat.Hierarchical);
  EXPECT_EQ(flat.Items, (std::vector<std::string>{"Pump.Flow", "Boiler.T"}));
  // The server connects and browses well enough; it lacks only the optional interface, and the
  // message has to name which one.
  try {
    frame.PropertyLines();
    ADD_FAILURE() << "properties of a server without them";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OPC-сервер не поддерживает интерфейс IOPCItemProperties просмотра свойств его элементов!");
  }

  // A tree whose position cannot jump to the root is walked up to it: the
  // leaves of a level first, then its branches.
  terminal.SetClassID(opctest::kTreeServer);
  const TOPCBrowseResult tree = frame.Browse();
  ASSERT_TRUE(tree.Hierarchical);
  ASSERT_EQ(tree.Tree.size(), 2u);
  // Global is a leaf of the root level, so it comes before the branch Area1.
  EXPECT_EQ(tree.Tree[0].Text, "Global");
  EXPECT_EQ(tree.Tree[0].ItemID, "Global");
  EXPECT_TRUE(tree.Tree[0].Selectable);
  const TOPCBrowseItem& area = tree.Tree[1];
  EXPECT_EQ(area.Text, "Area1");
  EXPECT_FALSE(area.Selectable);
  ASSERT_EQ(area.Children.size(), 2u);
  // The identifier is the full path as the server gives it, while the text of a row is just the
  // name at its level.
  EXPECT_EQ(area.Children[0].ItemID, "Area1.Temp");
  ASSERT_EQ(area.Children[1].Children.size(), 1u);
  // Reached two branches down, which shows that the walk returns to Area1 after its leaves and
  // then enters Sub.
  EXPECT_EQ(area.Children[1].Children[0].ItemID, "Area1.Sub.Level");

  terminal.SetClassID(opctest::kUnbrowsedServer);
  try {
    frame.Browse();
    ADD_FAILURE() << "a server without browsing was browsed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "OPC-сервер не поддерживает интерфейс IOPCBrowseServerAddressSpace просмотра своей структуры!");
  }
  // Failed browses must let their connection go as well as successful ones.
  EXPECT_TRUE(OPCServers().empty());
}

// A history server that answers not-a-number and infinity for its one item,
// as another maker's server may.
class TNonFiniteHistory final : public TComObject<IOPCHDA_Server, IOPCHDA_SyncRead> {
 public:
  // A made-up class identifier, used just for registering the server in this test.
  static constexpr TCLSID Clsid{0x5EEDF00D, 0x1234, 0x4321, {1, 2, 3, 4, 5, 6, 7, 8}};
  HRESULT GetItemAttributes(uint32_t*, uint32_t**, char16_t***, char16_t***, uint16_t**) override { return E_NOTIMPL; }
  HRESULT GetAggregates(uint32_t*, uint32_t**, char16_t***, char16_t***) override { return E_NOTIMPL; }
  HRESULT GetHistorianStatus(uint32_t*, TFileTime**, TFileTime**, uint16_t*, uint16_t*, uint16_t*, uint32_t*,
                             char16_t**, char16_t**) override {
    return E_NOTIMPL;
  }
  HRESULT GetItemHandles(uint32_t aCount, const char16_t* const*, const uint32_t*, uint32_t** aServer,
                         HRESULT** aErrors) override {
    *aServer = TaskMemArray<uint32_t>(aCount);
    *aErrors = TaskMemArray<HRESULT>(aCount);
    // Handles start at 1, so none of them is zero.
    for (uint32_t i = 0; i < aCount; ++i) (*aServer)[i] = i + 1;
    return S_OK;
  }
  HRESULT ReleaseItemHandles(uint32_t aCount, const uint32_t*, HRESULT** aErrors) override {
    *aErrors = TaskMemArray<HRESULT>(aCount);
    return S_OK;
  }
  HRESULT ValidateItemIDs(uint32_t, const char16_t* const*, HRESULT**) override { return E_NOTIMPL; }
  HRESULT CreateBrowse(uint32_t, const uint32_t*, const uint32_t*, const TVariant*, IOPCHDA_Browser**,
                       HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT ReadRaw(TOPCHDATime*, TOPCHDATime*, uint32_t, int32_t, uint32_t aNumItems, const uint32_t*,
                  TOPCHDAItem** aItems, HRESULT** aErrors) override {
    *aItems = TaskMemArray<TOPCHDAItem>(aNumItems);
    *aErrors = TaskMemArray<HRESULT>(aNumItems);
    // Only the first item is filled, whatever the count asked for, so this server suits a client
    // with a single item.
    TOPCHDAItem& item = (*aItems)[0];
    item.dwCount = 2;
    item.pftTimeStamps = TaskMemArray<TFileTime>(2);
    item.pdwQualities = TaskMemArray<uint32_t>(2);
    item.pvDataValues = TaskMemArray<TVariant>(2);
    for (int k = 0; k < 2; ++k) {
      item.pftTimeStamps[k] = FileTimeFromUnixMs(At + k * 1000);
      // Quality is good for both values, so only the values themselves can be the reason for
      // treating them as missing.
      item.pdwQualities[k] = OPCHDA_RAW_GOOD;
    }
    item.pvDataValues[0] = TVariant::R8(std::nan(""));
    // HUGE_VAL is positive infinity for a double, the second kind of value that is not finite.
    item.pvDataValues[1] = TVariant::R8(HUGE_VAL);
    return S_OK;
  }
  HRESULT ReadProcessed(TOPCHDATime*, TOPCHDATime*, TFileTime, uint32_t, const uint32_t*, const uint32_t*,
                        TOPCHDAItem**, HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT ReadAtTime(uint32_t, const TFileTime*, uint32_t, const uint32_t*, TOPCHDAItem**, HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT ReadModified(TOPCHDATime*, TOPCHDATime*, uint32_t, uint32_t, const uint32_t*, void**, HRESULT**) override {
    return E_NOTIMPL;
  }
  HRESULT ReadAttribute(TOPCHDATime*, TOPCHDATime*, uint32_t, uint32_t, const uint32_t*, TOPCHDAAttribute**,
                        HRESULT**) override {
    return E_NOTIMPL;
  }
  // Static because the class registration creates the object, and the test has no instance on
  // which to set the time.
  static inline int64_t At = 0;
};

TEST_F(OPCClient, NonFiniteHistoryValuesAreStoredAsMissingWithTheReason) {
  // The factory makes a new object for each request and hands out the interface asked for.
  RegisterComClass({TNonFiniteHistory::Clsid, "Test.NonFinite", "", [](const TIID& aIid, void** aObject) {
                      return MakeCom<TNonFiniteHistory, IOPCHDA_Server>()->QueryInterface(aIid, aObject);
                    }});
  // Set before the download. The two values fall at one minute before kT and one second later,
  // inside the period asked for.
  TNonFiniteHistory::At = kT - 60000;
  TDeviceOPC* client = Client();
  static_cast<TCommunicationTerminalOPC*>(client->CommunicationTerminal().get())->SetClassID(TNonFiniteHistory::Clsid);
  // Leaves T alone in the channel, as the server fills one item. With X gone no handle is refused,
  // and the download can report full success.
  client->Channels()[0]->Parameters().resize(1);
  EXPECT_TRUE(client->DownloadHistorianData(kT - 120000, kT, nullptr));
  // Unregistered before the first ASSERT, so a failing check cannot leave the class behind for
  // other tests.
  UnregisterComClass(TNonFiniteHistory::Clsid);
  TParameter* t = ClientParam(client, 0);
  auto query = TStatisticQuery::Create({t}, kT - 120000, kT, false, false, true, true);
  // Refers into the query, which therefore has to live as long as the rows are read.
  TStatisticDataSet& rows = *query->GetQueries()[0];
  ASSERT_EQ(rows.RecordCount(), 2u);
  for (std::size_t r = 0; r < 2; ++r) {
    // The row is kept with NULL as its value, and the comment field says why; dropping it would
    // hide that the server had answered for that second.
    EXPECT_TRUE(rows.IsNull(r, rows.FieldIndex(t->MeasureFieldName())));
    EXPECT_EQ(rows.AsText(r, rows.FieldIndex(t->CommentFieldName())), LoadResString(rsValueIsNotFloatingPoint));
  }
}

}  // namespace
}  // namespace mrl::opc
