#pragma once
// The web server's login sessions. A session is opened only by a successful
// login; its id is 128 bits from the system's random source. An ended session
// (logout, refused login) keeps its entry with no user until its next request
// ends it; idle sessions end after the idle time-out, and the store is
// capped: a new session beyond the cap pushes out ended entries, never a live
// session (the newcomer is refused), so no client can grow the store without
// bound nor push another user out. A client that sends its credentials with
// every request and no cookie keeps one session (the one of its user and
// address). Failed logins delay the next login attempt from the same address
// and for the same user name.
//
// Threads: every call takes the store's lock (a leaf lock).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Guid.h"

namespace mrl {

class TUser;

struct TWebSessionMemory {
  bool HasRange = false;
  int64_t Start = 0, End = 0;
  bool HasChunk = false;
  int ChunkType = 3;
  int64_t ChunkValue = 1;
};

struct TWebSessionLimits {
  int64_t IdleTimeoutMs = int64_t{8} * 3600 * 1000;
  std::size_t MaxSessions = 1024;
  // Delay of a login after one failure from the address, doubled per further
  // failure up to the maximum; forgotten after a success or a quiet hour.
  int64_t FailureDelayMs = 500;
  int64_t MaxFailureDelayMs = 8000;
  std::size_t MaxTrackedAddresses = 4096;
};

// 32 lower-case hexadecimal digits from getrandom(); throws when the system
// has no random source.
std::string NewWebSessionId();

class TWebSessions {
 public:
  explicit TWebSessions(TWebSessionLimits aLimits = {}) : FLimits(aLimits) {}

  enum class TState { None, LoggedIn, Ended };
  // The state of the session (and its user when logged in); touches it.
  TState Find(const std::string& aId, int64_t aNowMs, std::shared_ptr<TUser>& aUser);
  // Opens a session for the user copy (null: an entry with no user) from the
  // client address; empty when the store is full of live sessions.
  std::string Open(std::shared_ptr<TUser> aUser, const std::string& aAddress, int64_t aNowMs);
  // The live session of the user (by GUID) opened from the address, touched,
  // with its user copy; empty when there is none.
  std::string FindOf(const TGUID& aUser, const std::string& aAddress, int64_t aNowMs, std::shared_ptr<TUser>& aCopy);
  // Leaves the entry with no user; returns the user it had.
  std::shared_ptr<TUser> EndUser(const std::string& aId);
  void Remove(const std::string& aId);
  void Clear();
  std::size_t Count() const;
  // Removes idle sessions.
  void Purge(int64_t aNowMs);

  // The memories of the device page; aId empty is the no-users entry.
  TWebSessionMemory Memory(const std::string& aId) const;
  void SetRange(const std::string& aId, int64_t aStart, int64_t aEnd);
  void SetChunk(const std::string& aId, int aType, int64_t aValue);

  // Milliseconds a login from the address, or for the user name, must still
  // wait before it is checked.
  int64_t LoginDelay(const std::string& aAddress, const std::string& aName, int64_t aNowMs) const;
  void LoginFailed(const std::string& aAddress, const std::string& aName, int64_t aNowMs);
  void LoginSucceeded(const std::string& aAddress, const std::string& aName);

  const TWebSessionLimits& Limits() const { return FLimits; }

 private:
  struct TEntry {
    std::shared_ptr<TUser> User;
    std::string Address;
    int64_t LastUsedMs = 0;
    TWebSessionMemory Memory;
  };
  struct TFailures {
    int Count = 0;
    int64_t LastMs = 0;
  };
  void PurgeLocked(int64_t aNowMs);
  using TFailureMap = std::map<std::string, TFailures>;
  int64_t DelayOf(const TFailureMap& aMap, const std::string& aKey, int64_t aNowMs) const;
  void Failed(TFailureMap& aMap, const std::string& aKey, int64_t aNowMs);
  // The remembered periods of a session (the no-users one for an empty id);
  // null for an unknown id. FLock held.
  TWebSessionMemory* MemoryOf(const std::string& aId);

  TWebSessionLimits FLimits;
  mutable std::mutex FLock;
  std::map<std::string, TEntry> FSessions;
  TWebSessionMemory FNoUsersMemory;
  TFailureMap FFailures;      // by client address
  TFailureMap FNameFailures;  // by user name as sent
};

}  // namespace mrl
