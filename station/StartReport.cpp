// What the station says once it has started: a headless service has no other
// way to show an administrator that it found its files and opened its ports.
#include <string>
#include <vector>

#include "communication/PassiveJSON.h"
#include "core/Device.h"
#include "opcserver/uaserver/UaSettings.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebServer.h"
#include "station/Station.h"
#include "windows/WindowKinds.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

std::vector<std::string> TStation::StartReport() const {
  std::vector<std::string> lines;
  std::size_t polled = 0;
  const std::vector<TDevice*> devices = Devices().Snapshot();
  // Adds 1 for a device whose exchange is up and 0 otherwise: three devices with two up report
  // "devices loaded: 3, polled: 2".
  for (const TDevice* device : devices) polled += device->IsExchangeUp();
  lines.push_back("devices loaded: " + std::to_string(devices.size()) + ", polled: " + std::to_string(polled));
  // Generic because the trees are held by unique_ptr and the other windows come as plain pointers;
  // both work with the arrow.
  const auto windows = [&lines](const char* aKind, const auto& aList) {
    for (const auto& w : aList) lines.push_back(std::string(aKind) + " window \"" + w->Caption() + "\" loaded");
  };
  windows("device tree", trees_);
  // Lines are grouped by kind, in the order of WindowKinds, and keep the load order within a kind.
  for (const TWindowKind& kind : WindowKinds()) {
    std::vector<TAttachableFrameModel*> loaded;
    for (TAttachableFrameModel* w : Windows())
      if (kind.Holds(*w)) loaded.push_back(w);
    windows(kind.Name.c_str(), loaded);
  }
  // A listening server gets its port, a wanted one that does not listen gets a warning, and one
  // neither wanted nor listening gets no line.
  const auto server = [&lines](const char* aName, bool aWanted, bool aListening, unsigned aPort) {
    if (aListening)
      lines.push_back(std::string(aName) + " listens on port " + std::to_string(aPort));
    else if (aWanted)
      lines.push_back(std::string(aName) + " is not listening (see the journal)");
  };
  if (webServer_) server("web server", webServer_->ShouldBeActive(), webServer_->Listening(), webServer_->BoundPort());
  if (tcpServer_) server("TCP server", tcpServer_->ShouldBeActive(), tcpServer_->Listening(), tcpServer_->BoundPort());
  // While the service runs, the desktop leaves the endpoint closed on purpose, so it does not
  // count as wanted.
  server("OPC UA server", ua::UaSettings().Active && !serviceRunning_, UaServerListening(), UaServerPort());
  auto& passive = TTalvoPassiveJSONUDPServer::Instance();
  // Never counted as wanted, because this listener opens only when a device needs it.
  server("passive JSON receiver (UDP)", false, passive.Active(), static_cast<unsigned>(passive.Port()));
  return lines;
}

}  // namespace mrl
