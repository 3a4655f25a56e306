#include "windows/DeviceRows.h"

#include "core/DeviceDatabase.h"
#include "core/StatisticQuery.h"

namespace mrl {

namespace {

class TQueryRows final : public IDeviceRows {
 public:
  explicit TQueryRows(TStatisticDataSet& aSet) : FSet(aSet) {}
  TDevice* Device() const override { return FSet.Tag(); }
  int FieldIndex(std::string_view aName) const override { return FSet.FieldIndex(aName); }
  bool Next() override {
    if (FStarted)
      ++FRow;
    else
      FStarted = true;
    return FRow < FSet.RecordCount();
  }
  std::size_t SizeHint() const override { return FSet.RecordCount(); }
  bool IsNull(int aField) const override { return FSet.IsNull(FRow, static_cast<std::size_t>(aField)); }
  int64_t AsInteger(int aField) const override { return FSet.AsInteger(FRow, static_cast<std::size_t>(aField)); }
  double AsFloat(int aField) const override { return FSet.AsFloat(FRow, static_cast<std::size_t>(aField)); }
  std::string AsText(int aField) const override { return FSet.AsText(FRow, static_cast<std::size_t>(aField)); }

 private:
  TStatisticDataSet& FSet;
  std::size_t FRow = 0;
  bool FStarted = false;
};

}  // namespace

void ReadDeviceRows(const TDeviceRowsRequest& aRequest, const std::function<void(IDeviceRows&)>& aVisit) {
  IStatisticQueryPtr query =
      TStatisticQuery::Create(aRequest.Parameters, aRequest.Start, aRequest.End, aRequest.InsertDateTime,
                              aRequest.DataSource, aRequest.Measures, aRequest.Comments);
  // The reads come in (DataDateTime, rowid) order already.
  for (TStatisticDataSet* set : query->GetQueries()) {
    TQueryRows rows(*set);
    aVisit(rows);
  }
}

}  // namespace mrl
