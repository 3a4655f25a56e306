// Does the remote device build its mirror from the first full document, then copy values and states, and report every remote failure, over Ethernet and over a document transport?
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/PollingThread.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MeasuredParameters.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RemoteFixtures.h"
#include "tests/remote/ScriptedServer.h"
#include "tests/support/ProcessMemory.h"

namespace mrl {
namespace {

using TJSON = nlohmann::ordered_json;

// A document of channel 7 (double 70 with 2 decimals, integer 71) and
// channel 4294967295 (double 4294967295), values as given.
std::string Document(double aValue, int64_t aCount, const std::string& aDeviceExtra = "",
                     const std::string& aChannelExtra = "", bool aWithSecondChannel = true) {
  // aDeviceExtra and aChannelExtra are spliced in after a complete member, so each must start with
  // a comma, as in ",\"stopped\":true". The channel extra goes to channel 7. Parameter 72 has the
  // type text and is there to be left out of the mirror.
  std::string doc = "{\"id\":1,\"name\":\"Source\",\"techNumber\":\"00000001\"" + aDeviceExtra +
                    ",\"channels\":[{\"id\":7,\"name\":\"Печь\"" + aChannelExtra +
                    ",\"parameters\":[{\"id\":70,\"type\":\"double\",\"name\":\"T\",\"symbol\":\"t\",\"units\":\"°C\","
                    "\"description\":\"\",\"decimal\":2,\"value\":" +
                    FloatToStrShortest(aValue) +
                    "},{\"id\":71,\"type\":\"integer\",\"name\":\"N\",\"symbol\":\"n\",\"units\":\"\",\"description\":\"шт\","
                    "\"value\":" +
                    std::to_string(aCount) + "},{\"id\":72,\"type\":\"text\",\"name\":\"X\"}]}";
  // The second channel has no name and uses 4294967295, the largest 32-bit unsigned value, as both
  // of its ids, so an id read through a signed type would show.
  if (aWithSecondChannel)
    doc += ",{\"id\":4294967295,\"parameters\":[{\"id\":4294967295,\"type\":\"double\",\"name\":\"Max\",\"value\":1.5}]}";
  return doc + "]}";
}

// Each test scripts one answer line, polls the mirror once and looks at the result. The scripted
// server gives the current FAnswer to whatever request arrives, so the answer has to be set before
// the poll, and Types shows what the device really asked for.
class RemoteDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterRemoteClasses();
    auto device = std::make_unique<TDeviceMRLRemote>();
    device->SetName("Mirror");
    device->SetPollPeriod(1000);
    auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
    terminal->SetHost("127.0.0.1");
    terminal->SetPort(FServer.Port());
    terminal->SetTechNumber("00000001");
    device->SetCommunicationTerminal(terminal);
    device->BuildDevice({});
    // The device list takes ownership; FDevice is a plain pointer into it.
    FDevice = static_cast<TDeviceMRLRemote*>(Devices().Add(std::move(device)));
  }
  void Answer(const std::string& aLine) {
    // The server's callback reads FAnswer under the same lock, so an answer can be replaced while
    // the server runs.
    std::lock_guard<std::mutex> lock(FLock);
    FAnswer = aLine;
  }
  void AnswerDocument(const std::string& aDocument) { Answer("{\"success\":true,\"data\":" + aDocument + "}"); }
  void Poll(std::chrono::milliseconds aTimeout = std::chrono::seconds(60)) {
    test::OffMain(
        [&] {
          // PollDevice is called with the device's monitor held, and off the main thread.
          TMonitorLock lock(FDevice->Monitor());
          FDevice->PollDevice();
        },
        aTimeout);
  }
  TParameter& Parameter(uint32_t aId) {
    TParameter* p = FDevice->FindParameterByID(aId);
    // Throwing makes a missing parameter fail the test with its id instead of dereferencing null.
    if (p == nullptr) throw std::runtime_error("no parameter " + std::to_string(aId));
    return *p;
  }
  std::vector<std::string> Types() {
    std::vector<std::string> types;
    for (const std::string& r : FServer.Requests()) types.push_back(TJSON::parse(r)["type"]);
    return types;
  }

  test::TTempConfig FConfig;
  // FLock and FAnswer must stay above FServer, whose callback uses them: members are destroyed in
  // reverse order, so the server goes first.
  std::mutex FLock;
  std::string FAnswer;
  test::TScriptedServer FServer{[this](const std::string&) {
    std::lock_guard<std::mutex> lock(FLock);
    // The line end is added here, so the text given to Answer must be a single line without one.
    // An empty text becomes an empty line.
    return FAnswer + "\r\n";
  }};
  TDeviceMRLRemote* FDevice = nullptr;
};

TEST_F(RemoteDeviceTest, FirstPollBuildsTheMirrorFromFullThenValuesOnly) {
  AnswerDocument(Document(21.5, 3));
  Poll();
  EXPECT_TRUE(FDevice->Initialized());
  EXPECT_FALSE(FDevice->Error()) << FDevice->ErrorString();
  ASSERT_EQ(FDevice->Channels().size(), 2u);
  const TChannel& channel = *FDevice->Channels()[0];
  // The remote id is kept in the D1 field of the mirror's GUID.
  EXPECT_EQ(channel.GUID().D1, 7u);
  EXPECT_EQ(channel.Name(), "Печь");
  // The document gave this channel no name, so the mirror makes one up.
  EXPECT_EQ(FDevice->Channels()[1]->Name(), "Канал 1");
  // The text-typed parameter is not mirrored.
  ASSERT_EQ(channel.Parameters().size(), 2u);
  // This reference is used again after the second poll, which must therefore update the parameter
  // in place and not rebuild the mirror.
  auto& t = dynamic_cast<TMeasuredDoubleParameter&>(Parameter(70));
  EXPECT_EQ(t.FullName(), "T, °C");
  EXPECT_EQ(t.Decimal(), 2);
  EXPECT_DOUBLE_EQ(t.Value(), 21.5);
  EXPECT_EQ(dynamic_cast<TMeasuredIntegerParameter&>(Parameter(71)).Value(), 3);
  EXPECT_EQ(dynamic_cast<TMeasuredDoubleParameter&>(Parameter(4294967295u)).Value(), 1.5);
  // The document names a remote parameter the mirror lacks: reported.
  EXPECT_EQ(FDevice->WarningString(), "Структура удалённого прибора изменилась!");

  AnswerDocument(Document(22.25, 4));
  Poll();
  EXPECT_DOUBLE_EQ(t.Value(), 22.25);
  EXPECT_EQ(Types(), (std::vector<std::string>{"full", "values"}));

  // The mirror and its flag are in the device file; its columns in the table.
  TMemIniFile ini(FDevice->ConfigFile());
  // The default is false, so a missing key fails the check as well.
  EXPECT_TRUE(ini.ReadBool("MRLRemote", "Initialized", false));
  auto loaded = TDevice::LoadDevice(FDevice->ConfigFile());
  ASSERT_NE(loaded, nullptr);
  auto* mirror = dynamic_cast<TDeviceMRLRemote*>(loaded.get());
  ASSERT_NE(mirror, nullptr);
  EXPECT_TRUE(mirror->Initialized());
  // The loaded device is a second object, built from the file alone; finding 71 in it shows that
  // the parameters were saved too.
  EXPECT_NE(mirror->FindParameterByID(71), nullptr);
  auto query = FDevice->QueryStatistic(FDevice->Parameters(), 0, INT64_MAX, false, false, true, false);
  EXPECT_EQ(query->FieldIndex(t.MeasureFieldName()), 1);
}

TEST_F(RemoteDeviceTest, RemoteStatesBecomeTheMirrorsTexts) {
  // This poll builds the mirror with value 1.0, the starting point for the table below.
  AnswerDocument(Document(1.0, 1));
  Poll();
  ASSERT_TRUE(FDevice->Initialized());
  struct TCase {
    const char* Name;
    std::string Answer;
    std::string DeviceError, DeviceWarning, ChannelError, ChannelWarning, ParameterError, ParameterWarning;
    double Value;  // of parameter 70 after the poll
  };
  // A values document carries neither names nor types. Parameter 71 has no value here, while the
  // channel after it is complete.
  const std::string missingValue =
      "{\"id\":1,\"channels\":[{\"id\":7,\"parameters\":[{\"id\":70,\"value\":8.5},{\"id\":71}]},"
      "{\"id\":4294967295,\"parameters\":[{\"id\":4294967295,\"value\":2}]}]}";
  // The cases share one mirror and run in order, so each Value may be left over from an earlier
  // row. Device faults and an inactive channel keep 1.0 although the documents bring 5 and 6. A
  // channel error still copies its 6, the removed channel leaves channel 7 to take 7, and the last
  // three rows keep 8.5. The structure warning appears where the channels are compared, because
  // Document names parameter 72, which the mirror lacks; missingValue does not name it.
  const std::vector<TCase> cases = {
      {"inactive device", "{\"success\":true,\"data\":" + Document(5, 5, ",\"inactive\":true") + "}",
       "Удалённый прибор не активен!", "", "", "", "", "", 1.0},
      {"stopped device", "{\"success\":true,\"data\":" + Document(5, 5, ",\"stopped\":true") + "}",
       "Опрос удалённого прибора остановлен!", "", "", "", "", "", 1.0},
      {"device error", "{\"success\":true,\"data\":" + Document(5, 5, ",\"error\":true,\"errorString\":\"Обрыв\"") + "}",
       "Обрыв", "", "", "", "", "", 1.0},
      {"device error without text", "{\"success\":true,\"data\":" + Document(5, 5, ",\"error\":true") + "}",
       "Ошибка связи!", "", "", "", "", "", 1.0},
      {"inactive channel", "{\"success\":true,\"data\":" + Document(6, 5, "", ",\"inactive\":true") + "}", "",
       "Структура удалённого прибора изменилась!", "", "Канал удалённого прибора не активен!", "", "", 1.0},
      {"channel error", "{\"success\":true,\"data\":" + Document(6, 5, "", ",\"error\":true,\"errorString\":\"К\"") + "}",
       "", "Структура удалённого прибора изменилась!", "К", "", "", "", 6.0},
      {"removed channel", "{\"success\":true,\"data\":" + Document(7, 5, "", "", false) + "}", "",
       "Структура удалённого прибора изменилась!", "", "", "", "", 7.0},
      {"missing value", "{\"success\":true,\"data\":" + missingValue + "}", "", "", "", "", "", "", 8.5},
      {"server error", TCPServerErrorLine("Прибор не найден!"), "Прибор не найден!", "", "", "", "", "", 8.5},
      {"no envelope", "{\"data\":{}}", "Некорректный JSON!", "", "", "", "", "", 8.5},
      {"not json", "garbage", "Некорректный JSON!", "", "", "", "", "", 8.5},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Answer(c.Answer);
    Poll();
    EXPECT_EQ(FDevice->ErrorString(), c.DeviceError);
    EXPECT_EQ(FDevice->Error(), !c.DeviceError.empty());
    EXPECT_EQ(FDevice->WarningString(), c.DeviceWarning);
    EXPECT_EQ(FDevice->Channels()[0]->ErrorString(), c.ChannelError);
    EXPECT_EQ(FDevice->Channels()[0]->WarningString(), c.ChannelWarning);
    EXPECT_DOUBLE_EQ(dynamic_cast<TMeasuredDoubleParameter&>(Parameter(70)).Value(), c.Value);
    // A channel gone from the remote stays in the mirror and carries its own error, so its local
    // history keeps an owner.
    if (std::string(c.Name) == "removed channel") {
      EXPECT_EQ(FDevice->Channels()[1]->ErrorString(), "Данные этого элемента не найдены на удалённом приборе!");
      EXPECT_EQ(FDevice->Channels().size(), 2u);
    }
    // A missing value marks that parameter alone: its neighbour 70 stays free of error and the
    // following channel is still copied.
    if (std::string(c.Name) == "missing value") {
      EXPECT_EQ(Parameter(71).ErrorString(), "Ошибка получения значения!");
      EXPECT_TRUE(Parameter(71).Error());
      EXPECT_FALSE(Parameter(70).Error());
      EXPECT_DOUBLE_EQ(dynamic_cast<TMeasuredDoubleParameter&>(Parameter(4294967295u)).Value(), 2.0);
    }
    if (std::string(c.Name) == "inactive channel") EXPECT_TRUE(FDevice->Channels()[0]->Dormant());
  }
}

TEST_F(RemoteDeviceTest, UnreachableServerIsAConnectionError) {
  auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
  terminal->SetHost("127.0.0.1");
  {
    // The temporary server supplies a port number and is destroyed at the end of the block, so the
    // poll finds nobody listening there.
    test::TScriptedServer gone("");
    terminal->SetPort(gone.Port());
  }
  FDevice->SetCommunicationTerminal(terminal);
  Poll();
  EXPECT_EQ(FDevice->ErrorString(), "Ошибка связи с удалённым компьютером!");
  // Without a first document there is no mirror, so the flag must not be set by a failed poll.
  EXPECT_FALSE(FDevice->Initialized());
}

TEST_F(RemoteDeviceTest, StructureSynchronisationAddsAndKeeps) {
  AnswerDocument(Document(1.0, 1));
  Poll();
  // The remote drops channel 4294967295 and gains channel 9.
  AnswerDocument(
      "{\"id\":1,\"channels\":[{\"id\":7,\"name\":\"Печь 2\",\"parameters\":[{\"id\":70,\"type\":\"integer\",\"name\":\"T2\"}]},"
      "{\"id\":9,\"name\":\"Новый\",\"parameters\":[{\"id\":90,\"type\":\"integer\",\"name\":\"C\"}]}]}");
  test::OffMain([&] { FDevice->SynchronizeStructure(); });
  // Three channels: 7 and 4294967295 from the first poll, the second kept although the remote
  // dropped it, and the new 9 appended at the end.
  ASSERT_EQ(FDevice->Channels().size(), 3u);
  EXPECT_EQ(FDevice->Channels()[0]->Name(), "Печь 2");
  // An existing parameter keeps its class.
  EXPECT_NE(dynamic_cast<TMeasuredDoubleParameter*>(&Parameter(70)), nullptr);
  // The remote now calls parameter 70 an integer named T2. The name is taken over while the type
  // is not.
  EXPECT_EQ(Parameter(70).Name(), "T2");
  EXPECT_EQ(FDevice->Channels()[2]->GUID().D1, 9u);
  EXPECT_NE(FDevice->FindChannelByID(4294967295u), nullptr);
  EXPECT_EQ(Types().back(), "structure");

  Answer("{\"success\":false,\"error\":\"x\"}");
  // Unlike a poll, which stores its failure in ErrorString, the synchronisation throws, and
  // OffMain passes the exception on to the caller.
  EXPECT_THROW(test::OffMain([&] { FDevice->SynchronizeStructure(); }), std::runtime_error);
  Answer("");
  // The message matters here, so the exception is caught by hand. An empty answer holds no error
  // text, and the general one stands in.
  try {
    test::OffMain([&] { FDevice->SynchronizeStructure(); });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Неизвестная ошибка!");
  }
  // Neither failed synchronisation may change the mirror.
  EXPECT_EQ(FDevice->Channels().size(), 3u);
}

using test::PeakResidentKiB;

TEST_F(RemoteDeviceTest, HostileDocumentsAreBoundedInDepthAndInStructure) {
  // Eight megabytes of "[": refused while parsing, at the TCP server's depth.
  const long before = PeakResidentKiB();
  Answer("{\"success\":true,\"data\":" + std::string(8u << 20, '['));
  Poll();
  EXPECT_EQ(FDevice->ErrorString(), "Некорректный JSON!");
  EXPECT_FALSE(FDevice->Initialized());
  EXPECT_LT(PeakResidentKiB() - before, 200 * 1024);

  // Five thousand parameters: the mirror keeps what its table can hold and
  // goes on recording. (A long period: the data time over Ethernet is the
  // poll's, and a slow machine must not make it stale.)
  FDevice->SetPollPeriod(600000);
  std::string parameters;
  // Each value equals its id, so a value copied to the wrong parameter would be noticed.
  for (int i = 1; i <= 5000; ++i)
    parameters += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                  ",\"type\":\"double\",\"name\":\"P\",\"value\":" + std::to_string(i) + "}";
  AnswerDocument("{\"id\":1,\"channels\":[{\"id\":7,\"parameters\":[" + parameters + "]}]}");
  // The first pass builds the mirror and the second polls the finished one; both must end without
  // an error and still be able to record.
  for (int poll = 0; poll < 2; ++poll) {
    SCOPED_TRACE(poll);
    // Hundreds of columns are added on the first poll: on a loaded machine
    // under the sanitizers that takes minutes, which is not what is tested.
    Poll(std::chrono::minutes(5));
    EXPECT_TRUE(FDevice->Initialized());
    EXPECT_FALSE(FDevice->Error()) << FDevice->ErrorString();
    ASSERT_EQ(FDevice->Channels().size(), 1u);
    const std::size_t mirrored = FDevice->Channels()[0]->Parameters().size();
    EXPECT_GE(mirrored, 400u);
    // Counts one common column and two for each parameter against a limit of 1000: 499 parameters
    // give 999 and pass, 500 give 1001 and fail.
    EXPECT_LE(1 + 2 * mirrored, 1000u);
    EXPECT_NO_THROW(test::OffMain([&] {
      TMonitorLock lock(FDevice->Monitor());
      FDevice->WriteToDatabaseRealTime();
    }));
  }
  // At least 400 parameters were mirrored and the ids come in rising order, so 400 is the last one
  // sure to be there.
  EXPECT_DOUBLE_EQ(dynamic_cast<TMeasuredDoubleParameter&>(Parameter(400)).Value(), 400.0);
  auto query = FDevice->QueryStatistic(FDevice->Parameters(), 0, INT64_MAX, false, false, true, false);
  EXPECT_GE(query->FieldIndex(Parameter(400).MeasureFieldName()), 0);
}

// A stop that comes while a large mirror is being built ends the build at the
// next column, not after all of them.
TEST_F(RemoteDeviceTest, StopEndsTheBuildOfALargeMirror) {
  using namespace std::chrono_literals;
  std::string parameters;
  for (int i = 1; i <= 5000; ++i)
    parameters += (i > 1 ? "," : "") + std::string("{\"id\":") + std::to_string(i) +
                  ",\"type\":\"integer\",\"name\":\"P\",\"value\":" + std::to_string(i) + "}";
  AnswerDocument("{\"id\":1,\"channels\":[{\"id\":7,\"parameters\":[" + parameters + "]}]}");
  FDevice->SetPollPeriod(600000);
  FDevice->StartPolling();
  // The stop must come after the device has asked for the document. Stopping earlier would end the
  // polling before there was anything to build.
  ASSERT_TRUE(WaitUntil([&] { return !FServer.Requests().empty(); }, 30s));
  const auto start = std::chrono::steady_clock::now();
  // The stop is requested first, so the build can notice it while StopPolling ends the polling.
  RequestDeviceCommunicationThreadsStop();
  FDevice->StopPolling();
  // The parse of the document itself still runs to its end; the columns
  // stop at once.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
  // The full build in the test above reaches 400 parameters or more, so fewer than 400 means this
  // one was cut short. The channel may not exist yet, hence the check for an empty list.
  EXPECT_LT(FDevice->Channels().empty() ? 0u : FDevice->Channels()[0]->Parameters().size(), 400u);
  // What was built is kept, and the next read goes on from there.
  TMemIniFile ini(FDevice->ConfigFile());
  // The default is true, so the check passes only if false was really written to the file.
  EXPECT_FALSE(ini.ReadBool("MRLRemote", "Initialized", true));
}

// --- a document transport (as the MQTT terminal gives) -----------------------

class TDocumentTerminal : public TCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TDocumentTerminal)
 public:
  static std::string CommunicationTerminalName() { return "document"; }
  // The state is static because DocumentPoll is a free function that gets just the terminal
  // interface; the test and the function meet here without needing the object.
  static inline std::mutex Lock;
  static inline std::string Next;
  static inline bool Fails = false;
};

TRemoteFetch DocumentPoll(ICommunicationTerminal&, bool) {
  std::lock_guard<std::mutex> lock(TDocumentTerminal::Lock);
  TRemoteFetch f;
  f.Success = !TDocumentTerminal::Fails;
  f.Text = TDocumentTerminal::Next;
  // Filled in on success as well; the test expects to see it only when Success is false.
  f.FailureText = "Ошибка получения данных от MQTT-брокера!";
  return f;
}

TEST_F(RemoteDeviceTest, DocumentTransportTakesTheDocumentsOwnTime) {
  // A local static is initialised once per process, so running the test again does not register
  // the transport twice.
  static const bool registered = [] {
    TRemoteDeviceTransport t;
    t.TerminalClass = TDocumentTerminal::StaticClass();
    t.Poll = &DocumentPoll;
    t.Structure = [](ICommunicationTerminal& a) { return DocumentPoll(a, true); };
    RegisterRemoteDeviceTransport(t);
    return true;
  }();
  (void)registered;
  const auto types = TDeviceMRLRemote::DeviceType().CommunicationTerminals;
  ASSERT_GE(types.size(), 2u);
  // Ethernet stays the first terminal type; a registered transport joins the list without taking
  // its place.
  EXPECT_EQ(types[0], TCommunicationTerminalMRLEthernet::StaticClass());
  FDevice->SetCommunicationTerminal(std::make_shared<TDocumentTerminal>());
  TFakeClock clock(1700000000000);
  // The clock is a local object, so it has to be taken out again with SetClock(nullptr) before the
  // test returns. The ASSERT stands above this line, so it cannot leave the pointer behind.
  SetClock(&clock);
  auto set = [](const std::string& aText) {
    std::lock_guard<std::mutex> lock(TDocumentTerminal::Lock);
    TDocumentTerminal::Next = aText;
  };
  auto doc = [](int64_t aTime) {
    // Cuts the leading {"id":1 off Document, seven characters, and writes it again with a
    // timestamp behind it. This works as long as Document starts with exactly that text.
    return "{\"id\":1,\"timestamp\":" + std::to_string(aTime) + Document(1.0, 1).substr(std::string("{\"id\":1").size());
  };
  set(doc(1700000000000 - 1000));  // one period old: not stale
  Poll();
  EXPECT_EQ(FDevice->ErrorString(), "");
  // The stored time is the document's, one second behind the fake clock, not the time of the poll.
  EXPECT_EQ(FDevice->DatabaseTimestamp(), 1700000000000 - 1000);
  set(doc(1700000000000 - 2000));
  Poll();
  // With a period of 1000 ms an age of 1000 passes and 2000 is stale. The time, 1699999998
  // seconds, is 14.11.2023 22:13:18 in UTC, so the expected text is in a zone three hours ahead.
  EXPECT_EQ(FDevice->ErrorString(), "Данные от 15.11.2023 01:13:18!");
  set("{\"id\":1,\"channels\":[]}");
  Poll();
  EXPECT_EQ(FDevice->ErrorString(), "Не удалось определить время данных!");
  TDocumentTerminal::Fails = true;
  Poll();
  EXPECT_EQ(FDevice->ErrorString(), "Ошибка получения данных от MQTT-брокера!");
  // Static state outlives the test, so the flag is put back.
  TDocumentTerminal::Fails = false;
  SetClock(nullptr);
}

}  // namespace
}  // namespace mrl
