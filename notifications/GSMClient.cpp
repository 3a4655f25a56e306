/*
 * Sends SMS and queries a GSM modem over a serial port with AT commands. A dialogue object holds
 * the port lock and the open port for its lifetime; each number sent to and each status query gets
 * a dialogue of its own, which begins by turning the echo off. SendSMS tries the numbers in turn,
 * each in PDU or text mode as the settings say, and gathers failures into one exception. Terminate
 * raises a flag that the dialogue checks between reads, so waiting ends early. FMonitor guards the
 * settings and recipient lists, and is not held while the modem is talked to.
 */
#include "notifications/GSMClient.h"

#include <climits>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "notifications/GSMText.h"
#include "platform/Numbers.h"
#include "platform/PortLock.h"
#include "platform/Regex.h"
#include "platform/SerialPort.h"
#include "platform/Text.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsGSMPortOpenFailed, "Failed to open com-port!"},
    {&rsGSMPortBusy, "The com-port is busy in another program or thread!"},
    {&rsGSMCommandWriteFailed, "Failed to send command \"%s\" to the modem!"},
    {&rsGSMNoResponse, "Failed to receive response from the modem!"},
    {&rsGSMPDUModeFailed, "Failed to set PDU mode!"},
    {&rsGSMTextModeFailed, "Failed to set text mode!"},
    {&rsGSMNoInputMark, "Failed to receive input mark (>)!"},
    {&rsGSMBodyWriteFailed, "Failed to send PDU!"},
    {&rsGSMSendTimeout, "SMS sending timeout!"},
    {&rsGSMSendFailed, "Failed to send SMS!"},
    {&rsGSMMaxLength, "SMS maximum length exceeded!"},
    {&rsGSMUnknownResponse, "Unknown response from the modem!"},
    {&rsGSMErrors, "One or more errors occured while sending SMS:"},
    {&rsGSMInvalidNumber, "Invalid phone number!"},
    {&rsGSMNoSignal, "No signal"},
    {&rsGSMExcellentSignal, "Excellent signal level"},
    {&rsGSMGoodSignal, "Good signal level"},
    {&rsGSMAcceptableSignal, "Acceptable signal level"},
    {&rsGSMBadSignal, "Bad signal level"},
    {&rsGSMNotRegistered, "Not registered"},
    {&rsGSMRegistered, "Registered"},
    {&rsGSMSearching, "Network search"},
    {&rsGSMRejected, "Registration rejected"},
    {&rsGSMUnknownStatus, "Unknown status"},
    {&rsGSMRoaming, "In roaming"},
};

TProcessWideClient<TGSMClient> gClient;

// Idle limits in 50 ms periods.
constexpr int kLimitSetup = 20;
// These limits count silence, not total time, as arriving bytes restart the count: 60 periods are
// 3 s, the prompt's 100 are 5 s and the body's 600 are 30 s.
constexpr int kLimitQuery = 60;
constexpr int kLimitPrompt = 100;
constexpr int kLimitBody = 600;
constexpr int kAttempts = 4;
constexpr int kIdlePeriodMs = 50;
// A modem reply is a few lines; a flood is cut here.
constexpr std::size_t kMaxReply = 64 * 1024;

[[noreturn]] void Fail(const TResourceString& aText) { throw EGSMException(LoadResString(aText)); }

std::string TimeOfDay() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

bool Contains(const std::string& aText, const char* aPart) { return aText.find(aPart) != std::string::npos; }

}  // namespace

// One modem dialogue: the port lock, the open port, and the line protocol.
class TGSMClient::TDialogue {
 public:
  TDialogue(TGSMClient& aClient, const TSettings& aSettings, std::vector<std::string>* aLog)
      : FClient(aClient), FLog(aLog) {
    FLock = LockExchangeMutexFor(aSettings.COMPort, aClient.PortLockTimeout);
    if (FLock == nullptr) throw std::runtime_error(LoadResString(rsGSMPortBusy));
    TSerialPort::TSettings line;
    line.Speed = static_cast<int>(aSettings.COMSpeed);
    if (!FPort.Open(aSettings.COMPort, line)) {
      // The destructor does not run when the constructor throws, so the lock is given back by
      // hand.
      UnlockExchangeMutex(FLock);
      throw std::runtime_error(LoadResString(rsGSMPortOpenFailed));
    }
    // Bytes left from an earlier exchange could otherwise pass for the reply to the first command.
    FPort.Purge();
  }
  ~TDialogue() {
    FPort.Close();
    UnlockExchangeMutex(FLock);
  }
  TDialogue(const TDialogue&) = delete;
  TDialogue& operator=(const TDialogue&) = delete;

  // The line and CR LF in one write; a failure names the command.
  void WriteCommand(const std::string& aLine) {
    Log(">>", aLine);
    if (!Write(aLine + "\r\n")) {
      std::string text = LoadResString(rsGSMCommandWriteFailed);
      // Each translation of the text must keep its %s: without it find gives npos and replace
      // throws std::out_of_range.
      text.replace(text.find("%s"), 2, aLine);
      throw EGSMException(text);
    }
  }
  bool Write(const std::string& aBytes) {
    return FPort.Write(reinterpret_cast<const uint8_t*>(aBytes.data()), aBytes.size(), 5000);
  }
  // What arrives until "OK", "ERROR" or ">" or aLimit idle periods; empty when
  // nothing came or the client is terminated.
  std::string ReadResponse(int aLimit) {
    std::string reply;
    std::vector<uint8_t> bytes;
    for (int idle = 0; idle < aLimit;) {
      if (FClient.FTerminated.load()) return std::string();
      bytes.clear();
      if (FPort.Read(bytes, 4096, kIdlePeriodMs) == 0) {
        ++idle;
        continue;
      }
      idle = 0;
      reply.append(bytes.begin(), bytes.end());
      if (reply.size() > kMaxReply) break;
      // The whole reply so far is searched, so a mark split over two reads is still found, and
      // ERROR also matches inside longer lines such as "+CME ERROR: 10".
      if (Contains(reply, "OK") || Contains(reply, "ERROR") || Contains(reply, ">")) break;
    }
    if (FClient.FTerminated.load()) return std::string();
    Log("<<", reply);
    return reply;
  }
  void Opening() {
    WriteCommand("ATE0");
    // ATE0 turns off the modem's echo, which would otherwise repeat each command inside its reply.
    // Any answer will do here, even ERROR, as it shows that the modem responds.
    if (ReadResponse(kLimitSetup).empty()) Fail(rsGSMNoResponse);
  }
  void Mode(const char* aCommand, const TResourceString& aFailure) {
    WriteCommand(aCommand);
    const std::string reply = ReadResponse(kLimitSetup);
    if (reply.empty()) Fail(rsGSMNoResponse);
    if (!Contains(reply, "OK")) Fail(aFailure);
  }
  // One message: up to four attempts while the modem answers the body
  // without "OK"; any other failure ends it at once. False when terminated.
  bool Submit(const std::string& aCommand, const std::string& aBody) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      if (FClient.FTerminated.load()) return false;
      // The command goes out again for every attempt, since the modem must offer a fresh ">"
      // before it takes a body.
      WriteCommand(aCommand);
      const std::string prompt = ReadResponse(kLimitPrompt);
      if (prompt.empty() || !Contains(prompt, ">")) Fail(rsGSMNoInputMark);
      Log(">>", aBody);
      // 0x1A is Ctrl-Z, which tells the modem that the body is complete; in text mode the line
      // feeds before it belong to the message.
      if (!Write(aBody + "\x1a\r\n")) Fail(rsGSMBodyWriteFailed);
      const std::string reply = ReadResponse(kLimitBody);
      if (reply.empty()) {
        // An empty reply means either termination, which ends quietly, or 30 s of silence. Silence
        // is not retried: a second try could deliver twice a message the network had already
        // taken.
        if (FClient.FTerminated.load()) return false;
        Fail(rsGSMSendTimeout);
      }
      if (Contains(reply, "OK")) return true;
    }
    Fail(rsGSMSendFailed);
  }

 private:
  void Log(const char* aDirection, const std::string& aText) {
    if (FLog != nullptr) FLog->push_back("[" + TimeOfDay() + "] " + aDirection + " " + aText);
  }

  TGSMClient& FClient;
  std::vector<std::string>* FLog;
  TExchangeMutexHandle FLock = nullptr;
  TSerialPort FPort;
};

TGSMClient::~TGSMClient() { Terminate(); }

// Only raises the flag; a dialogue waiting for a reply sees it after about one 50 ms period and
// gives up.
void TGSMClient::Terminate() { FTerminated.store(true); }

bool TGSMClient::Stop(std::chrono::milliseconds aTimeout) {
  // The flag comes first so that a delivery busy with the modem can end within aTimeout.
  Terminate();
  return FDeliveries.Stop(aTimeout);
}

std::string TGSMClient::GSMClientConfigFile() { return ConfigDirectory() + "gsmclient.ini"; }

TGSMClient::TSettings TGSMClient::Settings() const {
  TMonitorLock lock(FMonitor);
  return FSettings;
}

void TGSMClient::SetSettings(const TSettings& aSettings) {
  TMonitorLock lock(FMonitor);
  FSettings = aSettings;
}

TSMSRecipients* TGSMClient::FindSMSRecipients(const TGUID& aGUID) const {
  TMonitorLock lock(FMonitor);
  for (const auto& list : FSMSRecipientsLists)
    if (list->GUID() == aGUID) return list.get();
  return nullptr;
}

void TGSMClient::SaveTo(TMemIniFile& aMemIniFile) const {
  TMonitorLock lock(FMonitor);
  // Removes the sections of lists that no longer exist, which LoadFrom would otherwise bring back.
  aMemIniFile.Clear();
  aMemIniFile.WriteString("GSMClient", "COMPort", FSettings.COMPort);
  aMemIniFile.WriteString("GSMClient", "COMSpeed", UIntToStr(FSettings.COMSpeed));
  aMemIniFile.WriteInteger("GSMClient", "PDUDataEncoding", static_cast<int32_t>(FSettings.PDUDataEncoding));
  // Sections are numbered from 0 without gaps because LoadFrom stops at the first number it does
  // not find.
  for (std::size_t i = 0; i < FSMSRecipientsLists.size(); ++i)
    FSMSRecipientsLists[i]->SaveRecipients(aMemIniFile, "SMSRecipientsList" + std::to_string(i));
}

void TGSMClient::LoadFrom(const TMemIniFile& aMemIniFile) {
  TMonitorLock lock(FMonitor);
  FSettings.COMPort = aMemIniFile.ReadString("GSMClient", "COMPort", FSettings.COMPort);
  // Keeps the low 32 bits of a larger stored number: 4294967297 becomes 1.
  FSettings.COMSpeed =
      static_cast<uint32_t>(aMemIniFile.ReadUInt64("GSMClient", "COMSpeed", FSettings.COMSpeed) & 0xFFFFFFFFu);
  // A stored value other than the two formats is taken as the informative one.
  FSettings.PDUDataEncoding = aMemIniFile.ReadInteger("GSMClient", "PDUDataEncoding", 1) == 0
                                  ? TPDUDataEncoding::pdeGSM7
                                  : TPDUDataEncoding::pdeUCS2;
  for (int i = 0;; ++i) {
    const std::string section = "SMSRecipientsList" + std::to_string(i);
    if (!aMemIniFile.SectionExists(section)) break;
    auto list = std::make_unique<TSMSRecipients>();
    list->LoadRecipients(aMemIniFile, section);
    FSMSRecipientsLists.push_back(std::move(list));
  }
}

void TGSMClient::LoadGSMClient() {
  const TMemIniFile ini(GSMClientConfigFile());
  LoadFrom(ini);
}

void TGSMClient::SaveGSMClient() const {
  TMemIniFile ini(GSMClientConfigFile(), TIniEncoding::UTF8);
  SaveTo(ini);
  ini.UpdateFile();
}

void TGSMClient::SendToNumber(const TSettings& aSettings, const std::string& aNumber, const std::string& aText,
                              std::vector<std::string>* aLog) {
  // The number goes into the modem's command line: only digits and a plus.
  if (!IsValidSMSNumber(aNumber)) Fail(rsGSMInvalidNumber);
  TDialogue dialogue(*this, aSettings, aLog);
  dialogue.Opening();
  if (aSettings.PDUDataEncoding == TPDUDataEncoding::pdeUCS2) {
    dialogue.Mode("AT+CMGF=0", rsGSMPDUModeFailed);
    // One byte, 0 to 255, shared by all parts of this message, by which the receiving phone joins
    // them; the Reference hook, when set, supplies it in place of a random one.
    uint8_t reference;
    if (Reference) {
      reference = Reference();
    } else {
      static thread_local std::mt19937 random(std::random_device{}());
      reference = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random));
    }
    std::vector<std::string> pdus;
    try {
      // All parts are built before the first is submitted, so a text that is too long sends
      // nothing.
      pdus = BuildPDUs(aNumber, UTF8ToUTF16(aText), reference);
    } catch (const std::length_error&) {
      Fail(rsGSMMaxLength);
    }
    // In PDU mode AT+CMGS takes a length and not the number, which is already inside the PDU. The
    // parts go in order; a false from Submit means termination and drops the rest.
    for (const std::string& pdu : pdus)
      if (!dialogue.Submit("AT+CMGS=" + std::to_string(PDULength(pdu)), pdu)) return;
  } else {
    dialogue.Mode("AT+CMGF=1", rsGSMTextModeFailed);
    dialogue.Submit("AT+CMGS=\"" + aNumber + "\"", PrepareGSM7Text(aText));
  }
}

void TGSMClient::SendSMS(const std::vector<std::string>& aNumbers, const std::vector<std::string>& aText,
                         std::vector<std::string>* aLog) {
  // Reports the start of sending and, on every way out including an exception, its end. The
  // callback must not throw, as an exception leaving the destructor would terminate the program.
  struct TInProcess {
    const std::function<void(bool)>& Callback;
    explicit TInProcess(const std::function<void(bool)>& aCallback) : Callback(aCallback) {
      if (Callback) Callback(true);
    }
    ~TInProcess() {
      if (Callback) Callback(false);
    }
  } inProcess(NotificationInProcessCallback);

  // The lines joined with line feeds; an empty text stays an empty message.
  std::string text;
  // Example: the lines "a" and "b\r\nc" become "a\nb\nc".
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (i > 0) text += '\n';
    std::string line = aText[i];
    std::string::size_type at;
    while ((at = line.find("\r\n")) != std::string::npos) line.replace(at, 2, "\n");
    text += line;
  }
  const TSettings settings = Settings();
  std::vector<std::string> failures;
  for (const std::string& number : aNumbers) {
    // A failing number is noted and the rest are still tried; the caller gets one exception at the
    // end that names each failed number.
    try {
      SendToNumber(settings, number, text, aLog);
    } catch (const std::exception& e) {
      failures.push_back(number + ": " + e.what());
    }
  }
  if (!failures.empty()) {
    std::string message = LoadResString(rsGSMErrors) + "\r\n";
    for (const std::string& line : failures) message += line + "\r\n";
    throw EGSMException(message);
  }
}

void ParseSignalLevel(const std::string& aReply, int32_t& aDBM, std::string& aQuality) {
  static const TRegex pattern(R"(\+CSQ: (?<rssi>\d+),(?<errors>\d+))");
  const TRegexMatch match = pattern.Match(aReply);
  if (!match) Fail(rsGSMUnknownResponse);
  const std::string rssiText = match.Group("rssi");
  // Digits as the modem sends them: ASCII only, at most three.
  if (rssiText.empty() || rssiText.size() > 3) Fail(rsGSMUnknownResponse);
  int rssi = 0;
  for (char c : rssiText) {
    if (c < '0' || c > '9') Fail(rsGSMUnknownResponse);
    rssi = rssi * 10 + (c - '0');
  }
  aQuality.clear();
  // 99 is the modem's code for an unknown level; INT32_MIN marks that there is no figure.
  if (rssi == 99) {
    aDBM = INT32_MIN;
    aQuality = LoadResString(rsGSMNoSignal);
    return;
  }
  aDBM = 2 * rssi - 113;
  // The limits fall and the last one passed wins, so the order matters. "+CSQ: 18,99" gives 2 * 18
  // - 113 = -77, which is first excellent, then good, and stays so as it is not below -83. At -49
  // and above, from 32 on, the quality stays empty.
  if (aDBM < -49) aQuality = LoadResString(rsGSMExcellentSignal);
  if (aDBM < -73) aQuality = LoadResString(rsGSMGoodSignal);
  if (aDBM < -83) aQuality = LoadResString(rsGSMAcceptableSignal);
  if (aDBM < -93) aQuality = LoadResString(rsGSMBadSignal);
}

void ParseRegistrationStatus(const std::string& aReply, int32_t& aStatus, std::string& aDescription) {
  static const TRegex pattern(R"(\+CREG: (?<mode>\d+),(?<status>\d+))");
  const TRegexMatch match = pattern.Match(aReply);
  if (!match) Fail(rsGSMUnknownResponse);
  // Indexed by the status digit, so the order must be that of the codes 0 to 5: "+CREG: 0,1" gives
  // status 1, registered, and 5 gives roaming. The check below keeps the index within the table.
  static const TResourceString* const kDescriptions[] = {&rsGSMNotRegistered, &rsGSMRegistered, &rsGSMSearching,
                                                         &rsGSMRejected,      &rsGSMUnknownStatus, &rsGSMRoaming};
  const std::string status = match.Group("status");
  if (status.size() != 1 || status[0] < '0' || status[0] > '5') Fail(rsGSMUnknownResponse);
  aStatus = status[0] - '0';
  aDescription = LoadResString(*kDescriptions[aStatus]);
}

void TGSMClient::ReadSignalLevel(int32_t& aDBM, std::string& aQuality, std::vector<std::string>* aLog) {
  TDialogue dialogue(*this, Settings(), aLog);
  dialogue.Opening();
  dialogue.WriteCommand("AT+CSQ");
  const std::string reply = dialogue.ReadResponse(kLimitQuery);
  // Also reached when the client is terminated during the wait, as ReadResponse then returns an
  // empty string.
  if (reply.empty()) Fail(rsGSMNoResponse);
  ParseSignalLevel(reply, aDBM, aQuality);
}

void TGSMClient::ReadRegistrationStatus(int32_t& aStatus, std::string& aDescription, std::vector<std::string>* aLog) {
  TDialogue dialogue(*this, Settings(), aLog);
  dialogue.Opening();
  dialogue.WriteCommand("AT+CREG?");
  const std::string reply = dialogue.ReadResponse(kLimitQuery);
  if (reply.empty()) Fail(rsGSMNoResponse);
  ParseRegistrationStatus(reply, aStatus, aDescription);
}

std::shared_ptr<TGSMClient> GSMClient() { return gClient.Get(); }

void SetGSMClient(std::shared_ptr<TGSMClient> aClient) { gClient.Set(std::move(aClient)); }

}  // namespace mrl
