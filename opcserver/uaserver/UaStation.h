#pragma once
// The OPC UA endpoint as the programs run it with their OPC server: the
// settings of "opcua.ini", the certificate folders under the configuration
// folder's "pki", the services over the object model and the subscription
// engine fed by the polls. Made and ended on the main thread.
#include <cstdint>
#include <memory>
#include <string>

#include "opcserver/uaserver/UaSettings.h"

namespace mrl::ua {

class TUaEndpoint;
class TUaServer;
class TUaSubscriptions;

class TUaStation {
 public:
  // Listens at once; raises std::runtime_error naming what failed (the port
  // taken, a broken key file), leaving nothing open.
  TUaStation(const TUaSettings& aSettings, const std::string& aPkiFolder);
  ~TUaStation();
  TUaStation(const TUaStation&) = delete;
  TUaStation& operator=(const TUaStation&) = delete;

  // Main thread; bounded: the connections end, waiting requests are
  // answered, every session's server object goes.
  void Stop();
  bool Listening() const;
  uint16_t Port() const;

 private:
  std::unique_ptr<TUaSubscriptions> FSubscriptions;
  std::unique_ptr<TUaServer> FServer;
  std::unique_ptr<TUaEndpoint> FEndpoint;
  bool FStopped = false;
};

}  // namespace mrl::ua
