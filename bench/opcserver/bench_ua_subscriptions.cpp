// What an OPC UA subscription costs per data-change notification: 1,000
// devices of one parameter each, polled every second, every parameter's Value
// monitored by one client's subscription (publishing every second). A round
// is one second of the station: every device's poll handed to the main thread
// (the feed), then the publishing cycle and the Publish requests that take
// the notifications out. Timed in CPU time of the one thread doing all of it,
// the median of the rounds, against two references in the same run, the sides
// taken in turn (the order swapped every round):
// - DA: the in-process DA group of the same 1,000 items with a data callback,
//   the push OPC clients use today: UA/DA, goal <= 2.5 (the UA side also
//   queues every value per item and keeps each message for Republish);
// - plain: a loop reading the same values (value, quality, time) under the
//   devices' monitors and keeping those that changed in a list, the floor:
//   UA/plain, printed beside it.
// Options: --rounds=N, --devices=N, --once=ua|plain|da (that side alone).
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "bench/PlainLoopBench.h"
#include "core/Channel.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "opcserver/uaserver/UaSubscriptions.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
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

struct TStation {
  explicit TStation(int aDevices) : Folder("mrl-bench-uasubs"), Clock(kT0) {
    SetClock(&Clock);
    test::RegisterTestKinds();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
    for (int d = 0; d < aDevices; ++d) {
      auto* device = static_cast<TTestDevice*>(Devices().Add(std::make_unique<TTestDevice>()));
      device->SetName("Device " + std::to_string(d));
      device->SetPollPeriod(1000);
      TChannel* channel = test::AddChannel(*device, "Channel");
      auto* parameter = test::AddParameter<TTestDoubleParameter>(*channel, "P");
      parameter->SetValue(d + 0.5);
      Parameters.push_back(parameter);
      DeviceList.push_back(device);
    }
  }
  ~TStation() {
    Users.reset();
    OPCServerSettings() = {};
    Devices().Clear();
    SetClock(nullptr);
  }
  // One second: every device polled with new values.
  void Poll() {
    ++Round;
    Clock.Advance(1000);
    for (std::size_t i = 0; i < Parameters.size(); ++i) {
      Parameters[i]->SetValue(static_cast<double>(Round) + static_cast<double>(i) * 0.01);
      DeviceList[i]->SetLastPoll(Clock.NowUnixMs());
    }
  }
  // The main thread's part of every device's poll.
  void HandOver() {
    for (TTestDevice* device : DeviceList) device->UpdateOPCServerObjects();
  }
  bench::TBenchConfigFolder Folder;
  TFakeClock Clock;
  int64_t Round = 0;
  std::vector<TTestDevice*> DeviceList;
  std::vector<TTestDoubleParameter*> Parameters;
};

class TSink final : public TComObject<IOPCDataCallback> {
 public:
  HRESULT OnDataChange(uint32_t, uint32_t, HRESULT, HRESULT, uint32_t aCount, const uint32_t* aClientItems,
                       const TVariant* aValues, const uint16_t* aQualities, const TFileTime*, const HRESULT*) override {
    for (uint32_t i = 0; i < aCount; ++i) Sum += aValues[i].Real + aClientItems[i] + aQualities[i];
    Count += aCount;
    return S_OK;
  }
  double Sum = 0;
  std::size_t Count = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string once;
  int rounds = 0, devices = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--rounds=")) rounds = std::atoi(v);
    if (const char* v = bench::OptionValue(a, "--devices=")) devices = std::atoi(v);
    if (const char* v = bench::OptionValue(a, "--once=")) once = v;
  }
  if (rounds <= 0) rounds = once.empty() ? 41 : 2;
  SetMainThread();
  bench::PrintMachine();
  try {
    TStation station(devices);

    // UA: one session, one subscription of every parameter.
    ua::TUaSubscriptions subs({}, false);
    ua::TUaSubsSession session{1, {}};
    const auto created = subs.CreateSubscription(session, {1000, 60, 10, 0, true, 0});
    std::vector<ua::TUaMonitoredItemCreate> items;
    for (std::size_t i = 0; i < station.Parameters.size(); ++i) {
      ua::TUaMonitoredItemCreate c;
      c.Node = ua::StationNode(*station.Parameters[i]);
      c.Parameters.ClientHandle = static_cast<uint32_t>(i + 1);
      c.Parameters.SamplingInterval = 1000;
      items.push_back(c);
    }
    uint32_t status = 0;
    const auto results = subs.CreateMonitoredItems(session, created.SubscriptionId, ua::TUaTimestamps::Both, items, status);
    if (status != ua::subs_status::Good || results.size() != items.size() || results[0].Status != 0)
      throw std::runtime_error("CreateMonitoredItems failed");
    std::size_t uaNotifications = 0;
    double uaSum = 0;
    const auto take = [&](ua::TUaPublishAnswer&& a) {
      for (const auto& n : a.Message.DataChanges) uaSum += std::get<double>(n.Value.Value);
      uaNotifications += a.Message.DataChanges.size();
    };

    // DA: a server object with a group of every parameter and a callback.
    ComPtr<IOPCServer> server;
    if (CreateComInstance(CLSID_MRLOPCCOMServer, server) != S_OK) throw std::runtime_error("no server object");
    auto* object = static_cast<TMRLOPCCOMServer*>(server.Get());
    ComPtr<IOPCItemMgt> group;
    uint32_t handle = 0, revised = 0;
    if (server->AddGroup(u"bench", 1, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IOPCItemMgt::Iid,
                         reinterpret_cast<IUnknown**>(group.Put())) != S_OK)
      throw std::runtime_error("AddGroup failed");
    std::vector<std::u16string> ids;
    for (TTestDoubleParameter* p : station.Parameters) ids.push_back(UTF8ToUTF16(GUIDToString(p->GUID())));
    std::vector<TOPCItemDef> defs;
    for (std::size_t i = 0; i < ids.size(); ++i)
      defs.push_back({nullptr, ids[i].c_str(), 1, static_cast<uint32_t>(i + 1), 0, nullptr, VT_R8, 0});
    TOPCItemResult* added = nullptr;
    HRESULT* errors = nullptr;
    if (group->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &added, &errors) != S_OK)
      throw std::runtime_error("AddItems failed");
    TaskMemFree(added);
    TaskMemFree(errors);
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    auto sink = MakeCom<TSink, IOPCDataCallback>();
    uint32_t cookie = 0;
    if (group.As(container) != S_OK || container->FindConnectionPoint(IOPCDataCallback::Iid, point.Put()) != S_OK ||
        point->Advise(sink.Get(), &cookie) != S_OK)
      throw std::runtime_error("no data callback");
    RemoveOPCServerObject(object);

    // Plain: the same values read and the changed ones kept.
    struct TPlain {
      double Value;
      uint8_t Quality;
      int64_t Time;
    };
    std::vector<TPlain> last(station.Parameters.size(), {-1, 0, 0});
    std::vector<std::pair<uint32_t, TPlain>> changed;
    double plainSum = 0;

    const auto uaSide = [&] {
      subs.Attach();
      station.HandOver();
      subs.Detach();
      // The request the client keeps waiting takes this second's message.
      subs.Publish(session, {}, 0, take);
      subs.RunCycles(station.Clock.MonotonicMs() + 1000);
    };
    const auto daSide = [&] {
      AddOPCServerObject(object);
      station.HandOver();
      RemoveOPCServerObject(object);
    };
    const auto plainSide = [&] {
      changed.clear();
      for (std::size_t i = 0; i < station.Parameters.size(); ++i) {
        TTestDoubleParameter* p = station.Parameters[i];
        TDevice* device = station.DeviceList[i];
        device->Monitor().Enter();
        const TPlain now{p->Value(), ParameterOPCQuality(*p), device->CurrentDataTimestamp()};
        device->Monitor().Leave();
        if (now.Value != last[i].Value || now.Quality != last[i].Quality) {
          last[i] = now;
          changed.push_back({static_cast<uint32_t>(i + 1), now});
        }
      }
      for (const auto& c : changed) plainSum += c.second.Value;
    };

    if (!once.empty()) {
      const std::function<void()> side = once == "ua" ? std::function<void()>(uaSide)
                                         : once == "da" ? std::function<void()>(daSide)
                                                        : std::function<void()>(plainSide);
      for (int r = 0; r < rounds; ++r) {
        station.Poll();
        side();
      }
    } else {
      std::vector<double> ua, da, plain;
      const std::function<void()> sideUa = uaSide, sideDa = daSide, sidePlain = plainSide;
      std::vector<std::pair<const std::function<void()>*, std::vector<double>*>> order = {
          {&sideUa, &ua}, {&sidePlain, &plain}, {&sideDa, &da}};
      for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 1) std::reverse(order.begin(), order.end());
        for (auto& [side, times] : order) {
          // Every side sees a poll of new values.
          station.Poll();
          const double t0 = CpuNow();
          (*side)();
          times->push_back(CpuNow() - t0);
        }
      }
      const double n = static_cast<double>(station.Parameters.size());
      const double u = Median(ua), p = Median(plain), d = Median(da);
      std::printf("Subscriptions on %zu devices polled every second: %zu notifications in %d rounds\n",
                  station.Parameters.size(), uaNotifications, rounds);
      std::printf("CPU per notification: UA %.3f us, plain loop %.3f us, DA group push %.3f us (median per round / %zu)\n",
                  u / n * 1e6, p / n * 1e6, d / n * 1e6, station.Parameters.size());
      std::printf("UA/DA = %.2f (goal <= 2.5)   UA/plain = %.2f   [%d %d]\n", u / d, u / p,
                  uaSum > 0 ? 1 : 0, static_cast<TSink*>(sink.Get())->Count > 0 && plainSum > 0 ? 1 : 0);
      if (uaNotifications < static_cast<std::size_t>(rounds - 1) * station.Parameters.size())
        std::printf("warning: fewer notifications than changes (%zu)\n", uaNotifications);
    }
    point->Unadvise(cookie);
    subs.Stop();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ua_subscriptions: %s\n", e.what());
    return 1;
  }
  bench::PrintMachine();
  return 0;
}
