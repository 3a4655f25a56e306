#pragma once
// The station's OPC UA services behind the endpoint: sessions and their
// users, Browse/BrowseNext/TranslateBrowsePathsToNodeIds and Read over the
// address space, HistoryRead of raw values, and the subscription services
// handed to the subscription engine. Every session has a server object of
// its own: its user logs on through it and every read, browse and history
// read goes through its switches and access checks, as an OPC client's
// calls do.
//
// Threads. Call comes on a connection's thread and returns at once: what
// needs the object model is queued to the main thread and answered from
// there, or with BadTimeout when the main thread did not take it within the
// deadline. Queued work is bounded in all and per session. Nothing here
// waits for a device's monitor or blocks a polling thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/ua/UaServices.h"
#include "opcserver/uaserver/UaAddressSpace.h"
#include "opcserver/uaserver/UaSessions.h"
#include "opcserver/uaserver/UaSettings.h"

namespace mrl::ua {

class TUaSubscriptions;
struct TUaSubsSession;

// What sessions need of the server's key pair (the call context's server
// identity) and the clients' certificates; UaSessionCrypto() gives the
// security policy's, tests their own.
struct TUaSessionCrypto {
  // The server's signature over aData with the channel's policy.
  std::function<TSignatureData(const TUaCallContext& aContext, const TByteString& aData)> Sign;
  // Whether aSignature over aData verifies with aCertificate's key.
  std::function<bool(const TUaCallContext& aContext, const TByteString& aCertificate, const TByteString& aData,
                     const TSignatureData& aSignature)>
      Verify;
  // Decrypts a user token's secret with the server's private key (the
  // algorithm as the token names it); false when it does not decrypt.
  std::function<bool(const TUaCallContext& aContext, const std::string& aAlgorithm, const TByteString& aCipher,
                     TByteString& aPlain)>
      Decrypt;
};

// The security policy's: RSA-SHA256 signatures and RSA-OAEP user tokens
// with the call context's server key.
TUaSessionCrypto UaSessionCrypto();

struct TUaServerOptions {
  TUaSessionLimits Sessions;
  // How long a request may wait for the main thread.
  int64_t MainThreadWaitMs = 5000;
  // Requests queued to the main thread, in all and per session.
  std::size_t MaxQueued = 256;
  std::size_t MaxQueuedPerSession = 16;
  // Operations one call may carry.
  std::size_t MaxNodesPerRead = 10000;
  std::size_t MaxNodesPerBrowse = 1000;
  std::size_t MaxNodesPerHistoryRead = 100;
  uint32_t MaxReferencesPerNode = 1000;
  // Values one HistoryRead answers in all its nodes.
  uint32_t MaxHistoryValuesPerCall = kMaxHistoryValuesPerPage;
};

class TUaServer final : public IUaServices {
 public:
  TUaServer(TUaSettings aSettings, TUaStationInfo aInfo, TUaSessionCrypto aCrypto, TUaServerOptions aOptions = {},
            TUaSubscriptions* aSubscriptions = nullptr);
  ~TUaServer() override;
  TUaServer(const TUaServer&) = delete;
  TUaServer& operator=(const TUaServer&) = delete;

  void Call(const TUaCallContext& aContext, const TUaRequest& aRequest,
            std::shared_ptr<TUaResponder> aResponder) override;
  void ChannelClosed(uint32_t aChannelId) override;

  // Main thread, after the endpoint stopped calling: every session ends
  // (its server object goes) and queued work answers BadShutdown.
  void Stop();
  std::size_t SessionCount() const { return FSessions.Count(); }

  struct TState;

 private:
  void CreateSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                     const std::shared_ptr<TUaResponder>& aResponder);
  void ActivateSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                       const std::shared_ptr<TUaResponder>& aResponder);
  void CloseSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                    const std::shared_ptr<TUaResponder>& aResponder);
  void BrowseNext(const TUaSessionPtr& aSession, const TUaRequest& aRequest,
                  const std::shared_ptr<TUaResponder>& aResponder);
  // Runs aWork on the main thread with the session's server object, within
  // the deadline and the queue's bounds; answers the refusals itself.
  void OnMainThread(const TUaSessionPtr& aSession, const std::shared_ptr<TUaResponder>& aResponder,
                    std::function<void(TUaSession&)> aWork);
  // The session a request names, activated and on this channel; answers the
  // fault and returns null otherwise.
  TUaSessionPtr SessionFor(const TUaCallContext& aContext, const std::shared_ptr<TUaResponder>& aResponder,
                           bool aActivated = true);
  void Retire(std::vector<TUaSessionPtr> aSessions);
  // The session as the subscription engine sees it: its number and its
  // user's access check (on the main thread, while the session lives).
  static TUaSubsSession SubsSession(const TUaSessionPtr& aSession);

  const TUaSettings FSettings;
  const TUaSessionCrypto FCrypto;
  const TUaServerOptions FOptions;
  TUaSubscriptions* const FSubscriptions;
  TUaSessions FSessions;
  std::shared_ptr<TState> FState;
};

// The peer's host without its port ("127.0.0.1:5000" → "127.0.0.1",
// "[::1]:5000" → "::1").
std::string UaPeerHost(const std::string& aPeer);
bool UaPeerIsLoopback(const std::string& aPeer);

}  // namespace mrl::ua
