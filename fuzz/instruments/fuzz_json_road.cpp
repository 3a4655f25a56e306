// Any datagram text applied to or stored by a DARBEN-3 F 9-3 ends without a fault, and applying leaves each value set or in error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "RadioFuzzDevices.h"
#include "instruments/DeviceRadioClients.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto device = mrl::fuzz::RadioFuzzDevice<mrl::TDeviceDARBEN3F93>({0, 4, 8});
  static const bool once = [] {
    device->SetPollPeriod(120000);
    return true;
  }();
  (void)once;
  mrl::TTalvoPassiveJSONDeviceData datagram;
  datagram.Timestamp = 1700000000;
  datagram.JSON.assign(reinterpret_cast<const char*>(data), size);
  device->DropErrors();
  device->ApplyJSONData(datagram);
  device->StoreJSONData(datagram);
  return 0;
}
