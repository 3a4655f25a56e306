#include "notifications/NotificationClients.h"

#include <memory>

#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/SMTPClient.h"
#include "notifications/SoundClient.h"

namespace mrl {

void StartSoundClient() { SetSoundClient(TSoundClient::Load()); }

void StopSoundClient() {
  if (const std::shared_ptr<TSoundClient> client = SoundClient()) client->Stop();
  SetSoundClient(nullptr);
}

std::vector<std::string> StartSMTPClient() {
  auto client = std::make_shared<TSMTPClient>();
  std::vector<std::string> problems = client->LoadSMTPClient();
  SetSMTPClient(std::move(client));
  return problems;
}

bool StopSMTPClient(std::chrono::milliseconds aTimeout) {
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  SetSMTPClient(nullptr);
  return client == nullptr || client->Stop(aTimeout);
}

void StartGSMClient() {
  auto client = std::make_shared<TGSMClient>();
  client->LoadGSMClient();
  SetGSMClient(std::move(client));
}

bool StopGSMClient(std::chrono::milliseconds aTimeout) {
  const std::shared_ptr<TGSMClient> client = GSMClient();
  SetGSMClient(nullptr);
  return client == nullptr || client->Stop(aTimeout);
}

std::vector<std::string> StartTelegramClient() {
  auto client = std::make_shared<TTelegramClient>();
  std::vector<std::string> problems = client->Load();
  SetTelegramClient(std::move(client));
  return problems;
}

bool StopTelegramClient(std::chrono::milliseconds aTimeout) {
  const std::shared_ptr<TTelegramClient> client = TelegramClient();
  SetTelegramClient(nullptr);
  return client == nullptr || client->Stop(aTimeout);
}

std::vector<std::string> StartViberClient() {
  auto client = std::make_shared<TViberClient>();
  std::vector<std::string> problems = client->Load();
  SetViberClient(std::move(client));
  return problems;
}

bool StopViberClient(std::chrono::milliseconds aTimeout) {
  const std::shared_ptr<TViberClient> client = ViberClient();
  SetViberClient(nullptr);
  return client == nullptr || client->Stop(aTimeout);
}

}  // namespace mrl
