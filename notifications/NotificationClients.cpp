/*
 * Sets up and tears down the process-wide sound and SMTP clients; each is loaded before it is
 * published.
 */
#include "notifications/NotificationClients.h"

#include <memory>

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
  // Withdrawn before the wait, so notifications that ask from now on find no client while running
  // deliveries end.
  SetSMTPClient(nullptr);
  return client == nullptr || client->Stop(aTimeout);
}

}  // namespace mrl
