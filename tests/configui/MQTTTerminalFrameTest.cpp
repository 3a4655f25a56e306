// Does the MQTT terminal frame mark numbers by broker account, start from the last account, and find another station's retained documents on a real broker (eight-digit topics only, ending after a quiet spell) so the devices made from them poll?
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>

#include "configui/terminals/MQTTTerminalFrame.h"
#include "configui/tree/TerminalUsage.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "peers/MosquittoBroker.h"
#include "remote/MqttTestSupport.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttTerminal.h"
#include "remote/devices/RemoteClasses.h"
#include "support/TalvoSimulator.h"
#include "support/TestKinds.h"

namespace mrl::configui {
namespace {

// Returns the terminal through its base class, which is all the frame's calls need. The device
// must have a terminal, and the reference is good only as long as the device keeps it.
const TCommunicationTerminal& MQTTTerminalOf(const TDevice& aDevice) {
  return dynamic_cast<const TCommunicationTerminal&>(*aDevice.CommunicationTerminal());
}

// Port and user name are the same for every terminal made here, so two of them belong to different
// accounts only through their host or password.
std::shared_ptr<TCommunicationTerminalMRLMQTT> BrokerTerminal(const std::string& aHost, const std::string& aPassword,
                                                        const std::string& aNumber) {
  auto t = std::make_shared<TCommunicationTerminalMRLMQTT>();
  t->SetHost(aHost);
  t->SetPort(1883);
  t->SetUsername("station");
  t->SetPassword(aPassword);
  t->SetTechNumber(aNumber);
  return t;
}

class MQTTTerminalFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    RegisterRemoteClasses();
    // The last account is static and outlives each frame. Without this reset a broker stored by
    // one test would turn up in the next, and the check for an empty first proposal would depend
    // on the order the tests run in.
    TCommunicationTerminalMRLMQTTSettingsFrame::LastMQTTCredentials() = {};
  }
  // Each new number is 10000000 plus the count of devices so far, so they stay distinct as long as
  // none is removed. This is the mirror device's own number; the number of the remote instrument
  // it follows is kept in the terminal.
  TDevice& AddRemote(std::shared_ptr<TCommunicationTerminalMRLMQTT> aTerminal) {
    auto device = std::make_unique<TDeviceMRLRemote>();
    device->SetName("Зеркало");
    device->SetTechNumber(std::to_string(10000000 + Devices().Count()));
    device->SetPollPeriod(60000);
    device->SetCommunicationTerminal(std::move(aTerminal));
    return *Devices().Add(std::move(device));
  }
  ::mrl::test::TTempLockFolder locks;
  ::mrl::test::TTempConfigFolder config;
  TDeviceListTerminalUsage usage;
};

TEST_F(MQTTTerminalFrame, NumbersAreMarkedPerBrokerAccount) {
  // Both devices use one account. The first is the one edited, the second the one whose number
  // must be marked.
  TDevice& edited = AddRemote(BrokerTerminal("broker.lan", "one", "12345678"));
  AddRemote(BrokerTerminal("broker.lan", "one", "23456789"));
  struct TCase {
    const char* Name;
    bool Editing;  // the frame edits the first device's terminal
    const char* Password;
    const char* Typed;
    // Red means the number is malformed and fails validation. The in-use colour goes with the hint
    // and still validates, so the user is warned but not stopped.
    uint32_t Color;
    bool Hint, Valid;
  } cases[] = {
      {"seven digits", false, "one", "1234567", kTextRed, false, false},
      {"eight digits", false, "one", "87654321", kTextBlack, false, true},
      {"another device's number, same account", false, "one", "23456789", kTextInUse, true, true},
      {"the edited device's own number", true, "one", "12345678", kTextBlack, false, true},
      {"the same number with another password", false, "two", "23456789", kTextBlack, false, true},
      {"letters are not kept", false, "one", "12ab345699", kTextBlack, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommunicationTerminalMRLMQTTSettingsFrame frame;
    if (c.Editing) {
      frame.GetSettings(MQTTTerminalOf(edited));
      frame.ApplyRestrictions(MQTTTerminalOf(edited), &usage);
    } else {
      frame.ApplyRestrictions(TCommunicationTerminalMRLMQTT::StaticClass(), &usage);
      // The account has to be known, since usage is listed per account: the same 23456789 is
      // marked with password "one" and free with "two".
      frame.SetBroker({"broker.lan", 1883, false, "station", c.Password});
    }
    frame.SetTechNumber(c.Typed);
    const TViewState state = frame.ViewState();
    EXPECT_EQ(state.at("TechNumberEdit").Color, c.Color);
    EXPECT_EQ(state.at("TechNumberExistsHintLabel").Visible, c.Hint);
    EXPECT_EQ(frame.ValidateSettings(), c.Valid);
    // The topic is built from the number the frame kept, not from the typed text: "12ab345699" is
    // reduced to 12345699, and that is what the filter holds.
    EXPECT_EQ(state.at("TopicFilterEdit").Text, "TALVO/" + frame.TechNumber() + "/full");
  }
}

TEST_F(MQTTTerminalFrame, SettingsRoundTripAndTheNextFrameStartsFromTheLastAccount) {
  auto source = BrokerTerminal("10.1.2.3", "pässword", "87654321");
  source->SetUseSSL(true);
  TCommunicationTerminalMRLMQTTSettingsFrame first;
  EXPECT_EQ(first.Broker().Host, "");  // no broker proposed
  // Loading and then storing this terminal leaves its account behind as the last one used, which
  // the second frame picks up.
  first.GetSettings(*source);
  TCommunicationTerminalMRLMQTT stored;
  first.SetSettings(stored);
  EXPECT_EQ(stored.Host(), "10.1.2.3");
  EXPECT_EQ(stored.Port(), 1883);
  EXPECT_TRUE(stored.UseSSL());
  EXPECT_EQ(stored.Username(), "station");
  EXPECT_EQ(stored.Password(), "pässword");
  EXPECT_EQ(stored.TechNumber(), "87654321");
  TCommunicationTerminalMRLMQTTSettingsFrame second;
  EXPECT_EQ(second.Broker().Host, "10.1.2.3");
  EXPECT_EQ(second.Broker().Password, "pässword");
  // The number belongs to one device, so it isn't carried over with the account: the new frame
  // shows 10000000, not 87654321.
  EXPECT_EQ(second.TechNumber(), "10000000");
  second.AdjustForMultiple();
  const TViewState state = second.ViewState();
  // For several devices the number gives way to "+", the MQTT wildcard for exactly one topic
  // level, and the number's row is hidden.
  EXPECT_EQ(state.at("TopicFilterEdit").Text, "TALVO/+/full");
  EXPECT_FALSE(state.at("TechNumberLayout").Visible);
  EXPECT_FALSE(state.at("TechNumberLabel").Visible);
  // The account's key never holds the password itself.
  const TRestrictedTexts used = usage.TCommunicationTerminalMRLMQTT_RestrictedTechNumbers();
  for (const auto& [key, numbers] : used) EXPECT_EQ(key.find("pässword"), std::string::npos);
}

TEST(MQTTTerminalDiscovery, DocumentsBecomePickerRows) {
  const std::vector<std::string> documents = {
      R"({"name":"Котельная","techNumber":"12345678","timestamp":1700000000400})",
      R"({"name":"Без времени","techNumber":"23456789"})",
      R"({"name":"Строка","techNumber":"34567890","timestamp":"1700000000000"})",
      R"([1,2])",
      "not json",
      R"({"name":"Склад","techNumber":45678901,"timestamp":1700000000600})",
  };
  // Two of the six documents give a row. Dropped are the one without a timestamp, the one whose
  // timestamp is a string, the array and the text that is no JSON. A technological number may be a
  // JSON number and becomes text. The times 1700000000400 and 1700000000600 ms round to different
  // seconds, ...000 and ...001; simply cutting the milliseconds would make them equal.
  const std::vector<TMQTTDiscoveredDevice> devices = DiscoveredDevices(documents);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].Name, "Котельная");
  EXPECT_EQ(devices[1].TechNumber, "45678901");
  // Rounded to whole seconds: .4 down, .6 up.
  EXPECT_NE(devices[0].DataTime, devices[1].DataTime);
}

class MQTTTerminalBroker : public MQTTTerminalFrame {
 protected:
  // The check for mosquitto comes before anything else is set up, and the broker object is made
  // only after it. If the broker doesn't start, the ASSERT in SetUp keeps the test body from
  // running and prints the broker's output.
  void SetUp() override {
    MRL_REQUIRE_MOSQUITTO();
    MQTTTerminalFrame::SetUp();
    broker = std::make_unique<::mrl::test::TMosquittoBroker>();
    ASSERT_TRUE(broker->Start()) << broker->Output();
  }
  // Another station's exporter: the device's full document, retained.
  void PublishRetained(const std::string& aTopic, const std::string& aDocument) {
    // The "-r" flag makes the broker keep the document and hand it to a client that subscribes
    // later. With "-q 1" the publisher waits for the broker's acknowledgement, so after exit code
    // 0 the document is there before the search begins.
    ASSERT_EQ(::mrl::test::RunProgram({"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker->PlainPort()), "-q",
                                "1", "-r", "-t", aTopic, "-m", aDocument}),
              0);
  }
  static std::string Document(const std::string& aName, const std::string& aNumber) {
    auto device = ::mrl::test::MakeFixtureDevice();
    device->SetName(aName);
    device->SetTechNumber(aNumber);
    nlohmann::ordered_json document = nlohmann::ordered_json::parse(device->FullJSON());
    // Replaces what the fixture device wrote about itself: the time becomes the present, so the
    // document looks freshly exported.
    document["timestamp"] = NowUnixMs();
    document["stopped"] = false;  // the other station polls it
    return document.dump();
  }
  std::unique_ptr<::mrl::test::TMosquittoBroker> broker;
};

TEST_F(MQTTTerminalBroker, RetainedDocumentsOfAnotherStationAreFoundAndTheirDevicesPoll) {
  // Four documents are retained, but only the first two have a topic with an eight-digit number.
  // The seven-digit and the lettered ones must not be returned.
  PublishRetained("TALVO/12345678/full", Document("Котельная №1", "12345678"));
  PublishRetained("TALVO/87654321/full", Document("Котельная №2", "87654321"));
  PublishRetained("TALVO/1234567/full", Document("Семь цифр", "1234567"));
  PublishRetained("TALVO/abc/full", Document("Буквы", "abc"));
  TCommunicationTerminalMRLMQTTSettingsFrame frame;
  frame.SetBroker({"127.0.0.1", broker->PlainPort(), false, "", ""});
  std::vector<std::string> texts;
  std::mutex mutex;
  TMQTTDiscoveryEvents events;
  // The callback locks, so it may be called from another thread than the test's. The texts are
  // read later without the lock, which relies on no further progress call once DiscoverMQTTDevices
  // has returned.
  events.Progress = [&](const std::string& aText) {
    std::lock_guard lock(mutex);
    texts.push_back(aText);
  };
  const auto started = std::chrono::steady_clock::now();
  const std::vector<std::string> documents = DiscoverMQTTDevices(frame.Broker(), events, 500);
  // The last argument is the quiet spell in milliseconds: the search ends once nothing new has
  // arrived for that long, so it can't finish sooner than 500 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  const std::vector<TMQTTDiscoveredDevice> devices = DiscoveredDevices(documents);
  ASSERT_EQ(devices.size(), 2u);
  // A set, because the order in which the broker delivers retained documents is not part of the
  // check.
  std::set<std::string> numbers{devices[0].TechNumber, devices[1].TechNumber};
  EXPECT_EQ(numbers, (std::set<std::string>{"12345678", "87654321"}));
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Обнаружено приборов: 2"), texts.end());

  // Each found device, added through the frame, reads its document.
  for (const TMQTTDiscoveredDevice& found : devices) {
    SCOPED_TRACE(found.Name);
    // Picking fills both the name and the number; the account set earlier stays, so SetSettings
    // writes a terminal that is ready to connect.
    frame.PickDevice(found);
    EXPECT_EQ(frame.DeviceName(), found.Name);
    auto terminal = std::make_shared<TCommunicationTerminalMRLMQTT>();
    frame.SetSettings(*terminal);
    EXPECT_EQ(terminal->Topic(), "TALVO/" + found.TechNumber + "/full");
    TDevice& device = AddRemote(terminal);
    terminal->Connect();
    // Clears earlier errors, so the text printed when the read fails belongs to this read.
    device.DropErrors();
    EXPECT_TRUE(device.ReadDevice()) << device.ErrorString();
    // AddRemote adds no channel, so the ones found here were made from the retained document.
    EXPECT_FALSE(device.Channels().empty());
    // Closes this connection before the next device opens its own to the same broker.
    terminal->Disconnect();
  }
}

TEST_F(MQTTTerminalBroker, ACancelBeforeTheConnectionHandsNothingOver) {
  // A free port has nobody listening, so the connection never succeeds and the search can end only
  // by the cancel.
  const uint16_t closed = ::mrl::test::FreeLoopbackPort();
  std::atomic<int> checks{0};
  TMQTTDiscoveryEvents events;
  // The first three checks let the search go on and every later one cancels, so the cancel falls
  // into attempts already under way. The counter is atomic because the check may come from another
  // thread.
  events.Cancelled = [&] { return ++checks > 3; };
  EXPECT_TRUE(DiscoverMQTTDevices({"127.0.0.1", closed, false, "", ""}, events, 500).empty());
}

}  // namespace
}  // namespace mrl::configui
