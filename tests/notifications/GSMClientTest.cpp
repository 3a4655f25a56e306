// Guards the SMS dialogue with a modem on a serial line: both formats byte for byte, retries only after a refused body, one failing number never stops the next, silence and the port lock bounded, and the signal and registration answers.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/IniFiles.h"
#include "notifications/GSMClient.h"
#include "notifications/GSMText.h"
#include "peers/PeerProcess.h"
#include "platform/MainThread.h"
#include "platform/PortLock.h"
#include "platform/Process.h"
#include "platform/Text.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// Gives two lower-case digits per byte, so "A" becomes "41". The loop variable must stay unsigned
// char: with a signed char, a byte above 0x7F would give a negative index into kHex.
std::string Hex(const std::string& aBytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : aBytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// The client opens one end of a pseudo-terminal pair and a Python modem script the other, so what
// is checked is what really crossed the line. SetUp starts only the pair; a test calls StartModem
// itself, with the options that shape the modem's replies.
class GSMClientModem : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl_gsm_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    // Port locks go into the test's own folder. The lock test builds a path there too, so it must
    // stay the folder the client uses.
    SetExchangeLockDirectoryOverride(dir + "/locks");
    std::filesystem::create_directories(dir + "/locks");
    if (!std::filesystem::exists("/usr/bin/socat")) MRL_PEER_MISSING("socat is not installed");
    ASSERT_TRUE(pty.Start());
    client = std::make_shared<TGSMClient>();
    TGSMClient::TSettings settings;
    settings.COMPort = pty.A();
    settings.COMSpeed = 115200;
    settings.PDUDataEncoding = TPDUDataEncoding::pdeUCS2;
    client->SetSettings(settings);
    // The reference that ties the parts of a long message together is pinned to 42, so the
    // expected PDUs can be built beforehand with the same number.
    client->Reference = [] { return uint8_t{42}; };
  }
  void TearDown() override {
    modem.Stop();
    pty.Stop();
    SetExchangeLockDirectoryOverride("");
    std::filesystem::remove_all(dir);
  }
  // Replaces the modem and deletes its log, so Received() covers only the run since the latest
  // call. The client is kept, with its settings. Waiting for "ready" keeps a test from sending
  // before the script is listening.
  void StartModem(std::vector<std::string> aOptions = {}) {
    modem.Stop();
    std::filesystem::remove(dir + "/modem.log");
    std::vector<std::string> argv = {"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/gsm_modem.py", pty.B(),
                                     dir + "/modem.log"};
    argv.insert(argv.end(), aOptions.begin(), aOptions.end());
    ASSERT_TRUE(modem.Start(argv));
    std::string rest;
    ASSERT_TRUE(modem.WaitForPrefix("ready", rest, 20s)) << modem.Output();
  }
  // What the modem received, a line a command or body.
  std::vector<std::string> Received() {
    std::ifstream in(dir + "/modem.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // Changes a copy of the current settings, so the port and speed chosen in SetUp survive the
  // switch.
  void SetFormat(TPDUDataEncoding aFormat) {
    auto settings = client->Settings();
    settings.PDUDataEncoding = aFormat;
    client->SetSettings(settings);
  }
  // Returns the error text, or an empty string when the send succeeded. Only EGSMException is
  // turned into text; an exception of another type fails the test.
  std::string SendFailure(const std::vector<std::string>& aNumbers, const std::vector<std::string>& aText) {
    try {
      client->SendSMS(aNumbers, aText);
    } catch (const EGSMException& e) {
      return e.what();
    }
    return "";
  }

  std::string dir;
  test::TPtyPair pty;
  test::TPeerProcess modem;
  std::shared_ptr<TGSMClient> client;
};

TEST_F(GSMClientModem, BothFormatsByteForByte) {
  StartModem();
  // One letter over what a single UCS2 message holds: 70 units are 140 bytes. With a 6-byte header
  // in front, a part has room for 134 bytes, or 67 units, so 71 letters go out as 67 and 4.
  const std::u16string text(71, u'Я');
  std::vector<bool> inProcess;
  client->NotificationInProcessCallback = [&](bool aOn) { inProcess.push_back(aOn); };
  client->SendSMS({"+79001234567"}, {UTF16ToUTF8(text)});
  // The callback brackets the whole send, not each part: two PDUs go out, yet it is called just
  // once with true and once with false.
  EXPECT_EQ(inProcess, (std::vector<bool>{true, false}));
  const auto pdus = BuildPDUs("+79001234567", text, 42);
  ASSERT_EQ(pdus.size(), 2u);
  std::vector<std::string> expected = {"ATE0", "AT+CMGF=0"};
  for (const auto& pdu : pdus) {
    // The command announces PDULength, which is not the length of the hex text: the leading 00
    // octet is left out. A PDU of 26 hex digits, 13 octets, is announced as 12.
    expected.push_back("AT+CMGS=" + std::to_string(PDULength(pdu)));
    // The PDU is already hex text and the log holds the hex of the characters received, so it is
    // encoded a second time here: a leading "00" is logged as "3030".
    expected.push_back("BODY " + Hex(pdu));
  }
  EXPECT_EQ(Received(), expected);

  // Economy: text mode, the number as given, the prepared text; the lines
  // joined with line feeds.
  StartModem();
  SetFormat(TPDUDataEncoding::pdeGSM7);
  client->SendSMS({"+79001234567"}, {"Ошибка связи!", "T₂ = 25°C"});
  EXPECT_EQ(Received(), (std::vector<std::string>{"ATE0", "AT+CMGF=1", "AT+CMGS=\"+79001234567\"",
                                                  "BODY " + Hex("Oshibka svyazi!\nT2 = 25C")}));
  // An empty text is an empty message.
  StartModem();
  // The economy format set above still holds, because StartModem replaces only the modem. The body
  // is therefore the bare empty text and not a PDU.
  client->SendSMS({"112"}, {});
  EXPECT_EQ(Received().back(), "BODY ");
}

TEST_F(GSMClientModem, FailuresPerNumber) {
  // Four refused bodies fail the first number; the second is still sent and
  // a bad number never reaches the modem.
  StartModem({"--body-replies", "ERROR,ERROR,ERROR,ERROR,OK"});
  // The scripted replies are used up across numbers: the first number takes the four ERRORs, the
  // malformed one takes none, and the last gets the OK. The exception comes after the whole list
  // and names each failed number on its own line.
  const std::string failure = SendFailure({"+71111111111", "7\";ATD", "+72222222222"}, {"A"});
  EXPECT_EQ(failure,
            "Во время отправки СМС произошла одна или несколько ошибок:\r\n+71111111111: Не удалось отправить СМС!\r\n"
            "7\";ATD: Неверный номер телефона!\r\n");
  int submits = 0;
  // rfind with position 0 is a prefix test, and its result adds 0 or 1. Four attempts for the
  // first number and one for the last make 5.
  for (const auto& line : Received()) submits += line.rfind("AT+CMGS=", 0) == 0;
  EXPECT_EQ(submits, 5);
  EXPECT_EQ(Received().back(), "BODY " + Hex(BuildSinglePDU("+72222222222", u"A")));

  // A refused AT+CMGS ends the number at once.
  StartModem({"--cmgs-error"});
  EXPECT_NE(SendFailure({"+71111111111"}, {"A"}).find("+71111111111: Модем не перешёл в режим ввода!"),
            std::string::npos);
  // The three lines are ATE0, AT+CMGF=0 and one AT+CMGS; a retry would have added a fourth.
  EXPECT_EQ(Received().size(), 3u);

  // A silent modem: the opening's second of silence.
  StartModem({"--silent"});
  EXPECT_NE(SendFailure({"+71111111111"}, {"A"}).find("Модем не отвечает на команду!"), std::string::npos);
}

TEST_F(GSMClientModem, SignalAndRegistration) {
  struct TSignal {
    std::string Reply;
    int32_t DBM;
    std::string Quality;
  };
  // The level is 2 * n - 113 dBm: 31 gives -51, 19 gives -75 and 12 gives -89. The value 99 means
  // no reading and becomes INT32_MIN. A value above 31 is still converted, 40 to -33, but gets no
  // description.
  for (const TSignal& c : {TSignal{"+CSQ: 99,99", INT32_MIN, "Сигнал отсутствует"},
                           TSignal{"+CSQ: 31,0", -51, "Отличный сигнал"}, TSignal{"+CSQ: 19,0", -75, "Хороший сигнал"},
                           TSignal{"+CSQ: 12,0", -89, "Приемлемый сигнал"}, TSignal{"+CSQ: 40,0", -33, ""}}) {
    StartModem({"--csq", c.Reply});
    // Neither start value occurs in the table, so an output the client left untouched shows up as
    // a failure.
    int32_t dbm = 0;
    std::string quality = "x";
    client->ReadSignalLevel(dbm, quality);
    EXPECT_EQ(dbm, c.DBM) << c.Reply;
    EXPECT_EQ(quality, c.Quality) << c.Reply;
  }
  StartModem({"--creg", "+CREG: 0,5"});
  int32_t status = -1;
  std::string description;
  std::vector<std::string> log;
  client->ReadRegistrationStatus(status, description, &log);
  // The status is the second number of the reply; the first is not the one reported.
  EXPECT_EQ(status, 5);
  EXPECT_EQ(description, "В роуминге");
  ASSERT_GE(log.size(), 4u);
  EXPECT_NE(log[0].find("] >> ATE0"), std::string::npos) << log[0];
  StartModem({"--creg", "+CREG: 0,6"});
  EXPECT_THROW(client->ReadRegistrationStatus(status, description), EGSMException);
  StartModem({"--csq", "garbage"});
  int32_t dbm;
  std::string quality;
  EXPECT_THROW(client->ReadSignalLevel(dbm, quality), EGSMException);
}

TEST_F(GSMClientModem, AnotherProgramHoldingThePortIsWaitedForAtMostTheLockTime) {
  StartModem();
  // Another process holds the port's lock file while its flag exists.
  const std::string lockFile = dir + "/locks/" + ExchangeLockFileName(pty.A());
  const std::string flag = dir + "/hold";
  std::ofstream(flag) << "1";
  TProcessResult holderResult;
  // RunProcess returns only when the child has ended, so it needs a thread of its own. The child
  // releases the lock when the flag disappears, or after 30 seconds if nobody removes it.
  std::thread holder([&] {
    holderResult = RunProcess(
        {"/usr/bin/python3", "-c",
         "import fcntl,os,sys,time\n"
         "f=open(sys.argv[1],'a')\n"
         "fcntl.flock(f,fcntl.LOCK_EX)\n"
         "open(sys.argv[2]+'.held','w')\n"
         "end=time.time()+30\n"
         "while os.path.exists(sys.argv[2]) and time.time()<end: time.sleep(0.02)\n",
         lockFile, flag},
        60s);
  });
  // Covers an early return from a failed ASSERT: destroying a std::thread that is still joinable
  // ends the whole program. It is declared after the thread, so it is destroyed first, and it
  // removes the flag before joining, or the join would wait out the child's 30 seconds.
  struct TJoin {
    std::thread& Thread;
    std::string Flag;
    ~TJoin() {
      std::filesystem::remove(Flag);
      if (Thread.joinable()) Thread.join();
    }
  } join{holder, flag};
  // The child creates this file only once it has the lock. Without the wait the client could get
  // there first and the send would succeed.
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(flag + ".held"); }, 20s));
  client->PortLockTimeout = 300ms;
  EXPECT_NE(SendFailure({"+71111111111"}, {"A"}).find("Com-порт занят"), std::string::npos);
  // The lock is taken before anything is written to the line, so the modem has not seen even ATE0.
  EXPECT_TRUE(Received().empty());
  std::filesystem::remove(flag);
  // After the join the child has exited and its lock is gone, so the next send does not depend on
  // timing.
  holder.join();
  client->PortLockTimeout = 10s;
  EXPECT_EQ(SendFailure({"+71111111111"}, {"A"}), "");
}

TEST(GSMClientSettings, FileRoundTripAndDefaults) {
  TGSMClient client;
  TMemIniFile empty("");
  client.LoadFrom(empty);
  EXPECT_EQ(client.Settings().PDUDataEncoding, TPDUDataEncoding::pdeUCS2);  // no key: informative
  TGSMClient::TSettings settings{"ttyUSB0", 9600, TPDUDataEncoding::pdeGSM7};
  client.SetSettings(settings);
  auto list = std::make_unique<TSMSRecipients>();
  list->SetName("Дежурные");
  list->Numbers() = {"+79001234567", "112"};
  // The GUID is copied now because the list is moved into the client below, which leaves this
  // pointer null.
  const TGUID guid = list->GUID();
  client.SMSRecipientsLists().push_back(std::move(list));
  TMemIniFile ini("");
  client.SaveTo(ini);
  EXPECT_EQ(ini.ReadString("GSMClient", "PDUDataEncoding", ""), "0");
  TGSMClient loaded;
  loaded.LoadFrom(ini);
  EXPECT_EQ(loaded.Settings().COMPort, "ttyUSB0");
  EXPECT_EQ(loaded.Settings().COMSpeed, 9600u);
  // Finding the list by its old GUID shows that the identifier itself is stored, not made anew on
  // loading. The ASSERT protects the dereference that follows.
  ASSERT_NE(loaded.FindSMSRecipients(guid), nullptr);
  EXPECT_EQ(loaded.FindSMSRecipients(guid)->Numbers().size(), 2u);
}

}  // namespace
}  // namespace mrl
