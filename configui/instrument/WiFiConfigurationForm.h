#pragma once
// The Wi-Fi settings an instrument that pushes JSON datagrams is given: the
// access point it joins and its password, the computer it sends to, how
// often it records a reading and how often it sends what it recorded. The
// form edits a copy; the instrument's block keeps 16-bit periods, so no time
// is ever above 65535 s and the record period never below a minute, whatever
// the instrument held before.
#include <cstdint>
#include <optional>
#include <string>

#include "configui/device/FormState.h"
#include "core/LanguageManager.h"
#include "instruments/DeviceRadioClients.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsWiFiFormCaption, "Конфигурация Wi-Fi");
MRL_RESOURCESTRING(rsWiFiAccessPoint, "Точка доступа");
MRL_RESOURCESTRING(rsWiFiAccessPointHint, "Название точки доступа Wi-Fi, к которой будет подключаться прибор");
MRL_RESOURCESTRING(rsWiFiPassword, "Пароль");
MRL_RESOURCESTRING(rsWiFiPasswordHint, "Пароль для подключения к точке доступа");
MRL_RESOURCESTRING(rsWiFiServer, "IP-адрес сервера");
MRL_RESOURCESTRING(rsWiFiServerHint,
                   "IP-адрес компьютера с запущенной Talvo Mirelon, на который прибор будет передавать данные");
MRL_RESOURCESTRING(rsWiFiPort, "Порт сервера");
MRL_RESOURCESTRING(rsWiFiStatisticPeriod, "Период фиксации данных");
MRL_RESOURCESTRING(rsWiFiStatisticPeriodHint,
                   "Периодичность, с которой прибор будет фиксировать данные измерений перед их отправкой");
MRL_RESOURCESTRING(rsWiFiSendPeriod, "Период отправки данных");
MRL_RESOURCESTRING(rsWiFiSendPeriodHint,
                   "Периодичность, с которой прибор будет осуществлять отправку зафиксированных ранее "
                   "данных\r\nДолжна быть кратна периоду фиксации данных");
MRL_RESOURCESTRING(rsWiFiActive, "Передача включена");
MRL_RESOURCESTRING(rsWiFiOK, "OK");
MRL_RESOURCESTRING(rsWiFiCancel, "Отмена");
MRL_RESOURCESTRING(rsInvalidIPAddress, "Введённое значение не является IP-адресом!");

// The IPv4 address of a dotted text that formats back to exactly that text
// (no leading zeros, blanks or missing parts); first octet most significant.
std::optional<uint32_t> ParseExactIPv4(const std::string& aText);
std::string FormatIPv4(uint32_t aAddress);

class TWiFiConfigurationModel {
 public:
  static constexpr int kTextLength = 31;      // characters; a zero byte always follows
  static constexpr int kServerLength = 16;
  static constexpr int kMinimalPeriod = 60;   // seconds
  static constexpr int kMaximalPeriod = 65535;
  static constexpr int kMaximalMultiplier = 65535;
  static constexpr uint16_t kServerPort = 16445;

  void Load(const TWiFiConfiguration& aConfiguration);
  // Throws EFormRule with the invalid-address text when the server is not
  // an exact IPv4 address; the fields before it are written by then.
  void Store(TWiFiConfiguration& aConfiguration) const;

  // Texts as the user typed them (UTF-8): cut to their length, the server
  // to its characters.
  void SetAccessPoint(const std::string& aText);
  void SetPassword(const std::string& aText);
  void SetServer(const std::string& aText);
  void SetActive(bool aValue) { FActive = aValue; }
  // Seconds; each applies the period rules.
  void SetStatisticPeriod(int64_t aSeconds);
  void SetSendPeriod(int64_t aSeconds);

  const std::string& AccessPoint() const { return FAccessPoint; }
  const std::string& Password() const { return FPassword; }
  const std::string& Server() const { return FServer; }
  uint16_t Port() const { return FPort; }
  int StatisticPeriod() const { return FStatisticPeriod; }
  int SendPeriod() const { return FSendPeriod; }
  bool Active() const { return FActive; }
  bool ServerValid() const { return ParseExactIPv4(FServer).has_value(); }
  bool Valid() const { return ServerValid(); }
  TViewState ViewState() const;

  // "HH:mm:ss" of a number of seconds under a day.
  static std::string FormatPeriod(int aSeconds);

 private:
  int Multiplier() const;

  std::string FAccessPoint;
  std::string FPassword;
  std::string FServer = "0.0.0.0";
  uint16_t FPort = kServerPort;
  int FStatisticPeriod = kMinimalPeriod;
  int FSendPeriod = kMinimalPeriod;
  bool FActive = false;
};

}  // namespace mrl::configui
