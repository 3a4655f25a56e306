#pragma once
// The opc.tcp endpoint: a listener and one thread per connection, each
// driving a server channel over its socket, within caps on the connections
// in all and per peer address. It makes or opens the certificate folders at
// Start, describes its endpoints (one per offered security mode), and hands
// the service requests to the handler. Stop ends every thread within a
// second or so, whatever the peers do.
//
// Start and Stop from one thread (the main thread of the programs); the
// handler is called from the connection threads (see UaServices.h).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaServerChannel.h"
#include "opcserver/ua/UaServices.h"
#include "platform/TcpListener.h"
#include "platform/Thread.h"

namespace mrl::ua {

struct TUaEndpointSettings {
  std::string BindAddress = "0.0.0.0";
  uint16_t Port = 4840;  // 0: the system chooses (tests)
  // The URL the endpoints are described with; empty: opc.tcp://<host name>:<port>.
  std::string EndpointUrl;
  // The configuration folder's "pki".
  std::string PkiFolder;
  TUaApplicationNames Names;
  std::string ProductUri;
  // The user token policies every endpoint offers. A UserName policy
  // without a security policy of its own gets Basic256Sha256 on the None
  // endpoint, so a password never crosses in the clear.
  std::vector<TUserTokenPolicy> UserTokenPolicies;
  TUaChannelSettings Channel;
  std::size_t MaxConnections = 64;
  std::size_t MaxConnectionsPerAddress = 16;
  // The partial messages of all connections together.
  std::size_t MaxAssemblyBytes = 64u << 20;
};

class TUaEndpoint {
 public:
  TUaEndpoint(TUaEndpointSettings aSettings, IUaServices* aServices);
  ~TUaEndpoint();
  TUaEndpoint(const TUaEndpoint&) = delete;
  TUaEndpoint& operator=(const TUaEndpoint&) = delete;

  // Opens the certificate folders and listens. Raises std::runtime_error
  // naming what failed (the port taken, a broken key file).
  void Start();
  void Stop();
  bool Running() const { return listener_.Listening(); }
  uint16_t Port() const { return listener_.Port(); }
  const std::string& EndpointUrl() const { return url_; }
  std::shared_ptr<const TUaServerIdentity> Identity() const { return identity_; }
  std::size_t Connections() const;

 private:
  struct TConnection;
  void Accept(TAnonymousThread& aThread);
  void Serve(TConnection& aConnection);
  void Reap(bool aAll);

  TUaEndpointSettings settings_;
  IUaServices* services_;
  std::unique_ptr<TUaPki> pki_;
  std::shared_ptr<const TUaServerIdentity> identity_;
  std::string url_;
  TTcpListener listener_;
  std::unique_ptr<TAnonymousThread> acceptor_;
  std::atomic<bool> stopping_{false};
  int stopFd_ = -1;
  std::atomic<uint32_t> nextChannelId_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<TConnection>> connections_;
  std::map<std::string, std::size_t> perAddress_;
};

// The user token policies of the common case: anonymous when allowed, and
// user name with password.
std::vector<TUserTokenPolicy> UaUserTokenPolicies(bool aAllowAnonymous);

}  // namespace mrl::ua
