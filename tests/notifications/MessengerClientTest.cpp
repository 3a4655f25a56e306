// Guards the Telegram and Viber senders against a local HTTPS server: what goes on the wire (percent-encoding, JSON escaping, headers), every reply check, HTTP errors, the time-out, a wrong-host certificate, serialised sends, and a token that never shows.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/IniFiles.h"
#include "notifications/MessengerClient.h"
#include "notifications/SMTPPeer.h"
#include "peers/PeerProcess.h"
#include "platform/SecretStore.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Both clients talk to one Python HTTPS server, whose log gives back the requests as JSON. Without
// MRL_TEST_ENDPOINTS the whole fixture is skipped, including the settings test, which needs no
// server.
class MessengerClients : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef MRL_TEST_ENDPOINTS
    // The skip returns from SetUp here, so dir stays empty and the test body does not run;
    // googletest still calls TearDown.
    GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the clients cannot be pointed at a local server";
#endif
    dir = certificates.Folder.string();
    // Stored tokens are protected with a key file in the test's folder, so the settings test
    // neither needs nor touches the machine's own key.
    SetSecretKeyPath(dir + "/secret.key");
  }
  void TearDown() override {
    mock.Stop();
#ifdef MRL_TEST_ENDPOINTS
    // Endpoints and time-out are set through free functions, not on a client, so what one test
    // sets would otherwise carry over into the next.
    SetMessengerTestEndpoints("", "", "");
    SetMessengerTestTimeout(0ms);
#endif
  }
  // The mock answering from a script of [status, body, delay].
  void StartMock(const json& aReplies, const std::string& aCertificate = "server") {
    // Stopping the old server and deleting its log lets a test call this twice and see only the
    // second server's requests.
    mock.Stop();
    std::filesystem::remove(dir + "/requests.log");
    ASSERT_TRUE(mock.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/messenger_mock.py",
                            certificates.Path(aCertificate + ".pem"), certificates.Path(aCertificate + ".key"),
                            dir + "/requests.log", aReplies.dump(), "--seconds", "120"}));
    std::string port;
    // The server prints the port it listens on, so the address can be built only after this line
    // has arrived.
    ASSERT_TRUE(mock.WaitForPrefix("port ", port, 20s)) << mock.Output();
#ifdef MRL_TEST_ENDPOINTS
    // The host must be written as a name the certificate is checked against. Both messengers share
    // this base and are told apart by the path, /bot<token>/sendMessage or /pa/send_message.
    const std::string base = "https://localhost:" + port;
    SetMessengerTestEndpoints(base, base, certificates.Path("ca.pem"));
#endif
  }
  // Reads one JSON object per line. When the log does not exist the stream fails at once and the
  // result is empty.
  std::vector<json> Requests() {
    std::ifstream in(dir + "/requests.log");
    std::vector<json> requests;
    for (std::string line; std::getline(in, line);) requests.push_back(json::parse(line));
    return requests;
  }
  // Returns the error text, or an empty string on success. It catches std::exception because
  // refusals, HTTP errors and connection failures all have to end up as text the tests can compare
  // or search.
  static std::string Failure(TMessengerClient& aClient, const std::string& aChat, const std::string& aText) {
    try {
      aClient.SendMessage(aChat, aText);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }

  test::TTestCertificates certificates;
  std::string dir;
  test::TPeerProcess mock;
};

TEST_F(MessengerClients, TelegramRequestCarriesTheTextWhole) {
  StartMock(json::array({json::array({200, "{\"ok\":true,\"result\":{}}", 0})}));
  TTelegramClient client;
  client.SetToken("123:SECRET");
  std::vector<bool> calls;
  client.NotificationInProcessCallback = [&](bool aOn) { calls.push_back(aOn); };
  // The characters & = # + % have a meaning of their own in a query. Unencoded, "a&chat_id=1"
  // would end the text after "a" and add a second chat_id.
  const std::string text = "a&chat_id=1 #+% Привет\r\nвторая";
  EXPECT_EQ(Failure(client, "77", text), "");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  EXPECT_EQ(requests[0]["path"], "/bot123:SECRET/sendMessage");
  // The query is logged as a list of values per name, so a repeated chat_id would show as two
  // entries. The CR LF in the text arrives unchanged.
  EXPECT_EQ(requests[0]["query"], json({{"chat_id", {"77"}}, {"text", {text}}}));
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(MessengerClients, ViberBodyIsValidJSONWithTheHeaders) {
  StartMock(json::array({json::array({200, "{\"status\":0,\"status_message\":\"ok\"}", 0})}));
  TViberClient client;
  client.SetToken("viber-token");
  // Quote, backslash, tab and the control character 01 must be escaped in JSON and come back as
  // they were. The line break is the one change: CR LF reaches Viber as a single LF.
  const std::string text = "\"quoted\" back\\slash\ttab\r\nline\x01";
  EXPECT_EQ(Failure(client, "rcv\"1", text), "");
  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["path"], "/pa/send_message");
  EXPECT_EQ(requests[0]["headers"]["x-viber-auth-token"], "viber-token");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/JSON");
  const json body = json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["receiver"], "rcv\"1");
  EXPECT_EQ(body["type"], "text");
  EXPECT_EQ(body["text"], "\"quoted\" back\\slash\ttab\nline\x01");
  // Compared as text and not as parsed JSON, so the order of the keys and the absence of spaces
  // count too.
  EXPECT_EQ(TViberClient::MessageBody("r", "a\r\nb"), "{\"receiver\":\"r\",\"type\":\"text\",\"text\":\"a\\nb\"}");
}

TEST_F(MessengerClients, EveryReplyCheck) {
  struct TCase {
    bool Telegram;
    int Status;
    std::string Body;
    std::string Failure;  // empty: success
  };
  // The boundaries matter here. A missing "ok" is an unrecognised answer, but an "ok" that is the
  // string "true" is a refusal. For Viber the string "0" is as good as the number. An HTTP error
  // wins over the body, so 403 fails even with "ok":true.
  const std::vector<TCase> cases = {
      {true, 200, "{\"ok\":false,\"description\":\"chat not found\"}",
       "Сервер Телеграм отказался отправить сообщение: \"{\"ok\":false,\"description\":\"chat not found\"}\"!"},
      {true, 200, "[1]", "Не удалось распознать ответа сервера Телеграм: \"[1]\"!"},
      {true, 200, "{\"result\":1}", "Не удалось распознать ответа сервера Телеграм: \"{\"result\":1}\"!"},
      {true, 200, "{\"ok\":\"true\"}", "Сервер Телеграм отказался отправить сообщение: \"{\"ok\":\"true\"}\"!"},
      {true, 200, "", "Сервер Телеграм не ответил на запрос!"},
      {true, 403, "{\"ok\":true}", "HTTP/1.1 403 Forbidden"},
      {true, 500, "", "HTTP/1.1 500 Internal Server Error"},
      {false, 200, "{\"status\":\"0\"}", ""},
      {false, 200, "{\"status\":3,\"status_message\":\"bad\"}",
       "Сервер Viber отказался отправить сообщение: \"{\"status\":3,\"status_message\":\"bad\"}\"!"},
      {false, 200, "nonsense", "Не удалось распознать ответа сервера Viber: \"nonsense\"!"},
      {false, 200, "", "Сервер Viber не ответил на запрос!"},
  };
  json replies = json::array();
  for (const TCase& c : cases) replies.push_back(json::array({c.Status, c.Body, 0}));
  // One server answers for both clients and hands out its replies in order, so the sends below
  // must follow the order of the table.
  StartMock(replies);
  TTelegramClient telegram;
  TViberClient viber;
  for (const TCase& c : cases) {
    std::vector<bool> calls;
    // The cast gives the conditional a common type: the two client classes do not convert to each
    // other, but both bind to the base reference.
    TMessengerClient& client = c.Telegram ? static_cast<TMessengerClient&>(telegram) : viber;
    // Set anew on each pass because calls lives only for that pass. The false must follow the true
    // even when the send fails.
    client.NotificationInProcessCallback = [&](bool aOn) { calls.push_back(aOn); };
    EXPECT_EQ(Failure(client, "1", "x"), c.Failure) << c.Body;
    EXPECT_EQ(calls, (std::vector<bool>{true, false})) << c.Body;
  }
}

TEST_F(MessengerClients, HungServerWrongHostAndTheTokenNeverShown) {
#ifdef MRL_TEST_ENDPOINTS
  // The reply is held back for 30 seconds against a time-out of 1.5. The 15-second bound below
  // leaves room for a slow machine, yet is still too short for the reply to have arrived.
  StartMock(json::array({json::array({200, "{\"ok\":true}", 30})}));
  SetMessengerTestTimeout(1500ms);
  TTelegramClient client;
  client.SetToken("777:TOPSECRET");
  const auto started = std::chrono::steady_clock::now();
  const std::string timedOut = Failure(client, "1", "x");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  EXPECT_NE(timedOut, "");
  // Telegram's token is part of the request path, so an error text that quoted the address would
  // show it.
  EXPECT_EQ(timedOut.find("TOPSECRET"), std::string::npos) << timedOut;
  SetMessengerTestTimeout(0ms);

  // A certificate for another host is refused.
  StartMock(json::array({json::array({200, "{\"ok\":true}", 0})}), "wrong");
  const std::string refused = Failure(client, "1", "x");
  EXPECT_NE(refused, "");
  EXPECT_EQ(refused.find("TOPSECRET"), std::string::npos) << refused;
  // The handshake fails before any HTTP is sent, so the request, with the token in its path, never
  // reaches the server. The log was deleted by the second StartMock, so the earlier request does
  // not count.
  EXPECT_TRUE(Requests().empty());
#endif
}

TEST_F(MessengerClients, SendsThroughOneClientTakeTurns) {
  // The one scripted reply has to serve all three requests, each held for 0.3 seconds.
  StartMock(json::array({json::array({200, "{\"ok\":true}", 0.3})}));
  auto client = std::make_shared<TTelegramClient>();
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  // The index is captured by value because the loop variable changes while the threads run.
  // Failures are counted in an atomic and checked after the joins.
  for (int i = 0; i < 3; ++i)
    senders.emplace_back([&, i] {
      if (!Failure(*client, std::to_string(i), "x").empty()) ++failures;
    });
  for (auto& t : senders) t.join();
  EXPECT_EQ(failures, 0);
  auto requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<double> times;
  for (const auto& r : requests) times.push_back(r["time"].get<double>());
  // The threads may send in any order, so the times are sorted before the gaps are taken. Sends
  // running side by side would give gaps near 0; taking turns gives at least the 0.3-second delay,
  // checked as 0.25 to allow for timing noise.
  std::sort(times.begin(), times.end());
  // Each request starts only after the one before was answered.
  EXPECT_GE(times[1] - times[0], 0.25);
  EXPECT_GE(times[2] - times[1], 0.25);
}

TEST_F(MessengerClients, SettingsFileKeepsTheTokenProtected) {
  TTelegramClient client;
  client.SetToken("123:SECRET");
  // Two lists, so that loading has to go past the first one and keep their order.
  for (const char* name : {"Дежурные", "Инженеры"}) {
    auto list = std::make_unique<TTelegramRecipients>();
    list->SetName(name);
    list->Chats().push_back({"-1001", "группа"});
    client.RecipientsLists().push_back(std::move(list));
  }
  TMemIniFile ini("");
  client.SaveTo(ini);
  // Reads the raw value from the file, past the client, to see what is really stored; the loaded
  // client below then has to turn it back into the same token.
  const std::string stored = ini.ReadString("TelegramClient", "Token", "");
  EXPECT_TRUE(IsProtectedSecret(stored));
  EXPECT_EQ(stored.find("SECRET"), std::string::npos);
  TTelegramClient loaded;
  EXPECT_TRUE(loaded.LoadFrom(ini).empty());
  EXPECT_EQ(loaded.Token(), "123:SECRET");
  ASSERT_EQ(loaded.RecipientsLists().size(), 2u);
  EXPECT_EQ(loaded.RecipientsLists()[1]->Name(), "Инженеры");
  EXPECT_NE(loaded.FindTelegramRecipients(client.RecipientsLists()[0]->GUID()), nullptr);
  // A token stored in clear by an older version is still read; lists behind
  // a gap are not.
  TMemIniFile old("");
  old.WriteString("TelegramClient", "Token", "clear:token");
  old.WriteString("TelegramRecipientsList0", "Name", "a");
  old.WriteString("TelegramRecipientsList2", "Name", "c");
  TTelegramClient legacy;
  legacy.LoadFrom(old);
  EXPECT_EQ(legacy.Token(), "clear:token");
  EXPECT_EQ(legacy.RecipientsLists().size(), 1u);
}

}  // namespace
}  // namespace mrl
