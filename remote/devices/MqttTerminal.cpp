#include "remote/devices/MqttTerminal.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/Files.h"
#include "platform/SecretStore.h"
#include "remote/mqtt/MqttDiagnostics.h"
#include "remote/mqtt/MqttPool.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{{&rsCommunicationTerminalMRLMQTT, "MQTT-broker 3.1.1 (TCP/IP)"}};

constexpr auto kInboxCheck = std::chrono::milliseconds(100);

// Gives a client reference back however the operation ends.
struct TClientReference {
  TMQTTClientPtr Client;
  bool Subscribed = false;
  std::string Topic;
  ~TClientReference() {
    if (!Client) return;
    if (Subscribed) {
      try {
        Client->Unsubscribe(Topic);
      } catch (const std::exception&) {
      }
    }
    ReleaseMQTTClient(Client);
  }
};

}  // namespace

TCommunicationTerminalMRLMQTT::~TCommunicationTerminalMRLMQTT() { Disconnect(); }

std::string TCommunicationTerminalMRLMQTT::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalMRLMQTT);
}

void TCommunicationTerminalMRLMQTT::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  aMemIniFile.WriteInteger(aSection, "Port", FPort);
  aMemIniFile.WriteBool(aSection, "UseSSL", FUseSSL);
  aMemIniFile.WriteString(aSection, "Username", FUsername);
  aMemIniFile.WriteString(aSection, "Password", ProtectSecret(FPassword));
  aMemIniFile.WriteString(aSection, "TechNumber", FTechNumber);
}

void TCommunicationTerminalMRLMQTT::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Load(aMemIniFile, aSection);
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  FPort = static_cast<uint16_t>(aMemIniFile.ReadInteger(aSection, "Port", FPort));
  FUseSSL = aMemIniFile.ReadBool(aSection, "UseSSL", FUseSSL);
  FUsername = aMemIniFile.ReadString(aSection, "Username", FUsername);
  if (aMemIniFile.ValueExists(aSection, "Password")) {
    try {
      FPassword = UnprotectSecret(aMemIniFile.ReadString(aSection, "Password", ""));
    } catch (const ESecretError& e) {
      // The device still loads; its broker refuses it and says so.
      FPassword.clear();
      const std::string& file = aMemIniFile.FileName();
      JournalWhenStarted([where = file.substr(ExtractFilePath(file).size()) + ", Password", reason = std::string(e.what())](TJournal& aJournal) {
        aJournal.JournalSecretUnreadable(where, reason);
      });
    }
  }
  FTechNumber = aMemIniFile.ReadString(aSection, "TechNumber", FTechNumber);
}

void TCommunicationTerminalMRLMQTT::Connect() {
  Disconnect();
  FMQTTClient = AcquireMQTTClient(FHost, FPort, FUseSSL, FUsername, FPassword, true, MQTTJournalDiagnostic());
  FMQTTClient->Subscribe(Topic(), 2);
  FSubscribed = true;
  FAcquireDateTime.store(Now());
}

void TCommunicationTerminalMRLMQTT::Disconnect() {
  if (FMQTTClient) {
    // The last reader of the topic unsubscribes, so a stopped mirror's
    // documents do not pile up in a client that others keep.
    if (FSubscribed) {
      try {
        FMQTTClient->Unsubscribe(Topic());
      } catch (const std::exception&) {
      }
    }
    ReleaseMQTTClient(FMQTTClient);
  }
  FMQTTClient.reset();
  FSubscribed = false;
  FAcquireDateTime.store(0);
}

bool TCommunicationTerminalMRLMQTT::Take(TMQTTClient& aClient, int64_t aStartMs, std::string& aDataJSON) {
  const std::string topic = Topic();
  // The retained document comes only after the broker has granted the
  // subscription and, at QoS 2, released the publication: a slow broker or
  // a loaded machine can take longer than the first wait for that, and the
  // first poll must then wait for the document rather than report none.
  while (aClient.PeekPublications(topic) == 0) {
    const int64_t now = Now();
    if (now >= aStartMs + kRetrieveWaitMs &&
        !(now < aStartMs + kSettleWaitMs && aClient.MQTTConnected() && aClient.Settling(topic)))
      break;
    std::this_thread::sleep_for(kInboxCheck);
  }
  const auto publications = aClient.ExtractPublications(topic);
  if (publications.empty()) return false;
  // Newest first: the poll shows the freshest data; older ones are dropped.
  aDataJSON = publications.front().PayloadAsString();
  return true;
}

bool TCommunicationTerminalMRLMQTT::Retrieve(std::string& aDataJSON) {
  aDataJSON.clear();
  if (!FMQTTClient) return false;
  return Take(*FMQTTClient, FAcquireDateTime.load(), aDataJSON);
}

bool TCommunicationTerminalMRLMQTT::ColdStartRetrieve(std::string& aDataJSON) {
  aDataJSON.clear();
  TClientReference reference;
  reference.Topic = Topic();
  reference.Client = AcquireMQTTClient(FHost, FPort, FUseSSL, FUsername, FPassword, true, MQTTJournalDiagnostic());
  reference.Client->Subscribe(reference.Topic, 2);
  reference.Subscribed = true;
  const int64_t connected = FAcquireDateTime.load();
  return Take(*reference.Client, connected != 0 ? connected : Now(), aDataJSON);
}

void RegisterCommunicationTerminalMRLMQTT() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterCommunicationTerminalClass(TCommunicationTerminalMRLMQTT::StaticClass()); });
}

}  // namespace mrl
