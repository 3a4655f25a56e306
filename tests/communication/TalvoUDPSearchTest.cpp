// The UDP broadcast search inside network namespaces of its own joined by two veth pairs, never a real LAN: an instrument reachable over two networks appears twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolIP.h"
#include "support/TalvoSimulator.h"
#include "platform/Process.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// Builds two network namespaces joined by two links, runs a simulated instrument in one and
// broadcasts the search from the other, expecting one answer per network. TNetworks does the
// set-up with ip commands, which must start and exit with 0, and records success or the reason it
// stopped. Two promises keep the order between the threads: the search starts after the simulator,
// and the simulator stays until the search has ended.
bool Run(const std::vector<std::string>& aArgs) {
  const TProcessResult r = RunProcess(aArgs, 10s);
  return r.started && r.exitCode == 0;
}

// Two namespaces, the station's and the instrument's, with two networks
// between them. Removed (with their links) on destruction.
class TNetworks {
 public:
  TNetworks() {
    // The process id keeps parallel runs apart. The prefixes are short because Linux limits
    // interface names to 15 characters.
    const std::string id = std::to_string(::getpid());
    station_ = "mrl-st-" + id;
    instrument_ = "mrl-in-" + id;
    if (::geteuid() != 0) {
      why_ = "network namespaces need root";
      return;
    }
    if (!Run({"ip", "netns", "add", station_})) {
      why_ = "ip netns add failed";
      return;
    }
    // Set as soon as one namespace exists, so that a later failure is still cleaned up: an early
    // return leaves a complete object, whose destructor runs.
    made_ = true;
    if (!Run({"ip", "netns", "add", instrument_})) {
      why_ = "ip netns add failed";
      return;
    }
    // The order matters: an interface loses its addresses when it changes namespace, so the ends
    // are moved first, then addressed, then brought up.
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", "mrla" + id, "type", "veth", "peer", "name", "mrlb" + id},
        {"ip", "link", "add", "mrlc" + id, "type", "veth", "peer", "name", "mrld" + id},
        {"ip", "link", "set", "mrla" + id, "netns", station_},
        {"ip", "link", "set", "mrlc" + id, "netns", station_},
        {"ip", "link", "set", "mrlb" + id, "netns", instrument_},
        {"ip", "link", "set", "mrld" + id, "netns", instrument_},
        {"ip", "-n", station_, "addr", "add", "10.201.1.1/24", "dev", "mrla" + id},
        {"ip", "-n", station_, "addr", "add", "10.201.2.1/24", "dev", "mrlc" + id},
        {"ip", "-n", instrument_, "addr", "add", "10.201.1.2/24", "dev", "mrlb" + id},
        {"ip", "-n", instrument_, "addr", "add", "10.201.2.2/24", "dev", "mrld" + id},
        {"ip", "-n", station_, "link", "set", "mrla" + id, "up"},
        {"ip", "-n", station_, "link", "set", "mrlc" + id, "up"},
        {"ip", "-n", instrument_, "link", "set", "mrlb" + id, "up"},
        {"ip", "-n", instrument_, "link", "set", "mrld" + id, "up"},
    };
    for (const auto& step : steps)
      if (!Run(step)) {
        why_ = "could not set up the veth pairs";
        return;
      }
    // A veth end sends nothing until its carrier is up, which the kernel
    // brings up on its own time: wait for it, with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Looking at the station's ends is enough, because a veth end has carrier only when its peer
    // is up too. Both links share the one deadline.
    for (const std::string& link : {"mrla" + id, "mrlc" + id}) {
      for (;;) {
        const TProcessResult r = RunProcess({"ip", "-n", station_, "link", "show", link}, 10s);
        if (r.output.find("LOWER_UP") != std::string::npos) break;
        if (std::chrono::steady_clock::now() > deadline) {
          why_ = "the veth carrier never came up";
          return;
        }
      }
    }
    ok_ = true;
  }
  ~TNetworks() {
    if (!made_) return;
    Run({"ip", "netns", "del", station_});
    Run({"ip", "netns", "del", instrument_});
  }
  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }
  // Runs aBody on a thread that has entered the namespace.
  template <class F>
  auto In(const std::string& aName, F&& aBody) {
    // setns changes only the calling thread, so the body gets a thread of its own and the test
    // stays in its own namespace. The name is copied because the thread may outlive the argument.
    return std::async(std::launch::async, [name = aName, body = std::forward<F>(aBody)]() mutable {
      const int fd = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
      const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) ::close(fd);
      // Called even when entering failed, so the body can still signal a waiting thread; without
      // that the test would wait on ready for ever.
      return body(entered);
    });
  }
  const std::string& Station() const { return station_; }
  const std::string& Instrument() const { return instrument_; }

 private:
  std::string station_, instrument_, why_;
  bool made_ = false, ok_ = false;
};

TEST(TalvoUDPSearch, AnInstrumentOnTwoNetworksAppearsTwice) {
  TNetworks nets;
  if (!nets.Ok()) {
    // Where CI is "true" a set-up that did not work counts as a failure; elsewhere the test is
    // skipped.
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << nets.Why();
    GTEST_SKIP() << nets.Why();
  }
  test::TTempLockFolder locks;
  test::TTalvoInstrument instrument;
  instrument.SetIdentification({"ДАРБЕН-3", "12345678", "r2.15"});
  // The instrument listens on port 1337 of every address of its namespace.
  std::promise<void> ready, done;
  auto simulator = nets.In(nets.Instrument(), [&](bool aEntered) {
    if (!aEntered) {
      ready.set_value();
      return false;
    }
    test::TTalvoUDPSimulator sim(instrument, "0.0.0.0", 1337);
    ready.set_value();
    // Keeps sim alive while the search runs; the 30 s bound ends the thread even if done is never
    // set.
    done.get_future().wait_for(30s);
    return sim.Ready();
  });
  ready.get_future().wait();
  auto search = nets.In(nets.Station(), [](bool aEntered) {
    if (!aEntered) return std::vector<std::pair<std::string, std::string>>{};
    return FindUDPDevices(1337, 1000);
  });
  auto found = search.get();
  // Must come before simulator.get(), which would otherwise sit out the 30 s.
  done.set_value();
  ASSERT_TRUE(simulator.get());
  // Answers may arrive in either order, so they are sorted by address before the indexed checks.
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].first, "10.201.1.2");
  EXPECT_EQ(found[1].first, "10.201.2.2");
  for (const auto& f : found) EXPECT_EQ(f.second, "ДАРБЕН-3 12345678 r2.15");
  // Read after the simulator's thread has ended; one request per network makes two.
  EXPECT_EQ(instrument.Requests().size(), 2u);
}

}  // namespace
}  // namespace mrl
