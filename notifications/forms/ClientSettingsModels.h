#pragma once
// The rules of the e-mail, GSM and messenger settings forms, without
// widgets: working copies of a client's settings and lists, what OK writes
// back (under the client's monitor), and the tests, each on a temporary
// client built from what the form shows. The tests block: the forms run
// them on a worker. Secrets stay in memory and reach the files only through
// the clients' protected stores.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/Recipients.h"
#include "notifications/SMTPClient.h"

namespace mrl {

MRL_RESOURCESTRING(rsSMTPSettingsCaption, "Настройки оповещений по электронной почте");
MRL_RESOURCESTRING(rsSMTPServer, "Сервер");
MRL_RESOURCESTRING(rsSMTPPort, "Порт");
MRL_RESOURCESTRING(rsSMTPSecureConnection, "Защищённое соединение");
MRL_RESOURCESTRING(rsSMTPEmail, "Адрес электронной почты");
MRL_RESOURCESTRING(rsSMTPAuthentication, "Аутентификация");
MRL_RESOURCESTRING(rsSMTPUsername, "Имя пользователя");
MRL_RESOURCESTRING(rsSMTPPassword, "Пароль");
MRL_RESOURCESTRING(rsSMTPTest, "Проверить");
MRL_RESOURCESTRING(rsSMTPTLSNone, "Нет (порт 25)");
MRL_RESOURCESTRING(rsSMTPTLSImplicit, "SSL/TLS (порт 465)");
MRL_RESOURCESTRING(rsSMTPTLSExplicit, "STARTTLS (порт 587)");
MRL_RESOURCESTRING(rsSMTPTestPrompt, "Отправить проверочное письмо на адрес");
MRL_RESOURCESTRING(rsSMTPTestSending, "Отправка проверочного письма...");
MRL_RESOURCESTRING(rsSMTPTestSubject, "Проверочное письмо от Talvo Mirelon");
MRL_RESOURCESTRING(rsSMTPTestBody,
                   "Если вы получили это письмо, значит настройки исходящей почты в программе указаны верно.");
MRL_RESOURCESTRING(rsSMTPTestSent, "Проверочное письмо отправлено");
MRL_RESOURCESTRING(rsSMTPServerMissing, "Не указан сервер электронной почты");

MRL_RESOURCESTRING(rsGSMSettingsCaption, "Настройки СМС-оповещений");
MRL_RESOURCESTRING(rsGSMPort, "Порт");
MRL_RESOURCESTRING(rsGSMRefreshPorts, "Обновить список портов");
MRL_RESOURCESTRING(rsGSMBaudRate, "Скорость");
MRL_RESOURCESTRING(rsGSMTestModem, "Проверить связь с модемом");
MRL_RESOURCESTRING(rsGSMTestModemHint, "Прочитать уровень сигнала");
MRL_RESOURCESTRING(rsGSMSignalLevel, "Уровень сигнала");
MRL_RESOURCESTRING(rsGSMRegistrationStatus, "Состояние регистрации в GSM-сети");
MRL_RESOURCESTRING(rsGSMMessageFormat, "Формат сообщений");
MRL_RESOURCESTRING(rsGSMInformation, "Информативный");
MRL_RESOURCESTRING(rsGSMInformationHint,
                   "Текст СМС будет закодирован в UCS2 и будет содержать подробное описание событий.\n"
                   "Это может увеличить расходы, так как одно оповещение может потребовать несколько СМС.");
MRL_RESOURCESTRING(rsGSMEconomy, "Экономный");
MRL_RESOURCESTRING(rsGSMEconomyHint,
                   "Текст СМС будет закодирован в GSM7 и будет содержать краткое описание событий.\n"
                   "Оповещениям реже потребуется несколько СМС.");
MRL_RESOURCESTRING(rsGSMTestSMS, "Проверить отправку СМС");
MRL_RESOURCESTRING(rsGSMDBM, "дБм");
MRL_RESOURCESTRING(rsGSMExchangeLog, "Журнал обмена данными");
MRL_RESOURCESTRING(rsGSMTestModemRunning, "Опрос модема...");
MRL_RESOURCESTRING(rsGSMTestSMSPrompt,
                   "Отправить проверочное сообщение на номер (в международном формате, +7 для российских номеров)");
MRL_RESOURCESTRING(rsGSMTestSMSSending, "Отправка проверочного сообщения...");
MRL_RESOURCESTRING(rsGSMTestSMSText, "Проверочное сообщение от Talvo Mirelon");
MRL_RESOURCESTRING(rsGSMTestSMSSent, "Проверочное сообщение отправлено");

MRL_RESOURCESTRING(rsTelegramSettingsCaption, "Настройки Телеграм-оповещений");
MRL_RESOURCESTRING(rsViberSettingsCaption, "Настройки Viber-оповещений");
MRL_RESOURCESTRING(rsMessengerToken, "Токен авторизации");
MRL_RESOURCESTRING(rsMessengerTest, "Проверить");
MRL_RESOURCESTRING(rsMessengerTestQuestion, "Отправить проверочное соощение?");
MRL_RESOURCESTRING(rsMessengerTestSending, "Отправка проверочного сообщения...");
MRL_RESOURCESTRING(rsMessengerTestText, "Проверочное сообщение от Talvo Mirelon");
MRL_RESOURCESTRING(rsMessengerTestSent, "Проверочное сообщение отправлено");

class TSMTPSettingsModel {
 public:
  struct TTLSItem {
    const TResourceString* Text;
    int32_t Mode;
    uint16_t Port;
  };
  // "None", "SSL/TLS", "STARTTLS": modes 0, 1, 3.
  static const std::vector<TTLSItem>& TLSItems();

  // Under the client's monitor. A stored mode 2 shows as STARTTLS.
  void ReadClient(const TSMTPClient& aClient);
  // Under the client's monitor; texts as typed. The STARTTLS item keeps a
  // stored mode 2 (STARTTLS required) as long as it stays chosen.
  void WriteClient(TSMTPClient& aClient) const;
  // The user picks an item: its port is proposed.
  void PickTLS(int aIndex);
  int32_t Mode() const;
  bool CredentialsEnabled() const { return Authentication; }

  // Why no test message can be sent (no server given); empty when one can.
  std::string TestRefusal() const;
  // Sends the test message to one address through a temporary client that
  // carries the form's settings; throws the failure.
  // (The trusted certificates are those of the process-wide client.)
  void SendTestEmail(const std::string& aAddress) const;

  std::string Server;
  uint16_t Port = 25;
  int TLSIndex = 0;
  std::string Email;
  bool Authentication = false;
  std::string Username;
  std::string Password;
  std::vector<std::unique_ptr<TEmailRecipients>> Lists;

 private:
  int32_t FStoredMode = 0;
};

class TGSMSettingsModel {
 public:
  static const std::vector<uint32_t>& BaudRates();
  // The serial ports of the system, sorted.
  static std::vector<std::string> SystemPorts();

  TGSMSettingsModel();
  void LoadSettings(const TGSMClient& aClient);
  void SaveSettings(TGSMClient& aClient) const;
  bool CanAccept() const { return !Port.empty() && BaudIndex >= 0; }

  struct TModemStatus {
    std::string Registration;
    int32_t DBM = -113;
    std::string Quality;  // "quality (dBm дБм)", or the quality alone with no signal
  };
  // Reads the registration and the signal through a temporary client; a
  // port held by a notification is waited for at most aPortLockWait.
  TModemStatus TestModem(std::vector<std::string>& aLog, std::chrono::milliseconds aPortLockWait) const;
  void SendTestSMS(const std::string& aNumber, std::vector<std::string>& aLog,
                   std::chrono::milliseconds aPortLockWait) const;

  std::vector<std::string> Ports;
  std::string Port;  // chosen or typed (a port not listed is kept)
  int BaudIndex = -1;
  TPDUDataEncoding Encoding = TPDUDataEncoding::pdeUCS2;
  std::vector<std::unique_ptr<TSMSRecipients>> Lists;
};

class TMessengerSettingsModel {
 public:
  enum class TKind { Telegram, Viber };
  explicit TMessengerSettingsModel(TKind aKind) : FKind(aKind) {}
  TKind Kind() const { return FKind; }

  void ReadClient(TMessengerClient& aClient);
  void WriteClient(TMessengerClient& aClient) const;
  bool CanAccept() const { return !Token.empty(); }
  std::unique_ptr<TChatRecipients> NewList() const;
  std::shared_ptr<TMessengerClient> NewClient() const;
  std::size_t ChatCount() const;
  // Sends the test text to every chat of every list through a temporary
  // client with the form's token; stops at the first failure (thrown).
  // aDone gets the number of chats served so far.
  void SendTest(const std::function<void(std::size_t)>& aDone) const;

  std::string Token;
  std::vector<std::unique_ptr<TChatRecipients>> Lists;

 private:
  TKind FKind;
};

}  // namespace mrl
