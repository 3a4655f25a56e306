#pragma once
// The recorded rows of the devices of some parameters over a period, one
// device at a time, each device's rows in ascending "DataDateTime". The data
// windows read stored values only through this, so the way the rows come out
// of the device databases can change in one place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

class TDevice;
class TParameter;

// One device's rows; a cursor that walks them once.
class IDeviceRows {
 public:
  virtual ~IDeviceRows() = default;
  virtual TDevice* Device() const = 0;
  // The field of that name (ASCII case ignored); -1 when the read lacks it.
  virtual int FieldIndex(std::string_view aName) const = 0;
  // Moves to the next row, the first one on the first call; false past the last.
  virtual bool Next() = 0;
  // How many rows the walk will give, when known (0 otherwise): room is made once.
  virtual std::size_t SizeHint() const { return 0; }
  // Cells of the current row.
  virtual bool IsNull(int aField) const = 0;
  virtual int64_t AsInteger(int aField) const = 0;
  virtual double AsFloat(int aField) const = 0;
  virtual std::string AsText(int aField) const = 0;
  // A number cell in one look: false when it is null (aValue untouched).
  virtual bool Float(int aField, double& aValue) const {
    if (IsNull(aField)) return false;
    aValue = AsFloat(aField);
    return true;
  }
  virtual bool Integer(int aField, int64_t& aValue) const {
    if (IsNull(aField)) return false;
    aValue = AsInteger(aField);
    return true;
  }
};

struct TDeviceRowsRequest {
  std::vector<TParameter*> Parameters;  // null entries are skipped
  int64_t Start = 0;                    // Unix ms, both ends included
  int64_t End = 0;
  bool InsertDateTime = false;
  bool DataSource = true;
  bool Measures = true;
  bool Comments = true;
};

// Calls aVisit once per device owning one of the parameters, in the order of
// the devices' first appearance. Errors of the databases leave the call.
void ReadDeviceRows(const TDeviceRowsRequest& aRequest, const std::function<void(IDeviceRows&)>& aVisit);

// A live window's rows of each device since its last one: the main thread
// may have been busy through several polls, which then reach the window as
// one update, while the database holds them all. Reading costs a query, so
// it is made only when a device's poll counter skipped since the window's
// last row of it.
class TLiveGaps {
 public:
  // Called with each device's live time stamp aTime before its row goes in:
  // the rows stored after the device's previous live row and before aTime,
  // not older than aOldest, of the window's parameters of that device,
  // reach aVisit. A device seen for the first time gives none.
  void Fill(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aTime, int64_t aOldest,
            const TDeviceRowsRequest& aFields, const std::function<void(IDeviceRows&)>& aVisit);
  // The window's rows went: the next live row starts afresh.
  void Clear() { FDevices.clear(); }

 private:
  struct TSeen {
    const TDevice* Device;
    uint32_t PollCounter;
    int64_t Time;
  };
  std::vector<TSeen> FDevices;
};

}  // namespace mrl
