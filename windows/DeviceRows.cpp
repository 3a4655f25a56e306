#include "windows/DeviceRows.h"

#include <algorithm>
#include <memory>

#include "core/Device.h"
#include "core/Parameter.h"
#include "core/StatisticQuery.h"
#include "platform/WorkCancel.h"

namespace mrl {

namespace {

// One device's rows straight from its database: nothing is copied on the
// way to the window's table.
class TReaderRows final : public IDeviceRows {
 public:
  TReaderRows(TDevice& aDevice, TStatisticReader& aReader) : FDevice(aDevice), FReader(aReader) {}
  TDevice* Device() const override { return &FDevice; }
  int FieldIndex(std::string_view aName) const override { return FReader.FieldIndex(aName); }
  // A worker's read of millions of rows ends as soon as its work is
  // cancelled.
  bool Next() override {
    ThrowIfWorkCancelled();
    return FReader.Next();
  }
  // Counting the period is a query of its own: it is made once.
  std::size_t SizeHint() const override {
    if (FCount < 0) FCount = std::max<int64_t>(0, FReader.Count());
    return static_cast<std::size_t>(FCount);
  }
  bool IsNull(int aField) const override { return FReader.Row().FieldIsNull(aField); }
  int64_t AsInteger(int aField) const override { return FReader.Row().FieldInteger(aField); }
  double AsFloat(int aField) const override { return FReader.Row().FieldFloat(aField); }
  std::string AsText(int aField) const override { return FReader.Row().FieldText(aField); }
  bool Float(int aField, double& aValue) const override { return FReader.Row().FieldFloat(aField, aValue); }
  bool Integer(int aField, int64_t& aValue) const override { return FReader.Row().FieldInteger(aField, aValue); }

 private:
  TDevice& FDevice;
  TStatisticReader& FReader;
  mutable int64_t FCount = -1;
};

}  // namespace

void ReadDeviceRows(const TDeviceRowsRequest& aRequest, const std::function<void(IDeviceRows&)>& aVisit) {
  std::vector<TDevice*> devices;
  for (TParameter* p : aRequest.Parameters) {
    if (p == nullptr) continue;
    TDevice* device = p->OwnerDevice();
    if (device != nullptr && std::find(devices.begin(), devices.end(), device) == devices.end())
      devices.push_back(device);
  }
  TStatisticReaderFields fields;
  fields.InsertDateTime = aRequest.InsertDateTime;
  fields.DataSource = aRequest.DataSource;
  fields.Measures = aRequest.Measures;
  fields.Comments = aRequest.Comments;
  // The windows read on the main thread, which a poll may be waiting for
  // while it holds its device's monitor, or on a worker the main thread may
  // be joining: neither takes the monitor.
  fields.LockDevice = false;
  // Every reader is opened before any row is handed on, so a device that
  // cannot be read fails the whole read before the caller has merged a part
  // of it. The rows come in (DataDateTime, rowid) order already.
  std::vector<std::unique_ptr<TStatisticReader>> readers;
  readers.reserve(devices.size());
  for (TDevice* device : devices)
    readers.push_back(
        std::make_unique<TStatisticReader>(*device, aRequest.Parameters, aRequest.Start, aRequest.End, fields));
  for (std::size_t i = 0; i < devices.size(); ++i) {
    TReaderRows rows(*devices[i], *readers[i]);
    aVisit(rows);
  }
}

void TLiveGaps::Fill(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aTime, int64_t aOldest,
                     const TDeviceRowsRequest& aFields, const std::function<void(IDeviceRows&)>& aVisit) {
  const auto counter = static_cast<uint32_t>(aDevice.PollCounter());
  const auto seen =
      std::find_if(FDevices.begin(), FDevices.end(), [&](const TSeen& s) { return s.Device == &aDevice; });
  if (seen == FDevices.end()) {
    FDevices.push_back({&aDevice, counter, aTime});
    return;
  }
  const uint32_t previousCounter = seen->PollCounter;
  const int64_t previousTime = seen->Time;
  seen->PollCounter = counter;
  seen->Time = aTime;
  // The same poll again (several parameters, or a second update of it), or
  // the next one: nothing can be missing between.
  if (counter - previousCounter <= 1 || aTime <= previousTime) return;
  TDeviceRowsRequest request = aFields;
  request.Parameters.clear();
  for (TParameter* p : aParameters)
    if (p != nullptr && p->OwnerDevice() == &aDevice) request.Parameters.push_back(p);
  if (request.Parameters.empty()) return;
  request.Start = std::max(previousTime + 1, aOldest);
  request.End = aTime - 1;
  if (request.Start > request.End) return;
  try {
    ReadDeviceRows(request, aVisit);
  } catch (const std::exception&) {
    // A database that cannot be read now leaves the gap; the live rows go on.
  }
}

}  // namespace mrl
