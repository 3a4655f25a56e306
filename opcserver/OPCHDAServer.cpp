/*
 * Answers the historical side of the OPC server: item handles, raw values, attributes and
 * annotations, read from the devices' statistic databases. A client first gets handles from
 * GetItemHandles, which stores its own handle and the parameter's GUID in FHDAItemHandles; the
 * read methods find the parameter through that entry again at each call and recheck access. Times
 * are resolved to whole seconds, and an end before the start means newest first. Raw values are
 * streamed item by item, while annotations are gathered in one query per device. Results are built
 * in task memory and handed out only when complete: if memory runs out, the whole call fails and
 * everything built so far is freed.
 */
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "core/CalculatedParameter.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/StatisticQuery.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

constexpr int64_t kOpenStart = std::numeric_limits<int64_t>::min();
constexpr int64_t kOpenEnd = std::numeric_limits<int64_t>::max();

// Rounds down for negative times too, where plain division would round towards zero: 1999 gives
// 1000, and -1 gives (-1 - 999) / 1000 = -1, so -1000.
int64_t FloorSeconds(int64_t aMs) { return (aMs >= 0 ? aMs / 1000 : (aMs - 999) / 1000) * 1000; }
// To the nearest second, halves going up: 1499 gives 1000 and 1500 gives 2000.
int64_t RoundSeconds(int64_t aMs) { return FloorSeconds(aMs + 500); }

// One end of a period. Ms is a whole second in Unix milliseconds and means something only when
// Given is true.
struct TBound {
  bool Given = false;
  int64_t Ms = 0;
};

// A bound of a read: empty text leaves it open; parsed text is written back
// into the request as a file time. False for text outside the grammar.
bool ResolveBound(TOPCHDATime& aTime, int64_t aNow, TBound& aBound) {
  aBound = {};
  if (aTime.bString != 0) {
    const std::string text = aTime.szTime == nullptr ? std::string() : UTF16ToUTF8(aTime.szTime);
    // Success without a bound: the caller has to decide whether an open end is allowed. The
    // request's file time is left as it was.
    if (text.empty()) return true;
    int64_t ms = 0;
    if (!ParseOPCHDATime(text, aNow, ms)) return false;
    // The request gets the time with its milliseconds, the bound only the full second:
    // 10:00:00.700 is read from 10:00:00.
    aTime.ftTime = FileTimeFromUnixMs(ms);
    aBound = {true, FloorSeconds(ms)};
    return true;
  }
  // A file time counts as given whatever its value, so only empty text can leave a bound open.
  aBound = {true, FloorSeconds(UnixMsFromFileTime(aTime.ftTime))};
  return true;
}

struct TAttributeInfo {
  uint32_t Id;
  const char16_t* Name;
  const char16_t* Description;
  uint16_t Type;
};
// What GetItemAttributes announces. Each ID needs its case in ReadAttribute, and Type must match
// the variant made there; an ID without a case would be answered with OPC_E_INVALIDATTRID.
constexpr TAttributeInfo kAttributes[] = {
    {1, u"Data Type", u"", VT_I2},
    {2, u"Description", u"", VT_BSTR},
    {3, u"Eng Units", u"", VT_BSTR},
    {6, u"Derive Equation", u"", VT_BSTR},
    {13, u"ItemID", u"", VT_BSTR},
    {OPCHDA_ATTR_DATASOURCE_INDEX, u"Data Source Index", u"Data origin index", VT_I4},
    {OPCHDA_ATTR_DATASOURCE_TEXT, u"Data Source Description", u"Data origin description", VT_BSTR},
};

// The reads of one call: one statistic query per device, so a device whose
// database cannot be read fails only its own items.
class TDeviceReads {
 public:
  // Call this for all parameters before Run. Several handles may stand for the same parameter, so
  // a repeated one is queried only once.
  void Add(TParameter* aParameter) {
    TDevice* device = aParameter->OwnerDevice();
    auto& list = FParameters[device];
    if (std::find(list.begin(), list.end(), aParameter) == list.end()) list.push_back(aParameter);
  }
  void Run(int64_t aFrom, int64_t aTo, bool aDescending, bool aInsertTime, bool aDataSource, bool aMeasures,
           bool aComments) {
    for (auto& [device, parameters] : FParameters) {
      // The try block sits inside the loop so that one failing device does not stop the others.
      try {
        auto query = TStatisticQuery::Create(parameters, aFrom, aTo, aInsertTime, aDataSource, aMeasures, aComments);
        query->OrderBy("DataDateTime", aDescending ? "D" : "A");
        // Stored only once ordering has worked too, so a query found in the map is complete.
        FQueries[device] = std::move(query);
      } catch (const std::exception&) {
        // No data set for this device's items.
      }
    }
  }
  // Null when the device's query failed, or when Run has not been called yet.
  TStatisticDataSet* Of(TParameter* aParameter) const {
    const auto it = FQueries.find(aParameter->OwnerDevice());
    return it == FQueries.end() ? nullptr : it->second->LocateParameter(aParameter);
  }

 private:
  std::map<TDevice*, std::vector<TParameter*>> FParameters;
  std::map<TDevice*, IStatisticQueryPtr> FQueries;
};

// A read's row as it is kept until the answer is made: its second, and its
// value's bits (a double or an integer, by the parameter's type).
struct TReadRow {
  int64_t Ms;
  bool Null;
  int64_t Bits;
};

// The rows of a read, in one block that grows in place: a large block is
// moved by the system's remapping, never copied row by row.
class TReadRows {
 public:
  TReadRows() = default;
  // The block has one owner, which frees it; a copy would free it a second time.
  TReadRows(const TReadRows&) = delete;
  TReadRows& operator=(const TReadRows&) = delete;
  ~TReadRows() { std::free(FRows); }
  // False when out of memory.
  bool Push(const TReadRow& aRow) {
    if (FSize == FCapacity) {
      // Doubling (4096, 8192, 16384 and so on) keeps the number of moves small however many rows
      // come.
      const std::size_t capacity = FCapacity == 0 ? 4096 : FCapacity * 2;
      if (capacity > SIZE_MAX / sizeof(TReadRow)) return false;
      // The result goes to a variable of its own: when realloc fails the old block is still valid,
      // and FRows must keep it for the destructor to free.
      void* grown = std::realloc(FRows, capacity * sizeof(TReadRow));
      if (grown == nullptr) return false;
      FRows = static_cast<TReadRow*>(grown);
      // Only the newly added tail is passed on; the part in front already holds rows.
      PopulateLargeBlock(FRows + FCapacity, (capacity - FCapacity) * sizeof(TReadRow));
      FCapacity = capacity;
    }
    FRows[FSize++] = aRow;
    return true;
  }
  // Removes the oldest pushes: with 10 rows and aCount 4, rows 4 to 9 move to places 0 to 5. The
  // ranges may overlap, hence memmove. aCount must not exceed the size, or the unsigned
  // subtraction wraps; the capacity stays.
  void DropFront(std::size_t aCount) {
    std::memmove(FRows, FRows + aCount, (FSize - aCount) * sizeof(TReadRow));
    FSize -= aCount;
  }
  std::size_t Size() const { return FSize; }
  const TReadRow& operator[](std::size_t aIndex) const { return FRows[aIndex]; }
  // Front and Back need at least one row. ReadRawItem meets this by pushing the first row before
  // it asks for either.
  const TReadRow& Front() const { return FRows[0]; }
  const TReadRow& Back() const { return FRows[FSize - 1]; }

 private:
  TReadRow* FRows = nullptr;
  std::size_t FSize = 0;
  std::size_t FCapacity = 0;
};

// Where one item's raw values go: the three arrays handed out, filled in
// the order of the answer up to the room they were made with. An entry is
// made where it is filled (a million of them would otherwise be written
// twice); the entries handed out are exactly those made.
class TRawValues {
 public:
  // Keeps a reference to the item, which must outlive this object. The arrays belong to the item,
  // so there is no destructor to free them.
  TRawValues(TOPCHDAItem& aItem, TVarType aType) : FItem(aItem), FType(aType) {}
  // False when out of memory (nothing of the item is left then).
  bool Make(std::size_t aCapacity) {
    // One overflow check is enough for the three arrays, as a variant is the largest of their
    // entries.
    if (aCapacity > SIZE_MAX / sizeof(TVariant)) return false;
    FItem.pftTimeStamps = static_cast<TFileTime*>(TaskMemAlloc(aCapacity * sizeof(TFileTime)));
    FItem.pdwQualities = static_cast<uint32_t*>(TaskMemAlloc(aCapacity * sizeof(uint32_t)));
    FItem.pvDataValues = static_cast<TVariant*>(TaskMemAlloc(aCapacity * sizeof(TVariant)));
    if (FItem.pftTimeStamps != nullptr && FItem.pdwQualities != nullptr && FItem.pvDataValues != nullptr) {
      FCapacity = aCapacity;
      return true;
    }
    // Some of the three may have been allocated; Drop releases them and resets the item.
    Drop();
    return false;
  }
  // The value is an integer zero whatever the item's type; the quality tells the client that no
  // row stands behind it.
  void Bound(int64_t aMs) { Put(aMs, OPCHDA_NOBOUND, TVariant::I4(0)); }
  // A stored value; a NULL measure is a bad one without a value.
  void Value(int64_t aMs, bool aNull, double aReal, int64_t aInteger) {
    if (aNull) {
      Put(aMs, OPCHDA_RAW_BAD, TVariant());
      return;
    }
    // aReal and aInteger are the same 64 bits seen in two ways. Only the one that fits the type is
    // passed on and the other becomes zero, so the variant never carries a meaningless number.
    Put(aMs, OPCHDA_RAW_GOOD, TVariant{FType, FType == VT_I8 ? aInteger : 0, FType == VT_R8 ? aReal : 0.0, {}});
  }
  uint32_t Count() const { return FCount; }
  // Put does not check for room, so callers must ask this before adding an entry.
  bool Full() const { return FCount >= FCapacity; }
  // The answer keeps its first aCount entries; none leaves no arrays.
  void Keep(uint32_t aCount) {
    while (FCount > aCount) FItem.pvDataValues[--FCount].~TVariant();
    // An item without entries has three null pointers and a count of zero, not empty arrays.
    if (FCount == 0) Drop();
    // The item's count is set here and not while filling, so each successful fill must end with
    // Keep.
    FItem.dwCount = FCount;
  }

 private:
  void Put(int64_t aMs, uint32_t aQuality, TVariant&& aValue) {
    FItem.pftTimeStamps[FCount] = FileTimeFromUnixMs(aMs);
    FItem.pdwQualities[FCount] = aQuality;
    // The memory is raw, so the variant is constructed in place; assigning would treat the garbage
    // there as a live variant.
    new (FItem.pvDataValues + FCount) TVariant(std::move(aValue));
    ++FCount;
  }
  // Destroys the entries made so far, then frees the arrays. The pointers are cleared because
  // FreeHDAItems may go over the same item later when the call fails.
  void Drop() {
    while (FCount > 0) FItem.pvDataValues[--FCount].~TVariant();
    TaskMemFree(FItem.pftTimeStamps);
    TaskMemFree(FItem.pdwQualities);
    TaskMemFree(FItem.pvDataValues);
    FItem.pftTimeStamps = nullptr;
    FItem.pdwQualities = nullptr;
    FItem.pvDataValues = nullptr;
    FItem.dwCount = 0;
  }
  TOPCHDAItem& FItem;
  TVarType FType;
  std::size_t FCapacity = 0;
  // Entries below this index are constructed, those above are raw memory. Only the former may be
  // destroyed.
  uint32_t FCount = 0;
};

// One item's raw values between the bounds, streamed from its device's
// database straight into the arrays handed out: oldest first, or newest
// first when the end lies before the start or the start is open. With
// aBounds the bounds themselves come first and last (as "no bound" entries
// where no row is stored at them); without, a row at the end is left out.
// More than aNumValues (0: no limit) answers OPC_S_MOREDATA.
HRESULT ReadRawItem(TParameter& aParameter, const TBound& aStart, const TBound& aEnd, uint32_t aNumValues,
                    bool aBounds, TOPCHDAItem& aItem, bool& aOutOfMemory) {
  const int64_t startMs = aStart.Given ? aStart.Ms : kOpenStart;
  const int64_t endMs = aEnd.Given ? aEnd.Ms : kOpenEnd;
  // With an open start the client wants the values leading back from the end, so the answer begins
  // with the newest. A start of 12:00 and an end of 11:00 reverses it as well.
  const bool descending = !aStart.Given || (aEnd.Given && aEnd.Ms < aStart.Ms);
  TDevice* device = aParameter.OwnerDevice();
  if (device == nullptr) return E_FAIL;
  // Optional, so that the reader can be constructed inside the try block and used after it.
  std::optional<TStatisticReader> reader;
  TStatisticReaderFields fields;
  // The main thread owns the devices: a poll holding the monitor may be
  // waiting for it.
  fields.LockDevice = false;
  try {
    reader.emplace(*device, std::vector<TParameter*>{&aParameter}, std::min(startMs, endMs),
                   std::max(startMs, endMs), fields);
  } catch (const std::exception&) {
    return E_FAIL;
  }
  // The rows are taken in before the answer is made, so its arrays get
  // their size at once without a count of the rows first (a second walk of
  // the period). With a limit only as many as can be part of the answer are
  // kept: one more than asked, and one more when the row at the end may be
  // left out; newest first, those are the newest ones.
  if (!reader->Next()) return OPC_S_NODATA;
  // The rows are read by column index 0, which is right only if the reader has exactly the one
  // column asked for.
  if (reader->Columns().size() != 1) return E_FAIL;
  const bool limited = aNumValues > 0;
  // For 10 values this is 11, or 12 when a given end is excluded. The conversion to size_t comes
  // before the addition, so that the largest 32-bit limit does not wrap to zero where size_t is
  // wider.
  const std::size_t wanted = static_cast<std::size_t>(aNumValues) + 1 + (!aBounds && aEnd.Given ? 1 : 0);
  const TVarType type = OPCCanonicalType(aParameter);
  TReadRows kept;
  bool all = true;  // every row of the period is among them
  // The emptiness test above has already moved to the first row, so the body runs before the next
  // call of Next.
  do {
    // Tested with a further row at hand but before it is stored: all becomes false only when a row
    // is really left out.
    if (limited && !descending && kept.Size() >= wanted) {
      all = false;
      break;
    }
    const TStatisticRow& r = reader->Row();
    const bool null = r.IsNull(0);
    // Rows are rounded to the second, so they can be compared for equality with the bounds, which
    // are whole seconds too.
    TReadRow row{RoundSeconds(r.DataDateTime()), null, 0};
    // One 64-bit field serves both types: a double is kept bit for bit and turned back when the
    // answer is filled. NULL and other types leave zero.
    if (!null) row.Bits = type == VT_R8 ? std::bit_cast<int64_t>(r.AsFloat(0)) : type == VT_I8 ? r.AsInteger(0) : 0;
    if (!kept.Push(row)) {
      aOutOfMemory = true;
      return E_OUTOFMEMORY;
    }
    // Newest first: the oldest rows beyond those wanted go, half the room at a time.
    if (limited && descending && kept.Size() >= 2 * wanted) {
      kept.DropFront(kept.Size() - wanted);
      all = false;
    }
  } while (reader->Next());
  // The loop can end with anything up to twice the wanted number, so the rest of the surplus goes
  // here.
  if (limited && descending && kept.Size() > wanted) {
    kept.DropFront(kept.Size() - wanted);
    all = false;
  }

  // Two more than the rows, for an entry at each bound: 100 rows need at most 102 places.
  std::size_t capacity = kept.Size() + 2;
  // A limit of 10 needs only 11 places: the eleventh shows that there is more and is then cut off.
  if (limited) capacity = std::min<std::size_t>(capacity, static_cast<std::size_t>(aNumValues) + 1);
  TRawValues values(aItem, type);
  if (!values.Make(capacity)) {
    aOutOfMemory = true;
    return E_OUTOFMEMORY;
  }
  // First and last in the order of the answer, not of time: read backwards, the newest row comes
  // first.
  const TReadRow& first = descending ? kept.Back() : kept.Front();
  const TReadRow& last = descending ? kept.Front() : kept.Back();
  // Full need not be asked here, as there is room for at least two entries: the rows plus two, or
  // a limit of at least one plus one.
  if (aBounds && aStart.Given && first.Ms != aStart.Ms) values.Bound(aStart.Ms);
  const auto put = [&](const TReadRow& aRow) {
    // Compares the rounded second: with an end of 12:00:00, a row stored at 11:59:59.700 counts as
    // 12:00:00 and is left out.
    if (!aBounds && aEnd.Given && aRow.Ms == aEnd.Ms) return;
    values.Value(aRow.Ms, aRow.Null, std::bit_cast<double>(aRow.Bits), aRow.Bits);
  };
  const std::size_t n = kept.Size();
  // Walks the block backwards for newest first: three rows are taken as 2, 1, 0.
  for (std::size_t k = 0; k < n && !values.Full(); ++k) put(kept[descending ? n - 1 - k : k]);
  // The end's own entry only after the last row of the period.
  if (all && aBounds && aEnd.Given && last.Ms != aEnd.Ms && !values.Full()) values.Bound(aEnd.Ms);
  HRESULT result = S_OK;
  // Entries for the bounds count against the limit like rows. With a limit of 10, an eleventh
  // entry of either kind means OPC_S_MOREDATA.
  if (limited && values.Count() > aNumValues) {
    values.Keep(aNumValues);
    result = OPC_S_MOREDATA;
  } else {
    // Nothing is cut off, but Keep still has to write the count into the item.
    values.Keep(values.Count());
  }
  return result;
}

}  // namespace

// Frees the items with all they own. dwCount must equal the number of constructed variants, and
// items not reached yet must be zeroed, as TaskMemArray leaves them.
void FreeHDAItems(TOPCHDAItem* aItems, uint32_t aCount) {
  if (aItems == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) {
    TaskMemFree(aItems[i].pftTimeStamps);
    TaskMemFree(aItems[i].pdwQualities);
    FreeVariants(aItems[i].pvDataValues, aItems[i].dwCount);
  }
  TaskMemFree(aItems);
}

// Here dwNumValues tells how many variants to release, so it has to be set as soon as their array
// exists.
void FreeHDAAttributes(TOPCHDAAttribute* aAttributes, uint32_t aCount) {
  if (aAttributes == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) {
    TaskMemFree(aAttributes[i].ftTimeStamps);
    FreeVariants(aAttributes[i].vAttributeValues, aAttributes[i].dwNumValues);
  }
  TaskMemFree(aAttributes);
}

// Both string arrays are released with the same dwNumValues, so it may be non-zero only when both
// exist.
void FreeHDAAnnotations(TOPCHDAAnnotation* aAnnotations, uint32_t aCount) {
  if (aAnnotations == nullptr) return;
  for (uint32_t i = 0; i < aCount; ++i) {
    TOPCHDAAnnotation& a = aAnnotations[i];
    TaskMemFree(a.ftTimeStamps);
    TaskMemFree(a.ftAnnotationTime);
    FreeStrings(a.szAnnotation, a.dwNumValues);
    FreeStrings(a.szUser, a.dwNumValues);
  }
  TaskMemFree(aAnnotations);
}

// The common entry check of the historical methods. A historian that is switched off is reported
// before missing rights, so an unauthorized client also gets MRL_E_HDADOWN then.
HRESULT TMRLOPCCOMServer::HDAGate() const {
  if (!OPCServerSettings().HDAActive) return MRL_E_HDADOWN;
  if (!Authorized()) return E_ACCESSDENIED;
  return S_OK;
}

// The errors go from form to rights: text that is no GUID is invalid, a GUID without a parameter
// is unknown, and a parameter the client may not see is inaccessible.
HRESULT TMRLOPCCOMServer::ResolveHDAItem(const char16_t* aItemID) const {
  TGUID guid;
  if (aItemID == nullptr || !TryStringToGUID(UTF16ToUTF8(aItemID), guid)) return OPC_E_INVALIDITEMID;
  TParameter* parameter = FindParameter(guid);
  if (parameter == nullptr) return OPC_E_UNKNOWNITEMID;
  if (!ObjectAccessible(*parameter)) return MRL_E_INACCESSIBLE;
  return S_OK;
}

HRESULT TMRLOPCCOMServer::GetItemAttributes(uint32_t* aCount, uint32_t** aAttrIDs, char16_t*** aNames,
                                            char16_t*** aDescriptions, uint16_t** aDataTypes) {
  if (aCount == nullptr || aAttrIDs == nullptr || aNames == nullptr || aDescriptions == nullptr ||
      aDataTypes == nullptr)
    return E_POINTER;
  *aCount = 0;
  *aAttrIDs = nullptr;
  *aNames = *aDescriptions = nullptr;
  *aDataTypes = nullptr;
  // The outputs are cleared before the gate, so a refused client finds nulls and not leftover
  // pointers.
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  constexpr uint32_t n = std::size(kAttributes);
  auto* ids = TaskMemArray<uint32_t>(n);
  auto* names = TaskMemArray<char16_t*>(n);
  auto* descriptions = TaskMemArray<char16_t*>(n);
  auto* types = TaskMemArray<uint16_t>(n);
  bool ok = ids != nullptr && names != nullptr && descriptions != nullptr && types != nullptr;
  // Stops at the first string that cannot be allocated. Later entries are still null from
  // TaskMemArray, so the cleanup can pass the full length.
  for (uint32_t i = 0; ok && i < n; ++i) {
    ids[i] = kAttributes[i].Id;
    types[i] = kAttributes[i].Type;
    names[i] = TaskMemString(kAttributes[i].Name);
    descriptions[i] = TaskMemString(kAttributes[i].Description);
    ok = names[i] != nullptr && descriptions[i] != nullptr;
  }
  if (!ok) {
    TaskMemFree(ids);
    // The length is zero when the array itself is missing, so that no entry of it is touched.
    FreeStrings(names, names != nullptr ? n : 0);
    FreeStrings(descriptions, descriptions != nullptr ? n : 0);
    TaskMemFree(types);
    return E_OUTOFMEMORY;
  }
  *aCount = n;
  *aAttrIDs = ids;
  *aNames = names;
  *aDescriptions = descriptions;
  *aDataTypes = types;
  return S_OK;
}

// There are no aggregates to offer: the count stays zero, the arrays stay null, and the result is
// that of the gate alone.
HRESULT TMRLOPCCOMServer::GetAggregates(uint32_t* aCount, uint32_t** aAggrIDs, char16_t*** aNames,
                                        char16_t*** aDescriptions) {
  if (aCount == nullptr || aAggrIDs == nullptr || aNames == nullptr || aDescriptions == nullptr) return E_POINTER;
  *aCount = 0;
  *aAggrIDs = nullptr;
  *aNames = *aDescriptions = nullptr;
  return HDAGate();
}

// Does not go through HDAGate, so that a client can ask for the status while the historian is
// switched off and be told OPCHDA_DOWN.
HRESULT TMRLOPCCOMServer::GetHistorianStatus(uint32_t* aStatus, TFileTime** aCurrentTime, TFileTime** aStartTime,
                                             uint16_t* aMajorVersion, uint16_t* aMinorVersion,
                                             uint16_t* aBuildNumber, uint32_t* aMaxReturnValues,
                                             char16_t** aStatusString, char16_t** aVendorInfo) {
  if (aStatus == nullptr || aCurrentTime == nullptr || aStartTime == nullptr || aMajorVersion == nullptr ||
      aMinorVersion == nullptr || aBuildNumber == nullptr || aMaxReturnValues == nullptr ||
      aStatusString == nullptr || aVendorInfo == nullptr)
    return E_POINTER;
  *aCurrentTime = *aStartTime = nullptr;
  *aStatusString = *aVendorInfo = nullptr;
  *aStatus = OPCServerSettings().HDAActive ? OPCHDA_UP : OPCHDA_DOWN;
  auto* current = TaskMemArray<TFileTime>(1);
  auto* started = TaskMemArray<TFileTime>(1);
  char16_t* status = TaskMemString(u"");
  char16_t* vendor = TaskMemString(u"Talvo");
  // All four allocations are tested together, and none is handed out unless all succeeded.
  if (current == nullptr || started == nullptr || status == nullptr || vendor == nullptr) {
    TaskMemFree(current);
    TaskMemFree(started);
    TaskMemFree(status);
    TaskMemFree(vendor);
    return E_OUTOFMEMORY;
  }
  *current = FileTimeFromUnixMs(Clock().PreciseUnixMs());
  *started = FileTimeFromUnixMs(FStarted);
  *aCurrentTime = current;
  *aStartTime = started;
  *aMajorVersion = 2;
  *aMinorVersion = 0;
  *aBuildNumber = 0;
  *aMaxReturnValues = 0;
  *aStatusString = status;
  *aVendorInfo = vendor;
  return S_OK;
}

// Each item is judged by itself: a bad ID gets its error and no handle, the others still work, and
// the call then returns S_FALSE.
HRESULT TMRLOPCCOMServer::GetItemHandles(uint32_t aCount, const char16_t* const* aItemIDs, const uint32_t* aClient,
                                         uint32_t** aServer, HRESULT** aErrors) {
  if (aServer == nullptr || aErrors == nullptr) return E_POINTER;
  *aServer = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  if (aCount == 0) return S_OK;
  if (aItemIDs == nullptr || aClient == nullptr) return E_INVALIDARG;
  auto* handles = TaskMemArray<uint32_t>(aCount);
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (handles == nullptr || errors == nullptr) {
    TaskMemFree(handles);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < aCount; ++i) {
    errors[i] = ResolveHDAItem(aItemIDs[i]);
    if (errors[i] == S_OK) {
      handles[i] = GenerateHDAItemHandle();
      // The text can be parsed again without a check, since ResolveHDAItem has just accepted it.
      // The GUID is stored rather than a pointer, so a parameter deleted later is simply not
      // found.
      FHDAItemHandles[handles[i]] = {aClient[i], StringToGUID(UTF16ToUTF8(aItemIDs[i]))};
    } else {
      result = S_FALSE;
    }
  }
  *aServer = handles;
  *aErrors = errors;
  return result;
}

// Has no gate, so clients can give their handles back even after the historian was switched off.
HRESULT TMRLOPCCOMServer::ReleaseItemHandles(uint32_t aCount, const uint32_t* aServer, HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (aCount == 0) return S_OK;
  if (aServer == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < aCount; ++i) {
    // Success writes nothing, as the array starts out zeroed, which is S_OK. A handle listed twice
    // is erased the first time and reported as invalid the second.
    if (FHDAItemHandles.erase(aServer[i]) == 0) {
      errors[i] = OPC_E_INVALIDHANDLE;
      result = S_FALSE;
    }
  }
  *aErrors = errors;
  return result;
}

// Makes the same checks as GetItemHandles, but creates no handles.
HRESULT TMRLOPCCOMServer::ValidateItemIDs(uint32_t aCount, const char16_t* const* aItemIDs, HRESULT** aErrors) {
  if (aErrors == nullptr) return E_POINTER;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  if (aCount == 0) return S_OK;
  if (aItemIDs == nullptr) return E_INVALIDARG;
  auto* errors = TaskMemArray<HRESULT>(aCount);
  if (errors == nullptr) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  for (uint32_t i = 0; i < aCount; ++i) {
    errors[i] = ResolveHDAItem(aItemIDs[i]);
    if (errors[i] != S_OK) result = S_FALSE;
  }
  *aErrors = errors;
  return result;
}

// The filter arguments are not used. Each filter is answered with OPC_W_NOFILTER and the call with
// S_FALSE, but the browser is created all the same and starts at the root. Without filters aErrors
// stays null.
HRESULT TMRLOPCCOMServer::CreateBrowse(uint32_t aCount, const uint32_t*, const uint32_t*, const TVariant*,
                                       IOPCHDA_Browser** aBrowser, HRESULT** aErrors) {
  if (aBrowser == nullptr || aErrors == nullptr) return E_POINTER;
  *aBrowser = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  HRESULT* errors = nullptr;
  if (aCount > 0) {
    errors = TaskMemArray<HRESULT>(aCount);
    if (errors == nullptr) return E_OUTOFMEMORY;
    std::fill(errors, errors + aCount, OPC_W_NOFILTER);
  }
  *aBrowser = MakeCom<TMRLOPCHDABrowser, IOPCHDA_Browser>(this).Detach();
  *aErrors = errors;
  return aCount > 0 ? S_FALSE : S_OK;
}

HRESULT TMRLOPCCOMServer::ReadRaw(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumValues,
                                  int32_t aBounds, uint32_t aNumItems, const uint32_t* aServer, TOPCHDAItem** aItems,
                                  HRESULT** aErrors) {
  if (aItems == nullptr || aErrors == nullptr) return E_POINTER;
  *aItems = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  if (aNumItems == 0 || aServer == nullptr || aStartTime == nullptr || aEndTime == nullptr) return E_INVALIDARG;
  // One reading of the clock serves both bounds, so relative times such as a start and an end
  // counted from now refer to the same instant.
  const int64_t now = Clock().PreciseUnixMs();
  TBound start, end;
  if (!ResolveBound(*aStartTime, now, start) || !ResolveBound(*aEndTime, now, end)) return E_INVALIDARG;
  // Either both bounds are given, or one of them together with a limit. One bound with aNumValues
  // 0 would ask for an endless period and is refused, as are two open bounds.
  if (!(start.Given && end.Given) && !((start.Given || end.Given) && aNumValues > 0)) return E_INVALIDARG;

  auto* items = TaskMemArray<TOPCHDAItem>(aNumItems);
  auto* errors = TaskMemArray<HRESULT>(aNumItems);
  if (items == nullptr || errors == nullptr) {
    TaskMemFree(items);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  const TParameterFinder finder;
  bool outOfMemory = false;
  for (uint32_t i = 0; i < aNumItems && !outOfMemory; ++i) {
    // Stays in place when the handle is unknown or its parameter no longer exists.
    errors[i] = OPC_E_INVALIDHANDLE;
    const auto it = FHDAItemHandles.find(aServer[i]);
    if (it != FHDAItemHandles.end()) {
      items[i].hClient = it->second.Client;
      if (TParameter* p = finder.Find(it->second.Parameter)) {
        errors[i] = ObjectAccessible(*p) ? ReadRawItem(*p, start, end, aNumValues, aBounds != 0, items[i], outOfMemory)
                                         : MRL_E_INACCESSIBLE;
      }
    }
    // Not only failures count: an item with OPC_S_NODATA or OPC_S_MOREDATA also turns the call's
    // result into S_FALSE, so the client looks at the errors.
    if (errors[i] != S_OK) result = S_FALSE;
  }
  // Memory running out for one item discards the finished ones too; the client gets either
  // complete arrays or none.
  if (outOfMemory) {
    FreeHDAItems(items, aNumItems);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *aItems = items;
  *aErrors = errors;
  return result;
}

// Not supported, like ReadAtTime and ReadModified below. The output pointers are still cleared
// where given, so the caller has nothing to free.
HRESULT TMRLOPCCOMServer::ReadProcessed(TOPCHDATime*, TOPCHDATime*, TFileTime, uint32_t, const uint32_t*,
                                        const uint32_t*, TOPCHDAItem** aItems, HRESULT** aErrors) {
  if (aItems != nullptr) *aItems = nullptr;
  if (aErrors != nullptr) *aErrors = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::ReadAtTime(uint32_t, const TFileTime*, uint32_t, const uint32_t*, TOPCHDAItem** aItems,
                                     HRESULT** aErrors) {
  if (aItems != nullptr) *aItems = nullptr;
  if (aErrors != nullptr) *aErrors = nullptr;
  return E_NOTIMPL;
}

HRESULT TMRLOPCCOMServer::ReadModified(TOPCHDATime*, TOPCHDATime*, uint32_t, uint32_t, const uint32_t*,
                                       void** aItems, HRESULT** aErrors) {
  if (aItems != nullptr) *aItems = nullptr;
  if (aErrors != nullptr) *aErrors = nullptr;
  return E_NOTIMPL;
}

// Most attributes have no history: they answer their present value stamped with the start time.
// Only the two data source attributes are read from the database over the period.
HRESULT TMRLOPCCOMServer::ReadAttribute(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aServer,
                                        uint32_t aNumAttributes, const uint32_t* aAttributeIDs,
                                        TOPCHDAAttribute** aAttributes, HRESULT** aErrors) {
  if (aAttributes == nullptr || aErrors == nullptr) return E_POINTER;
  *aAttributes = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  if (aNumAttributes == 0 || aAttributeIDs == nullptr || aStartTime == nullptr || aEndTime == nullptr)
    return E_INVALIDARG;
  const int64_t now = Clock().PreciseUnixMs();
  TBound start, end;
  if (aStartTime->bString != 0) {
    const std::string text = aStartTime->szTime == nullptr ? std::string() : UTF16ToUTF8(aStartTime->szTime);
    // An empty start is refused here, though ResolveBound would accept it as open. Only "NOW" may
    // leave the start open.
    if (text.empty()) return E_INVALIDARG;
    // "NOW" alone asks for the current value: the start stays open.
    if (text != "NOW" && !ResolveBound(*aStartTime, now, start)) return E_INVALIDARG;
  } else {
    // The result can be ignored, because a file time is never outside the grammar.
    ResolveBound(*aStartTime, now, start);
  }
  if (!ResolveBound(*aEndTime, now, end)) return E_INVALIDARG;

  const auto it = FHDAItemHandles.find(aServer);
  // An unknown handle and a parameter that no longer exists are answered alike.
  TParameter* parameter = it == FHDAItemHandles.end() ? nullptr : FindParameter(it->second.Parameter);
  if (parameter == nullptr) return OPC_E_INVALIDHANDLE;
  if (!ObjectAccessible(*parameter)) return MRL_E_INACCESSIBLE;

  auto* attributes = TaskMemArray<TOPCHDAAttribute>(aNumAttributes);
  auto* errors = TaskMemArray<HRESULT>(aNumAttributes);
  if (attributes == nullptr || errors == nullptr) {
    TaskMemFree(attributes);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  // True for a start of "NOW" with an empty end.
  const bool current = !start.Given && !end.Given;
  // Read after ResolveBound, which replaces the file time with the parsed one when the start came
  // as text.
  const TFileTime startTime = aStartTime->ftTime;
  HRESULT result = S_OK;
  bool outOfMemory = false;
  IStatisticQueryPtr sourceQuery;
  // Remembers the attempt and not its success: both data source attributes share one query, and a
  // failed one is not tried again for the second.
  bool sourceQueried = false;

  auto setValues = [&](TOPCHDAAttribute& aAttribute, const std::vector<std::pair<TFileTime, TVariant>>& aValues) {
    if (aValues.empty()) return;
    aAttribute.ftTimeStamps = TaskMemArray<TFileTime>(aValues.size());
    aAttribute.vAttributeValues = TaskMemArray<TVariant>(aValues.size());
    // Set before the check below: if only the time stamps failed, the cleanup still knows how many
    // variants to release.
    if (aAttribute.vAttributeValues != nullptr) aAttribute.dwNumValues = static_cast<uint32_t>(aValues.size());
    if (aAttribute.ftTimeStamps == nullptr || aAttribute.vAttributeValues == nullptr) {
      outOfMemory = true;
      return;
    }
    for (std::size_t k = 0; k < aValues.size(); ++k) {
      aAttribute.ftTimeStamps[k] = aValues[k].first;
      aAttribute.vAttributeValues[k] = aValues[k].second;
    }
  };

  for (uint32_t i = 0; i < aNumAttributes && !outOfMemory; ++i) {
    TOPCHDAAttribute& attribute = attributes[i];
    attribute.hClient = it->second.Client;
    attribute.dwAttributeID = aAttributeIDs[i];
    HRESULT error = S_OK;
    std::vector<std::pair<TFileTime, TVariant>> values;
    // For a value without history. When a period was asked for, OPC_S_CURRENTVALUE tells the
    // client that it got the present value instead, and this makes the call return S_FALSE.
    auto single = [&](TVariant aValue) {
      values.push_back({startTime, std::move(aValue)});
      error = current ? S_OK : OPC_S_CURRENTVALUE;
    };
    switch (aAttributeIDs[i]) {
      case 1: {
        const TVarType type = OPCCanonicalType(*parameter);
        // A parameter without a canonical type gets an empty value, not the number of VT_EMPTY.
        single(type == VT_EMPTY ? TVariant{} : TVariant::I2(static_cast<int16_t>(type)));
        break;
      }
      case 2: single(TVariant::BStr(UTF8ToUTF16(parameter->FullName()))); break;
      case 3: {
        const auto* numeric = dynamic_cast<const INumericParameter*>(parameter);
        // Units nobody set are not an attribute of the item.
        if (numeric != nullptr && !numeric->Units().empty())
          single(TVariant::BStr(UTF8ToUTF16(numeric->Units())));
        else
          error = OPC_E_INVALIDATTRID;
        break;
      }
      case 6: {
        if (const auto* calculated = dynamic_cast<const TCalculatedParameter*>(parameter))
          single(TVariant::BStr(UTF8ToUTF16(calculated->ResolvedFormula())));
        else
          error = OPC_E_INVALIDATTRID;
        break;
      }
      case 13: single(TVariant::BStr(UTF8ToUTF16(GUIDToString(parameter->GUID())))); break;
      case OPCHDA_ATTR_DATASOURCE_INDEX:
      case OPCHDA_ATTR_DATASOURCE_TEXT: {
        // No stored row describes the present moment, so the answer is a single empty value.
        if (current) {
          values.push_back({startTime, TVariant{}});
          break;
        }
        // Unlike ReadRaw there is no limit that could close an open side, so both bounds are
        // needed.
        if (!start.Given || !end.Given) {
          error = E_FAIL;
          break;
        }
        if (!sourceQueried) {
          sourceQueried = true;
          try {
            // The query takes the earlier time first whatever the direction; the direction is
            // given by the ordering below.
            sourceQuery = TStatisticQuery::Create({parameter}, std::min(start.Ms, end.Ms), std::max(start.Ms, end.Ms),
                                                  false, true, false, false);
            sourceQuery->OrderBy("DataDateTime", end.Ms < start.Ms ? "D" : "A");
          } catch (const std::exception&) {
            sourceQuery.reset();
          }
        }
        TStatisticDataSet* rows = sourceQuery ? sourceQuery->LocateParameter(parameter) : nullptr;
        const int timeField = rows != nullptr ? rows->FieldIndex("DataDateTime") : -1;
        const int sourceField = rows != nullptr ? rows->FieldIndex("DataSource") : -1;
        // A failed query, a parameter without a data set and a missing column all end here, as
        // each leaves an index at -1.
        if (timeField < 0 || sourceField < 0) {
          error = E_FAIL;
          break;
        }
        const std::size_t count = rows->RecordCount();
        auto timeOf = [&](std::size_t r) {
          return RoundSeconds(rows->AsInteger(r, static_cast<std::size_t>(timeField)));
        };
        // The source at the start is not known unless a row lies at that very second, so an empty
        // value marks it. A period without rows therefore still answers one entry.
        if (count == 0 || timeOf(0) != start.Ms) values.push_back({startTime, TVariant{}});
        for (std::size_t r = 0; r < count; ++r) {
          const int64_t source = rows->AsInteger(r, static_cast<std::size_t>(sourceField));
          TVariant value;
          if (aAttributeIDs[i] == OPCHDA_ATTR_DATASOURCE_INDEX) {
            // The index is passed on as stored. As text, only 0, 1 and 2 have a wording; another
            // number leaves the value empty.
            value = TVariant::I4(static_cast<int32_t>(source));
          } else if (source == 0) {
            value = TVariant::BStr(u"Realtime poll");
          } else if (source == 1) {
            value = TVariant::BStr(u"Automatic statistic");
          } else if (source == 2) {
            value = TVariant::BStr(u"Manual statistic");
          }
          values.push_back({FileTimeFromUnixMs(timeOf(r)), std::move(value)});
        }
        break;
      }
      default: error = OPC_E_INVALIDATTRID; break;
    }
    // Also called after an error; the list is empty then and the attribute stays without arrays.
    setValues(attribute, values);
    errors[i] = error;
    if (error != S_OK) result = S_FALSE;
  }
  if (outOfMemory) {
    FreeHDAAttributes(attributes, aNumAttributes);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *aAttributes = attributes;
  *aErrors = errors;
  return result;
}

// Tests only the client's rights, so the capabilities can be asked for while the historian is
// switched off.
HRESULT TMRLOPCCOMServer::QueryCapabilities(uint32_t* aCapabilities) {
  if (aCapabilities == nullptr) return E_POINTER;
  *aCapabilities = 0;
  if (!Authorized()) return E_ACCESSDENIED;
  *aCapabilities = OPCHDA_READANNOTATIONCAP;
  return S_OK;
}

// Reads annotations, which are the comments stored with the rows. It works in three steps: check
// the handles and collect the parameters, run one query per device, then fill each item from its
// device's query.
HRESULT TMRLOPCCOMServer::Read(TOPCHDATime* aStartTime, TOPCHDATime* aEndTime, uint32_t aNumItems,
                               const uint32_t* aServer, TOPCHDAAnnotation** aAnnotations, HRESULT** aErrors) {
  if (aAnnotations == nullptr || aErrors == nullptr) return E_POINTER;
  *aAnnotations = nullptr;
  *aErrors = nullptr;
  if (const HRESULT gate = HDAGate(); Failed(gate)) return gate;
  if (aNumItems == 0 || aServer == nullptr || aStartTime == nullptr || aEndTime == nullptr) return E_INVALIDARG;
  const int64_t now = Clock().PreciseUnixMs();
  TBound start, end;
  if (!ResolveBound(*aStartTime, now, start) || !ResolveBound(*aEndTime, now, end)) return E_INVALIDARG;
  // One bound is enough here, with no limit to go with it; the other side then reaches to the end
  // of the range.
  if (!start.Given && !end.Given) return E_INVALIDARG;

  auto* annotations = TaskMemArray<TOPCHDAAnnotation>(aNumItems);
  auto* errors = TaskMemArray<HRESULT>(aNumItems);
  if (annotations == nullptr || errors == nullptr) {
    TaskMemFree(annotations);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  HRESULT result = S_OK;
  // Keeps the parameter found for each item, null for those already answered with an error, so the
  // second loop need not look up handles or check access again.
  std::vector<TParameter*> selected(aNumItems, nullptr);
  TDeviceReads reads;
  for (uint32_t i = 0; i < aNumItems; ++i) {
    errors[i] = OPC_E_INVALIDHANDLE;
    const auto it = FHDAItemHandles.find(aServer[i]);
    if (it != FHDAItemHandles.end()) {
      annotations[i].hClient = it->second.Client;
      if (TParameter* p = FindParameter(it->second.Parameter)) {
        if (ObjectAccessible(*p)) {
          selected[i] = p;
          reads.Add(p);
          errors[i] = S_OK;
        } else {
          errors[i] = MRL_E_INACCESSIBLE;
        }
      }
    }
    if (errors[i] != S_OK) result = S_FALSE;
  }
  const int64_t startMs = start.Given ? start.Ms : kOpenStart;
  const int64_t endMs = end.Given ? end.Ms : kOpenEnd;
  const bool descending = !start.Given || (end.Given && end.Ms < start.Ms);
  // Insert times and comments are requested; data source and measures are not needed for
  // annotations and are left out.
  reads.Run(std::min(startMs, endMs), std::max(startMs, endMs), descending, true, false, false, true);

  bool outOfMemory = false;
  for (uint32_t i = 0; i < aNumItems && !outOfMemory; ++i) {
    TParameter* parameter = selected[i];
    if (parameter == nullptr) continue;
    const TStatisticDataSet* rows = reads.Of(parameter);
    if (rows == nullptr) {
      errors[i] = E_FAIL;
      result = S_FALSE;
      continue;
    }
    const std::size_t count = rows->RecordCount();
    // No rows at all is OPC_S_NODATA. Rows without a comment are a different case, which keeps
    // S_OK with an empty annotation below.
    if (count == 0) {
      errors[i] = OPC_S_NODATA;
      result = S_FALSE;
      continue;
    }
    const int timeField = rows->FieldIndex("DataDateTime");
    const int insertField = rows->FieldIndex("InsertDateTime");
    const int commentField = rows->FieldIndex(parameter->CommentFieldName());
    if (timeField < 0 || insertField < 0 || commentField < 0) {
      errors[i] = E_FAIL;
      result = S_FALSE;
      continue;
    }
    // The rows with a comment are collected first, so the arrays can be made in their exact size.
    std::vector<std::size_t> commented;
    for (std::size_t r = 0; r < count; ++r)
      if (!rows->IsNull(r, static_cast<std::size_t>(commentField))) commented.push_back(r);
    if (commented.empty()) continue;
    TOPCHDAAnnotation& a = annotations[i];
    const std::size_t n = commented.size();
    a.ftTimeStamps = TaskMemArray<TFileTime>(n);
    a.ftAnnotationTime = TaskMemArray<TFileTime>(n);
    a.szAnnotation = TaskMemArray<char16_t*>(n);
    a.szUser = TaskMemArray<char16_t*>(n);
    if (a.ftTimeStamps == nullptr || a.ftAnnotationTime == nullptr || a.szAnnotation == nullptr ||
        a.szUser == nullptr) {
      // The string arrays are value-initialised: freeing n entries of null is safe.
      a.dwNumValues = a.szAnnotation != nullptr && a.szUser != nullptr ? static_cast<uint32_t>(n) : 0;
      outOfMemory = true;
      break;
    }
    // Set before the strings are made: if one fails halfway, the cleanup goes over all n places,
    // and those not reached are still null.
    a.dwNumValues = static_cast<uint32_t>(n);
    for (std::size_t k = 0; k < n && !outOfMemory; ++k) {
      const std::size_t r = commented[k];
      // Rounded as in ReadRawItem, so an annotation carries the same time stamp as the raw value
      // of its row.
      a.ftTimeStamps[k] = FileTimeFromUnixMs(RoundSeconds(rows->AsInteger(r, static_cast<std::size_t>(timeField))));
      a.ftAnnotationTime[k] =
          FileTimeFromUnixMs(RoundSeconds(rows->AsInteger(r, static_cast<std::size_t>(insertField))));
      a.szAnnotation[k] = TaskMemString(UTF8ToUTF16(rows->AsText(r, static_cast<std::size_t>(commentField))));
      // No user is read with the comment, so the name is an empty string, allocated because each
      // entry is freed singly.
      a.szUser[k] = TaskMemString(u"");
      outOfMemory = a.szAnnotation[k] == nullptr || a.szUser[k] == nullptr;
    }
  }
  if (outOfMemory) {
    FreeHDAAnnotations(annotations, aNumItems);
    TaskMemFree(errors);
    return E_OUTOFMEMORY;
  }
  *aAnnotations = annotations;
  *aErrors = errors;
  return result;
}

// Annotations can only be read, in line with QueryCapabilities, which announces nothing but
// OPCHDA_READANNOTATIONCAP.
HRESULT TMRLOPCCOMServer::Insert(uint32_t, const uint32_t*, const TFileTime*, const void*, HRESULT** aErrors) {
  if (aErrors != nullptr) *aErrors = nullptr;
  return E_NOTIMPL;
}

}  // namespace mrl::opc
