#pragma once
// hidraw nodes as the kernel shows them, each the fake instrument behind the
// maker's USB feature reports, so the real USB terminal polls the models.
// Installed as the process's HID backend for its lifetime (the USB number
// cache is cleared at both ends).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "instruments/support/FakeTalvoInstrument.h"
#include "platform/Hidraw.h"

namespace mrl::itest {

class TFakeHid : public THidBackend {
 public:
  TFakeHid();
  ~TFakeHid() override;
  TFakeHid(const TFakeHid&) = delete;
  TFakeHid& operator=(const TFakeHid&) = delete;

  // A node answering from aInstrument (switched to USB mode). Product ids of
  // 0x1000 and above use the checksum mode.
  void Plug(const std::string& aPath, std::shared_ptr<TFakeTalvoInstrument> aInstrument, uint16_t aProduct,
            std::size_t aReportLength = 65);

  std::vector<std::string> DevicePaths() override;
  std::unique_ptr<THidDevice> Open(const std::string& aPath, std::string& aError) override;

 private:
  struct TNode {
    std::shared_ptr<TFakeTalvoInstrument> Instrument;
    uint16_t Product;
    std::size_t ReportLength;
  };
  class TDevice;
  std::mutex FMutex;
  std::map<std::string, TNode> FNodes;
};

}  // namespace mrl::itest
