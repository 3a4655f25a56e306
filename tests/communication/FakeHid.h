/*
 * Simulates plugged instruments behind the HID backend interface, so code above it can list, open
 * and exchange feature reports without hardware. A test plugs nodes under paths, and opening one
 * gives a device with its own copy of the node. Setting a feature report asks the instrument model
 * at once and keeps its answer, which getting the feature report then returns.
 */
#pragma once
// hidraw nodes as the kernel would show them, each a simulated instrument:
// the fake backend that tests and benchmarks put in at the link boundary.
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/TalvoInstrument.h"
#include "platform/Hidraw.h"

namespace mrl::test {

// A vendor report descriptor with one feature report of aLength - 1 bytes.
inline std::vector<uint8_t> HidDescriptor(std::size_t aLength) {
  // The length includes the leading report ID byte, which is not counted as data. A length of 65
  // gives 64, stored low byte first as 0x40, 0x00.
  const auto count = static_cast<uint16_t>(aLength - 1);
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0x09, 0x01, 0xB1, 0x02, 0xC0};
}

class TFakeHid : public THidBackend {
 public:
  struct TNode {
    TTalvoInstrument* Instrument;
    uint16_t Product;
    std::size_t ReportLength;
    uint16_t Vendor = 0x3412;
    bool Denied = false;
  };
  void Plug(const std::string& aPath, const TNode& aNode) {
    std::lock_guard<std::mutex> g(m_);
    // Plugging at a path already in use replaces the node there.
    nodes_[aPath] = aNode;
  }
  void Unplug(const std::string& aPath) {
    std::lock_guard<std::mutex> g(m_);
    // Handles that are already open keep working on their copy; only listing and later opens
    // notice the removal.
    nodes_.erase(aPath);
  }
  int Opens() const {
    std::lock_guard<std::mutex> g(m_);
    return opens_;
  }
  std::vector<std::string> DevicePaths() override {
    std::lock_guard<std::mutex> g(m_);
    std::vector<std::string> paths;
    for (const auto& n : nodes_) paths.push_back(n.first);
    return paths;
  }
  std::unique_ptr<THidDevice> Open(const std::string& aPath, std::string& aError) override {
    std::lock_guard<std::mutex> g(m_);
    // Counted before the checks, so failed attempts are included.
    ++opens_;
    auto it = nodes_.find(aPath);
    if (it == nodes_.end()) {
      aError = aPath + ": No such file or directory";
      return nullptr;
    }
    if (it->second.Denied) {
      aError = aPath + ": permission denied";
      return nullptr;
    }
    return std::make_unique<TDevice>(it->second);
  }

 private:
  class TDevice : public THidDevice {
   public:
    explicit TDevice(const TNode& aNode) : node_(aNode) {}
    bool Info(uint16_t& aVendor, uint16_t& aProduct) override {
      aVendor = node_.Vendor;
      aProduct = node_.Product;
      return true;
    }
    bool ReportDescriptor(std::vector<uint8_t>& aDescriptor) override {
      aDescriptor = HidDescriptor(node_.ReportLength);
      return true;
    }
    bool SetFeature(const uint8_t* aReport, std::size_t aSize) override {
      // A report of the wrong length is refused before the model sees it, and the previous answer
      // stays readable.
      if (aSize != node_.ReportLength) return false;
      const auto answer = node_.Instrument->AnswerUSB(TFrameBytes(aReport, aReport + aSize), node_.Product >= 0x1000);
      silent_ = answer.Silent;
      reply_ = answer.Bytes;
      return true;
    }
    bool GetFeature(uint8_t* aReport, std::size_t aSize) override {
      // Fails until a report has been set, since silent_ starts as true, and also when the buffer
      // differs in size from the answer.
      if (silent_ || reply_.size() != aSize) return false;
      std::copy(reply_.begin(), reply_.end(), aReport);
      return true;
    }

   private:
    TNode node_;
    bool silent_ = true;
    TFrameBytes reply_;
  };
  mutable std::mutex m_;
  std::map<std::string, TNode> nodes_;
  int opens_ = 0;
};

}  // namespace mrl::test
