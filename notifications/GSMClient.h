#pragma once
// The process-wide SMS sender: a GSM modem on a serial port, driven by the AT
// dialogue, one dialogue per number under the port lock (which also keeps
// the service and the desktop program apart); "gsmclient.ini" holds the port
// settings and the SMS recipient lists.
//
// Locks: Monitor() guards the settings and the lists; a dialogue copies what
// it needs under it and never holds it while talking to the modem.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/Recipients.h"
#include "platform/Guid.h"
#include "platform/Sync.h"

namespace mrl {

class TMemIniFile;

class EGSMException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TPDUDataEncoding : uint8_t { pdeGSM7 = 0, pdeUCS2 = 1 };

class TGSMClient : public std::enable_shared_from_this<TGSMClient> {
 public:
  using TSMSRecipientsList = std::vector<std::unique_ptr<TSMSRecipients>>;
  struct TSettings {
    std::string COMPort;
    uint32_t COMSpeed = 0;
    TPDUDataEncoding PDUDataEncoding = TPDUDataEncoding::pdeGSM7;
  };

  TGSMClient() = default;
  // Ends the dialogues in progress (their reply waits fail within 50 ms).
  ~TGSMClient();
  TGSMClient(const TGSMClient&) = delete;
  TGSMClient& operator=(const TGSMClient&) = delete;

  static std::string GSMClientConfigFile();
  void LoadGSMClient();
  void SaveGSMClient() const;
  void SaveTo(TMemIniFile& aMemIniFile) const;
  void LoadFrom(const TMemIniFile& aMemIniFile);

  // A copy of the settings, taken under the monitor.
  TSettings Settings() const;
  void SetSettings(const TSettings& aSettings);
  // The list with that GUID, or null; the caller holds Monitor() until it has
  // copied what it needs.
  TSMSRecipients* FindSMSRecipients(const TGUID& aGUID) const;
  TSMSRecipientsList& SMSRecipientsLists() { return FSMSRecipientsLists; }

  // Sends the lines (joined with line feeds) to every number, each in its own
  // dialogue; a number that fails is recorded and the next one tried. Throws
  // one EGSMException naming every failed number. aLog gets the exchange.
  void SendSMS(const std::vector<std::string>& aNumbers, const std::vector<std::string>& aText,
               std::vector<std::string>* aLog = nullptr);
  void ReadSignalLevel(int32_t& aDBM, std::string& aQuality, std::vector<std::string>* aLog = nullptr);
  void ReadRegistrationStatus(int32_t& aStatus, std::string& aDescription, std::vector<std::string>* aLog = nullptr);

  // Makes every wait of a dialogue fail at once; later dialogues fail too.
  void Terminate();
  // Refuses new deliveries and waits for the running ones until the
  // deadline; true when all ended.
  bool Stop(std::chrono::milliseconds aTimeout);
  TDeliveryThreads& Deliveries() { return FDeliveries; }
  TMonitor& Monitor() const { return FMonitor; }

  std::function<void(bool)> NotificationInProcessCallback;
  // How long a dialogue waits for a port another thread or program holds.
  std::chrono::milliseconds PortLockTimeout{60000};
  // The random reference of concatenated messages (tests fix it).
  std::function<uint8_t()> Reference;

 private:
  class TDialogue;
  void SendToNumber(const TSettings& aSettings, const std::string& aNumber, const std::string& aText,
                    std::vector<std::string>* aLog);

  mutable TMonitor FMonitor;
  TSettings FSettings;
  TSMSRecipientsList FSMSRecipientsLists;
  std::atomic<bool> FTerminated{false};
  TDeliveryThreads FDeliveries;
};

// The process-wide client; null while none exists.
std::shared_ptr<TGSMClient> GSMClient();
void SetGSMClient(std::shared_ptr<TGSMClient> aClient);

MRL_RESOURCESTRING(rsGSMPortOpenFailed, "Не удалось открыть com-порт!");
MRL_RESOURCESTRING(rsGSMPortBusy, "Com-порт занят другой программой или потоком!");
MRL_RESOURCESTRING(rsGSMCommandWriteFailed, "Не удалось отправить модему команду \"%s\"!");
MRL_RESOURCESTRING(rsGSMNoResponse, "Модем не отвечает на команду!");
MRL_RESOURCESTRING(rsGSMPDUModeFailed, "Не удалось перевести модем в PDU-режим!");
MRL_RESOURCESTRING(rsGSMTextModeFailed, "Не удалось перевести модем в текстовый режим!");
MRL_RESOURCESTRING(rsGSMNoInputMark, "Модем не перешёл в режим ввода!");
MRL_RESOURCESTRING(rsGSMBodyWriteFailed, "Не удалось передать модему СМС!");
MRL_RESOURCESTRING(rsGSMSendTimeout, "Таймаут отправки СМС!");
MRL_RESOURCESTRING(rsGSMSendFailed, "Не удалось отправить СМС!");
MRL_RESOURCESTRING(rsGSMMaxLength, "Превышен максимальный размер СМС!");
MRL_RESOURCESTRING(rsGSMUnknownResponse, "Неизвестный ответ от модема!");
MRL_RESOURCESTRING(rsGSMErrors, "Во время отправки СМС произошла одна или несколько ошибок:");
MRL_RESOURCESTRING(rsGSMInvalidNumber, "Неверный номер телефона!");
MRL_RESOURCESTRING(rsGSMNoSignal, "Сигнал отсутствует");
MRL_RESOURCESTRING(rsGSMExcellentSignal, "Отличный сигнал");
MRL_RESOURCESTRING(rsGSMGoodSignal, "Хороший сигнал");
MRL_RESOURCESTRING(rsGSMAcceptableSignal, "Приемлемый сигнал");
MRL_RESOURCESTRING(rsGSMBadSignal, "Плохой сигнал");
MRL_RESOURCESTRING(rsGSMNotRegistered, "Не зарегистрирован в сети");
MRL_RESOURCESTRING(rsGSMRegistered, "Зарегистрирован в сети");
MRL_RESOURCESTRING(rsGSMSearching, "Поиск сети");
MRL_RESOURCESTRING(rsGSMRejected, "Регистрация отклонена");
MRL_RESOURCESTRING(rsGSMUnknownStatus, "Состояние неизвестно");
MRL_RESOURCESTRING(rsGSMRoaming, "В роуминге");

}  // namespace mrl
