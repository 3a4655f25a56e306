/*
 * Keeps in memory who is logged in to the web server and which addresses and names lately failed
 * to log in. A login asks LoginDelay first, reports its outcome through LoginFailed or
 * LoginSucceeded and gets its id from Open; later requests bring that id to Find. One mutex guards
 * the sessions, both failure maps and the no-users memory. PurgeLocked, MemoryOf, DelayOf and
 * Failed expect it held already, as std::mutex is not recursive. Times come from the caller in
 * milliseconds, so all calls must use the same clock.
 */
#include "remote/web/WebSessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/Users.h"

namespace mrl {

std::string NewWebSessionId() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
    // from what it already has.
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    // High half first, with leading zeros kept: byte 0x0A becomes "0a", so the id has a fixed
    // length of 32.
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  return id;
}

TWebSessions::TState TWebSessions::Find(const std::string& aId, int64_t aNowMs, std::shared_ptr<TUser>& aUser) {
  aUser.reset();
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FSessions.find(aId);
  if (it == FSessions.end()) return TState::None;
  // Strictly greater: a session idle for exactly the time-out still lives and is renewed below.
  if (aNowMs - it->second.LastUsedMs > FLimits.IdleTimeoutMs) {
    FSessions.erase(it);
    return TState::None;
  }
  it->second.LastUsedMs = aNowMs;
  // An ended entry stays in the map, so the caller can tell it from an unknown id; Remove drops
  // it.
  if (!it->second.User) return TState::Ended;
  aUser = it->second.User;
  return TState::LoggedIn;
}

std::string TWebSessions::Open(std::shared_ptr<TUser> aUser, const std::string& aAddress, int64_t aNowMs) {
  // Made before the lock, so a throw here leaves the store unchanged.
  std::string id = NewWebSessionId();
  std::lock_guard<std::mutex> lock(FLock);
  // Expired sessions go first, or they would count against the cap.
  PurgeLocked(aNowMs);
  // Room is made from ended entries only, the longest unused first; live
  // sessions stay until their idle time-out.
  while (!FSessions.empty() && FSessions.size() >= FLimits.MaxSessions) {
    auto oldest = FSessions.end();
    for (auto it = FSessions.begin(); it != FSessions.end(); ++it)
      if (!it->second.User && (oldest == FSessions.end() || it->second.LastUsedMs < oldest->second.LastUsedMs))
        oldest = it;
    // Only live sessions are left. The caller must check for the empty id, which Memory, SetRange
    // and SetChunk would take as the no-users entry.
    if (oldest == FSessions.end()) return {};
    FSessions.erase(oldest);
  }
  TEntry& entry = FSessions[id];
  entry.User = std::move(aUser);
  entry.Address = aAddress;
  entry.LastUsedMs = aNowMs;
  return id;
}

std::string TWebSessions::FindOf(const TGUID& aUser, const std::string& aAddress, int64_t aNowMs,
                                 std::shared_ptr<TUser>& aCopy) {
  aCopy.reset();
  std::lock_guard<std::mutex> lock(FLock);
  for (auto& [id, entry] : FSessions) {
    if (!entry.User || entry.Address != aAddress || !(entry.User->GUID() == aUser)) continue;
    // Skipped, not erased: erasing here would break the range loop. Find or a purge removes it.
    if (aNowMs - entry.LastUsedMs > FLimits.IdleTimeoutMs) continue;
    entry.LastUsedMs = aNowMs;
    aCopy = entry.User;
    return id;
  }
  return {};
}

std::shared_ptr<TUser> TWebSessions::EndUser(const std::string& aId) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FSessions.find(aId);
  if (it == FSessions.end()) return nullptr;
  // The user is moved out, so if this was the last reference it is destroyed by the caller,
  // outside the lock.
  return std::exchange(it->second.User, nullptr);
}

void TWebSessions::Remove(const std::string& aId) {
  std::lock_guard<std::mutex> lock(FLock);
  FSessions.erase(aId);
}

void TWebSessions::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FSessions.clear();
  // The failure maps are left alone, so clearing the sessions shortens no login delay.
  FNoUsersMemory = {};
}

std::size_t TWebSessions::Count() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSessions.size();
}

void TWebSessions::Purge(int64_t aNowMs) {
  std::lock_guard<std::mutex> lock(FLock);
  PurgeLocked(aNowMs);
}

void TWebSessions::PurgeLocked(int64_t aNowMs) {
  for (auto it = FSessions.begin(); it != FSessions.end();) {
    if (aNowMs - it->second.LastUsedMs > FLimits.IdleTimeoutMs)
      it = FSessions.erase(it);
    else
      ++it;
  }
  for (TFailureMap* map : {&FFailures, &FNameFailures})
    for (auto it = map->begin(); it != map->end();) {
      // A failure count is dropped once its last failure is over an hour old.
      if (aNowMs - it->second.LastMs > 3600 * 1000)
        it = map->erase(it);
      else
        ++it;
    }
}

TWebSessionMemory TWebSessions::Memory(const std::string& aId) const {
  std::lock_guard<std::mutex> lock(FLock);
  if (aId.empty()) return FNoUsersMemory;
  auto it = FSessions.find(aId);
  return it == FSessions.end() ? TWebSessionMemory{} : it->second.Memory;
}

// The pointer leads into the store, so it may be used only while FLock is held.
TWebSessionMemory* TWebSessions::MemoryOf(const std::string& aId) {
  if (aId.empty()) return &FNoUsersMemory;
  auto it = FSessions.find(aId);
  return it == FSessions.end() ? nullptr : &it->second.Memory;
}

void TWebSessions::SetRange(const std::string& aId, int64_t aStart, int64_t aEnd) {
  std::lock_guard<std::mutex> lock(FLock);
  TWebSessionMemory* memory = MemoryOf(aId);
  if (memory == nullptr) return;
  memory->HasRange = true;
  memory->Start = aStart;
  memory->End = aEnd;
}

void TWebSessions::SetChunk(const std::string& aId, int aType, int64_t aValue) {
  std::lock_guard<std::mutex> lock(FLock);
  TWebSessionMemory* memory = MemoryOf(aId);
  if (memory == nullptr) return;
  memory->HasChunk = true;
  memory->ChunkType = aType;
  memory->ChunkValue = aValue;
}

int64_t TWebSessions::DelayOf(const TFailureMap& aMap, const std::string& aKey, int64_t aNowMs) const {
  auto it = aMap.find(aKey);
  if (it == aMap.end() || it->second.Count == 0) return 0;
  int64_t delay = FLimits.FailureDelayMs;
  // Doubles per further failure and stops at the maximum, so a high count cannot overflow. With
  // the defaults, three failures give 500, 1000, 2000; if 700 ms have passed, 1300 remain. The
  // fifth failure reaches 8000.
  for (int i = 1; i < it->second.Count && delay < FLimits.MaxFailureDelayMs; ++i) delay *= 2;
  delay = std::min(delay, FLimits.MaxFailureDelayMs);
  const int64_t waited = aNowMs - it->second.LastMs;
  return waited >= delay ? 0 : delay - waited;
}

int64_t TWebSessions::LoginDelay(const std::string& aAddress, const std::string& aName, int64_t aNowMs) const {
  std::lock_guard<std::mutex> lock(FLock);
  return std::max(DelayOf(FFailures, aAddress, aNowMs), DelayOf(FNameFailures, aName, aNowMs));
}

void TWebSessions::Failed(TFailureMap& aMap, const std::string& aKey, int64_t aNowMs) {
  // Only a new key needs room; it replaces the one whose last failure is the oldest.
  if (aMap.size() >= FLimits.MaxTrackedAddresses && aMap.find(aKey) == aMap.end()) {
    auto oldest = std::min_element(aMap.begin(), aMap.end(),
                                   [](const auto& a, const auto& b) { return a.second.LastMs < b.second.LastMs; });
    aMap.erase(oldest);
  }
  TFailures& f = aMap[aKey];
  f.Count = std::min(f.Count + 1, 64);
  f.LastMs = aNowMs;
}

void TWebSessions::LoginFailed(const std::string& aAddress, const std::string& aName, int64_t aNowMs) {
  std::lock_guard<std::mutex> lock(FLock);
  Failed(FFailures, aAddress, aNowMs);
  Failed(FNameFailures, aName, aNowMs);
}

void TWebSessions::LoginSucceeded(const std::string& aAddress, const std::string& aName) {
  std::lock_guard<std::mutex> lock(FLock);
  FFailures.erase(aAddress);
  FNameFailures.erase(aName);
}

}  // namespace mrl
