#pragma once
// Link anchors of the core units whose initialisation (English twins, class
// registrars) must run: RegisterCoreClasses names each, so the linker keeps
// their object files out of the static library.
namespace mrl::units {

void ThresholdUnit();
void ParameterUnit();
void ChannelUnit();
void DeviceUnit();
void CommunicationTerminalUnit();
void DeviceTypesUnit();
void CalculatedParametersUnit();

}  // namespace mrl::units
