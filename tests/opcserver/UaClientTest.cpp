// Does the OPC client device reach another program's OPC UA server (node-opcua): node ids, URLs, hostile answers and status qualities, sessions with every security mode, refused log-ons, polls into the database, history downloads over continuation points, a server that stops answering, and the frames' browsing?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "core/Channel.h"
#include "core/CoreFixtures.h"
#include "core/DeviceDatabase.h"
#include "core/StatisticQuery.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/ua/UaBinary.h"
#include "opcserver/forms/OPCParameterFrameModel.h"
#include "opcserver/forms/OPCTerminalFrameModel.h"
#include "opcserver/ua/UaClientChannel.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"
#include "tests/opcserver/UaHistoryServer.h"

namespace mrl::uaclient {
namespace {

using namespace std::chrono_literals;
using namespace mrl::ua;
using opc::TCommunicationTerminalOPC;
using opc::TDeviceOPC;
using opc::TOPCDoubleParameter;
using opc::TOPCIntegerParameter;
using opc::TOPCParameter;

// Checks the text form both ways. Namespace 0 is left out when printing, GUIDs come out in upper
// case, and a semicolon inside a string id belongs to the string. The refused rows sit just past
// the borders: 4294967296 is one more than 32 bits hold, 70000 does not fit the 16-bit namespace,
// one GUID is a digit short, and "AAE" is base64 without its padding.
TEST(UaClientNames, NodeIdTextsRoundTripAndOthersAreRefused) {
  struct TCase {
    const char* Text;
    bool Valid;
    const char* Canonical;  // the text it prints as, when valid
  };
  const TCase cases[] = {
      {"i=85", true, "i=85"},
      {"ns=1;s=Temperature", true, "ns=1;s=Temperature"},
      {"ns=0;i=2258", true, "i=2258"},
      {"ns=2;i=70000", true, "ns=2;i=70000"},
      {"ns=3;g=09087e75-8e5e-499b-954f-f2a9603db28a", true, "ns=3;g=09087E75-8E5E-499B-954F-F2A9603DB28A"},
      {"ns=3;g=09087E75-8E5E-499B-954F-F2A9603DB28A", true, "ns=3;g=09087E75-8E5E-499B-954F-F2A9603DB28A"},
      {"ns=3;g=09087e75-8e5e-499b-954f-f2a9603db28", false, ""},
      {"ns=3;g=09087e75x8e5e-499b-954f-f2a9603db28a", false, ""},
      {"ns=1;b=AA==", true, "ns=1;b=AA=="},
      {"ns=1;b=AAE", false, ""},
      {"ns=1;b=AAEC", true, "ns=1;b=AAEC"},
      {"ns=1;s=a;b", true, "ns=1;s=a;b"},
      {"", false, ""},
      {"i=", false, ""},
      {"i=-1", false, ""},
      {"i=4294967296", false, ""},
      {"ns=70000;i=1", false, ""},
      {"ns=1", false, ""},
      {"s=", false, ""},
      {"x=1", false, ""},
      {"ns=1;g=09087e75-8e5e-499b-954f", false, ""},
      {"ns=1;b=@@", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TNodeId id;
    // An assertion that ends the test, because id means nothing for the steps below when Parse
    // judged the text wrongly.
    ASSERT_EQ(TNodeId::Parse(c.Text, id), c.Valid);
    if (!c.Valid) continue;
    EXPECT_EQ(id.ToString(), c.Canonical);
    // What the writer puts on the wire the reader takes back as it was.
    TByteString bytes;
    // The temporary writer is gone at the end of this statement; its output stays in bytes for the
    // reader.
    TUaWriter(bytes).Write(id);
    TUaReader r(bytes);
    TNodeId back;
    r.Read(back);
    EXPECT_EQ(back.ToString(), c.Canonical);
    EXPECT_EQ(r.Remaining(), 0u);
  }
}

// A missing port becomes 4840, a path behind the port is ignored, and the brackets of an IPv6
// address are stripped from the host. 65536 has to be refused before it is narrowed to 16 bits,
// where it would turn into 0.
TEST(UaClientNames, EndpointURLsGiveHostAndPort) {
  struct TCase {
    const char* URL;
    bool Valid;
    const char* Host;
    uint16_t Port;
  };
  const TCase cases[] = {
      {"opc.tcp://127.0.0.1:4840", true, "127.0.0.1", 4840},
      {"opc.tcp://scada-1:48010/UA/Server", true, "scada-1", 48010},
      {"opc.tcp://historian", true, "historian", 4840},
      {"opc.tcp://[::1]:4841/", true, "::1", 4841},
      {"opc.tcp://host:0", false, "", 0},
      {"opc.tcp://host:65536", false, "", 0},
      {"opc.tcp://host:12a", false, "", 0},
      {"opc.tcp://:4840", false, "", 0},
      {"http://host:4840", false, "", 0},
      {"opc.tcp://", false, "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.URL);
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(ParseUaEndpointURL(c.URL, host, port), c.Valid);
    // What a refused URL leaves in host and port is not part of the contract checked here.
    if (!c.Valid) continue;
    EXPECT_EQ(host, c.Host);
    EXPECT_EQ(port, c.Port);
  }
}

// Answers that announce more than they hold, or nest without end, are
// decoding errors: nothing is read past the end, nothing huge is reserved.
TEST(UaClientNames, HostileAnswersAreDecodingErrors) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Bytes;
  };
  std::vector<uint8_t> nested;
  for (int i = 0; i < 40; ++i) nested.push_back(24);  // a variant holding a variant …
  nested.push_back(0);
  // The counts are little-endian: 40 42 0F 00 is 0x000F4240, one million, with four bytes behind
  // it. An array of type 0 is refused too: its elements would take no bytes, so a check of the
  // count against the bytes left could not bound it.
  const TCase cases[] = {
      {"a string longer than the message", {0x10, 0, 0, 0, 'a'}},
      {"an array of two billion doubles", {0x8B, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"an array of a million Booleans in four bytes", {0x81, 0x40, 0x42, 0x0F, 0x00, 1, 1, 1, 1}},
      {"variants nested forty deep", nested},
      {"an unknown type", {0x3F}},
      {"a truncated double", {11, 0, 0, 0}},
      {"an array of empty variants", {0x80, 1, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TUaReader r(c.Bytes);
    TVariant variant;
    // Any EUaError will do here; the codec's own tests pin the exact codes.
    EXPECT_THROW(r.Read(variant), EUaError);
  }
  // A data value's mask decides what follows: all of it is checked.
  const std::vector<uint8_t> shortValue = {0x05, 11, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x01};
  // Mask 0x05 announces a value and a source timestamp. The value, the Double 1.0, is complete,
  // but the timestamp needs eight bytes and has one, so the reader has to fail after a part that
  // decoded well.
  TUaReader r(shortValue);
  TDataValue value;
  EXPECT_THROW(r.Read(value), EUaError);
}

// The DA quality of each OPC UA status, and the bad codes that are item
// errors instead.
TEST(UaClientNames, StatusCodesBecomeDAQualitiesOrItemErrors) {
  struct TCase {
    uint32_t Status;
    // False for a code that makes the read an error of its item; the quality is then not looked
    // at.
    bool HasQuality;
    uint16_t Quality;
  };
  // The two top bits of the status give the class: good maps to 0xC0, uncertain to 0x40 and bad to
  // 0x00, with a finer quality for the codes listed. The limit bits are added below: 0x40940200 is
  // the 0x54 of 0x40940000 plus 2 for high, giving 0x56. A good code without a quality of its own
  // falls back to 0xC0.
  const TCase cases[] = {
      {0x00000000, true, 0xC0},  {0x00960000, true, 0xD8},  {0x40000000, true, 0x40},  {0x40900000, true, 0x44},
      {0x40930000, true, 0x50},  {0x40940000, true, 0x54},  {0x40950000, true, 0x58},  {0x80000000, true, 0x00},
      {0x80890000, true, 0x04},  {0x808A0000, true, 0x08},  {0x808B0000, true, 0x0C},  {0x808C0000, true, 0x10},
      {0x80310000, true, 0x18},  {0x808D0000, true, 0x1C},  {0x80320000, true, 0x20},
      {0x40940200, true, 0x56},  // limit bits: high
      {0x00A50000, true, 0xC0},  // another good code
      {0x80340000, false, 0},    // BadNodeIdUnknown
      {0x803A0000, false, 0},    // BadNotReadable
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.Status);
    // Starts at a value that no row expects, so a conversion that returns true without setting the
    // quality is noticed.
    uint16_t quality = 0xFFFF;
    ASSERT_EQ(opc::UaStatusToOPCQuality(c.Status, quality), c.HasQuality);
    if (c.HasQuality) EXPECT_EQ(quality, c.Quality);
  }
}

// Cyrillic letters and a space: a log-on that succeeds with it shows that text beyond ASCII
// reaches the server unharmed.
constexpr const char* kPassword = "Пароль-стенда 7";
using uatest::TUaHistoryServer;

// A node-opcua server with the bench's variables and a station folder for
// the client device around it.
class UaClientStation : public test::TDeviceListFixture {
 protected:
  UaClientStation() : TDeviceListFixture("mrl-uaclient") {}
  void SetUp() override {
    // The base class goes first, so the clock and the key path set below are the ones in force
    // when a test begins.
    TDeviceListFixture::SetUp();
    // Polls at the real pace, on the real clock.
    SetClock(nullptr);
    SetSecretKeyPath(FDir + "/secret.key");
    opc::RegisterOPCClientClasses();
  }
  void TearDown() override {
    // A test that ends early at an assertion leaves its device polling, so the devices are stopped
    // here, while the server still runs and before the base class cleans up. Devices a test has
    // already stopped are skipped.
    for (TDevice* d : FDevices)
      if (d->IsExchangeUp()) d->StopPolling();
    server_.Stop();
    TDeviceListFixture::TearDown();
  }
  void StartServer(TUaHistoryServer::TOptions aOptions = {}) {
    aOptions.Password = kPassword;
    std::string log;
    // A failed assertion leaves this helper only, not the test that called it. Callers therefore
    // wrap the call in ASSERT_NO_FATAL_FAILURE, or they would go on without a server.
    ASSERT_TRUE(server_.Start(std::filesystem::path(FDir) / "server-pki", aOptions, log)) << log;
  }
  // Asks the server for its URL at the moment of the call, so StartServer has to come first;
  // Client below has the same precondition. The client's certificates go to a folder apart from
  // the server's own.
  TUaClientSettings Settings(TUaClientSecurityMode aMode, const std::string& aPassword = kPassword) const {
    TUaClientSettings s;
    s.EndpointURL = server_.URL();
    s.Mode = aMode;
    s.UserNameToken = true;
    s.Username = "operator";
    s.Password = aPassword;
    s.PkiFolder = FDir + "/pki";
    return s;
  }
  // A client device of the bench: T (double, 2 decimals), N (integer) and
  // an item the server does not have.
  TDeviceOPC* Client(TUaClientSecurityMode aMode = TUaClientSecurityMode::SignAndEncrypt,
                     const std::string& aPassword = kPassword) {
    auto* device = static_cast<TDeviceOPC*>(Devices().Add(std::make_unique<TDeviceOPC>()));
    // Plain pointers for TearDown; the device list holds the objects themselves.
    FDevices.push_back(device);
    device->SetName("Стенд");
    device->SetPollPeriod(300);
    device->SetWriteStatistic(true);
    auto terminal = std::make_shared<TCommunicationTerminalOPC>();
    terminal->SetEndpointURL(server_.URL());
    terminal->SetSecurityMode(aMode);
    terminal->SetUsePrivateSecurity(true);
    terminal->SetUsername("operator");
    terminal->SetPassword(aPassword);
    device->SetCommunicationTerminal(terminal);
    TChannel* channel = testkinds::AddChannel(*device, "Стенд");
    // The order in which the three parameters are added is fixed: the tests reach them through
    // Param as 0 for T, 1 for N and 2 for X.
    auto* t = testkinds::AddParameter<TOPCDoubleParameter>(*channel, "T");
    t->InitializeParameter("Температура", "T", "");
    t->SetItemID("ns=1;s=Temperature");
    t->SetDecimal(2);
    auto* n = testkinds::AddParameter<TOPCIntegerParameter>(*channel, "N");
    n->InitializeParameter("Счётчик", "N", "");
    n->SetItemID("ns=1;s=Counter");
    auto* lost = testkinds::AddParameter<TOPCDoubleParameter>(*channel, "X");
    lost->InitializeParameter("Потерянный", "X", "");
    // A well-formed id, so the refusal comes from the server as an unknown node and not from
    // parsing the text.
    lost->SetItemID("ns=1;s=Nobody");
    // Comes last, when all the parameters whose values the database is to hold are in place.
    device->InitializeDatabase();
    return device;
  }
  // Looks in the first channel and checks neither the index nor the type. Callers may cast 0 to
  // the double kind and 1 to the integer kind, as Client built them so.
  static TOPCParameter* Param(TDeviceOPC* aDevice, int aIndex) {
    return static_cast<TOPCParameter*>(aDevice->Channels()[0]->Parameters()[aIndex].get());
  }

  uatest::TUaHistoryServer server_;
  polltest::TJournalCapture journal_;
};

TEST_F(UaClientStation, SessionsOfEverySecurityModeBrowseAndReadTheBench) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (TUaClientSecurityMode mode :
       {TUaClientSecurityMode::None, TUaClientSecurityMode::Sign, TUaClientSecurityMode::SignAndEncrypt}) {
    SCOPED_TRACE(UaClientSecurityModeText(mode));
    TUaClientSession session(Settings(mode));
    session.Connect(TDeadline::In(10s));
    ASSERT_TRUE(session.Connected());
    // Stays empty when no reference bears the name, and the assertion below then stops the test
    // before an empty id is browsed.
    std::string station;
    for (const TUaReference& ref : session.Browse(kUaObjectsFolder, TDeadline::In(5s)))
      if (ref.BrowseName == "Station") station = ref.NodeId;
    ASSERT_EQ(station, "ns=1;s=Station");
    std::vector<std::string> names;
    for (const TUaReference& ref : session.Browse(station, TDeadline::In(5s))) names.push_back(ref.DisplayName);
    // The comparison covers the order as well, so the references have to arrive as the server
    // lists them.
    EXPECT_EQ(names, (std::vector<std::string>{"Temperature", "Counter", "Label"}));
    // Four nodes in one request, answered in the order asked. Two of them are bad in different
    // ways: one is unknown to the server, the other is no node id at all. Neither may spoil the
    // good values beside it.
    const std::vector<TUaDataValue> values = session.Read(
        {{"ns=1;s=Temperature", kUaAttributeValue}, {"ns=1;s=Label", kUaAttributeValue},
         {"ns=1;s=Nobody", kUaAttributeValue}, {"not a node", kUaAttributeValue}},
        TDeadline::In(5s));
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].Status, kUaGood);
    // Checks the type alone, as the number is not fixed here.
    EXPECT_TRUE(std::holds_alternative<double>(values[0].Value.Data));
    EXPECT_EQ(std::get<std::string>(values[1].Value.Data), "bench");
    EXPECT_EQ(values[2].Status, kUaBadNodeIdUnknown);
    EXPECT_EQ(values[3].Status, 0x80330000u) << "a text that is no node id fails alone";
    session.Close(TDeadline::In(2s));
    EXPECT_FALSE(session.Connected());
  }
  // The station's application instance certificate serves the client too.
  EXPECT_TRUE(std::filesystem::exists(FDir + "/pki/own/cert.der"));
  // Masks out the owner's bits and wants nothing left, so the private key is closed to group and
  // others. Mode 0600 passes; 0640 would leave the group's read bit and fail.
  EXPECT_EQ(std::filesystem::status(FDir + "/pki/own/key.pem").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
}

// A channel whose token runs out is renewed before it does, with new keys,
// and the session goes on over it.
TEST_F(UaClientStation, TheChannelsTokenIsRenewedAndTheSessionGoesOn) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  for (TUaClientSecurityMode mode : {TUaClientSecurityMode::None, TUaClientSecurityMode::SignAndEncrypt}) {
    SCOPED_TRACE(UaClientSecurityModeText(mode));
    TUaClientSettings settings = Settings(mode);
    // One second instead of the default lifetime, so that renewals fall due while the test runs.
    settings.ChannelLifetimeMs = 1000;
    TUaClientSession session(settings);
    session.Connect(TDeadline::In(10s));
    // The count includes the token the channel was opened with: 1 after connecting, and 3 after
    // two renewals.
    ASSERT_EQ(session.TokenCount(), 1u);
    // Reads go on until two renewals were made (or the deadline passes).
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (session.TokenCount() < 3 && std::chrono::steady_clock::now() < until) {
      const std::vector<TUaDataValue> values = session.Read({{"ns=1;s=Counter"}}, TDeadline::In(5s));
      ASSERT_EQ(values.size(), 1u);
      ASSERT_EQ(values[0].Status, kUaGood);
      // The next read when the token has aged: wait on the server's counter, which moves every 100 ms.
      const int64_t seen = std::get<int64_t>(values[0].Value.Data);
      // The waiting itself reads through the session, so a renewal may fall due in the middle of
      // it as well as in the outer loop. A read that failed would hold no int64_t, and std::get
      // would then throw and fail the test.
      ASSERT_TRUE(WaitUntil([&] {
        return std::get<int64_t>(session.Read({{"ns=1;s=Counter"}}, TDeadline::In(5s))[0].Value.Data) > seen;
      }, 5s));
    }
    // At least three, not exactly three, since one wait may span more than one renewal. If the
    // loop ended on its deadline instead, this is the line that fails.
    EXPECT_GE(session.TokenCount(), 3u);
    EXPECT_TRUE(session.Connected());
  }
}

TEST_F(UaClientStation, RefusedLogOnsNameTheirStatusAndNeverThePassword) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  struct TCase {
    const char* What;
    TUaClientSecurityMode Mode;
    bool UserName;
    const char* Password;
  };
  // The wrong password is tried over an enciphered and a plain channel, because the secret travels
  // differently in each. The last row sends no user name token at all.
  const TCase cases[] = {
      {"a wrong password, enciphered channel", TUaClientSecurityMode::SignAndEncrypt, true, "wrong-secret"},
      {"a wrong password, plain channel", TUaClientSecurityMode::None, true, "wrong-secret"},
      {"anonymous, which the server does not allow", TUaClientSecurityMode::SignAndEncrypt, false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TUaClientSettings settings = Settings(c.Mode, c.Password);
    settings.UserNameToken = c.UserName;
    TUaClientSession session(settings);
    try {
      session.Connect(TDeadline::In(10s));
      ADD_FAILURE() << "the server let the session in";
    } catch (const EUaClientError& e) {
      // Any bad status is accepted; which one the server picks is left open.
      EXPECT_TRUE(UaIsBad(e.Status()));
      // Error texts end up in journals and on screens, so the password that was sent must not be
      // part of them.
      EXPECT_EQ(std::string(e.what()).find("wrong-secret"), std::string::npos) << e.what();
      EXPECT_FALSE(session.Connected());
    }
  }
}

TEST_F(UaClientStation, PollsStoreTheServersValuesAndItemErrors) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TDeviceOPC* client = Client();
  client->StartPolling();
  ASSERT_TRUE(WaitUntil([&] { return client->FirstPollEvent().IsSet(); }, 20s));
  const auto* t = static_cast<TOPCDoubleParameter*>(Param(client, 0));
  const auto* n = static_cast<TOPCIntegerParameter*>(Param(client, 1));
  // The first-poll event says that a poll is over, not that it brought values, so the values are
  // waited for separately.
  EXPECT_TRUE(WaitUntil([&] { return n->Value() > 0 && t->Value() > 20.0; }, 10s)) << client->ErrorString();
  // The unknown node fails alone: its parameter carries the read error with the status 80340000,
  // while the device shows no more than a warning that some parameters failed. Both texts are
  // waited for together.
  EXPECT_TRUE(WaitUntil(
      [&] {
        return Param(client, 2)->ErrorString() == "Ошибка чтения (80340000)!" &&
               client->WarningString() == "Опрос некоторых параметров завершился с ошибкой";
      },
      10s))
      << "an unknown node is its parameter's read error: " << Param(client, 2)->ErrorString();
  const int64_t counted = n->Value();
  // A value left over from the first poll would satisfy the check above. Only a growing counter
  // proves that later polls read again.
  EXPECT_TRUE(WaitUntil([&] { return n->Value() > counted; }, 10s)) << "each poll reads the node again";
  // Stopped before the query, so no poll adds rows while they are being examined.
  client->StopPolling();

  // The polls' rows are in the device's database.
  const int64_t now = NowUnixMs();
  // The window reaches from two minutes before now to one minute after, which leaves room around
  // the rows just written.
  auto query = TStatisticQuery::Create({Param(client, 0), Param(client, 1)}, now - 120000, now + 60000, false, true,
                                       true, true);
  TStatisticDataSet& rows = *query->GetQueries()[0];
  // The checks below use row 0, so an empty result has to end the test here.
  ASSERT_GE(rows.RecordCount(), 1u);
  const int tField = rows.FieldIndex(Param(client, 0)->MeasureFieldName());
  const int nField = rows.FieldIndex(Param(client, 1)->MeasureFieldName());
  EXPECT_GT(rows.AsFloat(0, tField), 20.0);
  EXPECT_GT(rows.AsInteger(0, nField), 0);
}

TEST_F(UaClientStation, HistoryDownloadFollowsContinuationPointsIntoTheDatabase) {
  // 2,500 rows a second apart: three pages of the client's thousand.
  constexpr int kRows = 2500;
  const int64_t start = kT - 3'600'000;
  ASSERT_NO_FATAL_FAILURE(StartServer({.HistoryStartMs = start, .HistoryRows = kRows}));
  TDeviceOPC* client = Client(TUaClientSecurityMode::SignAndEncrypt);
  // Leaves T and X as the active parameters: one whose history exists and one the server does not
  // know.
  Param(client, 1)->SetActive(false);
  struct TProgress : IProgress {
    void UpdateProgress(const std::string&, float) override {}
    void UpdateIndicator(const std::string&) override {}
    // Adds up the announced maxima instead of replacing them, so that Done can be compared with
    // the sum however often the indicator is started anew.
    void ReinitializeIndicator(const std::string&, float aMax) override { Max += aMax; }
    void IncrementProgress(float aStep) override { Done += aStep; }
    bool Cancelled() const override { return false; }
    float Max = 0, Done = 0;
  } progress;
  // Returns false although T's rows do arrive, because X could not be read. The checks below show
  // that a partial download keeps what it received.
  EXPECT_FALSE(client->DownloadHistorianData(start, start + kRows * 1000, &progress))
      << "the node the server does not have makes the download partial";
  // Every step that was announced has to be taken, those of the failing node included, or a
  // progress bar would stop short of its end.
  EXPECT_EQ(progress.Done, progress.Max);

  auto query = TStatisticQuery::Create({Param(client, 0)}, start, start + kRows * 1000, false, true, true, true);
  TStatisticDataSet& rows = *query->GetQueries()[0];
  // Exactly 2500: a continuation point that is followed wrongly would lose rows at a page border
  // or store some twice.
  ASSERT_EQ(rows.RecordCount(), static_cast<std::size_t>(kRows));
  const int source = rows.FieldIndex("DataSource");
  const int tField = rows.FieldIndex(Param(client, 0)->MeasureFieldName());
  // The first and the last row, and the two on either side of the first page border. Their values
  // follow from the row number as 100 + r * 0.5, so row 999 holds 599.5, row 1000 holds 600 and
  // row 2499 holds 1349.5.
  for (std::size_t r : {std::size_t{0}, std::size_t{999}, std::size_t{1000}, std::size_t{kRows - 1}}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(rows.AsInteger(r, source), 1) << "automatic statistic";
    EXPECT_DOUBLE_EQ(rows.AsFloat(r, tField), 100 + r * 0.5);
  }
}

// A wrong password is one journal entry for the whole outage, however many
// polls meet it; the right one clears the error.
TEST_F(UaClientStation, AWrongPasswordIsJournalledOncePerOutage) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TDeviceOPC* client = Client(TUaClientSecurityMode::SignAndEncrypt, "wrong-secret");
  // Drops what creating the device may have written, so the count below starts with the polls.
  journal_.Clear();
  client->StartPolling();
  // Three polls that each failed to log on: the fourth has begun.
  ASSERT_TRUE(WaitUntil([&] { return client->PollCounter() >= 4; }, 30s));
  EXPECT_TRUE(WaitUntil([&] { return client->ErrorString() == "Ошибка OPC: BadUserAccessDenied (801F0000)!"; }, 10s))
      << client->ErrorString();
  // No poll can add an entry once the device has stopped, which makes the count final.
  client->StopPolling();
  int entries = 0;
  // Every entry of this device is searched for the password, but only those with the log-on's
  // status are counted; others may exist beside them.
  for (const std::string& text : journal_.Texts(client->GUID())) {
    EXPECT_EQ(text.find("wrong-secret"), std::string::npos) << text;
    if (text.find("801F0000") != std::string::npos) ++entries;
  }
  EXPECT_EQ(entries, 1);
}

// A server that stops answering costs each poll one time-out, the device
// stops within five seconds, and the next start reads again once the server
// answers.
TEST_F(UaClientStation, AServerThatStopsAnsweringCostsOneTimeOutAPoll) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  TDeviceOPC* client = Client(TUaClientSecurityMode::None);
  client->StartPolling();
  const auto* n = static_cast<TOPCIntegerParameter*>(Param(client, 1));
  // Waits for a value that was really read, so the freeze hits a working session and not one still
  // being set up.
  ASSERT_TRUE(WaitUntil([&] { return n->Value() > 0; }, 20s)) << client->ErrorString();
  server_.Freeze();
  const auto frozen = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return client->ErrorString().find("800A0000") != std::string::npos; }, 10s))
      << client->ErrorString();
  // The bound is 4.5 seconds. One time-out of 3 seconds fits with room to spare, but two in a row
  // would take 6 and fail.
  EXPECT_LT(std::chrono::steady_clock::now() - frozen, 3s + 1500ms) << "one time-out, not one per step";
  // Stopped in the middle of a poll that waits on the frozen server.
  // The next poll has begun and waits on the frozen server.
  const int polls = client->PollCounter();
  // The counter moves when a poll begins, so once it has changed a new poll is under way against a
  // server that does not answer.
  ASSERT_TRUE(WaitUntil([&] { return client->PollCounter() > polls; }, 10s));
  const auto stopping = std::chrono::steady_clock::now();
  client->StopPolling();
  // Stopping has to break off or outlast that waiting poll, and it may not take the time of
  // several time-outs.
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);

  server_.Thaw();
  // Taken while the parameter still holds its value from before the freeze. The check after the
  // restart asks for more than this, so the old value cannot pass for a fresh one, and T must have
  // lost its error too.
  const int64_t before = n->Value();
  client->StartPolling();
  EXPECT_TRUE(WaitUntil([&] { return n->Value() > before && !Param(client, 0)->Error(); }, 20s))
      << client->ErrorString();
}

TEST(UaClientFrames, EndpointSettingsAreValidatedAndWarnWithoutSecurity) {
  struct TCase {
    const char* URL;
    const char* Mode;
    bool Valid;
    // Independent of Valid: the warning depends on the mode "None" alone, so the row with port
    // 99999 is refused and still warns.
    bool Warning;
  };
  const TCase cases[] = {
      {"opc.tcp://127.0.0.1:4840", "SignAndEncrypt", true, false},
      {"opc.tcp://scada-1:4840", "Sign", true, false},
      {"opc.tcp://scada-1:4840", "None", true, true},
      {"opc.tcp://scada-1:99999", "None", false, true},
      {"http://scada-1:4840", "Sign", false, false},
      {"opc.tcp://scada-1", "Encrypt", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.URL) + " " + c.Mode);
    opc::TOPCTerminalFrameModel frame;
    frame.EndpointURL = c.URL;
    frame.SecurityMode = c.Mode;
    EXPECT_EQ(frame.ValidateSettings(), c.Valid);
    EXPECT_EQ(frame.UnsecureConnectionWarningVisible(), c.Warning);
  }
  // The terminal keeps them beside its own keys.
  opc::TOPCTerminalFrameModel frame;
  frame.EndpointURL = "opc.tcp://scada-1:4840";
  frame.SecurityMode = "Sign";
  TCommunicationTerminalOPC terminal;
  // Copies the frame's texts into the terminal, where the mode becomes an enum value.
  frame.SetSettings(terminal);
  EXPECT_EQ(terminal.EndpointURL(), "opc.tcp://scada-1:4840");
  EXPECT_EQ(terminal.SecurityMode(), TUaClientSecurityMode::Sign);
}

TEST_F(UaClientStation, FramesBrowseTheServerAndShowItsStatusAndAnItemsProperties) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // This frame connects by the settings typed into it; no device exists yet at this point.
  opc::TOPCTerminalFrameModel terminal;
  terminal.EndpointURL = server_.URL();
  terminal.SecurityMode = "SignAndEncrypt";
  terminal.UsePrivateSecurity = true;
  terminal.Username = "operator";
  terminal.Password = kPassword;
  const std::vector<std::string> status = terminal.ServerStatusLines();
  // Looks for a whole line, not a part of one, so the label and its format are checked with the
  // value.
  auto has = [](const std::vector<std::string>& aLines, const std::string& aLine) {
    return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
  };
  EXPECT_TRUE(has(status, "Статус сервера: RUNNING")) << testing::PrintToString(status);
  EXPECT_TRUE(has(status, "Версия: 2.4.31")) << testing::PrintToString(status);
  const std::vector<opc::TOPCServerListRow> servers = terminal.ServerList();
  ASSERT_FALSE(servers.empty());
  EXPECT_EQ(servers[0].Name, "UA history peer");
  // rfind with position 0 is a starts-with test; host and port are left open.
  EXPECT_EQ(servers[0].EndpointURL.rfind("opc.tcp://", 0), 0u);

  // The parameter frame's tree holds the station's variables of the kind's types only.
  TDeviceOPC* client = Client();
  struct TCase {
    std::vector<uint16_t> Types;
    std::vector<std::string> Leaves;
  };
  // The same server tree filtered by two sets of types. The station's third variable, Label, is a
  // string and must show up in neither list.
  const TCase cases[] = {
      {TOPCDoubleParameter::SupportedVarTypes(), {"ns=1;s=Temperature"}},
      {TOPCIntegerParameter::SupportedVarTypes(), {"ns=1;s=Counter"}},
  };
  for (const TCase& c : cases) {
    opc::TOPCParameterFrameModel frame;
    frame.Device = client;
    frame.VarTypes = c.Types;
    const opc::TOPCBrowseResult result = frame.Browse();
    ASSERT_TRUE(result.Hierarchical);
    // Points into result.Tree, so result has to outlive it. Only the top level is searched, which
    // is where the station folder belongs.
    const opc::TOPCBrowseItem* station = nullptr;
    for (const opc::TOPCBrowseItem& item : result.Tree)
      if (item.Text == "Station") station = &item;
    ASSERT_NE(station, nullptr);
    // The folder is there for opening, not for choosing: a parameter can be bound to the variables
    // below it, not to the folder itself.
    EXPECT_FALSE(station->Selectable);
    std::vector<std::string> leaves;
    for (const opc::TOPCBrowseItem& item : station->Children) {
      EXPECT_TRUE(item.Selectable);
      leaves.push_back(item.ItemID);
    }
    EXPECT_EQ(leaves, c.Leaves);
  }
  opc::TOPCParameterFrameModel frame;
  frame.Device = client;
  frame.ItemID = "ns=1;s=Temperature";
  const std::vector<std::string> properties = frame.PropertyLines();
  EXPECT_TRUE(has(properties, "Description: Temperature of the test bench [LocalizedText]"))
      << testing::PrintToString(properties);
  // The data type is shown as a node id: i=11 is the standard's Double, which matches the type the
  // session test reads from this node.
  EXPECT_TRUE(has(properties, "DataType: i=11 [NodeId]")) << testing::PrintToString(properties);
  // The same frame again with only the item changed. The failure has to arrive as an exception
  // whose text carries the status 80340000, the code that the polls report for an unknown node.
  frame.ItemID = "ns=1;s=Nobody";
  try {
    frame.PropertyLines();
    ADD_FAILURE() << "an unknown node has no properties";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("80340000"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace mrl::uaclient
