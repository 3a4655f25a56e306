// Any modem memory polled by the radio modem, in either buffer mode and on any firmware major, ends without a fault and within the buffer's bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "communication/TalvoTerminal.h"
#include "instruments/DeviceZEFRA3S.h"

namespace {

// The modem's R area from the input; reads beyond it answer zeros, writes
// succeed and change nothing.
class TImageTerminal : public mrl::TCommunicationTerminalTalvoUSB {
 public:
  TImageTerminal(std::vector<uint8_t> aImage, int aMajor) : FImage(std::move(aImage)), FMajor(aMajor) {}
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    std::memset(aData, 0, aCount);
    if (aMem != 'R') return true;
    for (uint64_t i = 0; i < aCount; ++i)
      if (aAddr + i < FImage.size()) aData[i] = FImage[aAddr + i];
    return true;
  }
  bool Write(char, uint32_t, const uint8_t*, uint32_t) override { return true; }
  bool IDRead(std::string& aIDString) override {
    aIDString = "ZEFRA-3-S 12345678 r" + std::to_string(FMajor) + ".0";
    return true;
  }

 private:
  std::vector<uint8_t> FImage;
  int FMajor;
};

}  // namespace

// Input: a selector byte (firmware major 0-4, buffer mode), then the R area.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  mrl::TDeviceZEFRA3S modem;
  modem.SetCurrentBufferMode((data[0] & 8) != 0);
  modem.SetCommunicationTerminal(
      std::make_shared<TImageTerminal>(std::vector<uint8_t>(data + 1, data + size), data[0] % 5));
  for (int poll = 0; poll < 2; ++poll) modem.ReadDevice();
  std::size_t taken = 0;
  for (int32_t address = 0; address < 256; ++address) {
    const int count = modem.ClientDataCount(address);
    if (count > mrl::TDeviceZEFRA3S::kBufferCapPerAddress) std::abort();
    const mrl::TClientDataArray records = modem.ExtractClientData(address);
    if (static_cast<int>(records.size()) != count) std::abort();
    if (!std::is_sorted(records.begin(), records.end(),
                        [](const auto& a, const auto& b) { return a->Timestamp < b->Timestamp; }))
      std::abort();
    taken += records.size();
  }
  if (modem.BufferSize() != 0) std::abort();
  mrl::TClientDataArray onAir;
  if (modem.ReadDevicesOnAir(onAir) && onAir.size() > mrl::TDeviceZEFRA3S::kOnAirCapacity) std::abort();
  (void)taken;
  return 0;
}
