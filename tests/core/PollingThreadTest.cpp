// Do the polling threads group devices by port, host and data source, keep to four threads, poll each device when it is due and survive failing devices?
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/PollingThread.h"
#include "core/CoreFixtures.h"

namespace mrl::polltest {
namespace {

// Unix milliseconds, the unit of the fake clock. Tests move the clock in steps of 1000, so a due
// time can be checked as an exact sum such as t + 10000.
constexpr int64_t kThreadT0 = 1700000000000;  // a whole second

// The ten seconds run on the steady clock, so the wait still times out while the fake clock stands
// still. Use it for whatever a polling thread brings about, as the test body runs alongside those
// threads.
bool Eventually(const std::function<bool()>& aCondition) { return WaitUntil(aCondition, 10s); }

// Keeps the order and the duplicates of aEvents; the order of aWanted has no effect. A name listed
// in aWanted but absent from the result therefore proves that the event did not happen: with
// "end:X" wanted and never logged, the result simply lacks it.
std::vector<std::string> Only(const std::vector<std::string>& aEvents, const std::vector<std::string>& aWanted) {
  std::vector<std::string> result;
  for (const std::string& e : aEvents)
    if (std::find(aWanted.begin(), aWanted.end(), e) != aWanted.end()) result.push_back(e);
  return result;
}

class PollingThreads : public ::testing::Test {
 protected:
  // The log is one static object for the whole process, so events of an earlier test would
  // otherwise show up in this one.
  void SetUp() override { Log().Clear(); }
  test::TProcessStateGuard FState;
  TTestClock FClock{kThreadT0};
  // Declared last so that it is destroyed first: every device leaves its thread while the fake
  // clock and the guarded process state are still in place.
  TDeviceSet FSet;

  // The device belongs to FSet but is not in Devices(), so FindDevice is no way to reach it. The
  // terminal is set here, before any StartPolling, because the choice of thread depends on it.
  TPollDevice* Device(const std::string& aName, ICommunicationTerminalPtr aTerminal, int64_t aPeriod = 1000) {
    TPollDevice* device = FSet.Make<TPollDevice>(aName, aPeriod);
    device->SetCommunicationTerminal(std::move(aTerminal));
    return device;
  }
};

TEST_F(PollingThreads, DevicesOnOneSerialPortShareAThreadAndArePolledInAttachOrder) {
  TPollDevice* a = Device("A", std::make_shared<TSerialTerminal>("COM3"));
  TPollDevice* other = Device("O", std::make_shared<TSerialTerminal>("COM4"));
  // A different terminal class on the same port name: the port decides the grouping, not the kind
  // of terminal.
  TPollDevice* b = Device("B", std::make_shared<TModbusSerialTerminal>("COM3"));
  TPollDevice* c = Device("C", std::make_shared<TSerialTerminal>("COM3"));
  for (TPollDevice* d : {a, other, b, c}) d->StartPolling();

  // The clock stands still, so no device falls due a second time and the log can be compared with
  // exactly one read of each device.
  ASSERT_TRUE(Eventually([&] { return a->Reads >= 1 && b->Reads >= 1 && c->Reads >= 1 && other->Reads >= 1; }));
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 2u);
  TDeviceCommunicationThread* com3 = a->DeviceCommunicationThread();
  ASSERT_NE(com3, nullptr);
  EXPECT_EQ(b->DeviceCommunicationThread(), com3);
  EXPECT_EQ(c->DeviceCommunicationThread(), com3);
  EXPECT_NE(other->DeviceCommunicationThread(), com3);
  // O was started second but sits on COM4, so it must not appear between A and B.
  EXPECT_EQ(com3->DevicesSnapshot(), (std::vector<TDevice*>{a, b, c}));
  EXPECT_EQ(Only(Log().Events(), {"read:A", "read:B", "read:C"}),
            (std::vector<std::string>{"read:A", "read:B", "read:C"}));
  EXPECT_TRUE(com3->HasDeviceWithComPort("COM3"));
  EXPECT_FALSE(com3->HasDeviceWithComPort("com3"));
}

TEST_F(PollingThreads, DevicesOnOneHostShareAThreadAndHostsAreCaseSensitive) {
  struct TCase {
    const char* Name;
    ICommunicationTerminalPtr First, Second;
    bool Shared;
  };
  // The MQTT row pairs two terminal classes and gives only one of them a port, so the host alone
  // must decide. USB terminals offer no key, and two devices without a key must not be taken for a
  // match.
  const TCase cases[] = {
      {"one host", std::make_shared<THostTerminal>("10.0.0.5"), std::make_shared<THostTerminal>("10.0.0.5"), true},
      {"MQTT broker and instrument on one host", std::make_shared<TMQTTTerminal>("plc.local", 1883),
       std::make_shared<THostTerminal>("plc.local"), true},
      {"case differs", std::make_shared<THostTerminal>("plc.local"), std::make_shared<THostTerminal>("PLC.local"),
       false},
      {"two hosts", std::make_shared<THostTerminal>("10.0.0.5"), std::make_shared<THostTerminal>("10.0.0.6"), false},
      {"no key", std::make_shared<TUSBTerminal>(), std::make_shared<TUSBTerminal>(), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPollDevice* first = Device("first", c.First);
    TPollDevice* second = Device("second", c.Second);
    first->StartPolling();
    second->StartPolling();
    EXPECT_EQ(first->DeviceCommunicationThread() == second->DeviceCommunicationThread(), c.Shared);
    EXPECT_EQ(DeviceCommunicationThreads().Count(), c.Shared ? 1u : 2u);
    first->StopPolling();
    second->StopPolling();
    // Each case has to end with no thread left, or the counts of 1 or 2 in the next case would be
    // off. The stopped devices themselves stay in FSet until the test ends.
    EXPECT_EQ(DeviceCommunicationThreads().Count(), 0u);
  }
}

TEST_F(PollingThreads, BeyondFourThreadsADeviceJoinsTheLeastLoadedFirstOnTies) {
  std::vector<TPollDevice*> devices;
  // Without a grouping key no device is drawn to another's thread, so only the limit and the load
  // decide.
  for (int i = 0; i < 6; ++i) devices.push_back(Device("U" + std::to_string(i), std::make_shared<TUSBTerminal>()));
  for (int i = 0; i < 4; ++i) devices[i]->StartPolling();
  ASSERT_EQ(DeviceCommunicationThreads().Count(), 4u);

  devices[4]->StartPolling();  // all threads have one device: the first wins
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 4u);
  EXPECT_EQ(devices[4]->DeviceCommunicationThread(), DeviceCommunicationThreads()[0]);
  // The loads are now 2, 1, 1, 1, so index 1 is the first of the least loaded.
  devices[5]->StartPolling();  // the first has two now
  EXPECT_EQ(devices[5]->DeviceCommunicationThread(), DeviceCommunicationThreads()[1]);
  // With loads 2, 2, 1, 1 the next choice would be index 2.
  EXPECT_EQ(LeastLoadedDeviceCommunicationThread(), DeviceCommunicationThreads()[2]);
}

// Two direct attachments and a StartPolling ask for the same device, yet it is listed once and
// OnStartPoll runs once.
TEST_F(PollingThreads, AttachingTwiceChangesNothing) {
  TPollDevice* d = Device("D", std::make_shared<TUSBTerminal>());
  TDeviceCommunicationThread* first = AttachToDeviceCommunicationThread(d);
  TDeviceCommunicationThread* second = AttachToDeviceCommunicationThread(d);
  d->StartPolling();
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->DevicesCount(), 1u);
  EXPECT_EQ(d->StartPolls.load(), 1);
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 1u);
}

TEST_F(PollingThreads, TheLastDeviceLeavingEndsItsThreadAndNamesFollowTheListIndex) {
  TPollDevice* a = Device("A", std::make_shared<TUSBTerminal>());
  TPollDevice* b = Device("B", std::make_shared<TUSBTerminal>());
  TPollDevice* c = Device("C", std::make_shared<TUSBTerminal>());
  a->StartPolling();
  b->StartPolling();
  EXPECT_EQ(a->DeviceCommunicationThread()->Name(), "GDeviceCommunicationThread0");
  EXPECT_EQ(b->DeviceCommunicationThread()->Name(), "GDeviceCommunicationThread1");

  a->StopPolling();
  EXPECT_EQ(a->DeviceCommunicationThread(), nullptr);
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 1u);
  a->StopPolling();  // not polled: nothing happens
  // Two StopPolling calls, but a single OnEndPoll.
  EXPECT_EQ(Only(Log().Events(), {"end:A"}).size(), 1u);

  c->StartPolling();
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 2u);
  // With A's thread gone the list holds one entry, so the new thread lands at index 1 and gets the
  // name B's thread started with. The name alone cannot tell the two apart, hence the pointer
  // comparison that follows.
  EXPECT_EQ(c->DeviceCommunicationThread()->Name(), "GDeviceCommunicationThread1");
  EXPECT_NE(c->DeviceCommunicationThread(), b->DeviceCommunicationThread());
}

TEST_F(PollingThreads, ADeviceIsPolledAgainWhenItsPeriodHasPassedWhateverTheOrderOnTheThread) {
  // A device of 10 s and one of 1 s on one port, in both orders: the fast one
  // is polled every second, the slow one first at the pass at t + 10 s.
  for (bool slowFirst : {true, false}) {
    SCOPED_TRACE(slowFirst ? "slow first" : "fast first");
    TPollDevice* slow = Device("slow", std::make_shared<TSerialTerminal>("COM1"), 10000);
    TPollDevice* fast = Device("fast", std::make_shared<TSerialTerminal>("COM1"), 1000);
    if (slowFirst) {
      slow->StartPolling();
      fast->StartPolling();
    } else {
      fast->StartPolling();
      slow->StartPolling();
    }
    // Polls rises only after the notifications at the end of a poll, whereas Reads rises at its
    // start. Waiting on Polls keeps the clock from moving in the middle of a poll.
    ASSERT_TRUE(Eventually([&] { return slow->Polls == 1 && fast->Polls == 1; }));
    const int64_t t = slow->LastRead;
    for (int second = 1; second <= 9; ++second) {
      FClock.Advance(1000);
      // Waiting after each step matters: two quick advances could fall into one pass and give the
      // fast device one poll instead of two.
      ASSERT_TRUE(Eventually([&] { return fast->Polls == 1 + second; }));
      // Only in this order has the pass already gone by the slow device when the fast one
      // finishes. In the other order an early read of the slow device could still follow, so the
      // check would prove nothing yet.
      if (slowFirst) {
        EXPECT_EQ(slow->Reads, 1) << "second " << second;
      }
    }
    FClock.Advance(1000);
    // One poll at the start plus ten steps makes 11 for the fast device; the slow one gets its
    // second at t + 10000.
    ASSERT_TRUE(Eventually([&] { return fast->Polls == 11 && slow->Polls == 2; }));
    EXPECT_EQ(slow->LastRead, t + 10000);
    slow->StopPolling();
    fast->StopPolling();
    // Both devices have left the thread, so the count is final. This also covers the fast-first
    // order, which the loop did not check.
    EXPECT_EQ(slow->Reads, 2);
    EXPECT_EQ(slow->LastPoll(), t + 10000);
  }
}

TEST_F(PollingThreads, ADataSourceIsPolledOnceByItsThreadAndOnDemandByItsInternalDevices) {
  // Listed, because the internal device looks its source up by GUID through FindDevice on every
  // read.
  auto* source = FSet.MakeListed<TDataSourceDevice>("S", 1000);
  source->SetCommunicationTerminal(std::make_shared<TUSBTerminal>());
  auto* internal = FSet.MakeListed<TInternalDevice>("I", 1000);
  internal->SetCommunicationTerminal(std::make_shared<TInternalTerminal>(source->GUID(), 7));
  FSet.Make<TPollDevice>("elsewhere")->StartPolling();  // a thread of its own, not idle

  internal->StartPolling();  // starts its data source first, on one thread
  EXPECT_EQ(Only(Log().Events(), {"start:S", "start:I"}), (std::vector<std::string>{"start:S", "start:I"}));
  ASSERT_NE(source->DeviceCommunicationThread(), nullptr);
  EXPECT_EQ(internal->DeviceCommunicationThread(), source->DeviceCommunicationThread());
  EXPECT_EQ(source->FindInternalDevice(7), internal);

  // The source is read twice at the start: once by the thread itself and once from within the
  // internal device's ReadDevice.
  ASSERT_TRUE(Eventually([&] { return internal->Polls == 1 && source->Reads == 2; }));
  for (int second = 1; second <= 3; ++second) {
    FClock.Advance(1000);
    ASSERT_TRUE(Eventually([&] { return internal->Polls == 1 + second; }));
  }
  // Stopped first so that neither counter can move during the comparison. Four internal reads, one
  // at the start and three in the loop, give 5 reads of the source.
  internal->StopPolling();
  // One poll by the thread after the start, one per internal poll.
  EXPECT_EQ(source->Reads, 1 + internal->Reads);
  // Stopping the internal device does not take its data source off the thread.
  EXPECT_EQ(source->DeviceCommunicationThread()->DevicesCount(), 1u);

  // Alone on its thread the data source has no due time.
  const int before = source->Reads;
  FClock.Advance(5000);
  internal->StartPolling();  // the thread takes the source again: a pass happens
  // Four polls from before plus this one.
  ASSERT_TRUE(Eventually([&] { return internal->Polls == 5; }));
  // The single new read is the on-demand one, 5 + 1 = 6. Five seconds have passed, yet the thread
  // does not poll the source by itself.
  EXPECT_EQ(source->Reads, before + 1);
  // Only polls made by the thread proceed the notifications, so the on-demand reads leave this at
  // 1.
  EXPECT_EQ(source->Polls, 1);
}

TEST_F(PollingThreads, StoppingADataSourceStopsItsInternalDevicesFirst) {
  auto* source = FSet.MakeListed<TDataSourceDevice>("S", 1000);
  auto* first = FSet.MakeListed<TInternalDevice>("I1", 1000);
  auto* second = FSet.MakeListed<TInternalDevice>("I2", 1000);
  auto* stranger = FSet.MakeListed<TInternalDevice>("X", 1000);
  first->SetCommunicationTerminal(std::make_shared<TInternalTerminal>(source->GUID(), 1));
  second->SetCommunicationTerminal(std::make_shared<TInternalTerminal>(source->GUID(), 2));
  // Shares client address 1 with I1 but names another data source, so a match on the address alone
  // would wrongly stop it.
  stranger->SetCommunicationTerminal(std::make_shared<TInternalTerminal>(NewGUID(), 1));
  first->StartPolling();
  second->StartPolling();
  stranger->StartPolling();  // its data source does not exist

  source->StopPolling();
  // "end:X" is asked for though not expected, which shows that the stranger was left running.
  EXPECT_EQ(Only(Log().Events(), {"end:I1", "end:I2", "end:S", "end:X"}),
            (std::vector<std::string>{"end:I1", "end:I2", "end:S"}));
  EXPECT_EQ(first->DeviceCommunicationThread(), nullptr);
  EXPECT_NE(stranger->DeviceCommunicationThread(), nullptr);
}

TEST_F(PollingThreads, DetachingADeviceWaitsForItsPollInProgress) {
  TPollDevice* busy = Device("A", std::make_shared<TSerialTerminal>("COM1"));
  TPollDevice* stays = Device("B", std::make_shared<TSerialTerminal>("COM1"));
  // Entered, Gate and Script are plain members that the polling thread reads without a lock, so
  // they are set before StartPolling.
  busy->Entered = std::make_shared<TEvent>(true, false);
  busy->Gate = std::make_shared<TEvent>(true, false);
  // Runs after the gate in ReadDevice, so "done:A" marks a poll that got past it.
  busy->Script = [](TPollDevice&) {
    Log().Add("done:A");
    return true;
  };
  stays->StartPolling();
  busy->StartPolling();
  // From here on the poll is known to be inside ReadDevice, so the stop below meets it in
  // progress.
  ASSERT_EQ(busy->Entered->WaitFor(10000), TWaitResult::wrSignaled);

  // The gate opens only while the detach serves the main-thread queue.
  Queue([gate = busy->Gate] { gate->SetEvent(); });
  // If this blocked without serving the queue, the gate would never open and both threads would
  // wait forever.
  busy->StopPolling();
  EXPECT_EQ(Only(Log().Events(), {"read:A", "done:A", "end:A"}),
            (std::vector<std::string>{"read:A", "done:A", "end:A"}));
  EXPECT_FALSE(busy->PollInProcess());
  EXPECT_EQ(stays->DeviceCommunicationThread()->DevicesSnapshot(), (std::vector<TDevice*>{stays}));
}

TEST_F(PollingThreads, DetachingADataSourceWaitsForAnInternalDeviceReadingIt) {
  // As when the device list destroys the data source: detached alone.
  auto* source = FSet.MakeListed<TDataSourceDevice>("S", 1000);
  auto* internal = FSet.MakeListed<TInternalDevice>("I", 1000);
  internal->SetCommunicationTerminal(std::make_shared<TInternalTerminal>(source->GUID(), 1));
  internal->Entered = std::make_shared<TEvent>(true, false);
  internal->Gate = std::make_shared<TEvent>(true, false);
  internal->StartPolling();
  ASSERT_EQ(internal->Entered->WaitFor(10000), TWaitResult::wrSignaled);
  // Drops the start events and the thread's own read of S, so a "read:S" found later comes from
  // the internal device's poll.
  Log().Clear();

  Queue([gate = internal->Gate] { gate->SetEvent(); });
  // StopPolling would stop the internal device first; the direct call leaves it attached and in
  // the middle of its read.
  DetachFromDeviceCommunicationThread(source);
  // The internal device still reads the source before the source's OnEndPoll runs.
  EXPECT_EQ(Only(Log().Events(), {"read:S", "end:S"}), (std::vector<std::string>{"read:S", "end:S"}));
  EXPECT_NE(internal->DeviceCommunicationThread(), nullptr);
}

TEST_F(PollingThreads, AFailingPollPutsTheDeviceTreeInErrorAndTheThreadGoesOn) {
  // Created before the devices start, so that the entry about the start is captured too.
  TJournalCapture journal;
  TPollDevice* failing = Device("Котёл", std::make_shared<TSerialTerminal>("COM2"));
  TChannel* channel = AddChannel(*failing, "Канал");
  TDoubleParameter* parameter = AddParameter<TDoubleParameter>(*channel, "T");
  failing->Script = [](TPollDevice&) -> bool { throw std::runtime_error("порт занят"); };
  TPollDevice* next = Device("next", std::make_shared<TSerialTerminal>("COM2"));
  failing->StartPolling();
  next->StartPolling();
  // The failing device was attached first, so a read of its neighbour shows both that the failed
  // poll is over and that the thread survived it.
  ASSERT_TRUE(Eventually([&] { return next->Reads >= 1; }));
  failing->StopPolling();

  EXPECT_TRUE(failing->Error());
  EXPECT_EQ(failing->ErrorString(), "порт занят");
  EXPECT_EQ(channel->ErrorString(), "порт занят");
  EXPECT_EQ(parameter->ErrorString(), "порт занят");
  // A failed poll still sets the time of the last poll.
  EXPECT_NE(failing->LastPoll(), 0);
  // One error entry only: the clock does not move, so the device is not due again before the stop.
  EXPECT_EQ(journal.Texts(failing->GUID()),
            (std::vector<std::string>{
                "Опрос прибора \"Котёл\" {00001} запущен",
                "Во время опроса прибора \"Котёл\" {00001} произошла критическая ошибка: \"порт занят\"!",
                "Опрос прибора \"Котёл\" {00001} остановлен",
            }));
}

TEST_F(PollingThreads, AFailingStartLeavesTheThreadIdleForTheNextDevice) {
  struct TFailingStart : TPollDevice {
    using TPollDevice::TPollDevice;
    // Throws without calling the base method. StartPolling must not let the exception out, or the
    // test would end there.
    void OnStartPoll(TDeviceCommunicationThread*) override { throw std::runtime_error("no port"); }
  };
  TJournalCapture journal;
  auto* broken = FSet.Make<TFailingStart>("broken");
  TPollDevice* later = Device("later", std::make_shared<TSerialTerminal>("COM9"));
  broken->StartPolling();
  EXPECT_EQ(broken->DeviceCommunicationThread(), nullptr);
  ASSERT_EQ(DeviceCommunicationThreads().Count(), 1u);
  later->StartPolling();
  // A device with a port of its own would normally get a new thread; here it takes over the one
  // left without devices.
  EXPECT_EQ(later->DeviceCommunicationThread(), DeviceCommunicationThreads()[0]);
  // Neither a start nor a stop entry appears, since polling never began.
  EXPECT_EQ(journal.Texts(broken->GUID()),
            (std::vector<std::string>{"Во время инициализации опроса прибора \"broken\" {00001} произошла "
                                      "критическая ошибка: \"no port\"!"}));
}

TEST_F(PollingThreads, AnExceptionOutsideTheGuardsEndsOnlyItsThread) {
  std::vector<std::string> reported;
  OnDeviceCommunicationThreadTerminate = [&](TThread& aThread) {
    if (aThread.FatalException()) reported.push_back(aThread.Name() + ": " + aThread.FatalMessage());
  };
  TPollDevice* fatal = Device("fatal", std::make_shared<TSerialTerminal>("COM1"));
  // An int is not a std::exception, so unlike the runtime_error in the failing-poll test it is not
  // turned into a device error. It carries no text, hence "unknown exception" in the report.
  fatal->Script = [](TPollDevice&) -> bool { throw 42; };
  TPollDevice* healthy = Device("healthy", std::make_shared<TSerialTerminal>("COM2"));
  fatal->StartPolling();
  healthy->StartPolling();
  // Taken while the device is attached; the thread object outlives its run and goes only when the
  // device is stopped below.
  TDeviceCommunicationThread* dead = fatal->DeviceCommunicationThread();

  ASSERT_TRUE(Eventually([&] { return dead->Finished() && healthy->Polls == 1; }));
  EXPECT_EQ(reported, (std::vector<std::string>{"GDeviceCommunicationThread0: unknown exception"}));
  // The in-progress mark must be cleared even when the exception leaves the thread, since a detach
  // waits for a poll in progress.
  EXPECT_FALSE(fatal->PollInProcess());
  FClock.Advance(1000);
  ASSERT_TRUE(Eventually([&] { return healthy->Polls == 2; }));
  // The device was due again after the advance, but no thread is left to poll it.
  EXPECT_EQ(fatal->Reads, 1);
  fatal->StopPolling();  // the dead thread is destroyed cleanly
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 1u);
}

}  // namespace
}  // namespace mrl::polltest
