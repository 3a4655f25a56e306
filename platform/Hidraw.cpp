/*
 * Talks to HID devices through the kernel's hidraw nodes and offers an open device as a message
 * link. A backend lists the nodes and opens one; the device it returns answers for its identity,
 * descriptor and feature reports. HidFeatureReportLength works out from the descriptor the length
 * that THidrawLink is given with the device, and the link's Write and Read each make one feature
 * report call. The pointer to the backend in use is shared by the whole process.
 */
#include "platform/Hidraw.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

namespace mrl {

namespace {

// Owns the file descriptor it is given and closes it when destroyed.
class TSystemHidDevice : public THidDevice {
 public:
  explicit TSystemHidDevice(int aFd) : fd_(aFd) {}
  ~TSystemHidDevice() override { ::close(fd_); }
  bool Info(uint16_t& aVendor, uint16_t& aProduct) override {
    hidraw_devinfo info{};
    if (::ioctl(fd_, HIDIOCGRAWINFO, &info) < 0) return false;
    aVendor = static_cast<uint16_t>(info.vendor);
    aProduct = static_cast<uint16_t>(info.product);
    return true;
  }
  bool ReportDescriptor(std::vector<uint8_t>& aDescriptor) override {
    int size = 0;
    // The kernel has to be told how many bytes to fetch, so the size is asked first; the bound
    // keeps the copy below inside d.value.
    if (::ioctl(fd_, HIDIOCGRDESCSIZE, &size) < 0 || size <= 0 || size > HID_MAX_DESCRIPTOR_SIZE) return false;
    hidraw_report_descriptor d{};
    d.size = static_cast<uint32_t>(size);
    if (::ioctl(fd_, HIDIOCGRDESC, &d) < 0) return false;
    aDescriptor.assign(d.value, d.value + d.size);
    return true;
  }
  bool SetFeature(const uint8_t* aReport, std::size_t aSize) override {
    // The ioctl takes a writable buffer, so the caller's const report is copied.
    std::vector<uint8_t> buffer(aReport, aReport + aSize);
    return ::ioctl(fd_, HIDIOCSFEATURE(aSize), buffer.data()) >= 0;
  }
  bool GetFeature(uint8_t* aReport, std::size_t aSize) override {
    return ::ioctl(fd_, HIDIOCGFEATURE(aSize), aReport) >= 0;
  }

 private:
  int fd_;
};

class TSystemHidBackend : public THidBackend {
 public:
  std::vector<std::string> DevicePaths() override {
    std::vector<std::string> paths;
    std::error_code ec;
    // With ec given, a missing folder yields an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator("/sys/class/hidraw", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("hidraw", 0) == 0) paths.push_back("/dev/" + name);
    }
    // hidraw2 before hidraw10.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
      return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return paths;
  }
  std::unique_ptr<THidDevice> Open(const std::string& aPath, std::string& aError) override {
    const int fd = ::open(aPath.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      aError = errno == EACCES || errno == EPERM
                   ? aPath + ": permission denied (the program's group needs access to the maker's hidraw devices)"
                   : aPath + ": " + std::strerror(errno);
      return nullptr;
    }
    return std::make_unique<TSystemHidDevice>(fd);
  }
};

std::atomic<THidBackend*> gBackend{nullptr};

}  // namespace

THidBackend& SystemHidBackend() {
  static TSystemHidBackend backend;
  return backend;
}

THidBackend& HidBackend() {
  // Loaded once, so that a switch between the test and the use cannot turn a checked pointer into
  // null.
  THidBackend* b = gBackend.load();
  return b ? *b : SystemHidBackend();
}

// The pointer is not owned: the backend has to outlive its use here.
void SetHidBackend(THidBackend* aBackend) { gBackend = aBackend; }

std::size_t HidFeatureReportLength(const uint8_t* aDescriptor, std::size_t aSize) {
  // Short items only (long items are skipped whole). Global state: report
  // size, count and identifier, with push and pop.
  struct TGlobal {
    uint32_t Size = 0, Count = 0, Id = 0;
  };
  TGlobal global;
  std::vector<TGlobal> stack;
  std::map<uint32_t, uint64_t> featureBits;
  std::size_t at = 0;
  while (at < aSize) {
    const uint8_t prefix = aDescriptor[at];
    if (prefix == 0xFE) {  // long item
      if (at + 2 >= aSize) return 0;
      at += 3 + aDescriptor[at + 1];
      continue;
    }
    static constexpr std::size_t kSizes[] = {0, 1, 2, 4};
    const std::size_t size = kSizes[prefix & 3];
    if (at + 1 + size > aSize) return 0;
    uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(aDescriptor[at + 1 + i]) << (8 * i);
    // The low two bits hold the data size and are masked off, so 0x75 and 0x76 both count as
    // Report Size.
    const uint8_t tag = prefix & 0xFC;
    switch (tag) {
      case 0x74: global.Size = value; break;   // Report Size
      case 0x94: global.Count = value; break;  // Report Count
      case 0x84: global.Id = value; break;     // Report ID
      case 0xA4:                               // Push
        if (stack.size() < 16) stack.push_back(global);
        break;
      case 0xB4:  // Pop
        if (stack.empty()) return 0;
        global = stack.back();
        stack.pop_back();
        break;
      case 0xB0:  // Feature
        // Several Feature items may describe one report, so their bits add up under its
        // identifier. The product is widened first, as two 32-bit factors can pass 32 bits.
        featureBits[global.Id] += static_cast<uint64_t>(global.Size) * global.Count;
        break;
      default: break;
    }
    at += 1 + size;
  }
  uint64_t longest = 0;
  for (const auto& f : featureBits) longest = std::max(longest, f.second);
  if (longest == 0) return 0;
  // Rounded up to whole bytes, plus the identifier byte. The items 75 08 95 40 B1 02 set size 8
  // and count 64, which gives 512 bits, 64 bytes and a result of 65.
  const uint64_t bytes = (longest + 7) / 8 + 1;
  return bytes > 4096 ? 0 : static_cast<std::size_t>(bytes);
}

TLinkStatus THidrawLink::Write(const uint8_t* aData, std::size_t aSize, const TDeadline&) {
  if (!device_) return TLinkStatus::Failed;
  if (!device_->SetFeature(aData, aSize)) {
    SetError("set feature report failed");
    return TLinkStatus::Failed;
  }
  return TLinkStatus::Ok;
}

// Appends exactly length_ bytes to aBuffer, or leaves it as it was on failure. A report that would
// not fit aMax is refused before the device is asked. The zeroed first byte requests report
// identifier 0. The deadline is not used.
TLinkStatus THidrawLink::Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline&) {
  if (!device_) return TLinkStatus::Failed;
  if (length_ > aMax) return TLinkStatus::Oversize;
  std::vector<uint8_t> report(length_, 0);
  if (!device_->GetFeature(report.data(), report.size())) {
    SetError("get feature report failed");
    return TLinkStatus::Failed;
  }
  aBuffer.insert(aBuffer.end(), report.begin(), report.end());
  return TLinkStatus::Ok;
}

}  // namespace mrl
