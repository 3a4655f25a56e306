/*
 * Turns two facts, whether the OPC components are present and whether the server is registered,
 * into the texts and colours of the settings dialog. DetectState sets both and should run before
 * the status is shown, since the flags start as false and would read as missing components. The
 * components' state takes precedence: without them the registration counts as unknown, whatever
 * its own flag says.
 */
#include "opcserver/forms/OPCServerSettingsFormModel.h"

#include "opcserver/com/ClassTable.h"

namespace mrl::opc {

namespace {

const TEnglishTwins kTwins{
    {&rsOPCServerSettingsCaption, "OPC server settings"},
    {&rsOPCStatusGroup, "Status"},
    {&rsOPCRedistributableInstalledLabel, "OPC redistributable components"},
    {&rsOPCServerRegisteredLabel, "Talvo Mirelon OPC server registration status"},
    {&rsOPCRegisterApplication, "Register OPC server of the program (TalvoMirelon.exe)"},
    {&rsOPCRegisterService, "Register OPC server of the service (MRLService.exe)"},
    {&rsOPCUnregister, "Unregister the Talvo Mirelon OPC server"},
    {&rsOPCInterfacesGroup, "Available OPC interfaces"},
    {&rsOPCPrivateSecurity, "Private Security (integrated with MRL internal users & permissions system)"},
    {&rsOPCComponentsInstalled, "Installed"},
    {&rsOPCComponentsMissing, "Not installed!"},
    {&rsOPCServerRegistered, "Registered"},
    {&rsOPCServerNotRegistered, "Not registered!"},
    {&rsOPCStateUnknown, "Unknown"},
    {&rsOPCUaGroup, "OPC UA server (opc.tcp)"},
    {&rsOPCUaActive, "Accept OPC UA client connections"},
    {&rsOPCUaPort, "Port"},
    {&rsOPCUaSecurityModes, "Security modes"},
    {&rsOPCUaAllowAnonymous, "Allow anonymous connections (when Private Security requires no logon)"},
};

}  // namespace

void TOPCServerSettingsFormModel::DetectState() {
  bool found = false;
  // Presence of the components means that the server enumerator's class identifier is in the class
  // table.
  for (const com::TClassEntry& entry : com::ComClasses()) found = found || entry.Clsid == CLSID_OPCServerList;
  OPCRedistributableInstalled = found;
  // Registration with the system does not exist here, so no enumerator can
  // know our server even when one is present.
  MRLOPCServerRegistered = false;
}

std::string TOPCServerSettingsFormModel::RedistributableStatusText() const {
  return LoadResString(OPCRedistributableInstalled ? rsOPCComponentsInstalled : rsOPCComponentsMissing);
}

uint32_t TOPCServerSettingsFormModel::RedistributableStatusColor() const {
  return OPCRedistributableInstalled ? kGreen : kRed;
}

std::string TOPCServerSettingsFormModel::ServerStatusText() const {
  // Keep this test in step with ServerStatusColor, so that "Unknown" goes with the label's own
  // colour and not with red.
  if (!OPCRedistributableInstalled) return LoadResString(rsOPCStateUnknown);
  return LoadResString(MRLOPCServerRegistered ? rsOPCServerRegistered : rsOPCServerNotRegistered);
}

uint32_t TOPCServerSettingsFormModel::ServerStatusColor() const {
  // Zero is no colour but the sign to leave the label as it is; black would be 0xFF000000.
  if (!OPCRedistributableInstalled) return 0;
  return MRLOPCServerRegistered ? kGreen : kRed;
}

}  // namespace mrl::opc
