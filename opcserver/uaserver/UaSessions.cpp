/*
 * Keeps the table of client sessions and the record of failed logons per peer address, both under
 * one mutex. A new session is prepared before the lock is taken, then counted against the caps and
 * entered while it is held; each later lookup by token renews its time-out. Whatever takes a
 * session out also marks it Closed, so a thread that still holds the pointer can see that it
 * ended. Continuation points are stored in the session itself but are changed under the table's
 * lock.
 */
#include "opcserver/uaserver/UaSessions.h"

#include <openssl/rand.h>

#include <algorithm>
#include <stdexcept>

#include "platform/Clock.h"

namespace mrl::ua {

namespace {

constexpr int64_t kFirstLogonDelayMs = 1000;
constexpr int64_t kLastLogonDelayMs = 30000;
constexpr std::size_t kNonceBytes = 32;
constexpr std::size_t kPointBytes = 16;

TByteString Random(std::size_t aCount) {
  TByteString bytes(aCount);
  // RAND_bytes returns 1 only on success; the throw keeps a buffer that was not filled from
  // becoming a token, nonce or id.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw EUaError(status::BadInternalError, "no random bytes");
  return bytes;
}

// The id is drawn before the queue is touched, so a failed draw leaves the points as they were.
// With a bound of 16 and 16 points held, the front one goes and the new one makes 16 again. The
// bound must be at least 1, as the loop ends only once the size is below it.
template <class TPoint>
TByteString AddPoint(std::deque<std::pair<TByteString, TPoint>>& aPoints, TPoint aPoint, std::size_t aBound) {
  TByteString id = Random(kPointBytes);
  while (aPoints.size() >= aBound) aPoints.pop_front();
  aPoints.emplace_back(id, std::move(aPoint));
  return id;
}

// A point serves once: it is moved out and erased, so the same id fails the second time. On false
// aPoint is unchanged.
template <class TPoint>
bool TakePoint(std::deque<std::pair<TByteString, TPoint>>& aPoints, const TByteString& aId, TPoint& aPoint) {
  const auto at = std::find_if(aPoints.begin(), aPoints.end(), [&](const auto& p) { return p.first == aId; });
  if (at == aPoints.end()) return false;
  aPoint = std::move(at->second);
  aPoints.erase(at);
  return true;
}

}  // namespace

// An empty aClock means the platform's monotonic clock. A given one must not run backwards either,
// as time-outs and logon waits are worked out from its readings.
TUaSessions::TUaSessions(TUaSessionLimits aLimits, TClock aClock)
    : FLimits(aLimits), FClock(aClock ? std::move(aClock) : TClock([] { return Clock().MonotonicMs(); })) {}

TByteString TUaSessions::NewNonce() { return Random(kNonceBytes); }

// Needs FLock held. The pointers copied into the result keep the sessions alive after the table
// lets go of them.
std::vector<TUaSessionPtr> TUaSessions::ExpiredLocked(int64_t aNow) {
  std::vector<TUaSessionPtr> gone;
  auto keep = std::remove_if(FSessions.begin(), FSessions.end(), [&](const TUaSessionPtr& s) {
    // A session idle for exactly its time-out stays: with 10000 ms, 10000 is kept and 10001 is
    // taken out.
    if (aNow - s->LastUsedMs <= static_cast<int64_t>(s->TimeoutMs)) return false;
    s->Closed = true;
    gone.push_back(s);
    return true;
  });
  FSessions.erase(keep, FSessions.end());
  return gone;
}

TUaSessionPtr TUaSessions::Create(const std::string& aPeer, uint32_t aChannelId, double aRequestedTimeoutMs,
                                  std::string aName, TMessageSecurityMode aMode, TByteString aClientCertificate,
                                  TStatusCode& aStatus) {
  auto session = std::make_shared<TUaSession>();
  // The token is what proves a request belongs to the session: random, never
  // a counter another client could guess.
  TNodeId token;
  token.Namespace = 0;
  token.Kind = TNodeId::TKind::Opaque;
  token.Opaque = Random(kNonceBytes);
  session->AuthenticationToken = std::move(token);
  session->Name = std::move(aName);
  session->Peer = aPeer;
  session->ChannelId = aChannelId;
  // Zero, a negative number and NaN all fail this comparison and get the longest time-out. With
  // the default limits a request for 5000 ms is then raised to 10000.
  const double requested = aRequestedTimeoutMs > 0 ? aRequestedTimeoutMs : FLimits.MaxTimeoutMs;
  session->TimeoutMs = std::clamp(requested, FLimits.MinTimeoutMs, FLimits.MaxTimeoutMs);
  session->SecurityMode = aMode;
  session->ClientCertificate = std::move(aClientCertificate);
  session->SetNonce(NewNonce());
  // Counting and entering share one hold of the lock, so two calls at once cannot both take the
  // last free place.
  std::lock_guard lock(FLock);
  const int64_t now = FClock();
  session->LastUsedMs = now;
  // Sessions past their time-out do not count; Expired() takes them out.
  std::size_t live = 0;
  std::size_t fromPeer = 0;
  for (const auto& s : FSessions) {
    if (s->Closed || now - s->LastUsedMs > static_cast<int64_t>(s->TimeoutMs)) continue;
    ++live;
    if (s->Peer == aPeer) ++fromPeer;
  }
  if (live >= FLimits.MaxSessions || fromPeer >= FLimits.MaxSessionsPerPeer) {
    aStatus = status::BadTooManySessions;
    return nullptr;
  }
  // Numbers are given after the caps are passed, so a refused request uses none; the first is 1.
  session->Number = ++FNextNumber;
  session->SessionId = TNodeId(kStationNamespace, 0);
  session->SessionId.Kind = TNodeId::TKind::Guid;
  const TByteString g = Random(16);
  // Bytes are joined lowest first. The top one is cast before its shift, since 128 or more shifted
  // by 24 would reach the sign bit of an int.
  session->SessionId.Guid.Data1 = static_cast<uint32_t>(g[0] | g[1] << 8 | g[2] << 16 | static_cast<uint32_t>(g[3]) << 24);
  session->SessionId.Guid.Data2 = static_cast<uint16_t>(g[4] | g[5] << 8);
  session->SessionId.Guid.Data3 = static_cast<uint16_t>(g[6] | g[7] << 8);
  std::copy(g.begin() + 8, g.end(), session->SessionId.Guid.Data4.begin());
  FSessions.push_back(session);
  aStatus = status::Good;
  return session;
}

TUaSessionPtr TUaSessions::Find(const TNodeId& aToken, TStatusCode& aStatus) {
  std::lock_guard lock(FLock);
  const int64_t now = FClock();
  for (const auto& s : FSessions)
    if (!s->Closed && s->AuthenticationToken == aToken) {
      // A timed-out match is answered like an unknown token and stays in the table until Expired()
      // returns it.
      if (now - s->LastUsedMs > static_cast<int64_t>(s->TimeoutMs)) break;
      s->LastUsedMs = now;
      aStatus = status::Good;
      return s;
    }
  aStatus = status::BadSessionIdInvalid;
  return nullptr;
}

bool TUaSessions::Remove(const TUaSessionPtr& aSession) {
  std::lock_guard lock(FLock);
  const auto at = std::find(FSessions.begin(), FSessions.end(), aSession);
  if (at == FSessions.end()) return false;
  (*at)->Closed = true;
  FSessions.erase(at);
  return true;
}

std::vector<TUaSessionPtr> TUaSessions::ChannelClosed(uint32_t aChannelId) {
  std::lock_guard lock(FLock);
  std::vector<TUaSessionPtr> gone;
  auto keep = std::remove_if(FSessions.begin(), FSessions.end(), [&](const TUaSessionPtr& s) {
    if (s->ChannelId != aChannelId || s->Activated) return false;
    s->Closed = true;
    gone.push_back(s);
    return true;
  });
  FSessions.erase(keep, FSessions.end());
  return gone;
}

std::vector<TUaSessionPtr> TUaSessions::Expired() {
  std::lock_guard lock(FLock);
  return ExpiredLocked(FClock());
}

std::vector<TUaSessionPtr> TUaSessions::TakeAll() {
  std::lock_guard lock(FLock);
  for (auto& s : FSessions) s->Closed = true;
  return std::exchange(FSessions, {});
}

// Includes timed-out sessions that Expired() has not yet taken out, unlike the count made in
// Create().
std::size_t TUaSessions::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<std::size_t>(
      std::count_if(FSessions.begin(), FSessions.end(), [](const TUaSessionPtr& s) { return !s->Closed; }));
}

// Reads the record without changing it, so an attempt refused here does not lengthen the wait.
bool TUaSessions::LogonRefusedNow(const std::string& aPeer) {
  std::lock_guard lock(FLock);
  const auto at = FRefusals.find(aPeer);
  return at != FRefusals.end() && FClock() < at->second.RefusedUntilMs;
}

void TUaSessions::LogonFailed(const std::string& aPeer) {
  std::lock_guard lock(FLock);
  const int64_t now = FClock();
  if (FRefusals.size() >= FLimits.RememberedPeers && FRefusals.find(aPeer) == FRefusals.end()) {
    // The peer heard from longest ago is forgotten first.
    auto oldest = std::min_element(FRefusals.begin(), FRefusals.end(),
                                   [](const auto& a, const auto& b) { return a.second.LastMs < b.second.LastMs; });
    FRefusals.erase(oldest);
  }
  TRefusals& r = FRefusals[aPeer];
  int64_t delay = kFirstLogonDelayMs;
  // The third failure finds Failures at 2 and waits 4000 ms; the sixth reaches 32000, which is cut
  // to 30000. Stopping at the limit also keeps a long row of failures from overflowing the delay.
  for (int i = 0; i < r.Failures && delay < kLastLogonDelayMs; ++i) delay *= 2;
  ++r.Failures;
  r.RefusedUntilMs = now + std::min(delay, kLastLogonDelayMs);
  r.LastMs = now;
}

void TUaSessions::LogonSucceeded(const std::string& aPeer) {
  std::lock_guard lock(FLock);
  FRefusals.erase(aPeer);
}

// Browse and history points have separate queues, so filling one never pushes out points of the
// other.
TByteString TUaSessions::AddBrowsePoint(TUaSession& aSession, TUaBrowsePoint aPoint) {
  std::lock_guard lock(FLock);
  return AddPoint(aSession.BrowsePoints, std::move(aPoint), FLimits.ContinuationPoints);
}

bool TUaSessions::TakeBrowsePoint(TUaSession& aSession, const TByteString& aId, TUaBrowsePoint& aPoint) {
  std::lock_guard lock(FLock);
  return TakePoint(aSession.BrowsePoints, aId, aPoint);
}

TByteString TUaSessions::AddHistoryPoint(TUaSession& aSession, TUaHistoryPoint aPoint) {
  std::lock_guard lock(FLock);
  return AddPoint(aSession.HistoryPoints, std::move(aPoint), FLimits.ContinuationPoints);
}

bool TUaSessions::TakeHistoryPoint(TUaSession& aSession, const TByteString& aId, TUaHistoryPoint& aPoint) {
  std::lock_guard lock(FLock);
  return TakePoint(aSession.HistoryPoints, aId, aPoint);
}

}  // namespace mrl::ua
