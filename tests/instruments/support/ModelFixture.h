#pragma once
// Devices of the models for the tests: built as the add-device window builds
// them (terminal, then BuildDevice with the alias's features), or bare with
// parameters at chosen addresses, each with its database open in the test's
// configuration folder (TTempFolders).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/InstrumentClasses.h"

namespace mrl::itest {

// One poll of the model's instrument, the last poll's texts dropped first as
// the poll cycle drops them.
inline bool PollOnce(TDevice& aDevice) {
  aDevice.DropErrors();
  aDevice.DropWarnings();
  return aDevice.ReadDevice();
}

template <class T>
std::unique_ptr<T> NewModel(ICommunicationTerminalPtr aTerminal, const TDeviceFeatures& aFeatures = {}) {
  RegisterInstrumentClasses();
  auto device = std::make_unique<T>();
  device->SetName("Test");
  device->SetTechNumber("12345678");
  device->SetCommunicationTerminal(std::move(aTerminal));
  device->BuildDevice(aFeatures);
  return device;
}

// A device of a registered model whose one channel holds a floating-point
// ('D') or integer ('I') parameter at each address, in order; initialised.
struct TBareParameter {
  char Kind;
  int32_t Address;
  int32_t Size = 4;
};
inline std::unique_ptr<TDeviceDARBEN3F8> NewBareDevice(const std::vector<TBareParameter>& aParameters) {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceDARBEN3F8>();
  device->SetName("Bare");
  auto channel = std::make_unique<TChannel>(device.get());
  channel->SetName("Channel 1");
  for (const TBareParameter& p : aParameters) {
    if (p.Kind == 'D') {
      auto q = std::make_unique<TTalvoDoubleParameter>(channel.get());
      q->InitializeParameter('R', p.Address, p.Size, true);
      q->SetDecimal(2);
      channel->Parameters().push_back(std::move(q));
    } else {
      auto q = std::make_unique<TTalvoIntegerParameter>(channel.get());
      q->InitializeParameter('R', p.Address, p.Size, true);
      channel->Parameters().push_back(std::move(q));
    }
  }
  device->Channels().push_back(std::move(channel));
  device->InitializeDevice();
  return device;
}

inline TTalvoDoubleParameter* FindDouble(const TDevice& aDevice, int32_t aAddress) {
  for (TParameter* p : aDevice.Parameters())
    if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p); d != nullptr && d->Address() == aAddress) return d;
  return nullptr;
}
inline TTalvoIntegerParameter* FindInteger(const TDevice& aDevice, int32_t aAddress) {
  for (TParameter* p : aDevice.Parameters())
    if (auto* d = dynamic_cast<TTalvoIntegerParameter*>(p); d != nullptr && d->Address() == aAddress) return d;
  return nullptr;
}

}  // namespace mrl::itest
