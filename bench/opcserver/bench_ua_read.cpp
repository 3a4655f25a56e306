// What reading through the OPC UA endpoint costs a client: a portable
// MRLService with 10 calculators of 100 parameters each (1,000 variables)
// and its endpoint on loopback (security None, anonymous), a node-opcua
// client reading all 1,000 values in one Read request, round after round;
// against the in-process read of the same shape in the same run, the DA
// group's SyncRead of 1,000 items from the cache. Both timed as the caller
// waits (wall time), the medians compared: UA/in-process, goal <= 100 (the
// encoding, the loopback hops, the main thread's turn and node-opcua's own
// decoding lie between them).
//   bench_ua_read [--rounds=N] [--service=PATH]
// PATH defaults to the MRLService of this build (build/service/MRLService).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/BenchOptions.h"
#include "bench/PlainLoopBench.h"
#include "bench/ServiceBench.h"
#include "core/Channel.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "tests/support/TestKinds.h"
#include "tests/support/UaPeer.h"

namespace {

using namespace mrl;
using namespace mrl::opc;
using namespace mrl::com;
namespace fs = std::filesystem;
using test::TTestDevice;
using testkinds::TTestDoubleParameter;

constexpr int kDevices = 10, kParameters = 100;

double Median(std::vector<double> aTimes) {
  std::sort(aTimes.begin(), aTimes.end());
  return aTimes[aTimes.size() / 2];
}

std::string Guid(int aDevice, int aParameter) {
  char text[64];
  std::snprintf(text, sizeof text, "{0BE0%04X-0000-4000-8000-%012X}", aDevice, aParameter);
  return text;
}

// The in-process read: median ms of a SyncRead of every item.
double InProcessRead(int aRounds) {
  bench::TBenchConfigFolder folder("mrl-bench-uaread");
  test::RegisterTestKinds();
  OPCServerSettings() = {true, true, true, false};
  Users = std::make_unique<TUserList>();
  RegisterOPCServerClasses();
  std::vector<TTestDoubleParameter*> parameters;
  for (int d = 0; d < kDevices; ++d) {
    auto* device = static_cast<TTestDevice*>(Devices().Add(std::make_unique<TTestDevice>()));
    TChannel* channel = test::AddChannel(*device, "Channel");
    for (int p = 0; p < kParameters; ++p) {
      auto* parameter = test::AddParameter<TTestDoubleParameter>(*channel, "P" + std::to_string(p));
      parameter->SetValue(d * 1000.0 + p);
      parameters.push_back(parameter);
    }
  }
  double ms = 0;
  {
    ComPtr<IOPCServer> server;
    if (CreateComInstance(CLSID_MRLOPCCOMServer, server) != S_OK) throw std::runtime_error("no server object");
    ComPtr<IOPCItemMgt> group;
    uint32_t handle = 0, revised = 0;
    if (server->AddGroup(u"bench", 1, 1000, 1, nullptr, nullptr, 0, &handle, &revised, IOPCItemMgt::Iid,
                         reinterpret_cast<IUnknown**>(group.Put())) != S_OK)
      throw std::runtime_error("AddGroup failed");
    std::vector<std::u16string> ids;
    for (TTestDoubleParameter* p : parameters) ids.push_back(UTF8ToUTF16(GUIDToString(p->GUID())));
    std::vector<TOPCItemDef> defs;
    for (std::size_t i = 0; i < ids.size(); ++i)
      defs.push_back({nullptr, ids[i].c_str(), 1, static_cast<uint32_t>(i + 1), 0, nullptr, VT_R8, 0});
    TOPCItemResult* results = nullptr;
    HRESULT* errors = nullptr;
    if (group->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors) != S_OK)
      throw std::runtime_error("AddItems failed");
    std::vector<uint32_t> handles;
    for (std::size_t i = 0; i < defs.size(); ++i) handles.push_back(results[i].hServer);
    TaskMemFree(results);
    TaskMemFree(errors);
    ComPtr<IOPCSyncIO> io;
    if (group.As(io) != S_OK) throw std::runtime_error("no IOPCSyncIO");
    std::vector<double> times;
    for (int r = 0; r < aRounds; ++r) {
      const auto t0 = std::chrono::steady_clock::now();
      TOPCItemState* states = nullptr;
      if (io->Read(OPC_DS_CACHE, static_cast<uint32_t>(handles.size()), handles.data(), &states, &errors) != S_OK)
        throw std::runtime_error("Read failed");
      FreeItemStates(states, static_cast<uint32_t>(handles.size()));
      TaskMemFree(errors);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    ms = Median(times);
  }
  Users.reset();
  OPCServerSettings() = {};
  Devices().Clear();
  return ms;
}

// A calculator device of 100 constant parameters.
void WriteCalculator(const fs::path& aDevices, int aDevice) {
  std::ofstream ini(aDevices / (Guid(aDevice, 0xFFFF) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Расчёт " << aDevice
      << "\r\nTechNumber=" << aDevice << "\r\nPollPeriod=1000\r\nWriteStatistic=0\r\nWriteStatisticPattern=0\r\n"
      << "Autostart=1\r\nActive=1\r\n\r\n[Channel0]\r\nGUID=" << Guid(aDevice, 0xFFFE) << "\r\nName=Расчёт\r\nActive=1\r\n\r\n";
  for (int p = 0; p < kParameters; ++p)
    ini << "[Channel0_Parameter" << p << "]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID="
        << Guid(aDevice, p) << "\r\nName=V" << p << "\r\nSymbol=V" << p << "\r\nDescription=\r\nActive=1\r\nFormula="
        << aDevice * 1000 + p << "+0.5\r\nUnits=\r\nDecimal=2\r\n\r\n";
}

// CPU seconds (user and system) a process has used so far.
double ProcessCpuSeconds(pid_t aPid) {
  std::ifstream in("/proc/" + std::to_string(aPid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 3; i < 14; ++i) fields >> skip;
  double user = 0, system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The endpoint's read as a node-opcua client sees it: median ms of a Read of
// every variable, or a negative number when it could not be measured;
// aServiceMs the service's CPU per read over the measured rounds.
double EndpointRead(int aRounds, const std::string& aService, double& aServiceMs) {
  const fs::path root = fs::temp_directory_path() / ("mrl-bench-uaread-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "talvomirelon" / "devices");
  fs::copy_file(aService, root / "MRLService");
  std::ofstream(root / "talvomirelon" / "opcserver.ini", std::ios::binary)
      << "[OPCServer]\r\nDA2Active=1\r\nHDAActive=0\r\nAEActive=0\r\nSPActive=0\r\n";
  std::ofstream(root / "talvomirelon" / "opcua.ini", std::ios::binary)
      << "[OPCUA]\r\nActive=1\r\nPort=0\r\nSecurityModes=None\r\nAllowAnonymous=1\r\n";
  for (int d = 0; d < kDevices; ++d) WriteCalculator(root / "talvomirelon" / "devices", d);
  const fs::path nodes = root / "nodes.txt";
  {
    std::ofstream out(nodes);
    for (int d = 0; d < kDevices; ++d)
      for (int p = 0; p < kParameters; ++p) out << "ns=1;s=" << Guid(d, p) << "\n";
  }
  double ms = -1;
  {
    test::TPeerProcess station;
    if (!bench::StartPortableService(station, root)) throw std::runtime_error("MRLService did not start");
    std::string port;
    station.WaitForLines(
        [&](const std::string& aLine) {
          const std::size_t at = aLine.find("OPC UA server listens on port ");
          if (at != std::string::npos) port = aLine.substr(at + 30);
          return !port.empty();
        },
        std::chrono::seconds(60));
    if (port.empty()) {
      std::fprintf(stderr, "the endpoint did not start:\n%s\n", station.Output().c_str());
    } else {
      const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(std::stoi(port));
      // Until every value has been polled once, then the measured rounds.
      for (int attempt = 0; attempt < 30 && ms < 0; ++attempt) {
        const TProcessResult warm = test::RunUaPeer("read_many.js", {url, nodes.string(), "1"}, std::chrono::seconds(60));
        if (warm.output.find("READ ") != std::string::npos && warm.output.find(" 0\n") != std::string::npos) ms = 0;
        else station.WaitForLines([](const std::string&) { return false; }, std::chrono::milliseconds(500));
      }
      if (ms == 0) {
        const double cpu0 = ProcessCpuSeconds(station.Pid());
        const TProcessResult run = test::RunUaPeer("read_many.js", {url, nodes.string(), std::to_string(aRounds)},
                                                   std::chrono::seconds(120));
        // The run's connect and session are in it too: an upper bound.
        aServiceMs = (ProcessCpuSeconds(station.Pid()) - cpu0) * 1000 / aRounds;
        const std::size_t at = run.output.find("READ ");
        ms = at == std::string::npos ? -1 : std::atof(run.output.c_str() + at + 5);
        if (ms < 0) std::fprintf(stderr, "read_many.js: %s\n", run.output.c_str());
      } else {
        std::fprintf(stderr, "the values never all came good\n");
      }
    }
    station.Stop();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 51;
  std::string service = MRL_BINARY_DIR "/service/MRLService";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (const char* v = bench::OptionValue(a, "--rounds=")) rounds = std::atoi(v);
    if (const char* v = bench::OptionValue(a, "--service=")) service = v;
  }
  SetMainThread();
  bench::RaiseFileLimit();
  bench::PrintMachine();
  try {
    std::string log;
    if (!test::PrepareUaPeer(log)) throw std::runtime_error("node-opcua could not be installed: " + log);
    const double inProcess = InProcessRead(rounds);
    double serviceMs = 0;
    const double endpoint = EndpointRead(rounds, service, serviceMs);
    if (endpoint < 0) throw std::runtime_error("the endpoint's read could not be measured");
    std::printf("Read of %d variables: through the endpoint %.3f ms (node-opcua client, median of %d; the service's "
                "CPU %.3f ms a read, polls included), in-process SyncRead %.3f ms\n",
                kDevices * kParameters, endpoint, rounds, serviceMs, inProcess);
    std::printf("UA/in-process = %.1f (goal <= 100)\n", endpoint / inProcess);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_ua_read: %s\n", e.what());
    return 1;
  }
  bench::PrintMachine();
  return 0;
}
