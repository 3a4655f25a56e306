#pragma once
// HID devices through hidraw: the nodes found in sysfs, their vendor and
// product (HIDIOCGRAWINFO), their report descriptor, and feature reports set
// and got with HIDIOCSFEATURE / HIDIOCGFEATURE. A backend stands between the
// protocol and the kernel, so tests put a fake one in at this boundary.
//
// A device object belongs to one thread at a time. The backend in use is
// process-wide; switch it only while no exchange runs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Link.h"

namespace mrl {

class THidDevice {
 public:
  virtual ~THidDevice() = default;
  virtual bool Info(uint16_t& aVendor, uint16_t& aProduct) = 0;
  virtual bool ReportDescriptor(std::vector<uint8_t>& aDescriptor) = 0;
  // aReport[0] is the report identifier (0 for a device without them).
  virtual bool SetFeature(const uint8_t* aReport, std::size_t aSize) = 0;
  virtual bool GetFeature(uint8_t* aReport, std::size_t aSize) = 0;
};

class THidBackend {
 public:
  virtual ~THidBackend() = default;
  // The device nodes present now ("/dev/hidraw0", ...), in name order.
  virtual std::vector<std::string> DevicePaths() = 0;
  // Null on failure, with a text that names the node (and says when it is a
  // question of access rights).
  virtual std::unique_ptr<THidDevice> Open(const std::string& aPath, std::string& aError) = 0;
};

// The kernel's hidraw nodes.
THidBackend& SystemHidBackend();
// The backend in use: the system's unless a test set another (null restores).
THidBackend& HidBackend();
void SetHidBackend(THidBackend* aBackend);

// The feature report length as the platform counts it: the longest feature
// report of the descriptor in bytes, plus one for the report identifier. 0
// when the descriptor has no feature report or cannot be parsed.
std::size_t HidFeatureReportLength(const uint8_t* aDescriptor, std::size_t aSize);

// A message link over an open device: each Write sets one feature report of
// ReportLength() bytes, each Read gets one.
class THidrawLink : public TLink {
 public:
  THidrawLink(std::unique_ptr<THidDevice> aDevice, std::size_t aReportLength)
      : device_(std::move(aDevice)), length_(aReportLength) {}
  TLinkFraming Framing() const override { return TLinkFraming::Message; }
  bool Open() override { return device_ != nullptr; }
  void Close() override { device_.reset(); }
  bool IsOpen() const override { return device_ != nullptr; }
  void Purge() override {}
  TLinkStatus Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) override;
  TLinkStatus Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) override;
  using TLink::Write;
  std::size_t ReportLength() const { return length_; }

 private:
  std::unique_ptr<THidDevice> device_;
  std::size_t length_;
};

}  // namespace mrl
