// The OPC server's part of the station: its switches are read at start-up
// and its server class offered to the process's clients before the devices
// start (a device may be one of them); at the stop every client is asked to
// let go before the devices it reads go away.
#include <exception>

#include "opcserver/OPCServer.h"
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
      },
      [this] {
        opc::RequestOPCServerShutdown(program_ == TStationProgram::Service ? "Talvo Mirelon service stopped"
                                                                            : "Talvo Mirelon closed by user");
      },
      kStopOPCServer);
}

}  // namespace mrl
