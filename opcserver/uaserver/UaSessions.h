#pragma once
// The endpoint's sessions: made by CreateSession, bound to a user by
// ActivateSession, ended by CloseSession, by their time-out or with the
// channel that made them when they were never activated. Capped in all and
// per peer address, so that one host opening sessions without end neither
// exhausts the server nor keeps others out. Any thread; one lock, held only
// for the table's own work.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/OPCServer.h"
#include "opcserver/com/ComObject.h"
#include "opcserver/ua/UaTypes.h"
#include "opcserver/uaserver/UaAddressSpace.h"
#include "opcserver/uaserver/UaHistory.h"

namespace mrl::ua {

struct TUaSessionLimits {
  std::size_t MaxSessions = 100;
  std::size_t MaxSessionsPerPeer = 10;
  double MinTimeoutMs = 10000;
  double MaxTimeoutMs = 3600000;
  // Continuation points one session keeps, each kind; the oldest goes first.
  std::size_t ContinuationPoints = 16;
  // Refused logons remembered per peer address (the oldest forgotten first).
  std::size_t RememberedPeers = 1024;
};

struct TUaBrowsePoint {
  std::vector<TUaReferenceOut> Rest;
  uint32_t MaxReferences = 0;
  uint32_t ResultMask = 0;
};

struct TUaHistoryPoint {
  TNodeId Node;
  TUaRawRequest Next;
};

struct TUaSession {
  uint64_t Number = 0;
  TNodeId SessionId;
  TNodeId AuthenticationToken;
  std::string Name;
  std::string Peer;
  // The channel it was made or last activated on.
  std::atomic<uint32_t> ChannelId{0};
  double TimeoutMs = 0;
  TMessageSecurityMode SecurityMode = TMessageSecurityMode::None;
  TByteString ClientCertificate;

  std::atomic<bool> Activated{false};
  std::atomic<bool> Closed{false};
  // Requests of the session waiting for the main thread.
  std::atomic<std::size_t> Queued{0};
  TByteString Nonce() const {
    std::lock_guard lock(NonceLock);
    return ServerNonce;
  }
  void SetNonce(TByteString aNonce) {
    std::lock_guard lock(NonceLock);
    ServerNonce = std::move(aNonce);
  }

  // Under the table's lock.
  int64_t LastUsedMs = 0;
  std::deque<std::pair<TByteString, TUaBrowsePoint>> BrowsePoints;
  std::deque<std::pair<TByteString, TUaHistoryPoint>> HistoryPoints;

  // Main thread only: the session's own server object, made at
  // activation, whose user, switches and rights every call goes through.
  com::ComPtr<opc::TMRLOPCCOMServer> Server;

 private:
  mutable std::mutex NonceLock;
  TByteString ServerNonce;
};

using TUaSessionPtr = std::shared_ptr<TUaSession>;

class TUaSessions {
 public:
  using TClock = std::function<int64_t()>;  // monotonic ms
  explicit TUaSessions(TUaSessionLimits aLimits = {}, TClock aClock = {});

  // A new session, or null with the reason in aStatus (BadTooManySessions).
  TUaSessionPtr Create(const std::string& aPeer, uint32_t aChannelId, double aRequestedTimeoutMs,
                       std::string aName, TMessageSecurityMode aMode, TByteString aClientCertificate,
                       TStatusCode& aStatus);
  // The live session of a request's authentication token; its time-out
  // starts again. Null with BadSessionIdInvalid when none.
  TUaSessionPtr Find(const TNodeId& aToken, TStatusCode& aStatus);
  // Takes the session out; true when it was there.
  bool Remove(const TUaSessionPtr& aSession);
  // The channel is gone: sessions it made and never activated go with it.
  std::vector<TUaSessionPtr> ChannelClosed(uint32_t aChannelId);
  // Takes out every session whose time-out passed.
  std::vector<TUaSessionPtr> Expired();
  // Every session, for the stop.
  std::vector<TUaSessionPtr> TakeAll();
  std::size_t Count() const;

  // Guessing passwords is slowed per peer address, across its sessions: a
  // logon too soon after a refused one is refused unheard. The delay starts
  // at 1 s and doubles to 30 s; a good logon clears it.
  bool LogonRefusedNow(const std::string& aPeer);
  void LogonFailed(const std::string& aPeer);
  void LogonSucceeded(const std::string& aPeer);

  // A new server nonce for the session (32 random bytes).
  static TByteString NewNonce();
  // Continuation points: kept in the session, the oldest dropped past the bound.
  TByteString AddBrowsePoint(TUaSession& aSession, TUaBrowsePoint aPoint);
  bool TakeBrowsePoint(TUaSession& aSession, const TByteString& aId, TUaBrowsePoint& aPoint);
  TByteString AddHistoryPoint(TUaSession& aSession, TUaHistoryPoint aPoint);
  bool TakeHistoryPoint(TUaSession& aSession, const TByteString& aId, TUaHistoryPoint& aPoint);

  const TUaSessionLimits& Limits() const { return FLimits; }
  int64_t NowMs() const { return FClock(); }

 private:
  std::vector<TUaSessionPtr> ExpiredLocked(int64_t aNow);
  const TUaSessionLimits FLimits;
  TClock FClock;
  mutable std::mutex FLock;
  std::vector<TUaSessionPtr> FSessions;
  uint64_t FNextNumber = 0;
  struct TRefusals {
    int Failures = 0;
    int64_t RefusedUntilMs = 0;
    int64_t LastMs = 0;
  };
  std::map<std::string, TRefusals> FRefusals;
};

}  // namespace mrl::ua
