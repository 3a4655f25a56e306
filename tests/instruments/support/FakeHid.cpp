/*
 * Serves HID feature reports from memory, so code that talks to USB instruments runs against fake
 * ones. Plug stores a node under a path, and Open hands out a device holding a copy of it. An
 * exchange takes two calls: SetFeature decodes the request, runs it on the instrument and stores
 * the reply, then GetFeature copies that reply out. A request the instrument leaves unanswered
 * shows up as a failed GetFeature, not as a failed SetFeature.
 */
#include "instruments/support/FakeHid.h"

#include <cstring>

#include "communication/TalvoFrames.h"
#include "communication/TalvoProtocolUSB.h"
#include "platform/Text.h"
#include "support/TestChecksums.h"

namespace mrl::itest {

namespace {

// A vendor report descriptor with one feature report of aLength - 1 bytes.
std::vector<uint8_t> Descriptor(std::size_t aLength) {
  const auto count = static_cast<uint16_t>(aLength - 1);
  // The report count goes low byte first: a 65-byte report gives 64, stored as 0x40, 0x00.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
          0x96, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0x09, 0x01, 0xB1, 0x02, 0xC0};
}

constexpr char kAreas[] = {'R', 'F', 'I', 'P', 'D'};

}  // namespace

class TFakeHid::TDevice : public THidDevice {
 public:
  explicit TDevice(const TNode& aNode) : FNode(aNode) {}
  bool Info(uint16_t& aVendor, uint16_t& aProduct) override {
    aVendor = kTalvoUSBVendor;
    aProduct = FNode.Product;
    return true;
  }
  bool ReportDescriptor(std::vector<uint8_t>& aDescriptor) override {
    aDescriptor = Descriptor(FNode.ReportLength);
    return true;
  }
  bool SetFeature(const uint8_t* aReport, std::size_t aSize) override {
    // Nine bytes cover the seven-byte request header and keep aLength - 4 in Answer from wrapping
    // below zero.
    if (aSize != FNode.ReportLength || aSize < 9) return false;
    FSilent = !Answer(aReport, aSize);
    return true;
  }
  bool GetFeature(uint8_t* aReport, std::size_t aSize) override {
    if (FSilent || FReply.size() != aSize) return false;
    std::memcpy(aReport, FReply.data(), aSize);
    return true;
  }

 private:
  // The reply to a request report; false when the instrument keeps silent.
  bool Answer(const uint8_t* aReport, std::size_t aLength) {
    const bool checkSum = FNode.Product >= 0x1000;
    const uint32_t addr = aReport[1] | aReport[2] << 8 | aReport[3] << 16 | static_cast<uint32_t>(aReport[4]) << 24;
    const uint8_t code = aReport[5];
    const uint8_t n = aReport[6];
    FReply.assign(aLength, 0);
    // Codes 0x80 to 0x84 read and 0 to 4 write, the low bits indexing kAreas: 0x82 reads 'I', 2
    // writes it.
    const bool read = (code & 0x80) && (code & 0x7F) < 5;
    // A read names a count but carries no data, so its sum is at byte 7; a 4-byte write has it at
    // byte 11, over bytes 1 to 10.
    const std::size_t dataSize = read ? 0 : n;
    const bool goodSum =
        7 + dataSize < aLength && aReport[7 + dataSize] == test::BinarySum(aReport + 1, 6 + dataSize);
    FReply[1] = goodSum ? 0 : 2;
    if (code == kTalvoIdentifyCommand) {
      std::string id;
      if (!FNode.Instrument->IDRead(id)) return false;
      id = UTF8ToCP1251(id);
      // Room is kept for the three leading bytes and the sum: a 65-byte report holds at most 61
      // characters.
      if (id.size() > aLength - 4) id.resize(aLength - 4);
      FReply[2] = static_cast<uint8_t>(id.size());
      std::memcpy(FReply.data() + 3, id.data(), id.size());
      if (checkSum && 3 + id.size() < aLength) FReply[3 + id.size()] = test::BinarySum(FReply.data() + 2, 1 + id.size());
      return true;
    }
    if (read) {
      const std::size_t at = checkSum ? 3 : 2;
      if (at + n > aLength) return false;
      if (!FNode.Instrument->Read(kAreas[code & 0x7F], addr, FReply.data() + at, n)) return false;
      if (checkSum && 3u + n < aLength) FReply[3 + n] = test::BinarySum(FReply.data() + 2, 1u + n);
      return true;
    }
    if (code < 5) {
      if (7u + n > aLength || !FNode.Instrument->Write(kAreas[code], addr, aReport + 7, n)) return false;
      if (checkSum) FReply[3] = test::BinarySum(FReply.data() + 1, 2);
      return true;
    }
    return false;
  }

  // A copy, so plugging another instrument at the same path leaves an open device with the one it
  // had.
  TNode FNode;
  bool FSilent = true;
  std::vector<uint8_t> FReply;
};

TFakeHid::TFakeHid() {
  SetHidBackend(this);
  ClearUSBCache();
}

TFakeHid::~TFakeHid() {
  SetHidBackend(nullptr);
  ClearUSBCache();
}

void TFakeHid::Plug(const std::string& aPath, std::shared_ptr<TFakeTalvoInstrument> aInstrument, uint16_t aProduct,
                    std::size_t aReportLength) {
  // Must come before the std::move below, which empties aInstrument.
  aInstrument->SetMode(TFakeTalvoInstrument::TMode::USB);
  std::lock_guard<std::mutex> lock(FMutex);
  FNodes[aPath] = {std::move(aInstrument), aProduct, aReportLength};
}

std::vector<std::string> TFakeHid::DevicePaths() {
  std::lock_guard<std::mutex> lock(FMutex);
  std::vector<std::string> paths;
  for (const auto& node : FNodes) paths.push_back(node.first);
  return paths;
}

std::unique_ptr<THidDevice> TFakeHid::Open(const std::string& aPath, std::string& aError) {
  std::lock_guard<std::mutex> lock(FMutex);
  auto it = FNodes.find(aPath);
  if (it == FNodes.end()) {
    aError = aPath + ": No such file or directory";
    return nullptr;
  }
  return std::make_unique<TDevice>(it->second);
}

}  // namespace mrl::itest
