// The OPC server's part of the station: its switches are read at start-up
// and its server class offered to the process's clients before the devices
// start (a device may be one of them), and the OPC UA endpoint opened over
// it; at the stop the endpoint closes and every client is asked to let go
// before the devices it reads go away. While the program's service runs,
// the desktop leaves the endpoint's port to it.
#include <exception>

#include "core/Config.h"
#include "opcserver/OPCServer.h"
#include "opcserver/uaserver/UaSettings.h"
#include "opcserver/uaserver/UaStation.h"
#include "station/Station.h"

namespace mrl {

namespace {
// After the scheduler, before the servers and the devices.
constexpr int kStopOPCServer = 6;
}  // namespace

void TStation::AddOPCServerStep(TProcessSteps& aSteps) {
  aSteps.Add(
      "OPC server",
      [this] {
        try {
          opc::LoadOPCServerSettings();
        } catch (const std::exception& e) {
          Error(e.what());
        }
        opc::RegisterOPCServerClasses();
        try {
          ua::LoadUaSettings();
        } catch (const std::exception& e) {
          Error(e.what());
        }
        SetUaServerActive(!serviceRunning_);
      },
      [this] {
        SetUaServerActive(false);
        opc::RequestOPCServerShutdown(program_ == TStationProgram::Service ? "Talvo Mirelon service stopped"
                                                                            : "Talvo Mirelon closed by user");
      },
      kStopOPCServer);
}

void TStation::SetUaServerActive(bool aActive) {
  if (!aActive) {
    if (uaStation_) uaStation_->Stop();
    uaStation_.reset();
    return;
  }
  if (uaStation_ || !ua::UaSettings().Active) return;
  try {
    uaStation_ = std::make_unique<ua::TUaStation>(ua::UaSettings(), ConfigDirectory() + "pki");
  } catch (const std::exception& e) {
    Error(std::string("OPC UA server: ") + e.what());
  }
}

bool TStation::UaServerListening() const { return uaStation_ && uaStation_->Listening(); }
uint16_t TStation::UaServerPort() const { return uaStation_ ? uaStation_->Port() : 0; }

}  // namespace mrl
