/*
 * Polls a hand-built device one parameter at a time. ReadDevice asks the terminal for each maker's
 * parameter's bytes, lets the parameter decode them and leaves any failure on the parameter
 * itself. A second pass turns those marks into the device's warning and the result. The address
 * lookups at the end are separate from polling and change nothing.
 */
#include "communication/TalvoGenericDevice.h"

#include <mutex>
#include <span>

#include "communication/TalvoDevice.h"
#include "communication/TalvoDeviceErrorStrings.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsInvalidSize, "Invalid size!"},
    {&rsSomeParametersPollFailed, "Some parameters poll failed"},
    {&rsTalvoDeviceName, "Talvo device"},
    {&rsTalvoDeviceDescription, "Device with Talvo (COM/USB/UDP) protocol support"},
};

// More than the 16-bit address space of an area can never be read.
constexpr int32_t kMaxParameterSize = 0x10000;

// The cast does the filtering: a null entry or a parameter of another kind yields null and is
// passed over, even when its address matches. With duplicate addresses the earliest in
// Parameters() wins.
template <class T>
T* FindByAddress(const TDevice* aDevice, int32_t aAddress) {
  if (aDevice == nullptr) return nullptr;
  for (TParameter* p : aDevice->Parameters())
    if (auto* found = dynamic_cast<T*>(p); found != nullptr && found->Address() == aAddress) return found;
  return nullptr;
}

}  // namespace

// A missing terminal also casts to null and is refused here. The raise must not return, because
// the next line dereferences the pointer.
ICommunicationTerminalTalvo& TDeviceTalvoProtocol::CommunicationTerminalTalvo() const {
  auto* terminal = dynamic_cast<ICommunicationTerminalTalvo*>(FCommunicationTerminal.get());
  if (terminal == nullptr) RaiseInvalidCommunicationInterface();
  return *terminal;
}

bool TDeviceTalvoProtocol::ReadDevice() {
  const std::vector<TMeasuredParameter*> measured = MeasuredParameters();
  std::vector<uint8_t> bytes;
  for (TMeasuredParameter* parameter : measured) {
    auto* talvo = dynamic_cast<TTalvoParameter*>(parameter);
    // Parameters of other kinds are not polled, yet they still count in the tally below.
    if (talvo == nullptr) continue;
    const int32_t size = talvo->Size();
    if (size < 0 || size > kMaxParameterSize) {
      talvo->SetError(LoadResString(rsInvalidSize));
      continue;
    }
    // Refilled with zeros each time, so no bytes of the previous parameter remain.
    bytes.assign(static_cast<std::size_t>(size), 0);
    const bool ok = CommunicationTerminalTalvo().Read(talvo->Memory(), static_cast<uint32_t>(talvo->Address()),
                                                      bytes.data(), static_cast<uint32_t>(size));
    // Must come before decoding: a good read sets the flag to false, and a failed decode can then
    // mark the parameter again.
    talvo->SetError(!ok);
    if (!ok) {
      talvo->SetError(LoadResString(rsConnectionError));
      continue;
    }
    if (talvo->DecodeMemory(std::span<const uint8_t>(bytes)) != TTalvoDecodeResult::Ok)
      talvo->SetError(LoadResString(rsInvalidSize));
  }

  std::size_t failed = 0;
  for (TMeasuredParameter* parameter : measured)
    if (parameter->Error()) ++failed;
  if (failed > 0) SetWarningString(LoadResString(rsSomeParametersPollFailed));
  // With three measured parameters, one failure warns and returns true, while three return false.
  // With none, 0 < 0 is false and no warning is set.
  return failed < measured.size();
}

void TDeviceTalvoProtocol::BuildDevice(const TDeviceFeatures& aDeviceFeatures) {
  TDevice::BuildDevice(aDeviceFeatures);
  InitializeDatabase();
}

TDeviceType TDeviceTalvoProtocol::DeviceType() {
  TDeviceType type;
  type.Identifier = StringToGUID("{C8F6E691-26FF-4196-8856-13AF88AC0A2A}");
  type.CommunicationTerminals = {TCommunicationTerminalTalvoCOM::StaticClass(),
                                 TCommunicationTerminalTalvoUSB::StaticClass(),
                                 TCommunicationTerminalTalvoUDP::StaticClass(),
                                 TCommunicationTerminalTalvoWiFi::StaticClass()};
  type.Platforms = 63;
  return type;
}

std::vector<TDeviceAlias> TDeviceTalvoProtocol::DeviceAliases() {
  return {TDeviceAlias::Create(0, LoadResString(rsTalvoDeviceName), LoadResString(rsTalvoDeviceDescription), {})};
}

TTalvoDoubleParameter* FindTalvoDoubleParameter(const TDevice* aDevice, int32_t aAddress) {
  return FindByAddress<TTalvoDoubleParameter>(aDevice, aAddress);
}

TTalvoIntegerParameter* FindTalvoIntegerParameter(const TDevice* aDevice, int32_t aAddress) {
  return FindByAddress<TTalvoIntegerParameter>(aDevice, aAddress);
}


}  // namespace mrl
