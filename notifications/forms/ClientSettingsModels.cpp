/*
 * Holds the editable state behind the e-mail, GSM and messenger settings forms. Each model copies
 * a client's settings and recipient lists under that client's monitor, is edited on its own, and
 * is copied back the same way. Because the lists are copied in both directions, edits do not touch
 * the client until they are written. The tests put the model's current values into a temporary
 * client and send through that, so unsaved settings can be tried while the process-wide client
 * stays unchanged.
 */
#include "notifications/forms/ClientSettingsModels.h"

#include <algorithm>
#include <stdexcept>
#include <filesystem>

#include "notifications/forms/RecipientsEditModel.h"
#include "platform/Sync.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsSMTPSettingsCaption, "Email notifications settings"},
    {&rsSMTPServer, "Server"},
    {&rsSMTPPort, "Port"},
    {&rsSMTPSecureConnection, "Secure connection"},
    {&rsSMTPEmail, "Email address"},
    {&rsSMTPAuthentication, "Authentication"},
    {&rsSMTPUsername, "Username"},
    {&rsSMTPPassword, "Password"},
    {&rsSMTPTest, "Test"},
    {&rsSMTPTLSNone, "None (port 25)"},
    {&rsSMTPTLSImplicit, "SSL/TLS (port 465)"},
    {&rsSMTPTLSExplicit, "STARTTLS (port 587)"},
    {&rsSMTPTestPrompt, "Send test message to address"},
    {&rsSMTPTestSending, "Sending test email..."},
    {&rsSMTPTestSubject, "Talvo Mirelon test email"},
    {&rsSMTPTestBody, "If you received this email, then your outgoing mail settings in the program are correct."},
    {&rsSMTPTestSent, "Test email sent"},
    {&rsSMTPServerMissing, "The email server is not specified"},
    {&rsGSMSettingsCaption, "SMS notifications settings"},
    {&rsGSMPort, "Port"},
    {&rsGSMRefreshPorts, "Refresh the port list"},
    {&rsGSMBaudRate, "Baud rate"},
    {&rsGSMTestModem, "Test modem connection"},
    {&rsGSMTestModemHint, "Read signal level"},
    {&rsGSMSignalLevel, "Signal level"},
    {&rsGSMRegistrationStatus, "GSM registration status"},
    {&rsGSMMessageFormat, "Message format"},
    {&rsGSMInformation, "Information"},
    {&rsGSMInformationHint,
     "The SMS text will be encoded in UCS2 and contain detailed description of the events.\n"
     "This may result in increased costs, as each notification may require multiple SMS messages."},
    {&rsGSMEconomy, "Economy"},
    {&rsGSMEconomyHint,
     "The SMS text will be encoded in GSM7 and contain brief description of the events.\n"
     "Notifications are less likely to require multiple SMS messages."},
    {&rsGSMTestSMS, "Test SMS sending"},
    {&rsGSMDBM, "dBm"},
    {&rsGSMExchangeLog, "Data exchange log"},
    {&rsGSMTestModemRunning, "Reading the modem..."},
    {&rsGSMTestSMSPrompt, "Send test SMS to number (international format)"},
    {&rsGSMTestSMSSending, "Sending test SMS..."},
    {&rsGSMTestSMSText, "Talvo Mirelon test message"},
    {&rsGSMTestSMSSent, "Test SMS sent"},
    {&rsTelegramSettingsCaption, "Telegram notifications settings"},
    {&rsViberSettingsCaption, "Viber notifications settings"},
    {&rsMessengerToken, "Authorization token"},
    {&rsMessengerTest, "Test"},
    {&rsMessengerTestQuestion, "Send test message?"},
    {&rsMessengerTestSending, "Sending test message..."},
    {&rsMessengerTestText, "Talvo Mirelon test message"},
    {&rsMessengerTestSent, "Test message sent"},
};

}  // namespace

// ---- E-mail

const std::vector<TSMTPSettingsModel::TTLSItem>& TSMTPSettingsModel::TLSItems() {
  // TLSIndex is a position in this list, and Mode() clamps it to 0..2, so adding or removing an
  // item means changing that clamp as well.
  static const std::vector<TTLSItem> items{
      {&rsSMTPTLSNone, TSMTPClient::utNoTLSSupport, 25},
      {&rsSMTPTLSImplicit, TSMTPClient::utUseImplicitTLS, 465},
      {&rsSMTPTLSExplicit, TSMTPClient::utUseExplicitTLS, 587},
  };
  return items;
}

void TSMTPSettingsModel::ReadClient(const TSMTPClient& aClient) {
  TMonitorLock lock(aClient.Monitor());
  Server = aClient.FServer;
  // Kept next to TLSIndex because the list has no item for mode 2; Mode() needs the stored value
  // to give it back.
  FStoredMode = aClient.FIdUseTLS;
  // Mode 2 asks for STARTTLS as strictly as 3 does: shown (and kept) as
  // STARTTLS, never as a plain connection.
  const int32_t shown = FStoredMode == TSMTPClient::utUseRequireTLS ? TSMTPClient::utUseExplicitTLS : FStoredMode;
  // A stored mode that matches no item falls back to the first one.
  TLSIndex = 0;
  for (std::size_t i = 0; i < TLSItems().size(); ++i)
    if (TLSItems()[i].Mode == shown) TLSIndex = static_cast<int>(i);
  // No server listens on port 0: settings never saved propose the chosen
  // connection's standard port.
  Port = aClient.FPort != 0 ? aClient.FPort : TLSItems()[TLSIndex].Port;
  Email = aClient.FEmail;
  Authentication = aClient.FAuthentication;
  Username = aClient.FUsername;
  Password = aClient.FPassword;
  Lists = CopyRecipientsLists(aClient.FEmailRecipientsLists);
}

// Choosing a connection replaces the port, including one typed by hand: picking index 1 sets 465.
// An index outside the list, such as -1 for no selection, changes nothing.
void TSMTPSettingsModel::PickTLS(int aIndex) {
  if (aIndex < 0 || aIndex >= static_cast<int>(TLSItems().size())) return;
  TLSIndex = aIndex;
  Port = TLSItems()[aIndex].Port;
}

// Turns the chosen item back into the stored mode without losing mode 2. A stored 2 is shown as
// STARTTLS and comes back as 2 if left alone; picking SSL/TLS gives 1, and returning to STARTTLS
// gives 2 again. With a stored 0, picking STARTTLS gives 3.
int32_t TSMTPSettingsModel::Mode() const {
  const int32_t mode = TLSItems()[std::clamp(TLSIndex, 0, 2)].Mode;
  if (mode == TSMTPClient::utUseExplicitTLS && FStoredMode == TSMTPClient::utUseRequireTLS)
    return TSMTPClient::utUseRequireTLS;
  return mode;
}

// The CA file and the time-out are not part of the model, so the target client keeps its own;
// SendTestEmail has to copy them separately.
void TSMTPSettingsModel::WriteClient(TSMTPClient& aClient) const {
  TMonitorLock lock(aClient.Monitor());
  aClient.FServer = Server;
  aClient.FPort = Port;
  aClient.FIdUseTLS = Mode();
  aClient.FEmail = Email;
  aClient.FAuthentication = Authentication;
  aClient.FUsername = Username;
  aClient.FPassword = Password;
  aClient.FEmailRecipientsLists = CopyRecipientsLists(Lists);
}

// An empty result means the test may go ahead; a server name made only of spaces and tabs counts
// as missing.
std::string TSMTPSettingsModel::TestRefusal() const {
  return Server.find_first_not_of(" \t") == std::string::npos ? LoadResString(rsSMTPServerMissing) : std::string();
}

void TSMTPSettingsModel::SendTestEmail(const std::string& aAddress) const {
  if (const std::string refusal = TestRefusal(); !refusal.empty()) throw std::runtime_error(refusal);
  auto client = std::make_shared<TSMTPClient>();
  WriteClient(*client);
  // Without these the test would run with the default time-out and certificate store, and could
  // fail or pass where a real send does not. The shared client's monitor is released at the end of
  // this block, so the slow send below does not hold up its users.
  if (const std::shared_ptr<TSMTPClient> shared = SMTPClient()) {
    TMonitorLock lock(shared->Monitor());
    client->FCAFile = shared->FCAFile;
    client->FTimeout = shared->FTimeout;
  }
  client->SendEmail({aAddress}, LoadResString(rsSMTPTestSubject), {LoadResString(rsSMTPTestBody)});
}

// ---- GSM

const std::vector<uint32_t>& TGSMSettingsModel::BaudRates() {
  static const std::vector<uint32_t> rates{1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
  return rates;
}

std::vector<std::string> TGSMSettingsModel::SystemPorts() {
  std::vector<std::string> ports;
  // With the error code, a /dev that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 is a prefix test: "ttyUSB0" passes, "tty1" does not.
    if (name.rfind("ttyS", 0) == 0 || name.rfind("ttyUSB", 0) == 0 || name.rfind("ttyACM", 0) == 0)
      ports.push_back(entry.path().string());
  }
  // Directory order is unspecified, so sorting keeps the list stable between refreshes. The order
  // is by text: ttyS10 comes before ttyS2.
  std::sort(ports.begin(), ports.end());
  return ports;
}

// Starts at the last rate, index 7 or 115200, until LoadSettings sets another.
TGSMSettingsModel::TGSMSettingsModel() : Ports(SystemPorts()), BaudIndex(static_cast<int>(BaudRates().size()) - 1) {}

void TGSMSettingsModel::LoadSettings(const TGSMClient& aClient) {
  TMonitorLock lock(aClient.Monitor());
  const TGSMClient::TSettings settings = aClient.Settings();
  Port = settings.COMPort;
  const auto rate = std::find(BaudRates().begin(), BaudRates().end(), settings.COMSpeed);
  // A speed that is not in the list leaves nothing selected (-1); 9600 gives 3.
  BaudIndex = rate == BaudRates().end() ? -1 : static_cast<int>(rate - BaudRates().begin());
  Encoding = settings.PDUDataEncoding;
  // The cast is needed only to reach the non-const accessor; the lists are copied, not changed,
  // under the monitor taken above.
  Lists = CopyRecipientsLists(const_cast<TGSMClient&>(aClient).SMSRecipientsLists());
}

void TGSMSettingsModel::SaveSettings(TGSMClient& aClient) const {
  TMonitorLock lock(aClient.Monitor());
  TGSMClient::TSettings settings;
  settings.COMPort = Port;
  // No selection is saved as 0. A selected index is used unchecked, so it must lie within
  // BaudRates().
  settings.COMSpeed = BaudIndex >= 0 ? BaudRates()[BaudIndex] : 0;
  settings.PDUDataEncoding = Encoding;
  aClient.SetSettings(settings);
  aClient.SMSRecipientsLists() = CopyRecipientsLists(Lists);
}

// Asks the modem for its registration first and its signal level second, passing the same log to
// both calls. An exception from either one leaves the caller without a status, though it still
// owns the log.
TGSMSettingsModel::TModemStatus TGSMSettingsModel::TestModem(std::vector<std::string>& aLog,
                                                             std::chrono::milliseconds aPortLockWait) const {
  auto client = std::make_shared<TGSMClient>();
  SaveSettings(*client);
  client->PortLockTimeout = aPortLockWait;
  TModemStatus status;
  int32_t registration = 0;
  client->ReadRegistrationStatus(registration, status.Registration, &aLog);
  std::string quality;
  client->ReadSignalLevel(status.DBM, quality, &aLog);
  // INT32_MIN stands for no dBm figure, and then the quality text is shown alone. Otherwise the
  // figure is added: "Good" with -71 becomes "Good (-71 dBm)" in English.
  status.Quality = status.DBM == INT32_MIN
                       ? quality
                       : quality + " (" + std::to_string(status.DBM) + " " + LoadResString(rsGSMDBM) + ")";
  return status;
}

void TGSMSettingsModel::SendTestSMS(const std::string& aNumber, std::vector<std::string>& aLog,
                                    std::chrono::milliseconds aPortLockWait) const {
  auto client = std::make_shared<TGSMClient>();
  SaveSettings(*client);
  client->PortLockTimeout = aPortLockWait;
  client->SendSMS({aNumber}, {LoadResString(rsGSMTestSMSText)}, &aLog);
}

// ---- Messengers

void TMessengerSettingsModel::ReadClient(TMessengerClient& aClient) {
  TMonitorLock lock(aClient.Monitor());
  Token = aClient.Token();
  Lists = CopyRecipientsLists(aClient.RecipientsLists());
}

void TMessengerSettingsModel::WriteClient(TMessengerClient& aClient) const {
  TMonitorLock lock(aClient.Monitor());
  aClient.SetToken(Token);
  aClient.RecipientsLists() = CopyRecipientsLists(Lists);
}

// Must choose by the same test as NewClient, since WriteClient puts copies of these lists into the
// client made there.
std::unique_ptr<TChatRecipients> TMessengerSettingsModel::NewList() const {
  if (FKind == TKind::Telegram) return std::make_unique<TTelegramRecipients>();
  return std::make_unique<TViberRecipients>();
}

std::shared_ptr<TMessengerClient> TMessengerSettingsModel::NewClient() const {
  if (FKind == TKind::Telegram) return std::make_shared<TTelegramClient>();
  return std::make_shared<TViberClient>();
}

// Adds up the lists without looking for duplicates, so a chat present in two of them counts twice,
// just as SendTest writes to it twice.
std::size_t TMessengerSettingsModel::ChatCount() const {
  std::size_t count = 0;
  for (const auto& list : Lists) count += list->Count();
  return count;
}

// Sends to the chats one after another on the calling thread. aDone may be empty; otherwise it
// gets the running total across lists, so lists of 2 and 3 chats report 1 to 5. An exception from
// SendMessage ends the run: later chats get nothing, and the last reported total tells how many
// were sent.
void TMessengerSettingsModel::SendTest(const std::function<void(std::size_t)>& aDone) const {
  const std::shared_ptr<TMessengerClient> client = NewClient();
  WriteClient(*client);
  const std::string text = LoadResString(rsMessengerTestText);
  std::size_t done = 0;
  for (const auto& list : Lists)
    for (const TRecipientChat& chat : list->Chats()) {
      client->SendMessage(chat.ChatID, text);
      if (aDone) aDone(++done);
    }
}

}  // namespace mrl
