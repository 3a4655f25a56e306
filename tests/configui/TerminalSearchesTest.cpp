// Guards the terminal frames' instrument searches against real peers: USB over fake hidraw nodes, the UDP broadcast in network namespaces, Bluetooth LE discovery over a private bus, and the pushed-JSON listener.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "communication/CommunicationClasses.h"
#include "communication/FakeBlueZ.h"
#include "communication/FakeHid.h"
#include "communication/FakeUserInterface.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolUSB.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/TalvoBLETerminalFrame.h"
#include "configui/terminals/TalvoIPTerminalFrame.h"
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"
#include "configui/terminals/TalvoUSBTerminalFrame.h"
#include "core/LanguageManager.h"
#include "platform/BlueZ.h"
#include "platform/Hidraw.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "support/TalvoSimulator.h"

namespace mrl::configui::terminalsearchtest {
namespace {

using namespace std::chrono_literals;
using ::mrl::test::TFakeUserInterface;

// What the user picked, as "name/number".
struct TPicks {
  // Filled by the callback, so a test can check both what was picked and, through an empty list,
  // that nothing was.
  std::vector<std::string> Rows;
  // The returned callback holds a pointer to this object, so the object must outlive any search
  // given it. In the fixtures picks_ sits in the base class and is destroyed after the derived
  // class's frame_.
  ICommunicationTerminalSettingsFrame::TFoundDevice Handler() {
    return [this](const std::string& aName, const std::string& aNumber) { Rows.push_back(aName + "/" + aNumber); };
  }
};

// Common base for the fixtures below: it holds the fake user interface and the record of picks.
// Both are base members, so a frame declared in a derived fixture is destroyed before the things
// it points to.
class Searches : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommunicationClasses();
    // The language manager is a singleton, and the tests compare captions with literal Russian
    // text, so the language is set before each case instead of relying on what ran earlier.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  ::mrl::test::TTempLockFolder locks_;
  // Scripted and recorded in one place: a test queues the row to pick in Rows before starting a
  // search, then reads back Tables, Windows and Failures.
  TFakeUserInterface ui_;
  TPicks picks_;
};

// ---------------------------------------------------------------------------

class USBSearch : public Searches {
 protected:
  // The HID backend and the USB cache are not part of the fixture, so each case installs its own
  // fake and clears the cache; otherwise an earlier case's instruments could still be listed.
  void SetUp() override {
    Searches::SetUp();
    SetHidBackend(&hid_);
    ClearUSBCache();
    frame_.SetUserInterface(&ui_);
  }
  // Runs before the members are destroyed, so the backend is detached while hid_ still exists, and
  // the cache does not carry this case's nodes into the next one.
  void TearDown() override {
    SetHidBackend(nullptr);
    ClearUSBCache();
  }
  ::mrl::test::TFakeHid hid_;
  ::mrl::test::TTalvoInstrument legacy_, checked_, mute_;
  // Declared last and therefore destroyed first, while the fake nodes and instruments are still
  // alive.
  TCommunicationTerminalTalvoUSBSettingsFrame frame_;
};

// Covers three kinds of peer: one that identifies itself in a single string, one that sends three
// separate fields, and one that is plugged in but silent. The first two must give the same "name
// (version)" caption, and the silent one must be left out without stopping the search.
TEST_F(USBSearch, ListsTheInstrumentsThatAnswerAndTakesThePickedNumber) {
  legacy_.SetIdentification({"ДАРБЕН-3 11111111 r1.2"});
  checked_.SetIdentification({"ДАРБЕН-4", "22222222", "r2.15"});
  mute_.SetIdentification({"ДАРБЕН-4", "33333333", "r2.15"});
  mute_.SetFault(::mrl::test::TTalvoInstrument::TFault::Silent);
  hid_.Plug("/dev/hidraw1", {&legacy_, 0x0001, 65});
  hid_.Plug("/dev/hidraw2", {&checked_, 0x1001, 65});
  hid_.Plug("/dev/hidraw3", {&mute_, 0x1001, 65});
  // Rows count from zero: row 0 is the ДАРБЕН-3 with 11111111, so row 1 picks the ДАРБЕН-4, and
  // 22222222 is the number expected below.
  ui_.Rows.push_back(1);
  frame_.FindDevices(picks_.Handler());
  // An assertion rather than an expectation, because the checks that follow read results which are
  // complete only when the search has ended.
  ASSERT_TRUE(frame_.WaitForSearch(60000));
  // The fake joins the title and the captions with " | ", so one string checks the title, the
  // entries and their order.
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы | ДАРБЕН-3 (r1.2) | ДАРБЕН-4 (r2.15)"});
  EXPECT_EQ(frame_.TechNumber(), "22222222");
  EXPECT_EQ(picks_.Rows, std::vector<std::string>{"ДАРБЕН-4 (r2.15)/22222222"});
  EXPECT_EQ(ui_.Windows, std::vector<std::string>{"Поиск приборов: "});
  EXPECT_EQ(ui_.Open, 0);
  EXPECT_FALSE(ui_.OffMainThread);
}

// A row is queued although the table has none to offer, so the case also shows that such an answer
// neither calls the handler nor replaces the number already entered.
TEST_F(USBSearch, NothingPluggedInShowsAnEmptyTableAndChangesNothing) {
  frame_.SetTechNumber("44444444");
  ui_.Rows.push_back(0);
  frame_.FindDevices(picks_.Handler());
  ASSERT_TRUE(frame_.WaitForSearch(60000));
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы"});
  EXPECT_EQ(frame_.TechNumber(), "44444444");
  EXPECT_TRUE(picks_.Rows.empty());
}

// ---------------------------------------------------------------------------
// Two namespaces, the station's and the instrument's, joined by one veth
// pair; never a real network.

bool Run(const std::vector<std::string>& aArgs) {
  // A program that could not be started and one that exits with a non-zero code both count as
  // failure. The output is dropped; a caller that needs it uses RunProcess directly.
  const TProcessResult r = RunProcess(aArgs, 10s);
  return r.started && r.exitCode == 0;
}

// Construction reports failure through Ok() and Why() instead of throwing, so the test can choose
// between skipping and failing. The namespaces last as long as the object, so anything running
// inside them has to finish first.
class TNetwork {
 public:
  TNetwork() {
    // The process id keeps parallel runs apart. It also has to fit the interface names, which
    // Linux limits to 15 characters: "mrlfa" plus a seven-digit id makes 12.
    const std::string id = std::to_string(::getpid());
    station_ = "mrl-fst-" + id;
    instrument_ = "mrl-fin-" + id;
    // Checked before any command runs; made_ is still false here, so the destructor has nothing to
    // remove.
    if (::geteuid() != 0) {
      why_ = "network namespaces need root";
      return;
    }
    if (!Run({"ip", "netns", "add", station_}) || !Run({"ip", "netns", "add", instrument_})) {
      why_ = "ip netns add failed";
      // Set even on failure, because the first namespace may exist when adding the second one
      // fails. The destructor then tries to delete both and ignores the result for one that was
      // not created.
      made_ = true;
      return;
    }
    made_ = true;
    const std::string a = "mrlfa" + id, b = "mrlfb" + id;
    // The order matters. Both ends start in the caller's namespace and must be moved before "ip
    // -n" can reach them, and the addresses come after the move because an interface loses its
    // addresses when it changes namespace.
    for (const auto& step : std::vector<std::vector<std::string>>{
             {"ip", "link", "add", a, "type", "veth", "peer", "name", b},
             {"ip", "link", "set", a, "netns", station_},
             {"ip", "link", "set", b, "netns", instrument_},
             {"ip", "-n", station_, "addr", "add", "10.202.7.1/24", "dev", a},
             {"ip", "-n", instrument_, "addr", "add", "10.202.7.2/24", "dev", b},
             {"ip", "-n", station_, "link", "set", a, "up"},
             {"ip", "-n", instrument_, "link", "set", b, "up"}})
      if (!Run(step)) {
        why_ = "could not set up the veth pair";
        return;
      }
    // Setting a link up does not mean it already has a carrier, and a broadcast sent too early
    // would be lost. LOWER_UP in the output shows the carrier, so it is polled for up to about ten
    // seconds.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (RunProcess({"ip", "-n", station_, "link", "show", a}, 10s).output.find("LOWER_UP") == std::string::npos)
      if (std::chrono::steady_clock::now() > deadline) {
        why_ = "the veth carrier never came up";
        return;
      }
    ok_ = true;
  }
  // Deleting a namespace also destroys the veth end inside it, and with that its peer, so the
  // links need no separate cleanup.
  ~TNetwork() {
    if (!made_) return;
    Run({"ip", "netns", "del", station_});
    Run({"ip", "netns", "del", instrument_});
  }
  bool Ok() const { return ok_; }
  const std::string& Why() const { return why_; }
  const std::string& Station() const { return station_; }
  const std::string& Instrument() const { return instrument_; }

 private:
  std::string station_, instrument_, why_;
  // made_ says there may be something to delete, ok_ that the whole setup succeeded. A half-built
  // network has the first without the second.
  bool made_ = false, ok_ = false;
};

// The calling thread in a namespace for its lifetime (threads it starts
// inherit it), back in its own afterwards.
class TInNamespace {
 public:
  explicit TInNamespace(const std::string& aName) {
    // A network namespace belongs to a thread, not to the process, hence thread-self instead of
    // self. The handle is taken before the switch because afterwards the same path would name the
    // new namespace.
    own_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int fd = ::open(("/run/netns/" + aName).c_str(), O_RDONLY | O_CLOEXEC);
    entered_ = own_ >= 0 && fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
    // The thread stays in the namespace without this descriptor; only own_ is kept, for the way
    // back.
    if (fd >= 0) ::close(fd);
  }
  ~TInNamespace() {
    // Must run on the thread that constructed the object, since setns affects only its caller.
    if (entered_) ::setns(own_, CLONE_NEWNET);
    if (own_ >= 0) ::close(own_);
  }
  bool Entered() const { return entered_; }

 private:
  int own_ = -1;
  bool entered_ = false;
};

TEST_F(Searches, UDPBroadcastFindsTheInstrumentOnTheLocalNetworkAndFillsTheHost) {
  TNetwork net;
  if (!net.Ok()) {
    // Without root the case is normally skipped, but with CI set to "true" it fails, so a build
    // machine that cannot run it does not go unnoticed.
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << net.Why();
    GTEST_SKIP() << net.Why();
  }
  ::mrl::test::TTalvoInstrument instrument;
  instrument.SetIdentification({"ДАРБЕН-3", "12345678", "r2.15"});
  // Carries one answer for both steps of the simulator task, entering the namespace and opening
  // its socket. The test waits for it so that the broadcast is not sent before anyone listens.
  std::promise<bool> ready;
  std::promise<void> done;
  // Runs on its own thread because the two sides need different namespaces at the same time. The
  // future is declared after net and the promises, and its destructor waits for the task, so they
  // outlive it even when an assertion leaves the test early.
  auto simulator = std::async(std::launch::async, [&] {
    TInNamespace in(net.Instrument());
    if (!in.Entered()) {
      ready.set_value(false);
      return;
    }
    ::mrl::test::TTalvoUDPSimulator sim(instrument, "0.0.0.0", 1337);
    ready.set_value(sim.Ready());
    // Keeps the simulator alive until the test is finished with it. The limit matters when an
    // assertion returns before done is set: the task then ends by itself after 60 seconds.
    done.get_future().wait_for(60s);
  });
  ASSERT_TRUE(ready.get_future().get());
  {
    // The block bounds the stay in the station's namespace. The frame is declared after this
    // object and so destroyed before the thread switches back.
    TInNamespace in(net.Station());
    ASSERT_TRUE(in.Entered());
    // A Wi-Fi instrument is found by the same broadcast; its port stays.
    TCommunicationTerminalTalvoIPSettingsFrame frame(TCommunicationTerminalTalvoWiFi::StaticClass());
    frame.SetUserInterface(&ui_);
    TCommunicationTerminalTalvoWiFi stored;
    // Deliberately different from the simulator's 1337, so the later check can tell a port that
    // was kept from one taken from the reply.
    stored.SetPort(1502);
    frame.ApplyRestrictions(stored, nullptr);
    frame.GetSettings(stored);
    ui_.Rows.push_back(0);
    frame.FindDevices(picks_.Handler());
    ASSERT_TRUE(frame.WaitForSearch(60000));
    // The address TNetwork gave to the instrument's end of the pair.
    EXPECT_EQ(frame.Host(), "10.202.7.2");
    EXPECT_EQ(frame.Port(), 1502);
  }
  done.set_value();
  // Waits for the simulator to close and rethrows anything it threw, before net deletes the
  // namespace it runs in.
  simulator.get();
  EXPECT_EQ(ui_.Windows, std::vector<std::string>{"Поиск приборов: Широковещательный UDP-запрос..."});
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы | ДАРБЕН-3 (r2.15)"});
  EXPECT_EQ(picks_.Rows, std::vector<std::string>{"ДАРБЕН-3 (r2.15)/12345678"});
  EXPECT_EQ(ui_.Open, 0);
  EXPECT_FALSE(ui_.OffMainThread);
}

TEST_F(Searches, AFailingBroadcastShowsAnEmptyTableAndThenItsMessage) {
  TCommunicationTerminalTalvoIPSettingsFrame frame(TCommunicationTerminalTalvoUDP::StaticClass());
  frame.SetUserInterface(&ui_);
  // Replaces the real broadcast, so this case needs neither root nor a network. The exception's
  // text is what must reach the user, after the empty table, and the host must keep the value it
  // had before the search.
  frame.SetDiscovery([]() -> std::vector<std::pair<std::string, std::string>> {
    throw std::runtime_error("no IPv4 network");
  });
  frame.FindDevices(picks_.Handler());
  ASSERT_TRUE(frame.WaitForSearch(60000));
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы"});
  EXPECT_EQ(ui_.Failures, std::vector<std::string>{"no IPv4 network"});
  EXPECT_EQ(frame.Host(), "192.168.0.1");
}

// ---------------------------------------------------------------------------
// BlueZ with one adapter: a paired instrument out of range from the start,
// and devices that advertise once discovery starts.

class TDiscoveringBlueZ {
 public:
  // Advertising decides when the device appears on the bus: false puts it there from the start,
  // true only once StartDiscovery is called. Paired decides whether it also gets the GATT objects.
  struct TEntry {
    std::string Name, Address;
    bool Paired, Advertising;
  };
  TDiscoveringBlueZ(const std::string& aBus, std::vector<TEntry> aEntries) : entries_(std::move(aEntries)) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(aBus);
    connection_->requestName("org.bluez");
    root_ = sdbus::createObject(*connection_, "/");
    // Gives clients the standard D-Bus way to list the objects below the root, which is how BlueZ
    // publishes its adapters and devices.
    root_->addObjectManager();
    root_->finishRegistration();
    adapter_ = sdbus::createObject(*connection_, "/org/bluez/hci0");
    adapter_->registerMethod("StartDiscovery").onInterface("org.bluez.Adapter1").implementedAs([this] {
      // Once the event loop runs, the handlers work on its thread while the test reads the
      // counters from its own, hence the lock. Add relies on the caller holding it.
      std::lock_guard<std::mutex> g(m_);
      ++starts_;
      for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].Advertising) Add(i, true);
    });
    adapter_->registerMethod("StopDiscovery").onInterface("org.bluez.Adapter1").implementedAs([this] {
      std::lock_guard<std::mutex> g(m_);
      ++stops_;
    });
    adapter_->finishRegistration();
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (!entries_[i].Advertising) Add(i, false);
    // Started last, so no call is handled before the objects are in place; this is also why the
    // constructor can call Add without the lock.
    connection_->enterEventLoopAsync();
  }
  // Stops the loop and joins its thread before the members go, so no handler or getter runs on an
  // object being destroyed.
  ~TDiscoveringBlueZ() { connection_->leaveEventLoop(); }
  int Starts() {
    std::lock_guard<std::mutex> g(m_);
    return starts_;
  }
  int Stops() {
    std::lock_guard<std::mutex> g(m_);
    return stops_;
  }

 private:
  // A device object; a paired one with the maker's service and its two
  // characteristics, so the paired-instrument lookup finds it.
  void Add(std::size_t i, bool aHeard) {
    // Copied so that the getters below own their values and do not depend on entries_.
    const TEntry e = entries_[i];
    const std::string path = "/org/bluez/hci0/dev_" + std::to_string(i);
    // Makes a repeated StartDiscovery harmless: entry 1 is registered as /org/bluez/hci0/dev_1
    // once and then skipped.
    if (made_.count(path)) return;
    made_.insert(path);
    auto d = sdbus::createObject(*connection_, path);
    d->registerProperty("Name").onInterface("org.bluez.Device1").withGetter([e] { return e.Name; });
    d->registerProperty("Address").onInterface("org.bluez.Device1").withGetter([e] { return e.Address; });
    d->registerProperty("Paired").onInterface("org.bluez.Device1").withGetter([e] { return e.Paired; });
    // Signal strength is published only for a device that has been heard, which leaves the paired,
    // out-of-range instrument without it.
    if (aHeard) d->registerProperty("RSSI").onInterface("org.bluez.Device1").withGetter([] { return int16_t{-60}; });
    d->finishRegistration();
    objects_.push_back(std::move(d));
    if (!e.Paired) return;
    // Paths nest as in BlueZ: entry 0 gives /org/bluez/hci0/dev_0/service0010, with char0011 and
    // char0013 below it. The Device and Service properties point back up the same tree.
    const std::string service = path + "/service0010";
    auto sv = sdbus::createObject(*connection_, service);
    sv->registerProperty("UUID").onInterface("org.bluez.GattService1").withGetter([] {
      return std::string(kTalvoBLEService);
    });
    sv->registerProperty("Device").onInterface("org.bluez.GattService1").withGetter([path] {
      return sdbus::ObjectPath(path);
    });
    sv->finishRegistration();
    objects_.push_back(std::move(sv));
    for (const auto& [name, uuid] : {std::pair{"/char0011", kTalvoBLERequest}, std::pair{"/char0013", kTalvoBLEReply}}) {
      auto c = sdbus::createObject(*connection_, service + name);
      // The getter outlives this loop step and needs its own copy; besides, C++17 does not let a
      // lambda capture a structured binding.
      const std::string u = uuid;
      c->registerProperty("UUID").onInterface("org.bluez.GattCharacteristic1").withGetter([u] { return u; });
      c->registerProperty("Service").onInterface("org.bluez.GattCharacteristic1").withGetter([service] {
        return sdbus::ObjectPath(service);
      });
      c->finishRegistration();
      objects_.push_back(std::move(c));
    }
  }

  std::vector<TEntry> entries_;
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> root_, adapter_;
  // Keeps the registered objects alive, since dropping one would take it off the bus. Declared
  // after connection_, so they are released before it.
  std::vector<std::unique_ptr<sdbus::IObject>> objects_;
  std::set<std::string> made_;
  std::mutex m_;
  int starts_ = 0, stops_ = 0;
};

class BLESearch : public Searches {
 protected:
  void SetUp() override {
    Searches::SetUp();
    // An empty address means the private bus did not start. Both branches return from SetUp, and
    // the test body is then not run.
    if (bus_.Address().empty()) {
      if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") FAIL() << "no dbus-daemon";
      GTEST_SKIP() << "dbus-daemon could not be started";
    }
    // One entry for each outcome: paired but silent, two of the maker's instruments advertising,
    // and a stranger advertising between them. The service is on the bus before the client below
    // connects.
    bluez_ = std::make_unique<TDiscoveringBlueZ>(
        bus_.Address(), std::vector<TDiscoveringBlueZ::TEntry>{
                            {"TALVO-006-12345678", "AA:BB:CC:DD:EE:01", true, false},
                            {"TALVO-013-87654321", "AA:BB:CC:DD:EE:02", false, true},
                            {"OTHER-1", "00:11:22:33:44:55", false, true},
                            {"TALVO-007-11112222", "AA:BB:CC:DD:EE:03", false, true},
                        });
    std::string error;
    auto client = TBlueZ::AtAddress(bus_.Address(), error);
    ASSERT_TRUE(client) << error;
    SetBlueZ(client);
    frame_.SetUserInterface(&ui_);
  }
  void TearDown() override {
    // The client is shared through SetBlueZ, so it is withdrawn first, then the service goes, and
    // the bus itself goes last as a member.
    SetBlueZ(nullptr);
    bluez_.reset();
  }
  ::mrl::test::TPrivateBus bus_;
  std::unique_ptr<TDiscoveringBlueZ> bluez_;
  TCommunicationTerminalTalvoBLESettingsFrame frame_;
};

TEST_F(BLESearch, DiscoveryCollectsTheMakersAdvertisingInstrumentsOnce) {
  frame_.SetDiscoveryMs(1500);
  ui_.Rows.push_back(0);
  frame_.FindDevices(picks_.Handler());
  ASSERT_TRUE(frame_.WaitForSearch(60000));
  // The two captions look alike but differ in their last character: the first ends in the digit 3,
  // the second in the Cyrillic letter З. The silent paired instrument and OTHER-1 are missing from
  // the list.
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы | ДАРБЕН-3 Ф 4-3 | ДАРБЕН-3 Ф 4-З"});
  // The number is the tail of the advertised name: row 0 is TALVO-013-87654321.
  EXPECT_EQ(frame_.TechNumber(), "87654321");
  EXPECT_EQ(picks_.Rows, std::vector<std::string>{"ДАРБЕН-3 Ф 4-3/87654321"});
  EXPECT_EQ(bluez_->Starts(), 1);
  EXPECT_EQ(bluez_->Stops(), 1);
  // Shows the label the window opened with, hence the count of zero although two instruments are
  // found later.
  EXPECT_EQ(ui_.Windows, std::vector<std::string>{"Поиск приборов: Обнаружение BLE-приборов (0)..."});
  EXPECT_EQ(ui_.Open, 0);
  EXPECT_FALSE(ui_.OffMainThread);
}

TEST_F(BLESearch, CancelAfterTwoInstrumentsShowsThoseTwo) {
  // Listens until Cancel: the test would time out without it.
  frame_.SetDiscoveryMs(600000);
  // The fake cancels when this label appears, so the search ends exactly when the second
  // instrument has been counted.
  ui_.CancelAtLabel = "Обнаружение BLE-приборов (2)...";
  frame_.FindDevices(picks_.Handler());
  ASSERT_TRUE(frame_.WaitForSearch(60000));
  ASSERT_EQ(ui_.Tables.size(), 1u);
  // Each entry adds one separator after the title, so two bars mean two instruments, whatever
  // their order.
  EXPECT_EQ(std::count(ui_.Tables[0].begin(), ui_.Tables[0].end(), '|'), 2) << ui_.Tables[0];
  // Cancelling must end discovery on the adapter too, not just close the window.
  EXPECT_EQ(bluez_->Stops(), 1);
}

// Only a paired instrument validates; the warning shows for a full number
// that none carries.
TEST_F(BLESearch, ANumberWithoutAPairedInstrumentIsWarnedAndRefused) {
  struct TCase {
    const char* Number;
    bool Warned, Valid;
  } cases[] = {{"12345678", false, true}, {"87654321", true, false}, {"1234567", false, false}};
  // The first number belongs to the paired entry. The second is well formed, but its device is
  // unpaired and, with no discovery started, not even on the bus. The third has seven digits, so
  // it is refused without a warning.
  for (const TCase& c : cases) {
    frame_.SetTechNumber(c.Number);
    bool done = false;
    // The warning label is brought up to date in idle processing, so this has to run before
    // ViewState is read.
    frame_.OnIdle(done);
    EXPECT_TRUE(done);
    EXPECT_EQ(frame_.ViewState().at("DeviceNotPairedWarningLabel").Visible, c.Warned) << c.Number;
    EXPECT_EQ(frame_.ValidateSettings(), c.Valid) << c.Number;
  }
}

// A bus without BlueZ on it: discovery cannot start.
TEST(BLESearchWithoutBlueZ, ShowsAnEmptyTableAndWhy) {
  // This case does not use the Searches fixture and has to choose the language itself.
  TLanguageManager::GetInstance().SetRussianLanguage();
  ::mrl::test::TPrivateBus bus;
  if (bus.Address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  TFakeUserInterface ui;
  std::string error;
  SetBlueZ(TBlueZ::AtAddress(bus.Address(), error));
  TCommunicationTerminalTalvoBLESettingsFrame frame;
  frame.SetUserInterface(&ui);
  // Also covers a search started without a found-device handler.
  frame.FindDevices(nullptr);
  ASSERT_TRUE(frame.WaitForSearch(60000));
  SetBlueZ(nullptr);
  EXPECT_EQ(ui.Tables, std::vector<std::string>{"Обнаруженные приборы"});
  EXPECT_EQ(ui.Failures, std::vector<std::string>{"BlueZ does not answer"});
}

// ---------------------------------------------------------------------------
// The pushed-JSON listener on its fixed port (these cases run one at a time).

bool SendDatagram(const std::string& aText) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TTalvoPassiveJSONUDPServer::kDefaultPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True means the whole text was handed to the network stack, not that anyone received it: UDP
  // gives no receipt, so the callers wait for the effect on the listener's side.
  const bool sent = ::sendto(s, aText.data(), aText.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
                    static_cast<ssize_t>(aText.size());
  ::close(s);
  return sent;
}

class PassiveJSONSearch : public Searches {
 protected:
  void SetUp() override {
    Searches::SetUp();
    // The store is a singleton, so it is emptied before and after each case; a device left over
    // from one would show up in the next one's list.
    TTalvoPassiveJSONStore::Instance().Clear();
    frame_.SetUserInterface(&ui_);
  }
  void TearDown() override { TTalvoPassiveJSONStore::Instance().Clear(); }
  TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame frame_;
};

TEST_F(PassiveJSONSearch, WithoutATerminalTheListenerRunsUntilCancelAndTheListShowsWhatArrived) {
  auto& listener = TTalvoPassiveJSONUDPServer::Instance();
  // A precondition for this path: with the listener already running, the search shows its list at
  // once, as the next case checks.
  ASSERT_FALSE(listener.Active());
  ui_.CancelAtLabel = "Найдено 1 приборов (нажмите \"Отмена\" для прекращения)...";
  ui_.Rows.push_back(0);
  frame_.FindDevices(picks_.Handler());
  // The datagram must not be sent before the socket is open, or it would be lost and the search
  // would wait for a device that never comes.
  ASSERT_TRUE(WaitUntil([&] { return listener.Active(); }, 30s));
  // "ДАРБЕН" in code page 1251.
  ASSERT_TRUE(SendDatagram("{\"techNumber\":\"12345678\",\"deviceName\":\"\xC4\xC0\xD0\xC1\xC5\xCD\"}"));
  ASSERT_TRUE(frame_.WaitForSearch(60000));
  // The search started the listener itself, so it must also have stopped it.
  EXPECT_FALSE(listener.Active());
  ASSERT_EQ(ui_.Tables.size(), 1u);
  EXPECT_EQ(ui_.Tables[0], "Обнаруженные приборы | ДАРБЕН");
  EXPECT_EQ(frame_.TechNumber(), "12345678");
  // The address, not the name, goes to the found-device procedure.
  EXPECT_EQ(picks_.Rows, std::vector<std::string>{"127.0.0.1/12345678"});
  EXPECT_EQ(ui_.Windows,
            std::vector<std::string>{"Поиск приборов: Ожидание поступления данных (нажмите \"Отмена\" для прекращения)..."});
  EXPECT_FALSE(ui_.OffMainThread);
}

TEST_F(PassiveJSONSearch, WithATerminalListeningTheListIsShownAtOnce) {
  // Its existence keeps the listener running, so it has to live to the end of the case.
  TCommunicationTerminalTalvoPassiveJSONWiFi holder;
  ASSERT_TRUE(holder.HoldsListener());
  ASSERT_TRUE(SendDatagram("{\"techNumber\":\"87654321\"}"));
  // This path does not wait for data, so the device has to be in the store before FindDevices is
  // called.
  ASSERT_TRUE(WaitUntil(
      [] { return TTalvoPassiveJSONStore::Instance().GetBufferedTalvoPassiveJSONDevices().size() == 1; }, 30s));
  ui_.Rows.push_back(0);
  frame_.FindDevices(picks_.Handler());
  // The list is shown within FindDevices itself, which is why there is no WaitForSearch here and
  // no progress window.
  EXPECT_FALSE(frame_.Searching());
  EXPECT_TRUE(ui_.Windows.empty());
  EXPECT_EQ(ui_.Tables, std::vector<std::string>{"Обнаруженные приборы | ???"});
  EXPECT_EQ(picks_.Rows, std::vector<std::string>{"127.0.0.1/87654321"});
}

}  // namespace
}  // namespace mrl::configui::terminalsearchtest
