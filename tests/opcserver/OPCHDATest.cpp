// The history server: item handles, raw reads with their bounds, limits and orders, attributes with the data source history, comments as annotations, the gates, refused allocations and the HDA browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>

#include "opcserver/OPCHDA.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::opc {
namespace {

using namespace com;
using opctest::TOPCStation;

// A textual time sets the first field to 1 and leaves the file time zeroed, so a value found there
// after a call was written by the server. At() does the opposite: 0, no text and a real file time.
TOPCHDATime Text(const char16_t* aText) { return {1, aText, {}}; }
TOPCHDATime At(int64_t aUnixMs) { return {0, nullptr, FileTimeFromUnixMs(aUnixMs)}; }

// One value as read or expected, flattened out of the parallel arrays of TOPCHDAItem so that whole
// answers compare with a single EXPECT_EQ. Seconds is relative to kT: the row ten minutes before
// now has -600.
struct TRaw {
  int64_t Seconds;  // from kT
  uint32_t Quality;
  TVariant Value;
  friend bool operator==(const TRaw&, const TRaw&) = default;
};
// Lets a failed comparison print the values instead of raw bytes. Only the type, real and integer
// parts of the variant are shown, and std::dec undoes the hexadecimal used for the quality.
std::ostream& operator<<(std::ostream& os, const TRaw& r) {
  return os << "{" << r.Seconds << ", 0x" << std::hex << r.Quality << std::dec << ", vt " << r.Value.Type << " "
            << r.Value.Real << "/" << r.Value.Integer << "}";
}

class OPCHDA : public TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    // Rows every ten minutes over the last hour, the newest at now: T is
    // k + 0.5 (NULL at k = 3), N is 10 k; a comment on T at k = 2; the data
    // source cycles realtime, automatic, manual.
    for (int k = 0; k <= 6; ++k) {
      TMeasuredData row;
      // At k = 3 the field is left out rather than written as a zero, so the row exists but holds
      // nothing for T. ReadRaw then reports that time as OPCHDA_RAW_BAD with an empty value, while
      // N still has its 30.
      if (k != 3) row.push_back({Param(0, 0, 0)->MeasureFieldName(), k + 0.5});
      row.push_back({Param(0, 0, 1)->MeasureFieldName(), int64_t{10 * k}});
      if (k == 2) row.push_back({Param(0, 0, 0)->CommentFieldName(), std::string("Поверка датчика")});
      // k % 3 gives rows 0, 3 and 6 the source 0, rows 1 and 4 the source 1, and rows 2 and 5 the
      // source 2. The data source history test relies on this order.
      devices_[0]->WriteToDatabaseDownload(Row(k), row, static_cast<TDevice::TDataSource>(k % 3));
    }
  }
  // Row(6) is kT itself and Row(0) is kT - 3600000, one hour earlier.
  static int64_t Row(int k) { return kT + (k - 6) * 600000LL; }

  // Asks for a handle for one parameter. aClient is the number the server hands back as hClient
  // with each answer, so tests that check it pass distinct values. The handle is copied out before
  // both returned arrays are freed, as they belong to the caller.
  uint32_t Handle(TParameter* aParameter, uint32_t aClient = 7) {
    const std::u16string id = Id(*aParameter);
    const char16_t* ids[] = {id.c_str()};
    uint32_t* handles = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(Server<IOPCHDA_Server>()->GetItemHandles(1, ids, &aClient, &handles, &errors), S_OK);
    const uint32_t h = handles[0];
    TaskMemFree(handles);
    TaskMemFree(errors);
    return h;
  }

  // An answer of ReadRaw copied into ordinary containers, one entry per handle in the order asked.
  // The vectors stay empty when the call gave no items at all.
  struct TRead {
    HRESULT Result = E_FAIL;
    std::vector<HRESULT> Errors;
    std::vector<uint32_t> Clients;
    std::vector<std::vector<TRaw>> Items;
  };
  // The times are taken by value because the server writes the resolved file time back into its
  // arguments. The table cases that pass them in therefore stay unchanged.
  TRead ReadRaw(TOPCHDATime aStart, TOPCHDATime aEnd, uint32_t aNumValues, bool aBounds,
                const std::vector<uint32_t>& aHandles) {
    TRead read;
    TOPCHDAItem* items = nullptr;
    HRESULT* errors = nullptr;
    read.Result = Server<IOPCHDA_SyncRead>()->ReadRaw(&aStart, &aEnd, aNumValues, aBounds ? 1 : 0,
                                                      static_cast<uint32_t>(aHandles.size()), aHandles.data(), &items,
                                                      &errors);
    // A call refused as a whole returns no item array, so there is nothing to index or free.
    if (items == nullptr) return read;
    for (std::size_t i = 0; i < aHandles.size(); ++i) {
      read.Errors.push_back(errors[i]);
      read.Clients.push_back(items[i].hClient);
      std::vector<TRaw> values;
      // Timestamps, qualities and values are three arrays with the same index; one step of the
      // loop joins them into one TRaw.
      for (uint32_t k = 0; k < items[i].dwCount; ++k)
        values.push_back({(UnixMsFromFileTime(items[i].pftTimeStamps[k]) - kT) / 1000, items[i].pdwQualities[k],
                          items[i].pvDataValues[k]});
      read.Items.push_back(values);
    }
    // The copies are complete by now, so the nested arrays of every item can go, followed by the
    // errors, which are a separate allocation.
    FreeHDAItems(items, static_cast<uint32_t>(aHandles.size()));
    TaskMemFree(errors);
    return read;
  }
};

TEST_F(OPCHDA, ItemHandlesAreIssuedPerRequestAndReleasedOnce) {
  auto hda = Server<IOPCHDA_Server>();
  const std::u16string parameter = Id(*Param(0, 0, 0)), channel = Id(*devices_[0]->Channels()[0]);
  // The five ids cover a parameter, a channel, which exists but has no history of its own, a text
  // that is no id at all, the same parameter again, and a well-formed id that nothing carries.
  const char16_t* ids[] = {parameter.c_str(), channel.c_str(), u"Котельная", parameter.c_str(),
                           u"{00000000-0000-0000-0000-000000000001}"};
  const uint32_t clients[] = {1, 2, 3, 4, 5};
  uint32_t* handles = nullptr;
  HRESULT* errors = nullptr;
  // S_FALSE means that the call worked but some items failed, so the errors array has to be looked
  // at item by item.
  ASSERT_EQ(hda->GetItemHandles(5, ids, clients, &handles, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 5),
            (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNITEMID, OPC_E_INVALIDITEMID, S_OK, OPC_E_UNKNOWNITEMID}));
  EXPECT_NE(handles[0], 0u);
  EXPECT_NE(handles[3], 0u);
  EXPECT_NE(handles[0], handles[3]) << "asking twice gives two handles";
  // The OR is zero only if all three handles are, so a refused item is never given a usable
  // number.
  EXPECT_EQ(handles[1] | handles[2] | handles[4], 0u);
  // The first handle is listed twice: the first mention releases it and the second must already
  // find it invalid. 999 was never issued. The values are copied here because the array they come
  // from is freed next.
  const uint32_t release[] = {handles[0], handles[0], 999};
  TaskMemFree(handles);
  TaskMemFree(errors);

  // Validation has to reach the same verdict on each id as GetItemHandles did, but issues no
  // handles.
  ASSERT_EQ(hda->ValidateItemIDs(5, ids, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 5),
            (std::vector<HRESULT>{S_OK, OPC_E_UNKNOWNITEMID, OPC_E_INVALIDITEMID, S_OK, OPC_E_UNKNOWNITEMID}));
  TaskMemFree(errors);

  ASSERT_EQ(hda->ReleaseItemHandles(3, release, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3),
            (std::vector<HRESULT>{S_OK, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE}));
  TaskMemFree(errors);
  // A junk pointer goes in, so the null checked below can only come from the server. An empty
  // request succeeds and allocates nothing.
  errors = reinterpret_cast<HRESULT*>(1);
  EXPECT_EQ(hda->ReleaseItemHandles(0, nullptr, &errors), S_OK);
  EXPECT_EQ(errors, nullptr);
}

TEST_F(OPCHDA, ReadRawFollowsTheBoundsTheLimitAndTheOrderAsked) {
  // The two client handles differ, so the check for 11 below would notice an answer labelled with
  // the wrong item.
  const uint32_t t = Handle(Param(0, 0, 0), 11), n = Handle(Param(0, 0, 1), 12);
  const TVariant none;
  // The expected form of fixture row k: k = 4 gives -1200 seconds, good quality and 4.5, and k = 3
  // gives -1800 seconds, bad quality and an empty value.
  auto tRow = [](int k) {
    const int64_t s = (k - 6) * 600;
    return k == 3 ? TRaw{s, OPCHDA_RAW_BAD, {}} : TRaw{s, OPCHDA_RAW_GOOD, TVariant::R8(k + 0.5)};
  };
  auto rows = [&](std::initializer_list<int> aKs) {
    std::vector<TRaw> r;
    for (int k : aKs) r.push_back(tRow(k));
    return r;
  };
  // Placeholders for a bound that meets no row: -3300 is NOW-55M, between rows 0 and 1, and -1500
  // is NOW-25M, between rows 3 and 4. They carry the time of the bound itself, OPCHDA_NOBOUND and
  // an integer zero.
  const TRaw noBoundAt3300{-3300, OPCHDA_NOBOUND, TVariant::I4(0)}, noBoundAt1500{-1500, OPCHDA_NOBOUND, TVariant::I4(0)};
  struct Case {
    const char* Name;
    TOPCHDATime Start, End;
    uint32_t NumValues;
    bool Bounds;
    HRESULT Result, ItemError;
    std::vector<TRaw> Values;
  };
  // Without the bound flag the row at the end time is left out. In "the newest five up to now"
  // this drops row 6, the limit takes rows 5 to 1, and row 0 remains, hence OPC_S_MOREDATA. "all
  // of few asked" finds exactly three rows for a limit of three, so nothing remains and the result
  // is S_OK.
  const Case cases[] = {
      {"both open", Text(u""), Text(u""), 10, false, E_INVALIDARG, S_OK, {}},
      {"one bound without a limit", Text(u"NOW-1H"), Text(u""), 0, false, E_INVALIDARG, S_OK, {}},
      {"not in the grammar", Text(u"yesterday"), Text(u"NOW"), 0, false, E_INVALIDARG, S_OK, {}},
      {"the last hour leaves out the end", Text(u"NOW-1H"), Text(u"NOW"), 0, false, S_OK, S_OK, rows({0, 1, 2, 3, 4, 5})},
      {"file times as the texts", At(Row(0)), At(Row(6)), 0, false, S_OK, S_OK, rows({0, 1, 2, 3, 4, 5})},
      {"the newest five up to now", Text(u""), Text(u"NOW"), 5, false, S_FALSE, OPC_S_MOREDATA, rows({5, 4, 3, 2, 1})},
      {"end before start: newest first", Text(u"NOW"), Text(u"NOW-30M"), 0, false, S_OK, S_OK, rows({6, 5, 4})},
      {"from a start onwards", Text(u"NOW-20M"), Text(u""), 2, false, S_FALSE, OPC_S_MOREDATA, rows({4, 5})},
      {"all of few asked", Text(u"NOW-20M"), Text(u""), 3, false, S_OK, S_OK, rows({4, 5, 6})},
      {"bounds off the rows", Text(u"NOW-55M"), Text(u"NOW-25M"), 0, true, S_OK, S_OK,
       {noBoundAt3300, tRow(1), tRow(2), tRow(3), noBoundAt1500}},
      {"bounds on rows", Text(u"NOW-50M"), Text(u"NOW-40M"), 0, true, S_OK, S_OK, rows({1, 2})},
      {"a bound counts towards the limit", Text(u"NOW-55M"), Text(u"NOW"), 2, true, S_FALSE, OPC_S_MOREDATA,
       {noBoundAt3300, tRow(1)}},
      {"nothing in the range", Text(u"NOW+1H"), Text(u"NOW+2H"), 0, false, S_FALSE, OPC_S_NODATA, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const TRead read = ReadRaw(c.Start, c.End, c.NumValues, c.Bounds, {t});
    EXPECT_EQ(read.Result, c.Result);
    // Invalid arguments fail the whole call, so no per-item results exist to compare.
    if (Failed(c.Result)) {
      EXPECT_TRUE(read.Items.empty());
      continue;
    }
    ASSERT_EQ(read.Items.size(), 1u);
    EXPECT_EQ(read.Errors[0], c.ItemError);
    EXPECT_EQ(read.Clients[0], 11u);
    EXPECT_EQ(read.Items[0], c.Values);
  }

  // Integers come as 64-bit integers; a text bound is written back as the
  // file time it stands for.
  TOPCHDATime start = Text(u"NOW-10M"), end = Text(u"NOW");
  TOPCHDAItem* items = nullptr;
  HRESULT* errors = nullptr;
  // With the bound flag set the row at the end counts too, so NOW-10M to NOW gives rows 5 and 6
  // with 10 * 5 = 50 and 10 * 6 = 60.
  ASSERT_EQ(Server<IOPCHDA_SyncRead>()->ReadRaw(&start, &end, 0, 1, 1, &n, &items, &errors), S_OK);
  EXPECT_EQ(UnixMsFromFileTime(start.ftTime), kT - 600000);
  EXPECT_EQ(UnixMsFromFileTime(end.ftTime), kT);
  ASSERT_EQ(items[0].dwCount, 2u);
  EXPECT_EQ(items[0].pvDataValues[0], TVariant::I8(50));
  EXPECT_EQ(items[0].pvDataValues[1], TVariant::I8(60));
  FreeHDAItems(items, 1);
  TaskMemFree(errors);
}

// Every combination of bounds (open, on a row, between rows, outside), limit
// and bound flag over the fixture's seven rows, against the rules written
// out plainly: the order, the bound entries, the end left out, the limit.
TEST_F(OPCHDA, ReadRawAgreesWithItsRulesOverEveryCombination) {
  const uint32_t t = Handle(Param(0, 0, 0));
  std::vector<TRaw> stored;
  for (int k = 0; k <= 6; ++k)
    stored.push_back(k == 3 ? TRaw{(k - 6) * 600, OPCHDA_RAW_BAD, {}}
                            : TRaw{(k - 6) * 600, OPCHDA_RAW_GOOD, TVariant::R8(k + 0.5)});
  // nullopt stands for an open bound, which ReadRaw is given as an empty text.
  std::vector<std::optional<int64_t>> times{std::nullopt};  // seconds from kT
  // In order: before the first row, on row 0, between rows 0 and 1, on row 6, and after the last
  // row. With the open one that makes 6 starts, 6 ends, 4 limits and 2 flags, 288 combinations.
  for (int64_t s : {-4200, -3600, -3300, 0, 300}) times.push_back(s);
  int checked = 0;
  for (const auto& start : times)
    for (const auto& end : times)
      for (uint32_t limit : {0u, 1u, 2u, 10u})
        for (bool bounds : {false, true}) {
          // Two bounds may go without a limit, but a range open on one side needs one, and a range
          // open on both sides is refused whatever the limit.
          const bool valid = (start && end) || ((start || end) && limit > 0);
          const TRead read = ReadRaw(start ? At(kT + *start * 1000) : Text(u""), end ? At(kT + *end * 1000) : Text(u""),
                                     limit, bounds, {t});
          SCOPED_TRACE(testing::Message() << "start " << (start ? std::to_string(*start) : "open") << " end "
                                          << (end ? std::to_string(*end) : "open") << " limit " << limit
                                          << " bounds " << bounds);
          if (!valid) {
            EXPECT_EQ(read.Result, E_INVALIDARG);
            continue;
          }
          // An open start reads backwards from the end, as does an end before the start. Equal
          // bounds count as ascending.
          const bool descending = !start || (end && *end < *start);
          // An open start lies before every row, an open end after.
          const int64_t from = start.value_or(INT64_MIN / 2000), to = end.value_or(INT64_MAX / 2000);
          std::vector<TRaw> rows;
          // Both ends are included here. Whether the row at the end is returned is decided later,
          // because it depends on the bound flag.
          for (const TRaw& r : stored)
            if (r.Seconds >= std::min(from, to) && r.Seconds <= std::max(from, to)) rows.push_back(r);
          if (descending) std::reverse(rows.begin(), rows.end());
          std::vector<TRaw> expected;
          HRESULT error = S_OK;
          // Emptiness is judged before the row at the end is dropped. With an open start, an end
          // of -3600 and no bounds, row 0 lies in the range and is then left out, so the answer is
          // S_OK with no values and not OPC_S_NODATA.
          if (rows.empty()) {
            error = OPC_S_NODATA;
          } else {
            // A placeholder is added only for a bound that was given and that no row meets. It
            // takes the first place, and an empty range gets none.
            if (bounds && start && rows.front().Seconds != *start)
              expected.push_back({*start, OPCHDA_NOBOUND, TVariant::I4(0)});
            for (const TRaw& r : rows) {
              // The list may grow to one entry past the limit, which shows that more was
              // available. For -3300 to 0 with bounds and limit 2 it holds the placeholder, row 1
              // and row 2, and is then cut to two entries with OPC_S_MOREDATA.
              if (limit > 0 && expected.size() > limit) break;
              if (!bounds && end && r.Seconds == *end) continue;
              expected.push_back(r);
            }
            // The placeholder at the end is added before the limit is applied, so it counts as an
            // entry and can itself be what is cut off.
            if (bounds && end && rows.back().Seconds != *end) expected.push_back({*end, OPCHDA_NOBOUND, TVariant::I4(0)});
            if (limit > 0 && expected.size() > limit) {
              expected.resize(limit);
              error = OPC_S_MOREDATA;
            }
          }
          // OPC_S_NODATA and OPC_S_MOREDATA are not failures, but either one turns the overall
          // result into S_FALSE.
          EXPECT_EQ(read.Result, error == S_OK ? S_OK : S_FALSE);
          ASSERT_EQ(read.Items.size(), 1u);
          EXPECT_EQ(read.Errors[0], error);
          EXPECT_EQ(read.Items[0], expected);
          ++checked;
        }
  // Guards against a loop that skips everything and passes. 28 of the 288 combinations are
  // invalid, leaving 260 to be counted.
  EXPECT_GT(checked, 100);
}

TEST_F(OPCHDA, ReadRawServesEachItemOnItsOwn) {
  // The handles are taken while all three parameters exist. The second belongs to the other
  // device, for which the fixture writes no rows.
  const uint32_t t = Handle(Param(0, 0, 0), 1), other = Handle(Param(1, 1, 2), 2), gone = Handle(Param(0, 1, 2), 3);
  devices_[0]->Channels()[1]->Parameters().pop_back();  // the parameter of `gone` is deleted
  // 4242 was never issued. It gets the same error as the handle of the deleted parameter, but
  // client handle 0, since the server knows no client number for it.
  const TRead read = ReadRaw(Text(u"NOW-15M"), Text(u"NOW"), 0, true, {t, other, gone, 4242});
  EXPECT_EQ(read.Result, S_FALSE);
  EXPECT_EQ(read.Errors, (std::vector<HRESULT>{S_OK, OPC_S_NODATA, OPC_E_INVALIDHANDLE, OPC_E_INVALIDHANDLE}));
  EXPECT_EQ(read.Clients, (std::vector<uint32_t>{1, 2, 3, 0})) << "a known handle keeps its client handle";
  // NOW-15M meets no row, so the three entries are the placeholder at -900 and rows 5 and 6.
  EXPECT_EQ(read.Items[0].size(), 3u);
  EXPECT_TRUE(read.Items[1].empty());

  // Under security the other device's items are refused, this one's served.
  LogOnOperatorOfFirstDevice();
  // The handles were issued before the logon, so access is decided at each read and not once when
  // a handle is given out.
  const TRead secured = ReadRaw(Text(u"NOW-15M"), Text(u"NOW"), 0, true, {t, other});
  EXPECT_EQ(secured.Errors, (std::vector<HRESULT>{S_OK, MRL_E_INACCESSIBLE}));
}

TEST_F(OPCHDA, FileTimesAndRelativeTimesKeepTheirInstantAcrossTheZonesChange) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer getenv returned. The zone
  // applies to the whole process, so it is put back at the end for the tests that follow.
  const std::string savedZone = saved != nullptr ? saved : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  // Now is a July noon; the rows lie at the January midnights 182 and 181
  // days before, in the zone's winter time.
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  // Months count from zero, so 6 is July. The -1 in tm_isdst below lets mktime decide about summer
  // time: Berlin is two hours ahead of UTC on this date and one hour ahead in January.
  tm.tm_mon = 6;
  tm.tm_mday = 15;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const int64_t july = static_cast<int64_t>(std::mktime(&tm)) * 1000;
  // mktime fills in and normalises the structure it is given, so it is cleared before it is used
  // for the second date.
  tm = {};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 0;
  tm.tm_mday = 15;
  tm.tm_isdst = -1;
  const int64_t january = static_cast<int64_t>(std::mktime(&tm)) * 1000;
  // Relative texts are resolved against this clock, so DAY-182D counts back from 15 July: to 15
  // January 2024.
  FClock.Set(july);
  TParameter* p = Param(1, 0, 0);
  devices_[1]->WriteToDatabaseDownload(january, {{p->MeasureFieldName(), 1.0}},
                                       TDevice::TDataSource::dsAutomaticStatistic);
  // 86400000 ms is one day; the zone's offset does not change between these two midnights.
  devices_[1]->WriteToDatabaseDownload(january + 86400000, {{p->MeasureFieldName(), 2.0}},
                                       TDevice::TDataSource::dsAutomaticStatistic);
  const uint32_t h = Handle(p);
  struct Case {
    const char* Name;
    TOPCHDATime Start, End;
  };
  // Both cases name the same two instants, once directly and once through local calendar
  // arithmetic. Applying July's offset to January would move the bounds an hour away from the
  // rows.
  const Case cases[] = {{"file times", At(january), At(january + 86400000)}, {"texts", Text(u"DAY-182D"), Text(u"DAY-181D")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TOPCHDATime start = c.Start, end = c.End;
    TOPCHDAItem* items = nullptr;
    HRESULT* errors = nullptr;
    // The bound flag makes such a shift visible: a bound that misses its row would bring a
    // placeholder, and the row at the end is returned only with the flag set.
    ASSERT_EQ(Server<IOPCHDA_SyncRead>()->ReadRaw(&start, &end, 0, 1, 1, &h, &items, &errors), S_OK);
    EXPECT_EQ(UnixMsFromFileTime(start.ftTime), january);
    ASSERT_EQ(items[0].dwCount, 2u) << "no bound placeholder: the bounds met the rows";
    EXPECT_EQ(UnixMsFromFileTime(items[0].pftTimeStamps[0]), january);
    EXPECT_EQ(UnixMsFromFileTime(items[0].pftTimeStamps[1]), january + 86400000);
    FreeHDAItems(items, 1);
    TaskMemFree(errors);
  }
  ::setenv("TZ", savedZone.c_str(), 1);
  ::tzset();
}

TEST_F(OPCHDA, AttributesAndTheDataSourceHistory) {
  auto hda = Server<IOPCHDA_Server>();
  uint32_t count = 0, *ids = nullptr;
  char16_t **names = nullptr, **descriptions = nullptr;
  uint16_t* types = nullptr;
  ASSERT_EQ(hda->GetItemAttributes(&count, &ids, &names, &descriptions, &types), S_OK);
  ASSERT_EQ(count, 7u);
  // The four arrays share one index, so names[6] below belongs to 0x80000001, descriptions[5] to
  // 0x80000000 and types[0] to attribute 1.
  EXPECT_EQ(std::vector<uint32_t>(ids, ids + 7), (std::vector<uint32_t>{1, 2, 3, 6, 13, 0x80000000, 0x80000001}));
  EXPECT_EQ(std::u16string(names[6]), u"Data Source Description");
  EXPECT_EQ(std::u16string(descriptions[5]), u"Data origin index");
  EXPECT_EQ(types[0], VT_I2);
  TaskMemFree(ids);
  // Each name is an allocation of its own inside the array, so the string arrays need their count
  // to be freed, while the ids and types are single blocks.
  FreeStrings(names, count);
  FreeStrings(descriptions, count);
  TaskMemFree(types);

  const uint32_t t = Handle(Param(0, 0, 0), 5), n = Handle(Param(0, 0, 1), 6);
  struct TAnswer {
    HRESULT Result;
    std::vector<HRESULT> Errors;
    std::vector<std::vector<std::pair<int64_t, TVariant>>> Values;
  };
  // Reads attributes of one item and copies the answer, with times again in seconds from kT. The
  // times come by value, so `now` can be reused without carrying over what a call wrote.
  auto read = [&](TOPCHDATime aStart, TOPCHDATime aEnd, uint32_t aHandle, std::vector<uint32_t> aIds) {
    TAnswer answer;
    TOPCHDAAttribute* attributes = nullptr;
    HRESULT* errors = nullptr;
    answer.Result = Server<IOPCHDA_SyncRead>()->ReadAttribute(&aStart, &aEnd, aHandle,
                                                              static_cast<uint32_t>(aIds.size()), aIds.data(),
                                                              &attributes, &errors);
    // A refused call returns no array. Handle 999 below ends here, before the check of the client
    // handle, which knows only t and n.
    if (attributes == nullptr) return answer;
    for (std::size_t i = 0; i < aIds.size(); ++i) {
      EXPECT_EQ(attributes[i].dwAttributeID, aIds[i]);
      // The client handles are the ones given when t and n were requested above.
      EXPECT_EQ(attributes[i].hClient, aHandle == t ? 5u : 6u);
      answer.Errors.push_back(errors[i]);
      std::vector<std::pair<int64_t, TVariant>> values;
      for (uint32_t k = 0; k < attributes[i].dwNumValues; ++k)
        values.push_back({(UnixMsFromFileTime(attributes[i].ftTimeStamps[k]) - kT) / 1000,
                          attributes[i].vAttributeValues[k]});
      answer.Values.push_back(values);
    }
    FreeHDAAttributes(attributes, static_cast<uint32_t>(aIds.size()));
    TaskMemFree(errors);
    return answer;
  };

  // The current values, at the time the client sent with "NOW".
  TOPCHDATime now = Text(u"NOW");
  // The text stays "NOW" and the file time is filled in beside it. The returned values are stamped
  // with that time, hence the 0 seconds expected below.
  now.ftTime = FileTimeFromUnixMs(kT);
  TAnswer current = read(now, Text(u""), t, {1, 2, 3, 13, 0x80000000, 77});
  EXPECT_EQ(current.Result, S_FALSE);
  // Attribute 3 is on the server's list, but without units it gets the same error as 77, which is
  // not on the list.
  EXPECT_EQ(current.Errors, (std::vector<HRESULT>{S_OK, S_OK, OPC_E_INVALIDATTRID, S_OK, S_OK, OPC_E_INVALIDATTRID}));
  using V = std::vector<std::pair<int64_t, TVariant>>;
  EXPECT_EQ(current.Values[0], (V{{0, TVariant::I2(VT_R8)}}));
  EXPECT_EQ(current.Values[1], (V{{0, TVariant::BStr(UTF8ToUTF16(Param(0, 0, 0)->FullName()))}}));
  EXPECT_TRUE(current.Values[2].empty()) << "units nobody set";
  EXPECT_EQ(current.Values[3], (V{{0, TVariant::BStr(Id(*Param(0, 0, 0)))}}));
  // The data source belongs to stored rows, so asked for the current value it gives a single empty
  // one and no error.
  EXPECT_EQ(current.Values[4], (V{{0, TVariant{}}}));

  // Over a range the single values are the current ones; the data source
  // has its history, with an empty value first where no row is at the start.
  TAnswer history = read(Text(u"NOW-25M"), Text(u"NOW"), n, {1, 0x80000000, 0x80000001});
  EXPECT_EQ(history.Result, S_FALSE);
  EXPECT_EQ(history.Errors, (std::vector<HRESULT>{OPC_S_CURRENTVALUE, S_OK, S_OK}));
  // The value is the current one, but it is stamped with the start of the range: 25 minutes are
  // -1500 seconds.
  EXPECT_EQ(history.Values[0], (V{{-1500, TVariant::I2(VT_I8)}}));
  // Rows 4, 5 and 6 have k % 3 = 1, 2 and 0. The row at the end is included here, unlike in a
  // ReadRaw without bounds.
  EXPECT_EQ(history.Values[1], (V{{-1500, {}}, {-1200, TVariant::I4(1)}, {-600, TVariant::I4(2)}, {0, TVariant::I4(0)}}));
  EXPECT_EQ(history.Values[2], (V{{-1500, {}},
                                  {-1200, TVariant::BStr(u"Automatic statistic")},
                                  {-600, TVariant::BStr(u"Manual statistic")},
                                  {0, TVariant::BStr(u"Realtime poll")}}));
  // "NOW" alone is the current value, so the range starts at a file time.
  TAnswer reversed = read(At(kT), Text(u"NOW-20M"), n, {0x80000000});
  // An end before the start gives the newest first. The start lies on row 6, so no empty value
  // leads the list, and NOW-20M lies on row 4, which is included.
  EXPECT_EQ(reversed.Values[0], (V{{0, TVariant::I4(0)}, {-600, TVariant::I4(2)}, {-1200, TVariant::I4(1)}}));

  TAnswer oneOpen = read(Text(u"NOW-25M"), Text(u""), n, {0x80000001});
  // A single relative time other than plain "NOW" is neither a current value nor a range. The
  // error is reported for the attribute and not as the result of the call.
  EXPECT_EQ(oneOpen.Errors, (std::vector<HRESULT>{E_FAIL}));

  // Three refusals of the whole call: both times open, a handle never issued, and an empty list of
  // attributes.
  EXPECT_EQ(read(Text(u""), Text(u""), t, {1}).Result, E_INVALIDARG);
  EXPECT_EQ(read(now, Text(u""), 999, {1}).Result, OPC_E_INVALIDHANDLE);
  EXPECT_EQ(read(now, Text(u""), t, {}).Result, E_INVALIDARG);
}

TEST_F(OPCHDA, CommentsComeBackAsAnnotations) {
  // The three items differ in what they store: rows with one comment, rows without comments, and
  // no rows at all.
  const uint32_t t = Handle(Param(0, 0, 0), 3), n = Handle(Param(0, 0, 1), 4), other = Handle(Param(1, 0, 0), 5);
  uint32_t caps = 0;
  EXPECT_EQ(Server<IOPCHDA_SyncAnnotations>()->QueryCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, OPCHDA_READANNOTATIONCAP);
  TOPCHDATime start = Text(u"NOW-1H"), end = Text(u"NOW");
  const uint32_t handles[] = {t, n, other};
  TOPCHDAAnnotation* annotations = nullptr;
  HRESULT* errors = nullptr;
  ASSERT_EQ(Server<IOPCHDA_SyncAnnotations>()->Read(&start, &end, 3, handles, &annotations, &errors), S_FALSE);
  // The second item is S_OK with zero annotations because its rows exist. OPC_S_NODATA is kept for
  // the third, which has no rows in the range.
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3), (std::vector<HRESULT>{S_OK, S_OK, OPC_S_NODATA}));
  ASSERT_EQ(annotations[0].dwNumValues, 1u);
  EXPECT_EQ(annotations[0].hClient, 3u);
  EXPECT_EQ(UnixMsFromFileTime(annotations[0].ftTimeStamps[0]), Row(2));
  EXPECT_EQ(std::u16string(annotations[0].szAnnotation[0]), u"Поверка датчика");
  // An annotation has two times: that of the value it belongs to, 40 minutes before now, and that
  // of its writing.
  EXPECT_EQ(UnixMsFromFileTime(annotations[0].ftAnnotationTime[0]), kT) << "the row's insert time";
  EXPECT_EQ(std::u16string(annotations[0].szUser[0]), u"");
  EXPECT_EQ(annotations[1].dwNumValues, 0u) << "rows without comments";
  FreeHDAAnnotations(annotations, 3);
  TaskMemFree(errors);
  TOPCHDATime open = Text(u"");
  EXPECT_EQ(Server<IOPCHDA_SyncAnnotations>()->Read(&open, &open, 1, handles, &annotations, &errors), E_INVALIDARG);
  // Only reading is offered, as the capabilities say. Insert still sets its out argument to null
  // before it refuses.
  EXPECT_EQ(Server<IOPCHDA_SyncAnnotations>()->Insert(1, handles, nullptr, nullptr, &errors), E_NOTIMPL);
  EXPECT_EQ(errors, nullptr);
}

TEST_F(OPCHDA, GatesClearTheOutArgumentsFirst) {
  const uint32_t t = Handle(Param(0, 0, 0));
  auto hda = Server<IOPCHDA_Server>();
  auto read = Server<IOPCHDA_SyncRead>();
  auto notes = Server<IOPCHDA_SyncAnnotations>();
  // Runs the gated calls against whichever refusal is in force and expects the same result from
  // each. The handle t was issued while the gates were open, so the refusals do not come from a
  // bad handle.
  auto calls = [&](HRESULT aExpected) {
    TOPCHDATime start = Text(u"NOW-1H"), end = Text(u"NOW");
    const std::u16string id = Id(*Param(0, 0, 0));
    const char16_t* ids[] = {id.c_str()};
    // An address no allocation returns. A client that frees its out arguments after a failure
    // would pass this on to TaskMemFree if the server left it in place.
    auto* junk = reinterpret_cast<void*>(1);
    uint32_t* handles = static_cast<uint32_t*>(junk);
    HRESULT* errors = static_cast<HRESULT*>(junk);
    TOPCHDAItem* items = static_cast<TOPCHDAItem*>(junk);
    TOPCHDAAnnotation* annotations = static_cast<TOPCHDAAnnotation*>(junk);
    IOPCHDA_Browser* browser = static_cast<IOPCHDA_Browser*>(junk);
    uint32_t client = 1;
    EXPECT_EQ(hda->GetItemHandles(1, ids, &client, &handles, &errors), aExpected);
    EXPECT_TRUE(handles == nullptr && errors == nullptr);
    // The call before has already set errors to null, so the junk is put back to make the next
    // check mean something.
    errors = static_cast<HRESULT*>(junk);
    EXPECT_EQ(hda->ValidateItemIDs(1, ids, &errors), aExpected);
    EXPECT_EQ(errors, nullptr);
    EXPECT_EQ(hda->CreateBrowse(0, nullptr, nullptr, nullptr, &browser, &errors), aExpected);
    EXPECT_EQ(browser, nullptr);
    EXPECT_EQ(read->ReadRaw(&start, &end, 0, 0, 1, &t, &items, &errors), aExpected);
    EXPECT_TRUE(items == nullptr && errors == nullptr);
    EXPECT_EQ(notes->Read(&start, &end, 1, &t, &annotations, &errors), aExpected);
    EXPECT_EQ(annotations, nullptr);
  };
  // With the server switched off, even a valid request must be answered with MRL_E_HDADOWN.
  OPCServerSettings().HDAActive = false;
  calls(MRL_E_HDADOWN);
  uint32_t status = 0;
  TFileTime *current = nullptr, *started = nullptr;
  // The nines are there to be overwritten: a zero below proves that the server stored it.
  uint16_t major = 0, minor = 9, build = 9;
  uint32_t most = 9;
  char16_t *text = nullptr, *vendor = nullptr;
  ASSERT_EQ(hda->GetHistorianStatus(&status, &current, &started, &major, &minor, &build, &most, &text, &vendor), S_OK);
  EXPECT_EQ(status, OPCHDA_DOWN) << "the status answers without the gate";
  EXPECT_EQ(major, 2);
  // One check for three zeros, since the OR of the values is zero only if each of them is.
  EXPECT_EQ(minor | build | most, 0u);
  EXPECT_EQ(std::u16string(vendor), u"Talvo");
  EXPECT_EQ(UnixMsFromFileTime(*current), kT);
  // The two times and two texts are separate allocations handed to the caller; the numbers were
  // written in place.
  for (void* p : {static_cast<void*>(current), static_cast<void*>(started), static_cast<void*>(text),
                  static_cast<void*>(vendor)})
    TaskMemFree(p);
  // Switched on again so that the next refusals come from the access check and not from this gate.
  OPCServerSettings().HDAActive = true;
  // Security on, nobody logged on.
  auto user = std::make_shared<TUser>(NewGUID());
  user->SetName("operator");
  // A user in the list is what turns security on; with none logged on, the same calls are denied.
  Users->Add(user);
  calls(E_ACCESSDENIED);
  uint32_t caps = 9;
  EXPECT_EQ(notes->QueryCapabilities(&caps), E_ACCESSDENIED);
  EXPECT_EQ(caps, 0u);
  TFileTime interval;
  TOPCHDAItem* items = nullptr;
  HRESULT* errors = nullptr;
  // E_NOTIMPL comes back although nobody is logged on, so these two methods answer before the
  // access check.
  EXPECT_EQ(read->ReadProcessed(nullptr, nullptr, interval, 1, &t, nullptr, &items, &errors), E_NOTIMPL);
  EXPECT_EQ(read->ReadAtTime(0, nullptr, 1, &t, &items, &errors), E_NOTIMPL);
}

TEST_F(OPCHDA, RefusedAllocationsLeaveNothingBehind) {
  // The handles are obtained beforehand, so the allocations made to issue them play no part in the
  // runs below.
  const uint32_t t = Handle(Param(0, 0, 0)), n = Handle(Param(0, 0, 1));
  const uint32_t handles[] = {t, n};
  auto hda = Server<IOPCHDA_Server>();
  auto read = Server<IOPCHDA_SyncRead>();
  auto notes = Server<IOPCHDA_SyncAnnotations>();
  TOPCHDAItem* items = nullptr;
  TOPCHDAAttribute* attributes = nullptr;
  TOPCHDAAnnotation* annotations = nullptr;
  HRESULT* errors = nullptr;
  // Each use passes two functions, one making the call and one freeing what it returned. The value
  // compared is the call's ordinary result when memory suffices.
  EXPECT_EQ(EveryAllocationFailing(
                [&] {
                  // The times are built anew inside the function because ReadRaw writes to them.
                  // NOW-55M meets no row, so the placeholder is part of the answer as well.
                  TOPCHDATime start = Text(u"NOW-55M"), end = Text(u"NOW");
                  return read->ReadRaw(&start, &end, 0, 1, 2, handles, &items, &errors);
                },
                [&] {
                  FreeHDAItems(items, 2);
                  TaskMemFree(errors);
                }),
            S_OK);
  // Two texts with a single value and one history of texts, so strings are allocated inside arrays
  // that are themselves allocated. Single values over a range come back as OPC_S_CURRENTVALUE,
  // which makes the expected result S_FALSE.
  const uint32_t ids[] = {2, 0x80000001, 13};
  EXPECT_EQ(EveryAllocationFailing(
                [&] {
                  TOPCHDATime start = Text(u"NOW-55M"), end = Text(u"NOW");
                  return read->ReadAttribute(&start, &end, t, 3, ids, &attributes, &errors);
                },
                [&] {
                  FreeHDAAttributes(attributes, 3);
                  TaskMemFree(errors);
                }),
            S_FALSE);
  // Both items have rows and only T has a comment, so one answer is filled, the other is empty and
  // the result is S_OK.
  EXPECT_EQ(EveryAllocationFailing(
                [&] {
                  TOPCHDATime start = Text(u"NOW-1H"), end = Text(u"NOW");
                  return notes->Read(&start, &end, 2, handles, &annotations, &errors);
                },
                [&] {
                  FreeHDAAnnotations(annotations, 2);
                  TaskMemFree(errors);
                }),
            S_OK);
  uint32_t count = 0, *attrIds = nullptr;
  char16_t **names = nullptr, **descriptions = nullptr;
  uint16_t* types = nullptr;
  EXPECT_EQ(EveryAllocationFailing([&] { return hda->GetItemAttributes(&count, &attrIds, &names, &descriptions, &types); },
                                   [&] {
                                     TaskMemFree(attrIds);
                                     FreeStrings(names, count);
                                     FreeStrings(descriptions, count);
                                     TaskMemFree(types);
                                   }),
            S_OK);
  // A count no client could mean is refused, not allocated.
  TOPCHDATime start = Text(u"NOW-1H"), end = Text(u"NOW");
  // The array behind `handles` has two entries, so the count has to be refused before the first
  // handle is read.
  EXPECT_EQ(read->ReadRaw(&start, &end, 0, 0, 0xFFFFFFFF, handles, &items, &errors), E_OUTOFMEMORY);
  EXPECT_EQ(hda->ReleaseItemHandles(0xFFFFFFFF, handles, &errors), E_OUTOFMEMORY);
  // A missing time is an invalid argument, whereas a missing place for the result is E_POINTER.
  EXPECT_EQ(read->ReadRaw(&start, nullptr, 0, 0, 2, handles, &items, &errors), E_INVALIDARG);
  EXPECT_EQ(read->ReadRaw(&start, &end, 0, 0, 2, handles, nullptr, &errors), E_POINTER);
}

TEST_F(OPCHDA, BrowserWalksDevicesChannelsAndParameters) {
  devices_[1]->AddChannel("Пустой");  // a channel without parameters
  auto* bare = AddTestDevice();       // a device without channels
  bare->SetName("Пустое");
  bare->SetTechNumber("0");
  IOPCHDA_Browser* raw = nullptr;
  HRESULT* errors = nullptr;
  const uint32_t attr = 1, op = 1;
  const TVariant filter;
  // Filters are not supported: the one asked for gets OPC_W_NOFILTER and the overall result is
  // S_FALSE, but a browser that works without it is returned.
  ASSERT_EQ(Server<IOPCHDA_Server>()->CreateBrowse(1, &attr, &op, &filter, &raw, &errors), S_FALSE);
  EXPECT_EQ(errors[0], OPC_W_NOFILTER);
  TaskMemFree(errors);
  // The pointer already carries the reference CreateBrowse gave, so it is attached and not counted
  // once more.
  auto browser = ComPtr<IOPCHDA_Browser>::Attach(raw);
  // Collects the names GetEnum lists at the current position. A missing enumerator gives an empty
  // list, and the optional second argument receives the result, so that S_FALSE can be told from a
  // listing that worked.
  auto list = [&](uint32_t aType, HRESULT* aResult = nullptr) {
    IEnumString* e = nullptr;
    const HRESULT r = browser->GetEnum(aType, &e);
    if (aResult != nullptr) *aResult = r;
    std::vector<std::u16string> names;
    if (e == nullptr) return names;
    char16_t* s = nullptr;
    uint32_t fetched = 0;
    // Names are fetched one at a time until Next no longer returns S_OK; each is the caller's to
    // free once copied.
    while (e->Next(1, &s, &fetched) == S_OK) {
      names.emplace_back(s);
      TaskMemFree(s);
    }
    e->Release();
    return names;
  };
  // Wraps a call that returns one text. A null comes out as "<null>", so the tests can tell it
  // from an empty string.
  auto text = [&](auto aCall) {
    char16_t* s = nullptr;
    const HRESULT r = aCall(&s);
    std::u16string out = s != nullptr ? s : u"<null>";
    TaskMemFree(s);
    return std::pair{r, out};
  };
  using L = std::vector<std::u16string>;
  EXPECT_EQ(list(OPCHDA_BRANCH), (L{u"Котельная [1]", u"Насосная [2]"})) << "a device without channels is no branch";
  const L flat = list(OPCHDA_FLAT);
  // The first device counts 1 + 2 channels + 6 parameters = 9, the second has one empty channel
  // more, 10, and the bare device is 1. The flat list thus shows the empty ones that the branches
  // hide.
  ASSERT_EQ(flat.size(), 9u + 10u + 1u);
  EXPECT_EQ(flat[0], Id(*devices_[0]));
  // The order is depth first: a device, its first channel, that channel's three parameters, then
  // the next channel at index 5.
  EXPECT_EQ(flat[1], Id(*devices_[0]->Channels()[0]));
  EXPECT_EQ(flat[2], Id(*Param(0, 0, 0)));
  EXPECT_EQ(flat[5], Id(*devices_[0]->Channels()[1]));
  EXPECT_EQ(flat.back(), Id(*bare));
  HRESULT r = S_OK;
  EXPECT_TRUE(list(OPCHDA_LEAF, &r).empty());
  EXPECT_EQ(r, S_FALSE);

  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"Насосная [2]"), S_OK);
  EXPECT_EQ(list(OPCHDA_BRANCH), (L{u"(0) Вход", u"(1) Выход"})) << "a channel without parameters is no branch";
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"(1) Выход"), S_OK);
  // The trailing space is part of each name and must be given back exactly as listed when
  // GetItemID is called.
  EXPECT_EQ(list(OPCHDA_LEAF), (L{u"(0) T ", u"(1) N ", u"(2) P "}));
  EXPECT_EQ(list(OPCHDA_ITEMS), list(OPCHDA_LEAF));
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetItemID(u"(2) P ", s); }),
            std::pair(S_OK, Id(*Param(1, 1, 2))));
  // An unknown name is refused with an allocated empty string, not with a null.
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetItemID(u"(4) X ", s); }), std::pair(E_INVALIDARG, std::u16string()));
  // DOWN enters only devices and channels. A parameter can be reached as a position with DIRECT
  // alone, as shown further down.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"(0) T "), E_INVALIDARG);
  // UP takes no name: null and the empty string are accepted, anything else is refused.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, u"x"), E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, u""), S_OK);
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetBranchPosition(s); }), std::pair(S_OK, std::u16string(u"Насосная [2]")));
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), S_OK);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), E_FAIL) << "at the root";

  // DIRECT takes an item id, not a displayed name, and works from any position, here from the
  // root.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, Id(*Param(0, 1, 1)).c_str()), S_OK);
  EXPECT_TRUE(list(OPCHDA_FLAT, &r).empty());
  EXPECT_EQ(r, S_FALSE);
  // The position is the path of displayed names joined by backslashes, again with the trailing
  // space of the parameter's name.
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetBranchPosition(s); }),
            std::pair(S_OK, std::u16string(u"Котельная [1]\\(1) Выход\\(1) N ")));
  // From a parameter UP is refused with E_INVALIDARG, which differs from the E_FAIL given at the
  // root.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, u"{00000000-0000-0000-0000-000000000001}"), E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(7, nullptr), E_FAIL);

  // The position outlives its device, showing nothing.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, Id(*bare).c_str()), S_OK);
  // The fixture's own entry goes first, then the device is taken out of the station and destroyed.
  // `bare` dangles from here on and must not be used again.
  FDevices.pop_back();
  Devices().Extract(bare).reset();
  EXPECT_TRUE(list(OPCHDA_FLAT, &r).empty());
  EXPECT_EQ(r, S_FALSE);
  // The empty name fails as well, since the device at the current position no longer exists.
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetItemID(u"", s); }).first, E_FAIL);
  // UP still leads out of the vanished device to the root, whose position is the empty string.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_UP, nullptr), S_OK);
  EXPECT_EQ(text([&](char16_t** s) { return browser->GetBranchPosition(s); }), std::pair(S_OK, std::u16string()));

  // Under security only the operator's device shows; the browser keeps its
  // server alive after the client let the server go.
  LogOnOperatorOfFirstDevice();
  // Drops the client's reference to the server, so the calls below work only if the browser holds
  // one of its own.
  server_.Reset();
  EXPECT_EQ(list(OPCHDA_BRANCH), (L{u"Котельная [1]"}));
  // The device is missing from the listing, but naming it is answered with MRL_E_INACCESSIBLE, not
  // with the E_INVALIDARG of an unknown name.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DOWN, u"Насосная [2]"), MRL_E_INACCESSIBLE);
  OPCServerSettings().HDAActive = false;
  // The gate is checked on every move, so a browser created earlier stops working too once the
  // server is switched off.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCHDA_BROWSE_DIRECT, nullptr), MRL_E_HDADOWN);
}

}  // namespace
}  // namespace mrl::opc
