/*
 * Holds the state of the Wi-Fi form between an instrument's configuration block and the screen.
 * Load converts the block's CP1251 texts to UTF-8 and its numbers to form values, the setters
 * bring each input within its limits, ViewState shows the result, and Store converts back. The
 * block keeps the send period as a count of record periods while the form keeps both in seconds,
 * so FSendPeriod is held at a whole multiple of FStatisticPeriod. The server stays as text and may
 * be invalid while it is edited; Store then refuses it.
 */
#include "configui/instrument/WiFiConfigurationForm.h"

#include <algorithm>
#include <cstdio>

#include "platform/Text.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsWiFiFormCaption, "Wi-Fi configuration"},
    {&rsWiFiAccessPoint, "Access point"},
    {&rsWiFiAccessPointHint, "The name of the Wi-Fi access point to which the device will connect"},
    {&rsWiFiPassword, "Password"},
    {&rsWiFiPasswordHint, "Password to connect to the access point"},
    {&rsWiFiServer, "Server IP-address"},
    {&rsWiFiServerHint, "IP-address of the computer with Talvo Mirelon to which the device will send data"},
    {&rsWiFiPort, "Server port"},
    {&rsWiFiStatisticPeriod, "Data record period"},
    {&rsWiFiStatisticPeriodHint, "How often the device will record measurement data"},
    {&rsWiFiSendPeriod, "Data send period"},
    {&rsWiFiSendPeriodHint, "How often the device will send recorded measurement data"},
    {&rsWiFiActive, "Active"},
    {&rsWiFiOK, "OK"},
    {&rsWiFiCancel, "Cancel"},
    {&rsInvalidIPAddress, "Invalid IP-address!"},
};

// The first aCount characters of a UTF-8 text.
std::string CutCharacters(const std::string& aText, int aCount) {
  std::size_t at = 0;
  for (int n = 0; at < aText.size() && n < aCount; ++n) {
    // Steps over the first byte of a character and then its continuation bytes (binary 10xxxxxx),
    // so the cut never splits a character: 31 two-byte Cyrillic letters keep all their 62 bytes.
    ++at;
    while (at < aText.size() && (static_cast<unsigned char>(aText[at]) & 0xC0) == 0x80) ++at;
  }
  return aText.substr(0, at);
}

// The whole multiple of aPeriod nearest to aValue, halves to even.
int64_t RoundToMultiple(int64_t aValue, int64_t aPeriod) {
  // Gives the count of periods, not seconds, and expects a value of zero or more and a positive
  // period. With a period of 60, 150 lies halfway between 2 and 3 and gives the even 2, while 210
  // lies between 3 and 4 and gives 4.
  int64_t q = aValue / aPeriod;
  const int64_t twice = 2 * (aValue % aPeriod);
  if (twice > aPeriod || (twice == aPeriod && (q & 1) != 0)) ++q;
  return q;
}

}  // namespace

std::optional<uint32_t> ParseExactIPv4(const std::string& aText) {
  uint32_t address = 0;
  int parts = 0;
  std::size_t at = 0;
  while (parts < 4) {
    // The scan takes up to four digits so that an overlong part such as "1234" is seen and refused
    // below; stoi then gets one to three digits and cannot overflow.
    std::size_t end = at;
    while (end < aText.size() && end - at < 4 && aText[end] >= '0' && aText[end] <= '9') ++end;
    if (end == at || end - at > 3) return std::nullopt;
    const int octet = std::stoi(aText.substr(at, end - at));
    if (octet > 255) return std::nullopt;
    address = (address << 8) | static_cast<uint32_t>(octet);
    ++parts;
    at = end;
    if (parts < 4) {
      if (at >= aText.size() || aText[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at != aText.size() || FormatIPv4(address) != aText) return std::nullopt;
  return address;
}

std::string FormatIPv4(uint32_t aAddress) {
  return std::to_string(aAddress >> 24) + "." + std::to_string((aAddress >> 16) & 255) + "." +
         std::to_string((aAddress >> 8) & 255) + "." + std::to_string(aAddress & 255);
}

std::string TWiFiConfigurationModel::FormatPeriod(int aSeconds) {
  char text[16];
  // Hours wrap at 24, which the form's periods do not reach: the largest, 65535 s, gives 18:12:15.
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", aSeconds / 3600 % 24, aSeconds / 60 % 60, aSeconds % 60);
  return text;
}

void TWiFiConfigurationModel::Load(const TWiFiConfiguration& aConfiguration) {
  // The text ends at its first zero byte; without one, find gives npos and the whole field is
  // taken.
  SetAccessPoint(CP1251ToUTF8(aConfiguration.AccessPoint.substr(0, aConfiguration.AccessPoint.find('\0'))));
  SetPassword(CP1251ToUTF8(aConfiguration.Password.substr(0, aConfiguration.Password.find('\0'))));
  FServer = FormatIPv4(aConfiguration.ServerIP);
  FPort = aConfiguration.ServerPort;
  FActive = aConfiguration.Active;
  // A record period of 0 (an instrument never configured) is shown as the
  // smallest one, so the send period always has a period to be a multiple of.
  SetStatisticPeriod(aConfiguration.RecordPeriod);
  // Must follow SetStatisticPeriod, as the block's count is multiplied by the period already
  // brought into range: 300 s and a count of 12 give 3600 s. The product is 64-bit because 65535 *
  // 65535 does not fit an int. A count of 0 ends up as one period.
  SetSendPeriod(int64_t{FStatisticPeriod} * aConfiguration.SendPeriod);
}

void TWiFiConfigurationModel::Store(TWiFiConfiguration& aConfiguration) const {
  // The setters limit characters of UTF-8; this cut limits the bytes of the converted text, which
  // is what the block holds.
  aConfiguration.AccessPoint = UTF8ToCP1251(FAccessPoint).substr(0, kTextLength);
  aConfiguration.Password = UTF8ToCP1251(FPassword).substr(0, kTextLength);
  const std::optional<uint32_t> server = ParseExactIPv4(FServer);
  if (!server) throw EFormRule(LoadResString(rsInvalidIPAddress));
  aConfiguration.ServerIP = *server;
  // Writes the constant, whatever port Load took from the block for display.
  aConfiguration.ServerPort = kServerPort;
  aConfiguration.RecordPeriod = static_cast<uint16_t>(FStatisticPeriod);
  // Relies on the setters keeping the period within 60 to 65535 and the send period at one period
  // or more, so both values fit 16 bits and the count is at least 1.
  aConfiguration.SendPeriod = static_cast<uint16_t>(Multiplier());
  aConfiguration.Active = FActive;
}

void TWiFiConfigurationModel::SetAccessPoint(const std::string& aText) { FAccessPoint = CutCharacters(aText, kTextLength); }

void TWiFiConfigurationModel::SetPassword(const std::string& aText) { FPassword = CutCharacters(aText, kTextLength); }

// Other characters are dropped, so blanks around a pasted address do no harm. The 16 characters
// kept are one more than the longest address, so an overlong text stays invalid instead of being
// cut into a valid one.
void TWiFiConfigurationModel::SetServer(const std::string& aText) {
  std::string server;
  for (char c : aText)
    if ((c >= '0' && c <= '9') || c == '.') server += c;
  FServer = server.substr(0, kServerLength);
}

void TWiFiConfigurationModel::SetStatisticPeriod(int64_t aSeconds) {
  FStatisticPeriod = static_cast<int>(std::clamp<int64_t>(aSeconds, kMinimalPeriod, kMaximalPeriod));
  // The send period has to be fitted to the new record period: 600 s with a record period of 420 s
  // becomes 420 s, with 240 s it becomes 480 s.
  SetSendPeriod(FSendPeriod);
}

void TWiFiConfigurationModel::SetSendPeriod(int64_t aSeconds) {
  const int64_t period = FStatisticPeriod;
  // With a period of 40000 s, a request for 65535 s rounds to 2 periods, or 80000 s; the limit
  // 65535 / 40000 = 1 brings it back to 40000 s.
  int64_t multiple = RoundToMultiple(std::clamp<int64_t>(aSeconds, period, kMaximalPeriod), period);
  // Rounding up may pass the largest time the instrument keeps.
  multiple = std::clamp<int64_t>(multiple, 1, std::min<int64_t>(kMaximalMultiplier, kMaximalPeriod / period));
  FSendPeriod = static_cast<int>(multiple * period);
}

int TWiFiConfigurationModel::Multiplier() const {
  // FSendPeriod is already a whole multiple, so the rounding is an exact division: 3600 / 300
  // gives 12.
  return static_cast<int>(std::min<int64_t>(RoundToMultiple(FSendPeriod, FStatisticPeriod), kMaximalMultiplier));
}

TViewState TWiFiConfigurationModel::ViewState() const {
  TViewState s;
  auto text = [&](const char* aName, const std::string& aText) { s[aName].Text = aText; };
  text("AccessPointLabel", LoadResString(rsWiFiAccessPoint));
  text("AccessPointEdit", FAccessPoint);
  text("PasswordLabel", LoadResString(rsWiFiPassword));
  text("PasswordEdit", FPassword);
  text("ServerLabel", LoadResString(rsWiFiServer));
  text("ServerEdit", FServer);
  // The colour and the OK button below rest on the same check that Store makes, so an address
  // Store would refuse also disables OK.
  s["ServerEdit"].Color = ValidityColor(ServerValid());
  text("PortLabel", LoadResString(rsWiFiPort));
  text("PortSpinBox", std::to_string(FPort));
  s["PortSpinBox"].Enabled = false;
  text("StatisticPeriodLabel", LoadResString(rsWiFiStatisticPeriod));
  text("StatisticPeriodTimeEdit", FormatPeriod(FStatisticPeriod));
  text("SendPeriodLabel", LoadResString(rsWiFiSendPeriod));
  text("SendPeriodTimeEdit", FormatPeriod(FSendPeriod));
  text("WiFiActiveCheckBox", LoadResString(rsWiFiActive));
  s["WiFiActiveCheckBox"].Checked = FActive;
  text("OKButton", LoadResString(rsWiFiOK));
  s["OKButton"].Enabled = Valid();
  text("CancelButton", LoadResString(rsWiFiCancel));
  return s;
}

}  // namespace mrl::configui
