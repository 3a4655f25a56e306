#pragma once
// A reading relayed by a data source (a radio modem) for one of its client
// instruments. Records are immutable once buffered and shared: the source's
// buffer, the caller of an extraction and an internal terminal's cache may
// hold the same record, which lives while any of them does.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mrl {

struct TDeviceClassInfo;

class TClientData {
 public:
  virtual ~TClientData() = default;

  // The reading's time, UTC Unix milliseconds.
  int64_t Timestamp = 0;
  // The client's radio address.
  int32_t Address = 0;
  // Battery charge in percent.
  int32_t Battery = 0;
  // Radio signal level in dBm.
  int32_t Signal = 0;

  // The measured values as one line; the client models give theirs.
  virtual std::string FormatMeasures() const { return std::string(); }
  // The client's model name for display.
  virtual std::string CommonName() const;
  // The device class that stands for such a client; null when none.
  virtual const TDeviceClassInfo* DeviceClass() const { return nullptr; }
};

using TClientDataPtr = std::shared_ptr<const TClientData>;
using TClientDataArray = std::vector<TClientDataPtr>;

}  // namespace mrl
