// Do the recipient-list and channel client forms edit copies only, keep a stored STARTTLS-required mode, mask the
// secrets, and does each test button reach its real peer without blocking the main thread?
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <fstream>
#include <thread>

#ifndef MRL_SMTP_TEST_SERVER
// The SMTP peer header names this macro inside an inline method, so the default has to be defined
// before that header is included further down. A value given by the build wins.
#define MRL_SMTP_TEST_SERVER MRL_SOURCE_DIR "/tests/peers/smtp_server.py"
#endif
#include "notifications/ui/ChannelSettingsForms.h"
#include "notifications/ui/NotificationForms.h"
#include "notifications/ui/RecipientsForm.h"
#include "peers/PeerProcess.h"
#include "platform/MainThread.h"
#include "platform/PortLock.h"
#include "platform/SecretStore.h"
#include "tests/notifications/SMTPPeer.h"
#include "support/FormShots.h"
#include "widgets/Messages.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TEntry = TRecipientsEditModel::TEntry;

// Message boxes answered by the test.
struct TMessages {
  // The hook keeps a pointer to this object and reads Answer at each call, so a test may change
  // Answer after construction, but the object must stay where it is while hooked.
  TMessages() {
    SetMessageHook([this](const TMessageRequest& aRequest) {
      Texts.push_back(aRequest.Text);
      DefaultNo.push_back(aRequest.DefaultNo);
      return Answer;
    });
  }
  // The hook is cleared, not put back to a former one, so keep only one of these alive at a time.
  ~TMessages() { SetMessageHook(nullptr); }
  std::vector<std::string> Texts;
  // Has one entry per message, at the same index as its text in Texts.
  std::vector<bool> DefaultNo;
  bool Answer = true;
};

// The form's model and list box are driven directly here. Only WriteTo carries edits into a
// recipient list, which is why sms still has its one number at the end.
TEST(RecipientsForm, EntryRulesOrderAndCancel) {
  TSMSRecipients sms;
  sms.SetName("Дежурные");
  sms.Numbers() = {"+79001112233"};
  struct TCase {
    const char* Number;
    bool Accepted;
  };
  TRecipientsForm form(nullptr, sms);
  // A number needs a leading plus and nothing but digits after it: spaces, brackets and a missing
  // plus are refused. A lone "+" passes, so digits are not required.
  for (const TCase& c : {TCase{"+79001234567", true}, TCase{"79001234567", false}, TCase{"+7 900 123", false},
                         TCase{"+7(900)123", false}, TCase{"", false}, TCase{"+", true}}) {
    SCOPED_TRACE(c.Number);
    const std::size_t before = form.Model.Count();
    if (c.Accepted) {
      form.Model.Add({c.Number, {}});
    } else {
      EXPECT_THROW(form.Model.Add({c.Number, {}}), std::runtime_error);
    }
    // A refused entry must leave no trace. Starting from one number, the two accepted cases bring
    // the count to 3.
    EXPECT_EQ(form.Model.Count(), before + (c.Accepted ? 1 : 0));
  }
  // The entries went straight into the model, so the list box is filled from it before rows are
  // picked by index.
  form.ShowRecipients();
  // Moving the second line up makes it the first and keeps it selected.
  form.RecipientsListBox->setCurrentRow(1);
  form.MoveUp();
  EXPECT_EQ(form.RecipientsListBox->currentRow(), 0);
  EXPECT_EQ(form.RecipientsListBox->item(0)->text().toStdString(), "+79001234567");
  // At the top row a further move up changes nothing; the last row below behaves likewise for a
  // move down.
  form.MoveUp();
  EXPECT_EQ(form.RecipientsListBox->currentRow(), 0);
  form.RecipientsListBox->setCurrentRow(form.RecipientsListBox->count() - 1);
  form.MoveDown();
  EXPECT_EQ(form.RecipientsListBox->currentRow(), form.RecipientsListBox->count() - 1);
  {
    TMessages messages;
    // Answering no must keep the entry, so the count stays at the 3 reached above. The inner scope
    // drops the message hook before the modal part begins.
    messages.Answer = false;
    form.RecipientsListBox->setCurrentRow(0);
    form.DeleteRecipient();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Удалить \"+79001234567\" из списка получателей?"});
    EXPECT_EQ(messages.DefaultNo, std::vector<bool>{true});
    EXPECT_EQ(form.Model.Count(), 3u);
  }
  test::SaveFormShot(&form, "RecipientsForm");
  // Cancel: the list given is as before.
  test::OnNextModal([](QWidget* aModal) { static_cast<QDialog*>(aModal)->reject(); });
  // The dialog blocks until it is closed, so the rejection has to be queued before this call.
  EXPECT_FALSE(EditRecipients(nullptr, sms));
  EXPECT_EQ(sms.Numbers(), std::vector<std::string>{"+79001112233"});

  // Chats read "comment [id]" or the id alone; OK keeps the list's GUID.
  TTelegramRecipients chats;
  // Taken before WriteTo, so the later comparison shows that writing back fills the same list
  // instead of giving it a new identity.
  const TGUID guid = chats.GUID();
  TRecipientsForm chatForm(nullptr, chats);
  chatForm.Model.Add({"12345", "Office"});
  chatForm.Model.Add({"678", ""});
  chatForm.Model.Name = "";
  EXPECT_EQ(chatForm.Model.Lines(), (std::vector<std::string>{"Office [12345]", "678"}));
  chatForm.Model.WriteTo(chats);
  EXPECT_EQ(chats.GUID(), guid);
  // The description is the name, a space and the count in brackets. With the empty name set above,
  // only " (2)" is left.
  EXPECT_EQ(chats.Description(), " (2)");
}

TEST(SMTPSettingsForm, StoredModeTwoStaysAndPickingProposesAPort) {
  struct TCase {
    int32_t Stored;
    uint16_t Port;
    const char* Shown;
    // The mode the client must hold after the form's settings are written back without the user
    // picking anything.
    int32_t AfterOK;
  };
  // Stored modes 2 and 3 show the same STARTTLS line, yet each must come back as itself and not be
  // merged. The unknown mode 7 is shown as no encryption and is written back as 0.
  for (const TCase& c : {TCase{0, 25, "Нет (порт 25)", 0}, TCase{1, 465, "SSL/TLS (порт 465)", 1},
                         TCase{2, 2525, "STARTTLS (порт 587)", 2}, TCase{3, 2525, "STARTTLS (порт 587)", 3},
                         TCase{7, 26, "Нет (порт 25)", 0}}) {
    SCOPED_TRACE(c.Stored);
    TSMTPClient client;
    client.FIdUseTLS = c.Stored;
    client.FPort = c.Port;
    TSMTPSettingsForm form(nullptr, client);
    EXPECT_EQ(form.UseTLSComboBox->currentText().toStdString(), c.Shown);
    // The port in the combo text is just the usual one for that mode. Stored port 2525 stays 2525
    // although the line shown says 587.
    EXPECT_EQ(form.PortSpinBox->value(), c.Port) << "the stored port is shown";
    form.Model.WriteClient(client);
    EXPECT_EQ(client.FIdUseTLS, c.AfterOK);
    EXPECT_EQ(client.FPort, c.Port);
  }
  TSMTPClient client;
  client.FIdUseTLS = 2;
  TSMTPSettingsForm form(nullptr, client);
  // An explicit pick, unlike loading, replaces both values: the kept mode 2 becomes 1 and the port
  // becomes 465.
  form.Model.PickTLS(1);
  EXPECT_EQ(form.Model.Port, 465);
  EXPECT_EQ(form.Model.Mode(), 1);
  form.Model.PickTLS(0);
  EXPECT_EQ(form.Model.Port, 25);
  EXPECT_EQ(form.Model.Mode(), 0);
}

TEST(SMTPSettingsForm, UnsavedSettingsProposeTheStandardPortAndTheTestNeedsAServer) {
  TSMTPClient client;  // nothing saved yet: no server, port 0
  TSMTPSettingsForm form(nullptr, client);
  // A stored port of 0 counts as not set and is replaced by 25, in the spin box and in the model
  // alike.
  EXPECT_EQ(form.PortSpinBox->value(), 25);
  EXPECT_EQ(form.Model.Port, 25);
  bool asked = false;
  form.AskAddress = [&asked] {
    asked = true;
    return std::string("ops@example.com");
  };
  // A server made of spaces only counts as empty.
  for (const char* server : {"", "   "}) {
    SCOPED_TRACE(server);
    form.ServerEdit->setText(server);
    // Made anew for each server, so Texts holds just the message of this round.
    TMessages messages;
    form.TestButtonClick();
    EXPECT_EQ(messages.Texts, std::vector<std::string>{"Не указан сервер электронной почты"});
    EXPECT_FALSE(asked) << "no address is asked for a test that cannot run";
  }
  // Called past the button, the model makes its own check and throws where the form would show a
  // message.
  EXPECT_THROW(form.Model.SendTestEmail("ops@example.com"), std::runtime_error);
}

TEST(SMTPSettingsForm, CopiesListsKeepGUIDsMasksThePasswordAndCancelKeepsTheClient) {
  TSMTPClient client;
  client.FServer = "smtp.example";
  // With authentication off the password field is disabled, but the stored password must still
  // survive WriteClient.
  client.FAuthentication = false;
  client.FUsername = "mailer";
  client.FPassword = "pa55-w0rd";
  client.FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
  client.FEmailRecipientsLists[0]->SetName("Дежурные");
  client.FEmailRecipientsLists[0]->Emails() = {"a@example.com", "b@example.com"};
  const TGUID kept = client.FEmailRecipientsLists[0]->GUID();

  TSMTPSettingsForm form(nullptr, client);
  EXPECT_EQ(form.PasswordEdit->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(form.PasswordEdit->isEnabled()) << "authentication off";
  test::SaveFormShot(&form, "SMTPSettingsForm");
  form.TabControl->setCurrentIndex(1);
  test::SaveFormShot(&form, "SMTPSettingsForm_Recipients");
  EXPECT_EQ(form.RecipientsPage->RecipientsListListBox->item(0)->text().toStdString(), "Дежурные (2)");

  // Rename the kept list, add one.
  form.RecipientsPage->Edit = [](TRecipients& aList) {
    // Stands in for the list dialog. A newly added list arrives with an empty name and becomes
    // "Новый"; the existing one becomes "Смена". Returning true acts as OK.
    aList.SetName(aList.Name().empty() ? "Новый" : "Смена");
    return true;
  };
  // Editing works on the selected row, so the row is chosen first.
  form.RecipientsPage->RecipientsListListBox->setCurrentRow(0);
  form.RecipientsPage->EditRecipientsList();
  form.RecipientsPage->AddRecipientsList();
  // The model now has two lists while the client still has one; they meet only in WriteClient.
  ASSERT_EQ(form.Model.Lists.size(), 2u);
  EXPECT_EQ(client.FEmailRecipientsLists[0]->Name(), "Дежурные") << "the client is untouched before OK";
  form.Model.WriteClient(client);
  ASSERT_EQ(client.FEmailRecipientsLists.size(), 2u);
  // The GUID is the identity of a list, so a rename must not change it, while the added list gets
  // one of its own.
  EXPECT_EQ(client.FEmailRecipientsLists[0]->GUID(), kept);
  EXPECT_EQ(client.FEmailRecipientsLists[0]->Name(), "Смена");
  EXPECT_NE(client.FEmailRecipientsLists[1]->GUID(), kept);
  EXPECT_EQ(client.FPassword, "pa55-w0rd") << "kept while authentication is off";

  test::OnNextModal([](QWidget* aModal) {
    // A field is changed before the rejection, so an unchanged server afterwards proves that the
    // edit was dropped.
    aModal->findChild<QLineEdit*>("ServerEdit")->setText("other.example");
    static_cast<QDialog*>(aModal)->reject();
  });
  EXPECT_FALSE(EditSMTPClientSettings(nullptr, client));
  EXPECT_EQ(client.FServer, "smtp.example");
}

TEST(SMTPSettingsForm, TestButtonSendsWithTheFormsSettings) {
  // The skip returns from the function it is written in, so this belongs in the test body, ahead
  // of anything that needs the peer.
  MRL_REQUIRE_SMTP_PEER();
  // Declared before the peer because the peer records messages in a folder inside this one.
  // Destruction runs in reverse, so the peer goes first and the folder after it.
  test::TTestCertificates certificates;
  test::TSMTPPeer peer;
  ASSERT_TRUE(peer.Start(certificates, "plain"));
  TSMTPClient client;  // the saved settings point nowhere
  TSMTPSettingsForm form(nullptr, client);
  form.ServerEdit->setText("127.0.0.1");
  form.EmailEdit->setText("station@example.com");
  form.PortSpinBox->setValue(peer.Port);
  form.AskAddress = [] { return std::string("ops@example.com"); };
  TMessages messages;
  form.TestButtonClick();
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Проверочное письмо отправлено"});
  // The peer writes its record in another process, so the message is polled for rather than read
  // once.
  const auto received = peer.WaitMessages(1);
  ASSERT_EQ(received.size(), 1u);
  // Searching the whole dumped record keeps the check independent of the field that holds the
  // address.
  EXPECT_NE(received[0].dump().find("ops@example.com"), std::string::npos);
  EXPECT_TRUE(client.FServer.empty()) << "the test used a temporary client";
}

// Joins the client to a simulated modem through a pair of pseudo-terminals: the client is given
// end A and the modem script end B. Each test starts the modem itself, so it can pass its own
// options.
class GSMSettingsFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl_gsmform_XXXXXX";
    // mkdtemp writes the final name into its argument, hence a char array and not a string
    // literal.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    // Lock files go into the test's own folder, so a run does not collide with locks held
    // elsewhere on the machine.
    SetExchangeLockDirectoryOverride(dir + "/locks");
    std::filesystem::create_directories(dir + "/locks");
    if (!std::filesystem::exists("/usr/bin/socat")) MRL_PEER_MISSING("socat is not installed");
    ASSERT_TRUE(pty.Start());
    TGSMClient::TSettings settings{pty.A(), 115200, TPDUDataEncoding::pdeUCS2};
    client.SetSettings(settings);
  }
  // googletest calls this even when SetUp stopped early, so it must cope with a modem or pty that
  // was never started. The modem is stopped before the pty it uses, and the folder with its log
  // goes last.
  void TearDown() override {
    modem.Stop();
    pty.Stop();
    SetExchangeLockDirectoryOverride("");
    std::filesystem::remove_all(dir);
  }
  void StartModem(std::vector<std::string> aOptions = {}) {
    std::vector<std::string> argv = {"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/gsm_modem.py", pty.B(),
                                     dir + "/modem.log"};
    argv.insert(argv.end(), aOptions.begin(), aOptions.end());
    ASSERT_TRUE(modem.Start(argv));
    std::string rest;
    // Without this wait the form could send its first command before the modem script is
    // listening.
    ASSERT_TRUE(modem.WaitForPrefix("ready", rest, 20s)) << modem.Output();
  }
  std::string dir;
  test::TPtyPair pty;
  test::TPeerProcess modem;
  TGSMClient client;
};

TEST_F(GSMSettingsFormTest, ModemTestRunsOnAWorkerAndShowsTheSignal) {
  StartModem();
  TGSMSettingsForm form(nullptr, client);
  EXPECT_EQ(form.PortComboBox->currentText().toStdString(), pty.A()) << "a port the system does not list is kept";
  EXPECT_TRUE(form.OKButton->isEnabled());
  // The main thread keeps its loop while the modem answers.
  int ticks = 0;
  // A timer fires only from a running event loop, so any tick counted during the click proves that
  // the main thread was not blocked.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(1);
  form.TestGSMButtonClick();
  EXPECT_GT(ticks, 0);
  // Checked straight after the click, so the handler must return only once the worker's answer is
  // on the form.
  EXPECT_EQ(form.RegistrationValueLabel->text().toStdString(), "Зарегистрирован в сети");
  EXPECT_EQ(form.SignalQualityLabel->text().toStdString(), "Отличный сигнал (-51 дБм)");
  EXPECT_EQ(form.SignalProgressBar->value(), -53);
  test::SaveFormShot(&form, "GSMSettingsForm");

  // Index -1 selects no baud rate, and without one the settings can neither be saved nor tested.
  form.BaudRateComboBox->setCurrentIndex(-1);
  EXPECT_FALSE(form.OKButton->isEnabled());
  EXPECT_FALSE(form.TestGSMButton->isEnabled());
  EXPECT_FALSE(form.TestSMSButton->isEnabled());
}

TEST_F(GSMSettingsFormTest, AHeldPortFailsTheTestWithinTheBoundedWait) {
  StartModem();
  std::atomic<bool> held{false}, release{false};
  // The port lock is taken on another thread and kept until release is set. The 60 s limit lets
  // the thread end by itself if that never happens.
  std::thread holder([&] {
    TExchangeLock lock(pty.A());
    held = true;
    WaitUntil([&] { return release.load(); }, 60s);
  });
  // The click must come second, so wait until the lock is really taken.
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }, 10s));
  TGSMSettingsForm form(nullptr, client);
  form.PortLockWait = 300ms;
  TMessages messages;
  const auto started = std::chrono::steady_clock::now();
  form.TestGSMButtonClick();
  // Set only after the click has returned, so the form cannot have got the port by waiting for the
  // holder: it gave up after its 300 ms.
  release = true;
  holder.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
  ASSERT_FALSE(messages.Texts.empty());
  EXPECT_NE(messages.Texts[0].find("Com-порт занят"), std::string::npos) << messages.Texts[0];
  EXPECT_TRUE(form.RegistrationValueLabel->text().isEmpty());
}

TEST_F(GSMSettingsFormTest, TestSMSGoesToTheModem) {
  StartModem();
  TGSMSettingsForm form(nullptr, client);
  form.AskNumber = [] { return std::string("+79001234567"); };
  TMessages messages;
  form.TestSMSButtonClick();
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Проверочное сообщение отправлено"});
  // The modem script logs what it receives, so the log shows that the command went over the port
  // and not just that the form reported success.
  std::ifstream log(dir + "/modem.log");
  std::string all((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(all.find("AT+CMGS="), std::string::npos);
}

#ifdef MRL_TEST_ENDPOINTS
TEST(MessengerSettingsForm, TokenRuleMaskAndTestToEveryChat) {
  test::TTestCertificates certificates;
  const std::string dir = certificates.Folder.string();
  // The key file is placed in the certificates' temporary folder and is removed with it.
  SetSecretKeyPath(dir + "/secret.key");
  test::TPeerProcess mock;
  const std::string ok = "{\"ok\":true,\"result\":{}}";
  // The mock gets its replies as a JSON array, one per chat. Dumping the reply as a JSON string
  // adds the quotes and escapes it needs to sit inside that array.
  ASSERT_TRUE(mock.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/messenger_mock.py",
                          certificates.Path("server.pem"), certificates.Path("server.key"), dir + "/requests.log",
                          "[[200," + nlohmann::json(ok).dump() + ",0],[200," + nlohmann::json(ok).dump() + ",0]]",
                          "--seconds", "120"}));
  std::string port;
  ASSERT_TRUE(mock.WaitForPrefix("port ", port, 20s)) << mock.Output();
  // The mock's certificate is signed by the test CA, so that CA is handed over too. The host is
  // localhost, which the certificate names.
  SetMessengerTestEndpoints("https://localhost:" + port, "https://localhost:" + port, certificates.Path("ca.pem"));

  TTelegramClient client;
  client.RecipientsLists().push_back(std::make_unique<TTelegramRecipients>());
  client.RecipientsLists()[0]->Chats() = {{"111", "Цех"}, {"222", ""}};
  TMessengerSettingsForm form(nullptr, TMessengerSettingsModel::TKind::Telegram, client);
  EXPECT_FALSE(form.OKButton->isEnabled());
  EXPECT_FALSE(form.TestButton->isEnabled());
  form.TokenEdit->setText("1:secret-token");
  EXPECT_TRUE(form.OKButton->isEnabled());
  EXPECT_EQ(form.TokenEdit->echoMode(), QLineEdit::Password);
  test::SaveFormShot(&form, "TelegramSettingsForm");
  TMessages messages;
  form.TestButtonClick();
  // The first text is the question, answered yes by the hook's default; the second reports the
  // result once for both chats.
  EXPECT_EQ(messages.Texts,
            (std::vector<std::string>{"Отправить проверочное соощение?", "Проверочное сообщение отправлено"}));
  std::ifstream in(dir + "/requests.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One logged line per request: two chats give two requests, in the order of the list.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("111"), std::string::npos);
  EXPECT_NE(lines[1].find("222"), std::string::npos);
  EXPECT_TRUE(client.Token().empty()) << "the test used a temporary client";
  form.Model.WriteClient(client);
  EXPECT_EQ(client.Token(), "1:secret-token");
  // The endpoints are set outside the form and client and would outlive this test, so they are
  // cleared for the tests that follow.
  SetMessengerTestEndpoints("", "", "");
  mock.Stop();
}
#endif

}  // namespace
}  // namespace mrl
