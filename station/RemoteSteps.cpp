// The remote library's part of the station: the MQTT exporter (the poll
// cycle's hook from before the devices start until after they stopped), the
// directory of device-tree windows the servers answer from, and the web and
// TCP JSON servers.
#include <exception>

#include "core/PollHooks.h"

#include "remote/mqtt/MqttExporter.h"
#include "remote/mqtt/MqttPool.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebServer.h"
#include "station/Station.h"

namespace mrl {

namespace {

constexpr int kStopTCPServer = 10;
constexpr int kStopWebServer = 11;
// After the scheduler and the web server, which use the windows; before the
// devices, whose parameters the windows observe.
constexpr int kStopWindows = 15;
constexpr int kStopExporter = 50;
// How long the exporter's pooled clients may take to flush at the stop.
constexpr int kExporterFlushMs = 2000;

}  // namespace

void TStation::AddExporterStep(TProcessSteps& aSteps) {
  aSteps.Add(
      "MQTT exporter",
      [this] {
        exporter_ = std::make_unique<TMQTTExporter>();
        try {
          exporter_->LoadMQTTExporter();
        } catch (const std::exception& e) {
          Error(e.what());
        }
        SetMQTTExporter(exporter_.get());
      },
      [this] {
        SetMQTTExporter(nullptr);
        ShutdownMQTTClientPool(kExporterFlushMs);
        exporter_.reset();
      },
      kStopExporter);
}

void TStation::AddServerSteps(TProcessSteps& aSteps, const TProgramSteps& aHook) {
  const auto hook = [&](const std::string& aBefore) {
    if (aHook) aHook(aBefore, aSteps);
  };
  hook("windows");
  aSteps.Add(
      "windows",
      [this] { LoadWindows(); },
      [this] { ReleaseWindows(); },
      kStopWindows);
  AddSchedulerStep(aSteps);
  // Peers reach the devices only once they are all loaded and polled, and no
  // peer reads a device while the devices go. While the program's service
  // runs, the desktop's servers exist with their defaults and never listen:
  // loading their files would open them.
  hook("web server");
  aSteps.Add(
      "web server",
      [this] {
        webServer_ = std::make_unique<TWebServer>();
        if (!serviceRunning_) webServer_->LoadWebServer();
      },
      [this] {
        if (webServer_) webServer_->Deactivate();
        webServer_.reset();
      },
      kStopWebServer);
  hook("TCP server");
  aSteps.Add(
      "TCP server",
      [this] {
        tcpServer_ = std::make_unique<TTCPServer>();
        if (!serviceRunning_) tcpServer_->LoadTCPServer();
        if (webServer_) webServer_->SetTCPServer(tcpServer_.get());
      },
      [this] {
        if (tcpServer_) tcpServer_->Deactivate();
        if (webServer_) webServer_->SetTCPServer(nullptr);
        tcpServer_.reset();
      },
      kStopTCPServer);
}

}  // namespace mrl
