/*
 * Puts the OPC UA endpoint together from the settings and ends it again. Calls pass from the
 * network endpoint to the server and on to the subscription engine, so the three are built in the
 * opposite order, the later ones holding plain pointers to the earlier. Listening starts as the
 * last step of construction.
 */
#include "opcserver/uaserver/UaStation.h"

#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaEndpoint.h"
#include "opcserver/uaserver/UaServer.h"
#include "opcserver/uaserver/UaSubscriptions.h"

namespace mrl::ua {

TUaStation::TUaStation(const TUaSettings& aSettings, const std::string& aPkiFolder) {
  TUaEndpointSettings endpoint;
  endpoint.Port = aSettings.Port;
  endpoint.PkiFolder = aPkiFolder;
  // The client device makes the same certificate when it starts first.
  endpoint.Names = UaStationApplicationNames();
  TUaStationInfo info;
  info.ApplicationUri = endpoint.Names.ApplicationUri;
  endpoint.ProductUri = info.ProductUri;
  endpoint.UserTokenPolicies = UaUserTokenPolicies(aSettings.AllowAnonymous);
  // Replaces the default list: mask 6 offers Sign and SignAndEncrypt.
  endpoint.Channel.SecurityModes.clear();
  if ((aSettings.SecurityModes & umNone) != 0) endpoint.Channel.SecurityModes.push_back(TMessageSecurityMode::None);
  if ((aSettings.SecurityModes & umSign) != 0) endpoint.Channel.SecurityModes.push_back(TMessageSecurityMode::Sign);
  if ((aSettings.SecurityModes & umSignAndEncrypt) != 0)
    endpoint.Channel.SecurityModes.push_back(TMessageSecurityMode::SignAndEncrypt);

  FSubscriptions = std::make_unique<TUaSubscriptions>();
  FSubscriptions->Attach();
  FServer = std::make_unique<TUaServer>(aSettings, info, UaSessionCrypto(), TUaServerOptions{}, FSubscriptions.get());
  FEndpoint = std::make_unique<TUaEndpoint>(endpoint, FServer.get());
  try {
    FEndpoint->Start();
  } catch (...) {
    // The destructor does not run when the constructor throws, so what was started and attached is
    // ended here.
    Stop();
    throw;
  }
}

TUaStation::~TUaStation() { Stop(); }

void TUaStation::Stop() {
  // Lets the destructor follow an explicit Stop() without ending anything twice.
  if (FStopped) return;
  FStopped = true;
  // No more calls come once the connections are gone; then the waiting
  // requests are answered and the sessions' server objects let go.
  if (FEndpoint) FEndpoint->Stop();
  if (FSubscriptions) FSubscriptions->Stop();
  if (FServer) FServer->Stop();
  if (FSubscriptions) FSubscriptions->Detach();
}

bool TUaStation::Listening() const { return !FStopped && FEndpoint && FEndpoint->Running(); }
uint16_t TUaStation::Port() const { return FEndpoint ? FEndpoint->Port() : 0; }

}  // namespace mrl::ua
