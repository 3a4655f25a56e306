/*
 * Shares broker connections among users with equal settings. Acquiring looks the settings up by
 * fingerprint and creates a client only when none is stored; releasing counts down and moves a
 * client without users to a list of finishing ones, whose ended members are joined on later calls.
 * One lock guards both collections, and shutdown empties them under it before it starts to wait.
 */
#include "remote/mqtt/MqttPool.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace mrl {

namespace {

struct TPool {
  std::mutex Lock;
  std::map<std::string, TMQTTClientPtr> Clients;
  std::vector<TMQTTClientPtr> Finishing;

  // Joins released clients whose thread has ended; Lock held.
  void Reap() {
    std::erase_if(Finishing, [](const TMQTTClientPtr& c) { return c->Finished() && c->WaitForEnd(0); });
  }
};

TPool& Pool() {
  static TPool pool;
  return pool;
}

}  // namespace

std::string FormatMQTTFingerprint(const std::string& aHost, uint16_t aPort, bool aUseSSL,
                                  const std::string& aUsername, const std::string& aPassword, bool aCleanSession) {
  // Host broker, port 1883, no TLS, user u, password p and a clean session give "broker:1883 0 u:p
  // 1".
  return aHost + ":" + std::to_string(aPort) + " " + (aUseSSL ? "1" : "0") + " " + aUsername + ":" + aPassword + " " +
         (aCleanSession ? "1" : "0");
}

TMQTTClientPtr AcquireMQTTClient(const std::string& aHost, uint16_t aPort, bool aUseSSL, const std::string& aUsername,
                                 const std::string& aPassword, bool aCleanSession,
                                 TMQTTDiagnosticProcedure aOnDiagnostic) {
  TPool& pool = Pool();
  // Held from lookup to insertion, so two callers with equal settings cannot both create a client.
  std::lock_guard lock(pool.Lock);
  pool.Reap();
  const std::string key = FormatMQTTFingerprint(aHost, aPort, aUseSSL, aUsername, aPassword, aCleanSession);
  auto it = pool.Clients.find(key);
  if (it != pool.Clients.end()) {
    it->second->IncUseCounter();
    return it->second;
  }
  auto client = std::make_shared<TMQTTClient>(false, aHost, aPort, aUseSSL, aUsername, aPassword, aCleanSession,
                                              std::move(aOnDiagnostic));
  client->IncUseCounter();
  pool.Clients.emplace(key, client);
  return client;
}

void ReleaseMQTTClient(const TMQTTClientPtr& aClient) {
  if (!aClient) return;
  TPool& pool = Pool();
  std::lock_guard lock(pool.Lock);
  pool.Reap();
  auto it = pool.Clients.find(aClient->MQTTFingerprint());
  if (it == pool.Clients.end() || it->second != aClient) return;  // a private client
  if (aClient->DecUseCounter() > 0) return;
  // Taken out of the map before it is told to end, so the next acquisition with these settings
  // creates a new client instead of getting one that is closing.
  pool.Clients.erase(it);
  aClient->Abandon(true);
  pool.Finishing.push_back(aClient);
}

void ShutdownMQTTClientPool(int aTimeoutMs) {
  std::vector<TMQTTClientPtr> all;
  {
    TPool& pool = Pool();
    std::lock_guard lock(pool.Lock);
    for (auto& [key, client] : pool.Clients) {
      client->Abandon(true);
      all.push_back(client);
    }
    pool.Clients.clear();
    all.insert(all.end(), pool.Finishing.begin(), pool.Finishing.end());
    pool.Finishing.clear();
  }
  // One deadline covers the whole list: with 5000 ms, if the first client takes 3000, the second
  // gets 2000, and clients reached after the deadline are polled with a wait of 0.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (auto& client : all) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (!client->WaitForEnd(static_cast<int>(std::max<int64_t>(0, left.count())))) client->Terminate();
  }
  for (auto& client : all) client->WaitForEnd(2000);
}

std::size_t MQTTPooledClients() {
  TPool& pool = Pool();
  std::lock_guard lock(pool.Lock);
  return pool.Clients.size();
}

std::size_t MQTTFinishingClients() {
  TPool& pool = Pool();
  std::lock_guard lock(pool.Lock);
  pool.Reap();
  return pool.Finishing.size();
}

}  // namespace mrl
