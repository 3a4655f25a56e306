// Does the e-mail client deliver one message to all its addresses in every connection-security mode against a real SMTP server, and refuse what it must (no STARTTLS, a wrong certificate, a bad login, a silent server, control characters), and journal a stored password it cannot read?
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "core/IniFiles.h"
#include "notifications/NotificationTestSupport.h"
#include "notifications/SMTPClient.h"
#include "notifications/SMTPPeer.h"
#include "platform/Files.h"
#include "platform/SecretStore.h"

namespace mrl::test {
namespace {

using json = nlohmann::json;

// Each test starts its own server through peer_, in the mode it needs, and then builds a client
// that matches or mismatches it.
class SMTPClientTest : public ::testing::Test {
 protected:
  void SetUp() override { MRL_REQUIRE_SMTP_PEER(); }
  // The port is copied from peer_ at the time of the call, so the server must be started first.
  // The user name and password are filled in even when aAuthentication is false, so that flag
  // alone decides whether they are used.
  std::shared_ptr<TSMTPClient> Client(int32_t aMode, bool aAuthentication, const std::string& aServer = "localhost") {
    auto client = std::make_shared<TSMTPClient>();
    client->FServer = aServer;
    client->FPort = peer_.Port;
    client->FIdUseTLS = aMode;
    client->FEmail = "station@example.org";
    client->FAuthentication = aAuthentication;
    client->FUsername = "operator";
    client->FPassword = "s3cret-пароль";
    client->FCAFile = certificates_.Path("ca.pem");
    return client;
  }
  // Members are destroyed in reverse order, so the peer goes before the certificates it was
  // started with. Keep this order of declaration.
  TTestCertificates certificates_;
  TSMTPPeer peer_;
};

// ServerMode is how the server behaves and Mode is the client's FIdUseTLS. ExpectTLS counts only
// in cases with a login, because the case without one ends at the refusal.
struct TModeCase {
  const char* Name;
  const char* ServerMode;
  int32_t Mode;
  bool Authentication;
  bool ExpectTLS;
};

// GoogleTest finds this function by the type's namespace and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const TModeCase& c, std::ostream* os) { *os << c.Name; }

class SMTPModeTest : public SMTPClientTest, public ::testing::WithParamInterface<TModeCase> {};

TEST_P(SMTPModeTest, SendsOneMessage) {
  const TModeCase& c = GetParam();
  ASSERT_TRUE(peer_.Start(certificates_, c.ServerMode, "operator:s3cret-пароль")) << peer_.Peer.Output();
  auto client = Client(c.Mode, c.Authentication);
  if (!c.Authentication) {
    // The server asks for a login: without one the message is refused.
    EXPECT_THROW(client->SendEmail({"a@example.org"}, "s", {"b"}), std::runtime_error);
    return;
  }
  client->SendEmail({"a@example.org"}, "Subject", {"body"});
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["tls"], c.ExpectTLS);
  // The server reports the login it accepted, so this shows that the credentials arrived, not only
  // that the message did.
  EXPECT_EQ(messages[0]["login"], "operator");
  EXPECT_EQ(messages[0]["mail_from"], "station@example.org");
}

// Mode 0 uses no TLS, 1 starts TLS with the connection, and 2 and 3 both upgrade through STARTTLS.
// The Name becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Modes, SMTPModeTest,
    ::testing::Values(TModeCase{"PlainWithLogin", "plain", 0, true, false},
                      TModeCase{"PlainNeedsTheLogin", "plain", 0, false, false},
                      TModeCase{"ImplicitTLS", "tls", 1, true, true},
                      TModeCase{"RequireTLS", "starttls", 2, true, true},
                      TModeCase{"ExplicitTLS", "starttls", 3, true, true}),
    [](const ::testing::TestParamInfo<TModeCase>& info) { return std::string(info.param.Name); });

// A login without TLS goes out in clear as the settings say, with one
// warning per load of the settings.
TEST_F(SMTPClientTest, AClearTextLoginIsWarnedOncePerLoad) {
  // The warning is compared word for word below, so the language has to be fixed before the first
  // send.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TJournalCatcher journal;
  ASSERT_TRUE(peer_.Start(certificates_, "plain", "operator:s3cret-пароль")) << peer_.Peer.Output();
  auto client = Client(0, true);
  client->SendEmail({"a@example.org"}, "s", {"b"});
  client->SendEmail({"a@example.org"}, "s", {"b"});
  EXPECT_EQ(peer_.WaitMessages(2).size(), 2u);
  TMemIniFile ini;
  // Loading from an empty file starts a new round of warnings. It must also leave the server, port
  // and login usable, because the third send goes through the same client.
  client->LoadFrom(ini);
  client->SendEmail({"a@example.org"}, "s", {"b"});
  const auto entries = journal.WaitFor(2, std::chrono::seconds(3));
  // Three sends give two warnings: the first send warns, the second stays quiet, and the third
  // warns again after the load.
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) {
    EXPECT_EQ(e.Severity, TSeverity::Warning);
    EXPECT_EQ(e.Text, "The e-mail client sends its user name and password unencrypted: the connection has no TLS");
  }
}

TEST_F(SMTPClientTest, PlainWithoutLoginSendsNoAuth) {
  ASSERT_TRUE(peer_.Start(certificates_, "plain")) << peer_.Peer.Output();
  Client(0, false)->SendEmail({"a@example.org"}, "s", {"b"});
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  // The client has a user name and password set, so a null login shows that they stay unused while
  // authentication is off.
  EXPECT_TRUE(messages[0]["login"].is_null());
  EXPECT_FALSE(messages[0]["tls"]);
}

// One message, all addresses as To recipients in order, UTF-8 subject and
// body; the callback sees true and false.
TEST_F(SMTPClientTest, OneMessageToEveryAddressInUTF8) {
  ASSERT_TRUE(peer_.Start(certificates_, "starttls")) << peer_.Peer.Output();
  auto client = Client(3, false);
  std::vector<bool> calls;
  client->FNotificationInProcessCallback = [&](bool aOn) { calls.push_back(aOn); };
  // The first address stands twice and must appear twice, both in the envelope and in the To
  // header: four recipients, not three.
  const std::vector<std::string> to{"one@example.org", "two@example.org", "three@example.org", "one@example.org"};
  // A long subject outside ASCII has to be encoded and split over several header lines, and the
  // parts must decode to the same text. Cyrillic and Chinese characters together rule out a
  // single-byte character set.
  const std::string subject = "Оповещение от Talvo Mirelon: котельная «Северная» — длинная тема письма, 温度";
  // SMTP ends a message at a line holding a single dot, so a leading dot is doubled on the wire
  // and restored by the receiver. The third line must arrive with exactly one.
  client->SendEmail(to, subject, {"Котёл {0042}", "---", ".точка в начале строки", "Ошибка! (x)"});
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"].get<std::vector<std::string>>(), to);
  EXPECT_EQ(messages[0]["to"].get<std::vector<std::string>>(), to);
  EXPECT_EQ(messages[0]["subject"], subject);
  EXPECT_EQ(messages[0]["content_type"], "text/plain");
  // The lines are joined by CR LF, with no break after the last one.
  EXPECT_EQ(messages[0]["body"], "Котёл {0042}\r\n---\r\n.точка в начале строки\r\nОшибка! (x)");
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));
}

TEST_F(SMTPClientTest, AttachmentsMakeAMultipartMessage) {
  ASSERT_TRUE(peer_.Start(certificates_, "tls")) << peer_.Peer.Output();
  std::string pdf = "%PDF-1.4\n";
  // 7 and 256 share no factor, so the low byte of i * 7 takes every value within 256 steps. The
  // content therefore includes NUL, CR and LF and cannot travel as plain text lines.
  for (int i = 0; i < 3000; ++i) pdf += static_cast<char>(i * 7);
  TAnonymousFile first, second;
  first.Write(pdf);
  second.Write("x");
  // Each attachment pairs the path to read with the name the recipient sees. The files are read by
  // path, so both objects have to live until the send returns.
  Client(1, false)->SendEmail({"a@example.org"}, "Отчёт", {"Во вложении"},
                              {{first.Path(), "report.pdf"}, {second.Path(), "b.txt"}});
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content_type"], "multipart/mixed");
  EXPECT_NE(messages[0]["body_type"].get<std::string>().find("utf-8"), std::string::npos);
  ASSERT_EQ(messages[0]["attachments"].size(), 2u);
  EXPECT_EQ(messages[0]["attachments"][0]["filename"], "report.pdf");
  EXPECT_EQ(messages[0]["attachments"][1]["filename"], "b.txt");
  EXPECT_EQ(messages[0]["subject"], "Отчёт");
  // An attachment that cannot be read fails the message before it goes.
  EXPECT_THROW(Client(1, false)->SendEmail({"a@example.org"}, "s", {"b"}, {{"/nonexistent/r.pdf", "r.pdf"}}),
               std::runtime_error);
}

// Certificate chooses what the server presents, while TrustTestCA and Password change the client.
// Each case departs from a working setup in one point, so the refusal has one cause.
struct TRefusalCase {
  const char* Name;
  const char* ServerMode;
  const char* Certificate;
  int32_t Mode;
  bool TrustTestCA;
  const char* Password;
};

void PrintTo(const TRefusalCase& c, std::ostream* os) { *os << c.Name; }

class SMTPRefusalTest : public SMTPClientTest, public ::testing::WithParamInterface<TRefusalCase> {};

TEST_P(SMTPRefusalTest, FailsAndSendsNothing) {
  const TRefusalCase& c = GetParam();
  // The server expects the same login in every case; only the WrongPassword case gives the client
  // another one.
  ASSERT_TRUE(peer_.Start(certificates_, c.ServerMode, "operator:s3cret-пароль", c.Certificate))
      << peer_.Peer.Output();
  auto client = Client(c.Mode, true);
  if (!c.TrustTestCA) client->FCAFile.clear();  // the system's store does not know the test CA
  client->FPassword = c.Password;
  EXPECT_THROW(client->SendEmail({"a@example.org"}, "s", {"b"}), std::runtime_error);
  // An exception alone would not show that nothing was delivered, so the server's own list is
  // checked as well.
  EXPECT_TRUE(peer_.Messages().empty());
}

// In the first two cases the server offers no STARTTLS. Modes 2 and 3 must then give up, since
// going on would send the login and the message in clear. The "wrong" certificate is refused both
// with TLS from the start and after STARTTLS.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SMTPRefusalTest,
    ::testing::Values(TRefusalCase{"NoSTARTTLSOffered", "plain", "server", 3, true, "s3cret-пароль"},
                      TRefusalCase{"NoSTARTTLSOfferedMode2", "plain", "server", 2, true, "s3cret-пароль"},
                      TRefusalCase{"WrongHostCertificate", "tls", "wrong", 1, true, "s3cret-пароль"},
                      TRefusalCase{"WrongHostCertificateSTARTTLS", "starttls", "wrong", 3, true, "s3cret-пароль"},
                      TRefusalCase{"UntrustedCertificate", "tls", "server", 1, false, "s3cret-пароль"},
                      TRefusalCase{"WrongPassword", "tls", "server", 1, true, "wrong"}),
    [](const ::testing::TestParamInfo<TRefusalCase>& info) { return std::string(info.param.Name); });

TEST_F(SMTPClientTest, ControlCharactersNeverReachTheWire) {
  ASSERT_TRUE(peer_.Start(certificates_, "plain")) << peer_.Peer.Output();
  auto client = Client(0, false);
  std::vector<bool> calls;
  client->FNotificationInProcessCallback = [&](bool aOn) { calls.push_back(aOn); };
  // The first address would end its command and smuggle in a second recipient; the others hold a
  // trailing line feed, a tab, or nothing at all. Each stands after a good address, so one bad
  // entry must stop the whole message, including the copy for the good one.
  for (const std::string& bad : {std::string("a@b.org>\r\nRCPT TO:<evil@x.org"), std::string("a@b.org\n"),
                                 std::string("a\tb@c.org"), std::string("")}) {
    EXPECT_THROW(client->SendEmail({"ok@example.org", bad}, "s", {"b"}), std::runtime_error);
  }
  // The sender is checked like the recipients: this value would otherwise add a Bcc header of its
  // own.
  client->FEmail = "station@example.org\r\nBcc: evil@x.org";
  EXPECT_THROW(client->SendEmail({"ok@example.org"}, "s", {"b"}), std::runtime_error);
  EXPECT_TRUE(peer_.Messages().empty());
  // Four bad recipients and one bad sender make five sends, each calling back with true and then
  // false: 5 * 2 = 10. The false comes even though the send throws, so the in-process state is not
  // left on.
  EXPECT_EQ(calls.size(), 10u);  // always in pairs
  EXPECT_FALSE(calls.back());
}

// A stop aborts the transfers that run, so the station ends in time even
// while a server hangs.
TEST_F(SMTPClientTest, StopAbortsASendToAHungServer) {
  ASSERT_TRUE(peer_.Start(certificates_, "silent")) << peer_.Peer.Output();
  auto client = Client(0, false);
  // The promise carries the outcome from the delivery to the test. Both branches set it, with
  // "sent" or the error's text, so the future becomes ready however the send ends.
  std::promise<std::string> result;
  auto future = result.get_future();
  // The task holds its own shared pointer to the client, which keeps the client alive while the
  // send runs.
  ASSERT_TRUE(client->Deliveries().Start([client, &result] {
    try {
      client->SendEmail({"a@example.org"}, "s", {"b"});
      result.set_value("sent");
    } catch (const std::exception& e) {
      result.set_value(e.what());
    }
  }));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(client->Stop(std::chrono::seconds(5)));
  // The send would fail by itself only after its 20 s time-out, so an end within 5 s shows that
  // the stop aborted it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  EXPECT_NE(future.get(), "sent");
  // Once stopped, the client accepts no further deliveries.
  EXPECT_FALSE(client->Deliveries().Start([] {}));
}

// A server that accepts and never answers costs the connect-and-reply
// time-out of 20 s, then the send fails.
TEST_F(SMTPClientTest, SMTPTimeoutOfASilentServer) {
  ASSERT_TRUE(peer_.Start(certificates_, "silent")) << peer_.Peer.Output();
  auto client = Client(0, false);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client->SendEmail({"a@example.org"}, "s", {"b"}), std::runtime_error);
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // A failure before 19 s would have some other cause than the time-out, such as a refused
  // connection; the second below 20 allows for timing differences.
  EXPECT_GE(elapsed, std::chrono::seconds(19));
  EXPECT_LT(elapsed, std::chrono::seconds(45));
}

TEST(SMTPClientFile, RoundTripWithAProtectedPassword) {
  TTestCertificates folder;  // a private folder for the key and the file
  // Saving encrypts the password with this key and loading needs the same one, so the path is set
  // before either.
  SetSecretKeyPath(folder.Path("secret.key"));
  TSMTPClient client;
  client.FServer = "smtp.example.org";
  client.FPort = 587;
  client.FIdUseTLS = 3;
  client.FEmail = "station@example.org";
  client.FAuthentication = true;
  client.FUsername = "operator";
  client.FPassword = "s3cret";
  client.FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
  client.FEmailRecipientsLists.back()->SetName("Ops");
  client.FEmailRecipientsLists.back()->Emails() = {"a@b"};
  TMemIniFile ini;
  ini.WriteString("Other", "Key", "dropped");
  client.SaveTo(ini);
  // Saving rewrites the whole file, so a section the client does not know disappears.
  EXPECT_FALSE(ini.SectionExists("Other"));
  EXPECT_EQ(ini.ReadSection("SMTPClient"), (std::vector<std::string>{"Server", "Port", "IdUseTLS", "Email",
                                                                     "Authentication", "Username", "Password"}));
  const std::string stored = ini.ReadString("SMTPClient", "Password", "");
  // A search from the end limited to position 0 is a test for the prefix, which marks the value as
  // encrypted.
  EXPECT_EQ(stored.rfind("enc1:", 0), 0u);
  EXPECT_EQ(stored.find("s3cret"), std::string::npos);

  TSMTPClient back;
  // LoadFrom returns the problems it met, so an empty result means that everything was read.
  EXPECT_TRUE(back.LoadFrom(ini).empty());
  EXPECT_EQ(back.FPassword, "s3cret");
  EXPECT_EQ(back.FIdUseTLS, 3);
  EXPECT_EQ(back.FPort, 587);
  ASSERT_EQ(back.FEmailRecipientsLists.size(), 1u);
  // The list is looked up by the GUID of the original, so this also shows that the GUID survived
  // the file.
  EXPECT_EQ(back.FindEmailRecipients(client.FEmailRecipientsLists[0]->GUID())->Emails(),
            (std::vector<std::string>{"a@b"}));

  // An older file's clear password still reads; lists stop at the first gap;
  // a password that does not decrypt is reported, never taken as it is.
  TMemIniFile old;
  // The password has no enc1: prefix and is taken as clear text. EmailRecipientsList1 is missing,
  // so list C is not reached and one list remains. IdUseTLS is missing too and reads as 0.
  old.SetText("[SMTPClient]\nPassword=plain-old\n[EmailRecipientsList0]\nName=A\n[EmailRecipientsList2]\nName=C\n");
  TSMTPClient legacy;
  EXPECT_TRUE(legacy.LoadFrom(old).empty());
  EXPECT_EQ(legacy.FPassword, "plain-old");
  EXPECT_EQ(legacy.FEmailRecipientsLists.size(), 1u);
  EXPECT_EQ(legacy.FIdUseTLS, 0);
  // The prefix alone decides that this value must be decrypted. When that fails, the load reports
  // one problem and leaves the password empty.
  old.WriteString("SMTPClient", "Password", "enc1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  TSMTPClient damaged;
  EXPECT_EQ(damaged.LoadFrom(old).size(), 1u);
  EXPECT_TRUE(damaged.FPassword.empty());
  // The key path is process-wide and points into this test's folder, so it is reset for the tests
  // that follow.
  SetSecretKeyPath("");
}

// The client loads before the journal starts: a password that does not
// decrypt reaches the journal once it runs (and at once while one runs),
// naming the file and key, never the stored value.
TEST(SMTPClientFile, ADamagedPasswordIsJournalledWithoutTheSecret) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TTestCertificates folder;
  SetSecretKeyPath(folder.Path("secret.key"));
  const std::string stored = "enc1:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVo0MjQyNDI0MjQy";
  TMemIniFile ini;
  ini.SetText("[SMTPClient]\nPassword=" + stored + "\n");
  // The first load must happen with no journal running, so a journal left over from an earlier
  // test would spoil the case.
  ASSERT_EQ(Journal, nullptr);
  TSMTPClient early;
  EXPECT_EQ(early.LoadFrom(ini).size(), 1u);
  {
    // The catcher's constructor starts the journal, and that is when the error held back since the
    // first load arrives. At the end of the block its destructor sets Journal to null again.
    TJournalCatcher journal;
    const auto entries = journal.WaitFor(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Severity, TSeverity::Error);
    EXPECT_NE(entries[0].Text.find("smtpclient.ini, Password"), std::string::npos) << entries[0].Text;
    // These are the first characters of the stored value after its prefix, so not even a part of
    // it may show up in the text.
    EXPECT_EQ(entries[0].Text.find("QUJD"), std::string::npos) << entries[0].Text;
    TSMTPClient late;
    EXPECT_EQ(late.LoadFrom(ini).size(), 1u);
    // The second load runs under a live journal and adds its own entry: one held back and one
    // written at once make two.
    EXPECT_EQ(journal.WaitFor(2).size(), 2u);
  }
  SetSecretKeyPath("");
}

}  // namespace
}  // namespace mrl::test
