#include "opcserver/uaserver/UaHistory.h"

#include <algorithm>
#include <string>

#include "core/Parameter.h"
#include "opcserver/OPCHDA.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"

namespace mrl::ua {

namespace {

using namespace com;
using opc::OPCHDA_NOBOUND;
using opc::OPCHDA_RAW_GOOD;
using opc::TOPCHDAItem;
using opc::TOPCHDATime;

// Rows are kept in whole seconds: the next page starts one second on.
constexpr int64_t kRowStepTicks = 10'000'000;

bool Given(const TDateTime& aTime) { return aTime.Ticks != 0; }

TStatusCode StatusOf(HRESULT aResult) {
  if (aResult == S_OK || aResult == OPC_S_MOREDATA) return status::Good;
  if (aResult == OPC_S_NODATA) return status::GoodNoData;
  if (aResult == MRL_E_INACCESSIBLE || aResult == E_ACCESSDENIED) return status::BadUserAccessDenied;
  if (aResult == MRL_E_HDADOWN) return status::BadServiceUnsupported;
  if (aResult == E_INVALIDARG) return status::BadHistoryOperationInvalid;
  if (aResult == OPC_E_INVALIDHANDLE || aResult == OPC_E_UNKNOWNITEMID || aResult == OPC_E_INVALIDITEMID)
    return status::BadNodeIdUnknown;
  return status::BadInternalError;
}

// A bound as the HDA read takes it: an empty text is open.
struct THDABound {
  explicit THDABound(const TDateTime& aTime) {
    if (Given(aTime)) {
      Time.ftTime = TFileTime::FromTicks(static_cast<uint64_t>(aTime.Ticks));
    } else {
      Time.bString = 1;
      Time.szTime = u"";
    }
  }
  TOPCHDATime Time;
};

TDataValue Row(const TFileTime& aTime, uint32_t aQuality, const com::TVariant& aValue) {
  TDataValue v;
  v.SourceTimestamp = TDateTime{static_cast<int64_t>(aTime.Ticks())};
  if (aQuality == OPCHDA_NOBOUND) {
    v.Status = kBadBoundNotFound;
    return v;
  }
  if (aQuality != OPCHDA_RAW_GOOD) {
    v.Status = status::Bad;
    return v;
  }
  if (aValue.Type == VT_R8)
    v.Value = ua::TVariant(TScalar(aValue.Real));
  else if (aValue.Type == VT_I8)
    v.Value = ua::TVariant(TScalar(aValue.Integer));
  return v;
}

}  // namespace

bool RawRequestValid(const TUaRawRequest& aRequest) {
  const bool start = Given(aRequest.Start);
  const bool end = Given(aRequest.End);
  return (start && end) || ((start || end) && aRequest.NumValues > 0);
}

TUaRawPage ReadRawPage(opc::TMRLOPCCOMServer& aServer, const TParameter& aParameter, const TUaRawRequest& aRequest,
                       uint32_t aPageLimit) {
  TUaRawPage page;
  if (!RawRequestValid(aRequest)) {
    page.Status = status::BadHistoryOperationInvalid;
    return page;
  }
  // The client's count is the size of a page; more rows come with a
  // continuation point, as they do beyond the server's own bound.
  const uint32_t limit = aRequest.NumValues == 0 ? aPageLimit : std::min(aRequest.NumValues, aPageLimit);

  const std::u16string itemID = UTF8ToUTF16(GUIDToString(aParameter.GUID()));
  const char16_t* ids[] = {itemID.c_str()};
  const uint32_t client = 1;
  uint32_t* handles = nullptr;
  HRESULT* errors = nullptr;
  const HRESULT got = aServer.GetItemHandles(1, ids, &client, &handles, &errors);
  const HRESULT itemError = errors != nullptr ? errors[0] : got;
  const uint32_t handle = handles != nullptr ? handles[0] : 0;
  TaskMemFree(handles);
  TaskMemFree(errors);
  if (Failed(got) || Failed(itemError) || handle == 0) {
    page.Status = StatusOf(Failed(got) ? got : itemError);
    return page;
  }

  THDABound start(aRequest.Start);
  THDABound end(aRequest.End);
  TOPCHDAItem* items = nullptr;
  HRESULT* readErrors = nullptr;
  const HRESULT read = aServer.ReadRaw(&start.Time, &end.Time, limit, aRequest.ReturnBounds ? 1 : 0, 1, &handle,
                                       &items, &readErrors);
  HRESULT* released = nullptr;
  aServer.ReleaseItemHandles(1, &handle, &released);
  TaskMemFree(released);
  if (Failed(read) || items == nullptr || readErrors == nullptr) {
    opc::FreeHDAItems(items, 1);
    TaskMemFree(readErrors);
    page.Status = StatusOf(read);
    return page;
  }
  const HRESULT item = readErrors[0];
  const TOPCHDAItem& rows = items[0];
  for (uint32_t i = 0; i < rows.dwCount; ++i) {
    // A page after the first starts past a row already given, not at a bound.
    if (aRequest.Continuation && i == 0 && rows.pdwQualities[i] == OPCHDA_NOBOUND) continue;
    page.Values.push_back(Row(rows.pftTimeStamps[i], rows.pdwQualities[i], rows.pvDataValues[i]));
  }
  page.Status = StatusOf(item);
  if (item == OPC_S_MOREDATA && !page.Values.empty()) {
    // The order follows the bounds: backwards from the end when the start is
    // open or lies after the end.
    const bool backwards = !Given(aRequest.Start) || (Given(aRequest.End) && aRequest.End < aRequest.Start);
    // The last row read, not a bound's placeholder.
    auto row = std::find_if(page.Values.rbegin(), page.Values.rend(),
                            [](const TDataValue& v) { return v.Status != kBadBoundNotFound; });
    const int64_t last = (row != page.Values.rend() ? *row : page.Values.back()).SourceTimestamp->Ticks;
    page.More = true;
    page.Next = aRequest;
    page.Next.Continuation = true;
    page.Next.Start = TDateTime{backwards ? last - kRowStepTicks : last + kRowStepTicks};
    // Backwards with an open start: the rest lies before this page, down to
    // the earliest time there is (an open end would turn the order round).
    if (!Given(aRequest.Start)) page.Next.End = TDateTime{1};
  }
  if (page.Status == status::Good && page.Values.empty()) page.Status = status::GoodNoData;
  opc::FreeHDAItems(items, 1);
  TaskMemFree(readErrors);
  return page;
}

}  // namespace mrl::ua
