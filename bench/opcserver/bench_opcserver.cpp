// The OPC server's three hot paths, each set against a plain loop doing the
// same work without the OPC layer, in the same run, the two sides taken in
// turn (interleaved, the order swapped every round) and timed in CPU time of
// the main thread, the median of the rounds compared:
// - DA SyncRead of 1,000 items from the cache, against a loop reading the same
//   values (value, quality, time) under their device monitors: plain/OPC,
//   goal >= 0.5;
// - HDA ReadRaw of 1,000,000 rows of one parameter, against a plain sqlite3
//   loop stepping the same rows into new arrays (times, qualities and plain
//   doubles), on a connection with the station's settings: plain/OPC, goal
//   >= 0.7 (the same loop into variants, the answer's own values, is printed
//   beside it);
// - the data-change push after a poll of a device of 1,000 parameters: the
//   main thread's part of the poll with one subscribed client against the same
//   with none (the device observed, as a device tree observes it, by a view
//   that formats each parameter's text): with/without, goal <= 1.3.
// Options: --kernel=da|hda|push (all when absent), --rounds=N, --rows=N,
// --once=opc|plain|with|without (that side alone, --rounds times, 2 unless
// given, for valgrind --tool=callgrind: the difference of two counts is one
// call's instructions in the steady state).
#include <sqlite3.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "bench/PlainLoopBench.h"
#include "core/Channel.h"
#include "core/DeviceDatabase.h"
#include "core/Users.h"
#include "core/VisualDelegate.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"
#include "tests/support/TestKinds.h"

namespace {

using namespace mrl;
using namespace mrl::opc;
using namespace mrl::com;
using test::TTestDevice;
using testkinds::TTestDoubleParameter;

constexpr int64_t kT0 = 1700000000000;

double CpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> aTimes) {
  std::sort(aTimes.begin(), aTimes.end());
  return aTimes[aTimes.size() / 2];
}

// Runs the two sides in turn for aRounds rounds (the order swapped each
// round); their median CPU times. aBefore runs untimed before each side.
std::pair<double, double> Interleaved(int aRounds, const std::function<void()>& aA, const std::function<void()>& aB,
                                      const std::function<void()>& aBefore = {}) {
  const auto before = [&] {
    if (aBefore) aBefore();
  };
  before();
  aA();
  before();
  aB();
  std::vector<double> a, b;
  for (int r = 0; r < aRounds; ++r) {
    const auto time = [&](const std::function<void()>& aSide, std::vector<double>& aInto) {
      before();
      const double t0 = CpuNow();
      aSide();
      aInto.push_back(CpuNow() - t0);
    };
    if (r % 2 == 0) {
      time(aA, a);
      time(aB, b);
    } else {
      time(aB, b);
      time(aA, a);
    }
  }
  return {Median(a), Median(b)};
}

// A station of devices with double parameters holding values, and the
// server object of a client.
struct TStation {
  explicit TStation(int aDevices, int aParametersPerDevice) : Folder("mrl-bench-opc"), Clock(kT0) {
    SetClock(&Clock);
    test::RegisterTestKinds();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
    for (int d = 0; d < aDevices; ++d) {
      auto* device = static_cast<TTestDevice*>(Devices().Add(std::make_unique<TTestDevice>()));
      device->SetName("Device " + std::to_string(d));
      TChannel* channel = test::AddChannel(*device, "Channel");
      for (int p = 0; p < aParametersPerDevice; ++p) {
        auto* parameter = test::AddParameter<TTestDoubleParameter>(*channel, "P" + std::to_string(p));
        parameter->SetValue(d * 1000.0 + p + 0.5);
        Parameters.push_back(parameter);
      }
      DeviceList.push_back(device);
    }
    if (CreateComInstance(CLSID_MRLOPCCOMServer, Server) != S_OK) throw std::runtime_error("no server object");
  }
  ~TStation() {
    Server.Reset();
    Users.reset();
    OPCServerSettings() = {};
    Devices().Clear();
    SetClock(nullptr);
  }
  bench::TBenchConfigFolder Folder;
  TFakeClock Clock;
  ComPtr<IOPCServer> Server;
  std::vector<TTestDevice*> DeviceList;
  std::vector<TTestDoubleParameter*> Parameters;
};

// A group of the given parameters; their server handles.
ComPtr<IOPCItemMgt> AddGroup(TStation& aStation, const std::vector<TTestDoubleParameter*>& aParameters,
                             std::vector<uint32_t>& aHandles) {
  ComPtr<IOPCItemMgt> group;
  uint32_t handle = 0, revised = 0;
  if (aStation.Server->AddGroup(u"bench", 1, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IOPCItemMgt::Iid,
                                reinterpret_cast<IUnknown**>(group.Put())) != S_OK)
    throw std::runtime_error("AddGroup failed");
  std::vector<std::u16string> ids;
  for (TTestDoubleParameter* p : aParameters) ids.push_back(UTF8ToUTF16(GUIDToString(p->GUID())));
  std::vector<TOPCItemDef> defs;
  for (std::size_t i = 0; i < ids.size(); ++i)
    defs.push_back({nullptr, ids[i].c_str(), 1, static_cast<uint32_t>(i + 1), 0, nullptr, VT_R8, 0});
  TOPCItemResult* results = nullptr;
  HRESULT* errors = nullptr;
  if (group->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors) != S_OK)
    throw std::runtime_error("AddItems failed");
  for (std::size_t i = 0; i < defs.size(); ++i) aHandles.push_back(results[i].hServer);
  TaskMemFree(results);
  TaskMemFree(errors);
  return group;
}

// ---- DA SyncRead -----------------------------------------------------------

void DA(int aRounds, const std::string& aOnce) {
  TStation station(10, 100);
  std::vector<uint32_t> handles;
  ComPtr<IOPCItemMgt> group = AddGroup(station, station.Parameters, handles);
  ComPtr<IOPCSyncIO> io;
  if (group.As(io) != S_OK) throw std::runtime_error("no IOPCSyncIO");
  const auto n = static_cast<uint32_t>(handles.size());
  double checksum = 0;
  const auto opc = [&] {
    TOPCItemState* states = nullptr;
    HRESULT* errors = nullptr;
    if (io->Read(OPC_DS_CACHE, n, handles.data(), &states, &errors) != S_OK) throw std::runtime_error("Read failed");
    checksum += states[n - 1].vDataValue.Real;
    FreeItemStates(states, n);
    TaskMemFree(errors);
  };
  // The same values, each read under its device's monitor into arrays of
  // the same shape.
  std::vector<TOPCItemState> plainStates(n);
  std::vector<HRESULT> plainErrors(n);
  const auto plain = [&] {
    for (uint32_t i = 0; i < n; ++i) {
      TTestDoubleParameter* p = station.Parameters[i];
      TDevice* device = p->OwnerDevice();
      device->Monitor().Enter();
      TOPCItemState& s = plainStates[i];
      s.hClient = i + 1;
      s.vDataValue = TVariant::R8(p->Value());
      const int64_t ms = device->CurrentDataTimestamp();
      s.ftTimeStamp = ms != 0 ? FileTimeFromUnixMs(ms) : TFileTime{};
      s.wQuality = ParameterOPCQuality(*p);
      device->Monitor().Leave();
      plainErrors[i] = S_OK;
    }
    checksum += plainStates[n - 1].vDataValue.Real;
  };
  if (aOnce == "opc" || aOnce == "plain") {
    const std::function<void()> side = aOnce == "opc" ? std::function<void()>(opc) : std::function<void()>(plain);
    for (int k = 0; k < aRounds; ++k) side();
    return;
  }
  const auto [o, p] = Interleaved(aRounds, opc, plain);
  std::printf("DA SyncRead of %u items: OPC %.1f us, plain loop %.1f us per read (median of %d, CPU time)\n", n,
              o * 1e6, p * 1e6, aRounds);
  std::printf("DA SyncRead: plain/OPC = %.3f (goal >= 0.5)   [%g]\n", p / o, checksum > 0 ? 1.0 : 0.0);
}

// ---- HDA ReadRaw -----------------------------------------------------------

void HDA(int aRounds, int64_t aRows, const std::string& aOnce) {
  TStation station(1, 1);
  TTestDevice& device = *station.DeviceList[0];
  TTestDoubleParameter& parameter = *station.Parameters[0];
  device.InitializeDatabase();
  {
    TSQLiteTransaction transaction(*device.FDConnection());
    for (int64_t r = 0; r < aRows; ++r)
      device.WriteToDatabaseDownload(kT0 + r * 1000, {{parameter.MeasureFieldName(), std::sin(r * 0.001) * 50.0}},
                                     TDevice::TDataSource::dsRealTime);
    transaction.Commit();
  }
  const int64_t start = kT0, end = kT0 + aRows * 1000;
  ComPtr<IOPCHDA_Server> hda;
  ComPtr<IOPCHDA_SyncRead> read;
  if (station.Server.As(hda) != S_OK || station.Server.As(read) != S_OK) throw std::runtime_error("no HDA");
  const std::u16string id = UTF8ToUTF16(GUIDToString(parameter.GUID()));
  const char16_t* ids[] = {id.c_str()};
  const uint32_t clients[] = {1};
  uint32_t* handles = nullptr;
  HRESULT* errors = nullptr;
  if (hda->GetItemHandles(1, ids, clients, &handles, &errors) != S_OK) throw std::runtime_error("no handle");
  const uint32_t handle = handles[0];
  TaskMemFree(handles);
  TaskMemFree(errors);

  double checksum = 0;
  uint32_t got = 0;
  const auto opc = [&] {
    TOPCHDATime from{0, nullptr, FileTimeFromUnixMs(start)};
    TOPCHDATime to{0, nullptr, FileTimeFromUnixMs(end)};
    TOPCHDAItem* items = nullptr;
    HRESULT* itemErrors = nullptr;
    if (read->ReadRaw(&from, &to, 0, 0, 1, &handle, &items, &itemErrors) != S_OK)
      throw std::runtime_error("ReadRaw failed");
    got = items[0].dwCount;
    checksum += items[0].pvDataValues[got - 1].Real;
    FreeHDAItems(items, 1);
    TaskMemFree(itemErrors);
  };
  // The same rows with a statement of our own on a connection opened as the
  // station opens its databases (serialised, private cache, its cache size),
  // into arrays of the same shape: the ratio is what the OPC layer adds.
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(device.DatabaseFile().c_str(), &db,
                      SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open the device database");
  sqlite3_exec(db, ("PRAGMA cache_size=" + std::to_string(kSQLiteCachePages)).c_str(), nullptr, nullptr, nullptr);
  const std::string column = parameter.MeasureFieldName();
  sqlite3_stmt* statement = bench::PreparePlain(
      db, "SELECT [DataDateTime], [" + column +
              "] FROM [STATISTIC] WHERE [DataDateTime] >= ?1 AND [DataDateTime] <= ?2 ORDER BY [DataDateTime]");
  std::size_t plainRows = 0;
  // The values as the answer carries them (variants), or as plain doubles.
  const auto plainInto = [&](auto aValue) {
    using TValue = decltype(aValue);
    // New arrays per read, as the server's answer is.
    std::vector<TFileTime> times;
    std::vector<uint32_t> qualities;
    std::vector<TValue> values;
    sqlite3_bind_int64(statement, 1, start);
    sqlite3_bind_int64(statement, 2, end);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      const int64_t t = sqlite3_column_int64(statement, 0);
      if (t == end) continue;
      times.push_back(FileTimeFromUnixMs(t));
      const bool null = sqlite3_column_type(statement, 1) == SQLITE_NULL;
      qualities.push_back(null ? OPCHDA_RAW_BAD : OPCHDA_RAW_GOOD);
      const double v = null ? 0.0 : sqlite3_column_double(statement, 1);
      if constexpr (std::is_same_v<TValue, TVariant>)
        values.push_back(null ? TVariant() : TVariant::R8(v));
      else
        values.push_back(v);
    }
    sqlite3_reset(statement);
    plainRows = values.size();
    checksum += plainRows;
  };
  const auto plain = [&] { plainInto(0.0); };
  const auto variants = [&] { plainInto(TVariant()); };
  if (aOnce == "opc" || aOnce == "plain") {
    const std::function<void()> side = aOnce == "opc" ? std::function<void()>(opc) : std::function<void()>(plain);
    for (int k = 0; k < aRounds; ++k) side();
  } else {
    const auto [o, d] = Interleaved(aRounds, opc, plain);
    const auto [o2, v] = Interleaved(aRounds, opc, variants);
    std::printf("HDA ReadRaw of %u rows: OPC %.1f ms, plain sqlite3 loop %.1f ms into doubles, %.1f ms into variants "
                "(%zu rows) per read (median of %d, CPU time)\n",
                got, o * 1e3, d * 1e3, v * 1e3, plainRows, aRounds);
    std::printf("HDA ReadRaw: plain/OPC = %.3f (goal >= 0.7); into variants %.3f   [%g]\n", d / o, v / o2,
                checksum != 0 ? 1.0 : 0.0);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
}

// ---- Data-change push ------------------------------------------------------

// What a device tree does for a parameter after a poll: its node's text.
class TTreeLikeView final : public IVisualDelegate {
 public:
  void Attach(IGUIDAble*) override {}
  void Update(IGUIDAble* aObject) override {
    auto* parameter = dynamic_cast<TParameter*>(aObject);
    if (parameter == nullptr) return;
    std::string text = parameter->ValueAndShortName();
    const std::string marks = parameter->ErrorAndWarningAndInfoString();
    if (!marks.empty()) text += " (" + marks + ")";
    Length += text.size();
  }
  void Deattach(IGUIDAble*) override {}
  void RemoveForever(IGUIDAble*) override {}
  std::size_t Length = 0;
};

// A client's data callback that reads what it was sent.
class TSink final : public TComObject<IOPCDataCallback> {
 public:
  HRESULT OnDataChange(uint32_t, uint32_t, HRESULT, HRESULT, uint32_t aCount, const uint32_t* aClientItems,
                       const TVariant* aValues, const uint16_t* aQualities, const TFileTime*, const HRESULT*) override {
    for (uint32_t i = 0; i < aCount; ++i) Sum += aValues[i].Real + aClientItems[i] + aQualities[i];
    ++Calls;
    return S_OK;
  }
  double Sum = 0;
  int Calls = 0;
};

void Push(int aRounds, const std::string& aOnce) {
  TStation station(1, 1000);
  TTestDevice& device = *station.DeviceList[0];
  TTreeLikeView view;
  for (TTestDoubleParameter* p : station.Parameters) p->VisualDelegates().push_back(&view);
  // What a poll leaves for the main thread: new values, stamped now.
  int64_t poll = 0;
  const auto polled = [&] {
    ++poll;
    station.Clock.Advance(1000);
    for (std::size_t i = 0; i < station.Parameters.size(); ++i)
      station.Parameters[i]->SetValue(static_cast<double>(poll) + static_cast<double>(i) * 0.01);
    device.SetLastPoll(station.Clock.NowUnixMs());
  };
  // The main thread's part of a poll, as the poll cycle hands it over.
  const auto handOver = [&] {
    device.SynchronizedUpdateVisualDelegates();
    for (IOPCServerObject* server : std::vector<IOPCServerObject*>(OPCServerObjects())) {
      server->UpdateDataAccess2(device);
      server->UpdateAlarmsEvents(device);
    }
  };

  // With: the station's client, subscribed to a group of every parameter.
  std::vector<uint32_t> handles;
  ComPtr<IOPCItemMgt> group = AddGroup(station, station.Parameters, handles);
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  auto sink = MakeCom<TSink, IOPCDataCallback>();
  uint32_t cookie = 0;
  if (group.As(container) != S_OK || container->FindConnectionPoint(IOPCDataCallback::Iid, point.Put()) != S_OK ||
      point->Advise(sink.Get(), &cookie) != S_OK)
    throw std::runtime_error("no data callback");
  // Without: no server object in the poll's list (the client's object is
  // taken out of it for that side's polls).
  // The poll itself runs on its own thread: only the hand-over is timed.
  const auto with = [&] { handOver(); };
  auto* object = static_cast<TMRLOPCCOMServer*>(station.Server.Get());
  const auto withoutSide = [&] {
    RemoveOPCServerObject(object);
    handOver();
    AddOPCServerObject(object);
  };
  if (aOnce == "with" || aOnce == "without") {
    const std::function<void()> side = aOnce == "with" ? std::function<void()>(with) : std::function<void()>(withoutSide);
    for (int k = 0; k < aRounds; ++k) {
      polled();
      side();
    }
  } else {
    const auto [w, wo] = Interleaved(aRounds, with, withoutSide, polled);
    const int calls = static_cast<TSink*>(sink.Get())->Calls;
    std::printf("Data-change push of %zu items per poll: main thread %.1f us with one subscribed client, %.1f us "
                "with none (median of %d, CPU time; %d pushes)\n",
                handles.size(), w * 1e6, wo * 1e6, aRounds, calls);
    std::printf("Data-change push: with/without = %.3f (goal <= 1.3)   [%d]\n", w / wo, view.Length > 0 ? 1 : 0);
  }
  point->Unadvise(cookie);
  for (TTestDoubleParameter* p : station.Parameters) p->VisualDelegates().clear();
}

}  // namespace

int main(int argc, char** argv) {
  std::string kernel, once;
  int rounds = 0;
  int64_t rows = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--kernel=")) kernel = v;
    if (const char* v = bench::OptionValue(a, "--rounds=")) rounds = std::atoi(v);
    if (const char* v = bench::OptionValue(a, "--rows=")) rows = std::atoll(v);
    if (const char* v = bench::OptionValue(a, "--once=")) once = v;
  }
  SetMainThread();
  bench::PrintMachine();
  try {
    const auto roundsOr = [&](int aDefault) { return rounds > 0 ? rounds : once.empty() ? aDefault : 2; };
    if (kernel.empty() || kernel == "da") DA(roundsOr(201), once);
    if (kernel.empty() || kernel == "hda") HDA(roundsOr(9), rows, once);
    if (kernel.empty() || kernel == "push") Push(roundsOr(201), once);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_opcserver: %s\n", e.what());
    return 1;
  }
  bench::PrintMachine();
  return 0;
}
