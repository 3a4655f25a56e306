// Guards the OPC UA subscriptions: data changes and events after polls, Publish and Republish, the counters and every bound.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "core/Threshold.h"
#include "opcserver/ua/UaStructures.h"
#include "opcserver/uaserver/UaSubscriptions.h"
#include "platform/MainThread.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::ua::substest {

using namespace subs_status;
using opc::opctest::TOPCStation;
using testkinds::TTestDoubleParameter;

// Every answer a test's requests got, in order.
struct TAnswers {
  // Needed because the flood test lets four threads publish into one list at the same time.
  std::mutex Lock;
  std::vector<TUaPublishAnswer> List;
  // Every callback made here adds to the same list, so one TAnswers can collect the answers to
  // several requests.
  TUaPublishResponder Responder() {
    return [this](TUaPublishAnswer&& a) {
      std::lock_guard<std::mutex> lock(Lock);
      List.push_back(std::move(a));
    };
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(Lock);
    return List.size();
  }
};

// Drives the engine by hand on the fixture's clock: Polled plays a device poll, Cycle a publishing
// interval, and PublishNow a client that asks and waits. Polls fill the item queues, and cycles
// empty them into answers.
class UaSubscriptions : public TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    // The false leaves out the engine's timer thread, so nothing is published between two steps of
    // a test.
    subs_ = std::make_unique<TUaSubscriptions>(TUaSubscriptionLimits{}, false);
    // The parameters are not polled by a thread of their own; their quality is the fixture's.
    subs_->SetQualityForTests([this](const TParameter&) { return quality_.load(); });
    // A test that makes its own engine and then polls has to set the quality and attach again, as
    // both belong to the engine replaced.
    subs_->Attach();
    // The same second that Polled and Cycle move the clock by, so each poll counts as a new sample
    // for items with the default sampling.
    for (TDevice* d : devices_) d->SetPollPeriod(1000);
    session_.Session = 7;
    // Asks the object model at each call instead of keeping an answer, so a logoff also reaches
    // items created before it.
    session_.Accessible = [this](const IGUIDAble& o) { return Object().Accessible(&o); };
  }
  // The engine holds callbacks into this fixture, so it goes before the station does.
  void TearDown() override {
    subs_.reset();
    TOPCStation::TearDown();
  }
  // The defaults are an interval of 1000 ms, a lifetime of 30 cycles and a keep-alive after 3,
  // with publishing enabled.
  uint32_t Subscribe(TUaSubscriptionParameters aParams = {1000, 30, 3, 0, true, 0}) {
    const TUaSubscriptionRevised r = subs_->CreateSubscription(session_, aParams);
    EXPECT_EQ(r.Status, Good);
    return r.SubscriptionId;
  }
  // The queue of one keeps only the newest value. A sampling interval of 0 asks for the fastest
  // there is, and a negative one for the publishing interval.
  static TUaMonitoredItemCreate ValueOf(const IGUIDAble& aObject, uint32_t aHandle, uint32_t aQueue = 1,
                                        double aSampling = 0) {
    TUaMonitoredItemCreate c;
    c.Node = StationNode(aObject);
    c.Parameters.ClientHandle = aHandle;
    c.Parameters.QueueSize = aQueue;
    c.Parameters.SamplingInterval = aSampling;
    return c;
  }
  // Events hang on the Server object whatever device they come from. The long queue keeps a test's
  // events from pushing each other out.
  static TUaMonitoredItemCreate EventsOf(TUaEventFilterSpec aFilter, uint32_t aHandle = 50) {
    TUaMonitoredItemCreate c;
    c.Node = TUaNodeRef::Num(0, kUaServerObject);
    c.AttributeId = attr::EventNotifier;
    c.Parameters.ClientHandle = aHandle;
    c.Parameters.QueueSize = 100;
    c.Parameters.EventFilter = std::move(aFilter);
    return c;
  }
  // Names a field by a path of one step in namespace 0 and leaves the type definition as it is by
  // default.
  static TUaSimpleOperand Field(const char* aName) {
    TUaSimpleOperand o;
    o.BrowsePath.push_back({0, aName});
    return o;
  }
  std::vector<TUaMonitoredItemResult> Monitor(uint32_t aSub, std::vector<TUaMonitoredItemCreate> aItems,
                                              TUaTimestamps aTs = TUaTimestamps::Both) {
    // Starts as something other than Good, so a call that forgot to set it would fail the check.
    // It judges the call as a whole; each item's own status is in the results.
    uint32_t status = 1;
    auto results = subs_->CreateMonitoredItems(session_, aSub, aTs, aItems, status);
    EXPECT_EQ(status, Good);
    return results;
  }
  // What the refresh after a poll of the device does.
  void Polled(TDevice& aDevice) {
    // The order matters: the time moves first, then the device takes it as its last poll, and only
    // then does the refresh run. No publishing cycle runs here, so several polls can pile up in
    // the queues.
    FClock.Advance(1000);
    aDevice.SetLastPoll(Clock().PreciseUnixMs());
    aDevice.UpdateOPCServerObjects();
  }
  // One publishing interval passes.
  void Cycle(int64_t aMs = 1000) {
    // Moves the clock before the engine looks at it, so that whatever falls due in this interval
    // is handled now.
    FClock.Advance(aMs);
    subs_->RunCycles(Clock().MonotonicMs());
  }
  // Sends one request and runs cycles until it is answered, with data if there is some and
  // otherwise with a keep-alive. Five cycles are enough for the default keep-alive count of 3.
  TUaPublishAnswer PublishNow(std::vector<TUaAcknowledgement> aAcks = {}) {
    TAnswers answers;
    subs_->Publish(session_, aAcks, 0, answers.Responder());
    // Up to a keep-alive's worth of cycles.
    for (int i = 0; i < 5 && answers.Count() == 0; ++i) Cycle();
    EXPECT_EQ(answers.Count(), 1u);
    // The check above does not stop the test, so an empty list gives an empty answer instead of
    // reading past it.
    return answers.List.empty() ? TUaPublishAnswer{} : answers.List.front();
  }
  TTestDoubleParameter& Temperature() { return *static_cast<TTestDoubleParameter*>(Param(0, 0, 0)); }

  std::unique_ptr<TUaSubscriptions> subs_;
  TUaSubsSession session_;
  // What the engine sees as each parameter's quality. 0xC0 comes out as status Good; the quality
  // test stores other values.
  std::atomic<uint8_t> quality_{0xC0};
};

// Each round acknowledges the message of the round before, so at the end only the last one is
// still kept for Republish.
TEST_F(UaSubscriptions, ThreeDataChangesOfAParameterArriveInOrderAndStayForRepublish) {
  const uint32_t sub = Subscribe();
  // Set before the item is created, so that 1.5 is the first value it reports.
  Temperature().SetValue(1.5);
  auto results = Monitor(sub, {ValueOf(Temperature(), 11), ValueOf(*Param(0, 0, 1), 12)});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(results[0].Status, Good);
  ASSERT_NE(results[0].MonitoredItemId, results[1].MonitoredItemId);
  // The first message carries both initial values.
  TUaPublishAnswer first = PublishNow();
  ASSERT_EQ(first.Message.DataChanges.size(), 2u);
  EXPECT_EQ(first.Message.DataChanges[0].Value.Value, TUaFieldValue(1.5));
  EXPECT_EQ(first.Message.DataChanges[1].Value.Value, TUaFieldValue(int64_t{0}));
  EXPECT_EQ(first.Message.DataChanges[0].Value.Status, Good);

  std::vector<uint32_t> sequence;
  // The initial values went out as message 1, so these three changes become 2, 3 and 4.
  for (double v : {2.5, 3.5, 4.5}) {
    Temperature().SetValue(v);
    Polled(*devices_[0]);
    // A poll of the other device changes nothing here.
    Polled(*devices_[1]);
    const TUaPublishAnswer a = PublishNow({{sub, first.Message.SequenceNumber}});
    EXPECT_EQ(a.AcknowledgementResults, std::vector<uint32_t>{Good});
    // Item 12 was not touched, so its value is not sent again although its device was polled.
    ASSERT_EQ(a.Message.DataChanges.size(), 1u) << "only what changed travels";
    EXPECT_EQ(a.Message.DataChanges[0].ClientHandle, 11u);
    EXPECT_EQ(a.Message.DataChanges[0].Value.Value, TUaFieldValue(v));
    EXPECT_EQ(a.Message.DataChanges[0].Value.SourceMs, 0) << "the device has no data time yet";
    EXPECT_NE(a.Message.DataChanges[0].Value.ServerMs, 0);
    sequence.push_back(a.Message.SequenceNumber);
    // Makes this message the one acknowledged next round. After the loop number 4 is still
    // unacknowledged, which the Republish below needs.
    first = a;
  }
  EXPECT_EQ(sequence, (std::vector<uint32_t>{2, 3, 4}));
  // The unacknowledged last one is kept; acknowledged ones are gone.
  TUaNotificationMessage again;
  EXPECT_EQ(subs_->Republish(session_, sub, 4, again), Good);
  EXPECT_EQ(again.DataChanges[0].Value.Value, TUaFieldValue(4.5));
  // Number 2 was acknowledged in the second round and is no longer kept.
  EXPECT_EQ(subs_->Republish(session_, sub, 2, again), BadMessageNotAvailable);
  EXPECT_EQ(subs_->Republish(session_, sub + 1, 4, again), BadSubscriptionIdInvalid);
  // Each acknowledgement gets a result of its own, and bad ones do not keep the request from being
  // served.
  const TUaPublishAnswer bad = PublishNow({{sub, 2}, {sub + 9, 4}});
  EXPECT_EQ(bad.AcknowledgementResults, (std::vector<uint32_t>{BadSequenceNumberUnknown, BadSubscriptionIdInvalid}));
}

// The revised interval is the larger of the one asked for and the device's poll period, since
// values do not change between polls.
TEST_F(UaSubscriptions, SamplingIsNeverFasterThanTheDevicePolls) {
  devices_[0]->SetPollPeriod(5000);
  const uint32_t sub = Subscribe({2000, 30, 3, 0, true, 0});
  struct Case {
    double Requested;
    double Revised;
  };
  // With polls every 5000 ms, 100 and 0 are raised to 5000 and 60000 stays. The -1 stands for the
  // publishing interval of 2000 and is raised to 5000 as well.
  for (const Case& c : {Case{100, 5000}, Case{0, 5000}, Case{60000, 60000}, Case{-1, 5000}}) {
    const auto r = Monitor(sub, {ValueOf(Temperature(), 1, 1, c.Requested)});
    EXPECT_EQ(r[0].RevisedSamplingInterval, c.Revised) << c.Requested;
  }
  // This device is polled faster than the subscription publishes, so the 2000 behind the -1 can
  // stand.
  devices_[1]->SetPollPeriod(500);
  EXPECT_EQ(Monitor(sub, {ValueOf(*Param(1, 0, 0), 1, 1, -1)})[0].RevisedSamplingInterval, 2000)
      << "unspecified: the publishing interval";
  // An item sampled every minute takes one value of a device polled every 5 s.
  devices_[0]->SetPollPeriod(5000);
  const uint32_t slow = Subscribe();
  Monitor(slow, {ValueOf(Temperature(), 3, 10, 60000)});
  // Each round takes 6 s, 5 here and 1 in Polled, so eleven rounds make 66 s: enough for one more
  // sample after the initial one, but not for two.
  for (int i = 0; i < 11; ++i) {
    FClock.Advance(5000);
    Temperature().SetValue(i);
    Polled(*devices_[0]);
  }
  TUaNotificationMessage seen;
  std::size_t values = 0;
  for (int i = 0; i < 80 && values == 0; ++i) {
    TAnswers answers;
    subs_->Publish(session_, {}, 0, answers.Responder());
    Cycle(100);
    // Both subscriptions belong to this session and either may answer its requests, so only the
    // answers of the slow one are counted.
    for (const auto& a : answers.List)
      if (a.SubscriptionId == slow) values += a.Message.DataChanges.size();
  }
  EXPECT_EQ(values, 2u) << "the initial value and one sample a minute later";
}

// The initial 0 and six polls make seven values for a queue of three, and no cycle runs in between
// to empty it.
TEST_F(UaSubscriptions, ItemQueuesAreBoundedAndMarkTheirOverflow) {
  const uint32_t sub = Subscribe();
  struct Case {
    bool DiscardOldest;
    std::vector<double> Kept;
    // Exactly one value carries the bit, and it sits where the gap is.
    std::size_t Marked;  // the value carrying the overflow bit
  };
  // Discarding the oldest leaves 4, 5, 6 with the mark on the 4. Otherwise 0 and 1 stay and the
  // last place is overwritten each time, which leaves 0, 1, 6 with the mark on the 6.
  for (const Case& c : {Case{true, {4, 5, 6}, 0}, Case{false, {0, 1, 6}, 2}}) {
    TUaMonitoredItemCreate create = ValueOf(Temperature(), 1, 3);
    create.Parameters.DiscardOldest = c.DiscardOldest;
    // The round before left a 6 behind; the new item must start from 0 again.
    Temperature().SetValue(0);
    const auto r = Monitor(sub, {create});
    EXPECT_EQ(r[0].RevisedQueueSize, 3u);
    for (double v : {1, 2, 3, 4, 5, 6}) {
      Temperature().SetValue(v);
      Polled(*devices_[0]);
    }
    const TUaPublishAnswer a = PublishNow();
    std::vector<double> kept;
    for (const auto& n : a.Message.DataChanges) kept.push_back(std::get<double>(n.Value.Value));
    EXPECT_EQ(kept, c.Kept);
    for (std::size_t i = 0; i < a.Message.DataChanges.size(); ++i)
      EXPECT_EQ((a.Message.DataChanges[i].Value.Status & InfoOverflow) != 0, i == c.Marked) << i;
    uint32_t status = 0;
    // Removes the item, or its values would mix with those of the next round.
    subs_->DeleteMonitoredItems(session_, sub, {r[0].MonitoredItemId}, status);
  }
  // A queue asked far too long is cut to the bound.
  EXPECT_EQ(Monitor(sub, {ValueOf(Temperature(), 1, 1u << 30)})[0].RevisedQueueSize, TUaSubscriptionLimits{}.MaxQueueSize);
}

// Uses limits small enough for two sessions to run into them together, to show that the bounds
// count across sessions.
TEST_F(UaSubscriptions, BoundsOverEverySessionHold) {
  TUaSubscriptionLimits limits;
  // Fewer than the four items accepted below, so even one value in each queue goes over the bound.
  // What stays is the newest value of each item.
  limits.QueuedInAll = 3;
  limits.ItemsInAll = 4;
  limits.RetainedInAll = 2;
  subs_ = std::make_unique<TUaSubscriptions>(limits, false);
  // The new engine knows nothing of what SetUp told the old one, so the quality and the attachment
  // are given again.
  subs_->SetQualityForTests([this](const TParameter&) { return quality_.load(); });
  subs_->Attach();
  const uint32_t sub = Subscribe();
  TUaSubsSession other{8, session_.Accessible};
  const uint32_t otherSub = subs_->CreateSubscription(other, {1000, 30, 3, 0, true, 0}).SubscriptionId;
  Monitor(sub, {ValueOf(Temperature(), 1, 10), ValueOf(*Param(0, 0, 2), 2, 10)});
  uint32_t status = 0;
  // Two items exist already, so the first two here are the third and fourth, and the last one goes
  // over the bound of four. It is refused alone, and the others stay.
  const auto more = subs_->CreateMonitoredItems(
      other, otherSub, TUaTimestamps::Both,
      {ValueOf(*Param(0, 1, 0), 3, 10), ValueOf(*Param(0, 1, 2), 4, 10), ValueOf(*Param(1, 0, 0), 5, 10)}, status);
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[1].Status, Good);
  EXPECT_EQ(more[2].Status, BadTooManyMonitoredItems) << "the fifth item of all sessions";
  // Five polls of new values: with every queue holding one, each keeps its newest.
  for (int i = 1; i <= 5; ++i) {
    // The added k gives each parameter its own values: Param(0, 0, 0) ends at 5 and Param(0, 0, 2)
    // at 7.
    for (int k : {0, 2}) static_cast<TTestDoubleParameter*>(Param(0, 0, k))->SetValue(i + k);
    for (int k : {0, 2}) static_cast<TTestDoubleParameter*>(Param(0, 1, k))->SetValue(i + k);
    Polled(*devices_[0]);
  }
  const TUaPublishAnswer a = PublishNow();
  ASSERT_EQ(a.Message.DataChanges.size(), 2u);
  EXPECT_EQ(a.Message.DataChanges[0].Value.Value, TUaFieldValue(5.0));
  // The values of the earlier polls were dropped to stay in bounds, and the survivor has to say
  // so.
  EXPECT_NE(a.Message.DataChanges[0].Value.Status & InfoOverflow, 0u);
  // What is kept for Republish is bounded too: the newest message stays.
  Temperature().SetValue(9);
  Polled(*devices_[0]);
  const TUaPublishAnswer b = PublishNow();
  // Message a holds two values and b one, which makes three against the bound of two, so the older
  // message goes.
  EXPECT_EQ(b.AvailableSequenceNumbers, std::vector<uint32_t>{b.Message.SequenceNumber});
  TUaNotificationMessage kept;
  EXPECT_EQ(subs_->Republish(session_, sub, a.Message.SequenceNumber, kept), BadMessageNotAvailable);
  EXPECT_EQ(subs_->Republish(session_, sub, b.Message.SequenceNumber, kept), Good);
  // Items that go free their room.
  subs_->DeleteSubscriptions(other, {otherSub});
  EXPECT_EQ(Monitor(sub, {ValueOf(*Param(1, 0, 0), 6, 10)})[0].Status, Good);
}

// Every row gets a subscription of its own and sees the same values; only the item's settings
// differ.
TEST_F(UaSubscriptions, WhatTravelsFollowsEachItemsSettings) {
  // The value goes 0 → 0.5 → 2 → 2 (the device's data time moving on) while
  // the status stays; which of these changes each item reports, with which times.
  struct Case {
    const char* What;
    TUaTimestamps Timestamps;
    TUaMonitoringMode Mode;
    // Holds the trigger, the kind of deadband and its size. Trigger 0 reports status changes, 1
    // values as well, and 2 also a new source time. Without a filter, value and status changes are
    // reported.
    std::optional<TUaDataChangeFilterSpec> Filter;
    std::vector<double> Reported;
    bool Source, Server;
  };
  // In the deadband row 0.5 lies within 1 of the 0 reported last and is held back. The 2 is
  // compared with that 0 and not with 0.5, and so it travels.
  const std::vector<Case> cases = {
      {"every value change, both times", TUaTimestamps::Both, TUaMonitoringMode::Reporting, {}, {0, 0.5, 2}, true, true},
      {"source time only", TUaTimestamps::Source, TUaMonitoringMode::Reporting, {}, {0, 0.5, 2}, true, false},
      {"server time only", TUaTimestamps::Server, TUaMonitoringMode::Reporting, {}, {0, 0.5, 2}, false, true},
      {"no times", TUaTimestamps::Neither, TUaMonitoringMode::Reporting, {}, {0, 0.5, 2}, false, false},
      {"status changes only", TUaTimestamps::Both, TUaMonitoringMode::Reporting, TUaDataChangeFilterSpec{0, 0, 0}, {0},
       true, true},
      {"the source time too", TUaTimestamps::Both, TUaMonitoringMode::Reporting, TUaDataChangeFilterSpec{2, 0, 0},
       {0, 0.5, 2, 2}, true, true},
      {"an absolute deadband of 1", TUaTimestamps::Both, TUaMonitoringMode::Reporting, TUaDataChangeFilterSpec{1, 1, 1},
       {0, 2}, true, true},
      {"sampled, not reported", TUaTimestamps::Both, TUaMonitoringMode::Sampling, {}, {}, true, true},
      {"disabled", TUaTimestamps::Both, TUaMonitoringMode::Disabled, {}, {}, true, true},
  };
  for (const Case& c : cases) {
    const uint32_t sub = Subscribe();
    Temperature().SetValue(0);
    // Gives the device a data time before the item takes its first value, so that this value has a
    // source time too.
    devices_[0]->SetPollTime(Clock().NowUnixMs());
    TUaMonitoredItemCreate create = ValueOf(Temperature(), 1, 10);
    create.Mode = c.Mode;
    create.Parameters.DataFilter = c.Filter;
    ASSERT_EQ(Monitor(sub, {create}, c.Timestamps)[0].Status, Good) << c.What;
    // The second 2.0 changes nothing but the data time, so only the row that watches the source
    // time reports it.
    for (double v : {0.5, 2.0, 2.0}) {
      Temperature().SetValue(v);
      // Polled moves the clock by the same second, so the data time equals the time of the poll.
      devices_[0]->SetPollTime(Clock().NowUnixMs() + 1000);
      Polled(*devices_[0]);
    }
    // For the sampled and the disabled item this is a keep-alive without data, and the list below
    // stays empty.
    const TUaPublishAnswer a = PublishNow();
    std::vector<double> reported;
    for (const auto& n : a.Message.DataChanges) {
      reported.push_back(std::get<double>(n.Value.Value));
      EXPECT_EQ(n.Value.SourceMs != 0, c.Source) << c.What;
      EXPECT_EQ(n.Value.ServerMs != 0, c.Server) << c.What;
    }
    EXPECT_EQ(reported, c.Reported) << c.What;
    // Ends the row's subscription, which would otherwise go on competing for the session's publish
    // requests.
    subs_->DeleteSubscriptions(session_, {sub});
  }
}

// Changes the items while values are already waiting, so the new settings must act on the queue as
// well as on later samples.
TEST_F(UaSubscriptions, ModifiedItemsTakeTheirNewSettings) {
  devices_[0]->SetPollPeriod(5000);
  const uint32_t sub = Subscribe();
  const auto created = Monitor(sub, {ValueOf(Temperature(), 1, 10), EventsOf({{Field("Severity")}, {}})});
  for (double v : {1, 2, 3}) {
    Temperature().SetValue(v);
    // Together with the second in Polled this is 6 s per round, more than the 5 s period, so each
    // of the three values is sampled.
    FClock.Advance(5000);
    Polled(*devices_[0]);
  }
  TUaMonitoredItemModify value{created[0].MonitoredItemId, {}};
  value.Parameters.ClientHandle = 77;
  value.Parameters.QueueSize = 2;
  value.Parameters.SamplingInterval = 100;
  TUaMonitoredItemModify events{created[1].MonitoredItemId, {}};
  events.Parameters.QueueSize = 5;
  events.Parameters.EventFilter = TUaEventFilterSpec{{Field("Message"), Field("Severity")}, {}};
  TUaMonitoredItemModify broken = events;
  // A copy of the good change for the same item, but with no field selected, which makes it
  // invalid.
  broken.Parameters.EventFilter->Select.clear();
  TUaMonitoredItemModify unknown{created[1].MonitoredItemId + 100, {}};
  uint32_t status = 0;
  // The broken change comes after the good one on the same item. It must be refused without
  // undoing what the good one has just set.
  const auto results =
      subs_->ModifyMonitoredItems(session_, sub, TUaTimestamps::Both, {value, events, broken, unknown}, status);
  ASSERT_EQ(status, Good);
  ASSERT_EQ(results.size(), 4u);
  EXPECT_EQ(results[0].RevisedSamplingInterval, 5000) << "still no faster than the polls";
  EXPECT_EQ(results[0].RevisedQueueSize, 2u);
  EXPECT_EQ(results[2].Status, BadEventFilterInvalid);
  EXPECT_EQ(results[3].Status, BadMonitoredItemIdInvalid);
  // The shorter queue kept the newest values, under the new handle.
  devices_[0]->SetError(true);
  Polled(*devices_[0]);
  const TUaPublishAnswer a = PublishNow();
  // Cut to two places, the queue holds 2 and 3; the older values are gone.
  ASSERT_EQ(a.Message.DataChanges.size(), 2u);
  EXPECT_EQ(a.Message.DataChanges[0].Value.Value, TUaFieldValue(2.0));
  // These values were queued under handle 1, yet they travel under the new one.
  EXPECT_EQ(a.Message.DataChanges[1].ClientHandle, 77u);
  // The refused filter left the new one in place: two fields.
  ASSERT_EQ(a.Message.Events.size(), 1u);
  EXPECT_EQ(a.Message.Events[0].Fields.size(), 2u);
}

// Each request is wrong in one respect only, so that the status can be traced to it. The first
// case is a correct request, to show that the others do not fail for a common reason.
TEST_F(UaSubscriptions, ItemsThatCannotBeMonitoredSayWhy) {
  // Limits the session to the first device, which is what the "another device" case needs.
  LogOnOperatorOfFirstDevice();
  const uint32_t sub = Subscribe();
  TUaMonitoredItemCreate unknown = ValueOf(Temperature(), 1);
  unknown.Node = TUaNodeRef::Str(1, GUIDToString(NewGUID()));
  TUaMonitoredItemCreate notGuid = ValueOf(Temperature(), 1);
  notGuid.Node = TUaNodeRef::Str(1, "Температура");
  TUaMonitoredItemCreate attribute = ValueOf(Temperature(), 1);
  attribute.AttributeId = 4;
  TUaMonitoredItemCreate range = ValueOf(Temperature(), 1);
  range.IndexRange = "1:2";
  TUaMonitoredItemCreate serverValue = EventsOf({{Field("Severity")}, {}});
  // The Server object is monitored for events here, and it has no value to report.
  serverValue.AttributeId = attr::Value;
  TUaMonitoredItemCreate eventWithoutFilter = EventsOf({});
  eventWithoutFilter.Parameters.EventFilter.reset();
  TUaMonitoredItemCreate dataFilterOnEvents = EventsOf({{Field("Severity")}, {}});
  dataFilterOnEvents.Parameters.DataFilter = TUaDataChangeFilterSpec{};
  TUaMonitoredItemCreate percent = ValueOf(Temperature(), 1);
  // Trigger 1 watches status and value, and deadband kind 2 is a percentage, which the engine does
  // not offer.
  percent.Parameters.DataFilter = TUaDataChangeFilterSpec{1, 2, 10};
  TUaMonitoredItemCreate mode = ValueOf(Temperature(), 1);
  // Outside the enumeration, as a number read from a message could be.
  mode.Mode = static_cast<TUaMonitoringMode>(7);
  struct Case {
    const char* What;
    TUaMonitoredItemCreate Create;
    uint32_t Status;
  };
  const std::vector<Case> cases = {
      {"the operator's device", ValueOf(Temperature(), 1), Good},
      {"another device", ValueOf(*Param(1, 0, 0), 1), BadUserAccessDenied},
      {"unknown GUID", unknown, BadNodeIdUnknown},
      {"not a GUID", notGuid, BadNodeIdUnknown},
      {"a channel", ValueOf(*devices_[0]->Channels()[0], 1), BadNodeIdUnknown},
      {"not the value", attribute, BadAttributeIdInvalid},
      {"an index range", range, BadIndexRangeInvalid},
      {"the Server's value", serverValue, BadAttributeIdInvalid},
      {"events without filter", eventWithoutFilter, BadMonitoredItemFilterInvalid},
      {"events with a data filter", dataFilterOnEvents, BadFilterNotAllowed},
      {"percent deadband", percent, BadMonitoredItemFilterUnsupported},
      {"monitoring mode", mode, BadMonitoringModeInvalid},
  };
  // Monitor also checks that the call as a whole is Good, so a bad item must not spoil the call.
  for (const Case& c : cases) EXPECT_EQ(Monitor(sub, {c.Create})[0].Status, c.Status) << c.What;
  // The switches close what their interfaces map.
  opc::OPCServerSettings().DA2Active = false;
  opc::OPCServerSettings().AEActive = false;
  EXPECT_EQ(Monitor(sub, {ValueOf(Temperature(), 1)})[0].Status, BadNotReadable);
  EXPECT_EQ(Monitor(sub, {EventsOf({{Field("Severity")}, {}})})[0].Status, BadServiceUnsupported);
  // Calls that cannot start.
  uint32_t status = 0;
  // When the call cannot start there are no results per item, and the reason comes through the
  // last argument.
  EXPECT_TRUE(subs_->CreateMonitoredItems(session_, sub + 5, TUaTimestamps::Both, {ValueOf(Temperature(), 1)}, status)
                  .empty());
  EXPECT_EQ(status, BadSubscriptionIdInvalid);
  subs_->CreateMonitoredItems(session_, sub, TUaTimestamps::Both, {}, status);
  EXPECT_EQ(status, BadNothingToDo);
  subs_->CreateMonitoredItems(session_, sub, static_cast<TUaTimestamps>(4), {ValueOf(Temperature(), 1)}, status);
  EXPECT_EQ(status, BadTimestampsToReturnInvalid);
  // The subscription exists but belongs to session 7. Session 8 gets the same status as for an id
  // that does not exist, so it cannot tell the two apart.
  TUaSubsSession other{8, {}};
  subs_->CreateMonitoredItems(other, sub, TUaTimestamps::Both, {ValueOf(Temperature(), 1)}, status);
  EXPECT_EQ(status, BadSubscriptionIdInvalid) << "another session's subscription";
}

// Access is checked again at each sample and not only when the item is created.
TEST_F(UaSubscriptions, AccessLostAfterCreationTurnsTheValueBad) {
  LogOnOperatorOfFirstDevice();
  const uint32_t sub = Subscribe();
  Monitor(sub, {ValueOf(Temperature(), 1)});
  // Takes the initial value out of the queue, so the next answer holds only what follows the
  // logoff.
  PublishNow();
  EXPECT_EQ(Object().Logoff(), com::S_OK);
  Temperature().SetValue(9);
  Polled(*devices_[0]);
  const TUaPublishAnswer a = PublishNow();
  ASSERT_EQ(a.Message.DataChanges.size(), 1u);
  // The change is reported as a bad status instead of silence, so the client learns why the values
  // stopped.
  EXPECT_EQ(a.Message.DataChanges[0].Value.Status, BadUserAccessDenied);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(a.Message.DataChanges[0].Value.Value)) << "no value leaks";
}

// The value's quality turns its status, and a Bad one sends no value, as Read does.
TEST_F(UaSubscriptions, AQualityChangeTravelsAndABadStatusCarriesNoValue) {
  // The value stays at 1.5 throughout, so each message below is caused by the status alone.
  const uint32_t sub = Subscribe();
  Temperature().SetValue(1.5);
  Monitor(sub, {ValueOf(Temperature(), 1)});
  PublishNow();
  struct TCase {
    uint8_t Quality;
    uint32_t Status;
    bool HasValue;
  };
  // Each row differs from the one before, or there would be no change to report. An uncertain
  // value is still sent with its status; going back to 0xC0 shows that the value returns after a
  // bad spell.
  for (const TCase& c : {TCase{0x1C, BadOutOfService, false}, TCase{0x54, status::UncertainEngineeringUnitsExceeded, true},
                         TCase{0xC0, Good, true}}) {
    quality_ = c.Quality;
    Polled(*devices_[0]);
    const TUaPublishAnswer a = PublishNow();
    ASSERT_EQ(a.Message.DataChanges.size(), 1u) << int(c.Quality);
    EXPECT_EQ(a.Message.DataChanges[0].Value.Status, c.Status) << int(c.Quality);
    EXPECT_EQ(!std::holds_alternative<std::monostate>(a.Message.DataChanges[0].Value.Value), c.HasValue)
        << int(c.Quality);
  }
}

// Counts single cycles, so it uses small numbers: a keep-alive after 2 cycles and the end after 6
// without a request.
TEST_F(UaSubscriptions, KeepAlivesAndLifetimeEndAForgottenSubscription) {
  const uint32_t sub = Subscribe({1000, 6, 2, 0, true, 0});
  // The first cycle answers at once with a keep-alive naming the next number.
  TAnswers answers;
  subs_->Publish(session_, {}, 0, answers.Responder());
  // A second request waits behind the first, so the next keep-alive has something to answer.
  subs_->Publish(session_, {}, 0, answers.Responder());
  Cycle();
  ASSERT_EQ(answers.Count(), 1u);
  EXPECT_TRUE(answers.List[0].Message.KeepAlive());
  // A keep-alive uses up no number: it names the one the next real message will have, which is 1
  // as none was sent.
  EXPECT_EQ(answers.List[0].Message.SequenceNumber, 1u);
  Cycle();
  EXPECT_EQ(answers.Count(), 1u) << "nothing before the keep-alive count";
  Cycle();
  ASSERT_EQ(answers.Count(), 2u);
  // This took the last waiting request. The subscription's lifetime now starts to run down.
  EXPECT_TRUE(answers.List[1].Message.KeepAlive());
  // No more requests: after six cycles without one the subscription ends
  // and the next request learns it.
  for (int i = 0; i < 5; ++i) Cycle();
  // Five cycles without a request are still within the lifetime of 6; the next one ends it.
  EXPECT_EQ(subs_->SubscriptionCount(), 1u);
  Cycle();
  EXPECT_EQ(subs_->SubscriptionCount(), 0u);
  // The subscription is gone, but its last message is kept for the session and given to the next
  // request that comes.
  const TUaPublishAnswer ended = PublishNow();
  EXPECT_EQ(ended.SubscriptionId, sub);
  EXPECT_EQ(ended.Message.StatusChange, std::optional<uint32_t>(BadTimeout));
  // That message is sent once. After it the session has no subscription, and a request is refused
  // instead of left waiting.
  EXPECT_EQ(PublishNow().ServiceResult, BadNoSubscription);
}

// Calls that take several ids answer one status per id, in order, and a bad id does not stop the
// others.
TEST_F(UaSubscriptions, PublishingModeAndDeletionAnswerTheirIds) {
  const uint32_t sub = Subscribe();
  Monitor(sub, {ValueOf(Temperature(), 1)});
  EXPECT_EQ(subs_->SetPublishingMode(session_, false, {sub, sub + 1}),
            (std::vector<uint32_t>{Good, BadSubscriptionIdInvalid}));
  // The initial value is already queued. It must be neither sent nor dropped while publishing is
  // off.
  EXPECT_TRUE(PublishNow().Message.KeepAlive()) << "disabled: keep-alives only";
  subs_->SetPublishingMode(session_, true, {sub});
  EXPECT_EQ(PublishNow().Message.DataChanges.size(), 1u) << "the values waited";
  // All three numbers are too small: 5 ms is raised to the least interval, a keep-alive count of 0
  // becomes 1, and the lifetime is raised to at least three times that.
  const auto revised = subs_->ModifySubscription(session_, sub, {5, 1, 0, 0, true, 0});
  EXPECT_EQ(revised.PublishingInterval, TUaSubscriptionLimits{}.MinPublishingInterval);
  EXPECT_EQ(revised.MaxKeepAliveCount, 1u);
  EXPECT_GE(revised.LifetimeCount, 3u);
  TAnswers waiting;
  subs_->Publish(session_, {}, 0, waiting.Responder());
  subs_->Publish(session_, {}, 0, waiting.Responder());
  // The same id twice: the first deletes the subscription, so the second no longer finds it.
  EXPECT_EQ(subs_->DeleteSubscriptions(session_, {sub, sub}), (std::vector<uint32_t>{Good, BadSubscriptionIdInvalid}));
  ASSERT_EQ(waiting.Count(), 2u) << "nothing is left to answer the waiting requests";
  EXPECT_EQ(waiting.List[0].ServiceResult, BadNoSubscription);
}

// One poll yields three events: the device's error with severity 800, the violated High threshold
// with 700 and the channel's warning with 500. Eight items see them through different where
// clauses.
TEST_F(UaSubscriptions, ThresholdAndDeviceEventsPassTheWhereClause) {
  auto& t = Temperature();
  t.SetValue(1.25);
  t.Thresholds().push_back(t.CreateThreshold());
  auto* threshold = static_cast<TDoubleThreshold*>(t.Thresholds().back().get());
  threshold->SetValue(5);
  threshold->SetSignificance(TThreshold::TSignificance::High);
  // Judges the threshold against the 1.25 set above, so the value has to be there first. The check
  // below makes sure that the event has a cause.
  threshold->Proceed();
  ASSERT_TRUE(threshold->Violated());
  devices_[0]->SetError(true);
  devices_[0]->SetErrorString("Ошибка связи!");
  devices_[0]->Channels()[1]->SetWarningString("Нет ответа канала");

  const auto select = [] {
    // The checks below pick fields by their place here, for instance Severity by 7. ConditionName
    // is no field of the base event: it is refused in the select results, yet the item stands and
    // the field arrives empty.
    std::vector<TUaSimpleOperand> s;
    for (const char* f : {"EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "Message",
                          "Severity", "ConditionName"})
      s.push_back(Field(f));
    return s;
  };
  using Op = TUaFilterOperator;
  const auto severityAtLeast = [](int64_t s) {
    return TUaFilterElement{Op::GreaterThanOrEqual, {TUaFilterOperand::Field("Severity"), TUaFilterOperand::Value(s)}};
  };
  const auto sourceIs = [](const IGUIDAble& o) {
    return TUaFilterElement{Op::Equals, {TUaFilterOperand::Field("SourceNode"), TUaFilterOperand::Value(StationNode(o))}};
  };
  const TUaFilterElement ofBase{Op::OfType, {TUaFilterOperand::Value(TUaNodeRef::Num(0, kUaBaseEventType))}};
  struct Case {
    const char* What;
    std::vector<TUaFilterElement> Where;
    std::vector<uint16_t> Severities;
  };
  // The clause is judged from its first element, and Element(n) names another element by its place
  // in the list. So And and Or stand first and point to the comparisons at 1 and 2.
  const std::vector<Case> cases = {
      {"everything", {}, {800, 700, 500}},
      {"of the base type", {ofBase}, {800, 700, 500}},
      {"not of another type", {{Op::OfType, {TUaFilterOperand::Value(TUaNodeRef::Num(0, 2782))}}}, {}},
      {"severity 600 or more", {severityAtLeast(600)}, {800, 700}},
      {"the threshold's parameter", {sourceIs(t)}, {700}},
      {"severity and source",
       {{Op::And, {TUaFilterOperand::Element(1), TUaFilterOperand::Element(2)}}, severityAtLeast(600), sourceIs(*devices_[0])},
       {800}},
      {"one source or another",
       {{Op::Or, {TUaFilterOperand::Element(1), TUaFilterOperand::Element(2)}},
        sourceIs(t),
        sourceIs(*devices_[0]->Channels()[1])},
       {700, 500}},
      {"a severity compared with a text is never true",
       {{Op::Equals, {TUaFilterOperand::Field("Severity"), TUaFilterOperand::Value(std::string("800"))}}},
       {}},
  };
  const uint32_t sub = Subscribe();
  std::vector<uint32_t> handles;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Every case gets its own client handle from 100 up, so that one publish answer can be sorted
    // back to the cases.
    const auto r = Monitor(sub, {EventsOf({select(), cases[i].Where}, static_cast<uint32_t>(100 + i))});
    ASSERT_EQ(r[0].Status, Good) << cases[i].What;
    EXPECT_EQ(r[0].FilterResult->SelectResults.back(), BadBrowseNameInvalid) << "no such field";
  }
  Polled(*devices_[0]);
  // The second device has no error, so its poll must add nothing to any of the lists.
  Polled(*devices_[1]);
  const TUaPublishAnswer a = PublishNow();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<uint16_t> severities;
    for (const auto& e : a.Message.Events)
      if (e.ClientHandle == 100 + i) severities.push_back(std::get<uint16_t>(e.Fields[7]));
    EXPECT_EQ(severities, cases[i].Severities) << cases[i].What;
  }
  // The fields of the threshold's event.
  const auto event = std::find_if(a.Message.Events.begin(), a.Message.Events.end(), [](const auto& e) {
    return e.ClientHandle == 100 && std::get<uint16_t>(e.Fields[7]) == 700;
  });
  // Stops here if the event is missing, as the next line reads through the iterator.
  ASSERT_NE(event, a.Message.Events.end());
  const auto& f = event->Fields;
  ASSERT_EQ(f.size(), 9u);
  EXPECT_EQ(std::get<TUaBytes>(f[0]).size(), 16u);
  EXPECT_EQ(f[1], TUaFieldValue(TUaNodeRef::Num(0, kUaBaseEventType)));
  EXPECT_EQ(f[2], TUaFieldValue(TUaNodeRef::Str(1, GUIDToString(t.GUID()))));
  EXPECT_EQ(f[3], TUaFieldValue(GUIDToString(threshold->GUID())));
  // The remainder of a division by 1000 is the part below a second, which must be gone.
  EXPECT_EQ(std::get<TUaDateTime>(f[4]).UnixMs % 1000, 0) << "the poll's whole second";
  EXPECT_EQ(f[6], TUaFieldValue(TUaText{threshold->Description()}));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(f[8]));
  // Every event has its own id; an event seen by several items keeps it.
  std::set<TUaBytes> ids;
  for (const auto& e : a.Message.Events)
    if (e.ClientHandle == 100) ids.insert(std::get<TUaBytes>(e.Fields[0]));
  // The item without a where clause sees all events, so its ids are the full set of three.
  EXPECT_EQ(ids.size(), 3u);
  // The other items see some of the same events. Their ids must be found in that set, so an id
  // belongs to the event and not to its delivery.
  for (const auto& e : a.Message.Events) EXPECT_EQ(ids.count(std::get<TUaBytes>(e.Fields[0])), 1u);
}

// Both devices report an error, but the session may see only the first one.
TEST_F(UaSubscriptions, EventsReachOnlyWhatTheUserMaySee) {
  LogOnOperatorOfFirstDevice();
  devices_[0]->SetError(true);
  devices_[1]->SetError(true);
  const uint32_t sub = Subscribe();
  Monitor(sub, {EventsOf({{Field("SourceNode")}, {}})});
  Polled(*devices_[0]);
  Polled(*devices_[1]);
  const TUaPublishAnswer a = PublishNow();
  ASSERT_EQ(a.Message.Events.size(), 1u);
  EXPECT_EQ(a.Message.Events[0].Fields[0], TUaFieldValue(StationNode(*devices_[0])));
  // With A&E switched off no event is made.
  opc::OPCServerSettings().AEActive = false;
  // The device is still in error, so the poll would give an event again if the switch were not
  // obeyed.
  Polled(*devices_[0]);
  EXPECT_TRUE(PublishNow().Message.KeepAlive());
}

// The item's status tells which clause is at fault, and the result of the element tells where in
// it.
TEST_F(UaSubscriptions, BrokenFiltersAreRefusedWithTheFaultyPart) {
  using Op = TUaFilterOperator;
  // Severity is a known name, but it is asked of a type the server does not know. With a field
  // that does not exist beside it, no usable field is left.
  TUaSimpleOperand otherType = Field("Severity");
  otherType.TypeDefinition = TUaNodeRef::Str(1, "MyType");
  struct Case {
    const char* What;
    TUaEventFilterSpec Filter;
    uint32_t Status;
    std::size_t Element;  // the element whose result is bad
    uint32_t ElementStatus;
  };
  // Elements may point only to later ones, which rules out cycles. In the cycle case element 0
  // points forward to 1 and is fine; element 1 points back to 0, so the fault is found at 1.
  const std::vector<Case> cases = {
      {"no select clause", {{}, {}}, BadEventFilterInvalid, 0, 0},
      {"no usable select clause", {{Field("Nothing"), otherType}, {}}, BadEventFilterInvalid, 0, 0},
      {"unsupported operator",
       {{Field("Severity")}, {{Op::Like, {TUaFilterOperand::Field("Message"), TUaFilterOperand::Value(std::string("x"))}}}},
       BadContentFilterInvalid, 0, BadFilterOperatorUnsupported},
      {"unknown operator", {{Field("Severity")}, {{static_cast<Op>(99), {}}}}, BadContentFilterInvalid, 0,
       BadFilterOperatorInvalid},
      {"operand count", {{Field("Severity")}, {{Op::Equals, {TUaFilterOperand::Field("Severity")}}}},
       BadContentFilterInvalid, 0, BadFilterOperandCountMismatch},
      {"an element pointing back (a cycle)",
       {{Field("Severity")},
        {{Op::Not, {TUaFilterOperand::Element(1)}}, {Op::Not, {TUaFilterOperand::Element(0)}}}},
       BadContentFilterInvalid, 1, BadFilterOperandInvalid},
      {"an unknown field",
       {{Field("Severity")}, {{Op::IsNull, {TUaFilterOperand::Field("Nothing")}}}},
       BadContentFilterInvalid, 0, BadFilterOperandInvalid},
  };
  const uint32_t sub = Subscribe();
  for (const Case& c : cases) {
    const auto r = Monitor(sub, {EventsOf(c.Filter)});
    EXPECT_EQ(r[0].Status, c.Status) << c.What;
    // The first two cases fail in their select clause, so there is no element to look at.
    if (c.ElementStatus != 0) {
      ASSERT_GT(r[0].FilterResult->WhereResults.size(), c.Element) << c.What;
      EXPECT_EQ(r[0].FilterResult->WhereResults[c.Element].Status, c.ElementStatus) << c.What;
    }
  }
  TUaEventFilterSpec tooLong{{Field("Severity")}, {}};
  // Every element is valid by itself, so only their number, one over the bound, can be the reason
  // for the refusal.
  tooLong.Where.assign(kUaMaxWhereElements + 1, {Op::IsNull, {TUaFilterOperand::Field("Severity")}});
  EXPECT_EQ(Monitor(sub, {EventsOf(tooLong)})[0].Status, BadEventFilterInvalid);
}

// Shows that requests beyond the session's bound are answered at once, that another session does
// not suffer, and that no request is lost or answered twice.
TEST_F(UaSubscriptions, APublishFloodIsBoundedAndOtherSessionsAreServed) {
  const uint32_t sub = Subscribe();
  Monitor(sub, {ValueOf(Temperature(), 1)});
  TUaSubsSession other{99, {}};
  const uint32_t otherSub = subs_->CreateSubscription(other, {1000, 30, 3, 0, true, 0}).SubscriptionId;
  uint32_t status = 0;
  subs_->CreateMonitoredItems(other, otherSub, TUaTimestamps::Both, {ValueOf(*Param(1, 0, 0), 5)}, status);
  // Four threads of one session send 5,000 requests while polls go on.
  TAnswers flood;
  std::atomic<int> sent{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1250; ++i) {
        subs_->Publish(session_, {}, 0, flood.Responder());
        ++sent;
      }
    });
  // Polls only fill the item's queue. No cycle runs here, so no waiting request is used up and the
  // count below is exact.
  for (int i = 0; i < 50; ++i) {
    Temperature().SetValue(i);
    Polled(*devices_[0]);
  }
  for (auto& t : threads) t.join();
  const std::size_t limit = TUaSubscriptionLimits{}.PublishRequestsPerSession;
  EXPECT_EQ(subs_->WaitingPublishRequests(session_.Session), limit);
  std::size_t refused = 0;
  {
    std::lock_guard<std::mutex> lock(flood.Lock);
    // Each comparison adds 1 when it is true.
    for (const auto& a : flood.List) refused += a.ServiceResult == BadTooManyPublishRequests;
  }
  EXPECT_EQ(refused, 5000 - limit) << "every request beyond the bound is answered at once";
  // The other session's client is served as usual.
  TAnswers mine;
  subs_->Publish(other, {}, 0, mine.Responder());
  // The cycle serves both sessions, so it may also take a waiting request or two from the flooding
  // one.
  Cycle();
  ASSERT_EQ(mine.Count(), 1u);
  EXPECT_EQ(mine.List[0].Message.DataChanges.size(), 1u);
  // The flooding session's end answers each waiting request once.
  subs_->OnSessionClosed(session_.Session);
  // As many answers as requests: those refused, those the cycle answered and those ended by the
  // close.
  EXPECT_EQ(flood.Count(), 5000u);
  std::size_t closed = 0;
  for (const auto& a : flood.List) closed += a.ServiceResult == BadSessionClosed;
  EXPECT_GE(closed, limit - 2) << "all but the one or two the cycle answered";
}

// Three requests wait together, and each ends in its own way: by a keep-alive, by its time-out and
// by the stop.
TEST_F(UaSubscriptions, WaitingRequestsEndByTheirTimeoutOrTheStop) {
  // The keep-alive count of 100 makes sure that after the first keep-alive no other answers the
  // waiting requests.
  Subscribe({1000, 300, 100, 0, true, 0});
  TAnswers answers;
  subs_->Publish(session_, {}, 0, answers.Responder());  // the first keep-alive takes it
  // The third argument is the request's own time-out in ms, where 0 sets none. 1500 lies between
  // the first cycle at 1000 and the second at 2000, so the request outlives one and ends at the
  // other.
  subs_->Publish(session_, {}, 1500, answers.Responder());
  subs_->Publish(session_, {}, 0, answers.Responder());
  Cycle();
  ASSERT_EQ(answers.Count(), 1u);
  Cycle();
  ASSERT_EQ(answers.Count(), 2u);
  EXPECT_EQ(answers.List[1].ServiceResult, BadTimeout);
  subs_->Stop();
  ASSERT_EQ(answers.Count(), 3u);
  // This request had no time-out of its own, so only the stop could end it. It must be answered,
  // not dropped.
  EXPECT_EQ(answers.List[2].ServiceResult, BadShutdown);
  subs_->Publish(session_, {}, 0, answers.Responder());
  // After the stop a request is refused at once, as no cycle would ever come for it.
  ASSERT_EQ(answers.Count(), 4u);
  EXPECT_EQ(answers.List[3].ServiceResult, BadShutdown);
}

TEST_F(UaSubscriptions, TheOwnTimerAnswersFromItsThread) {
  // The engine as the endpoint runs it: its own timer thread answers.
  subs_ = std::make_unique<TUaSubscriptions>();
  // The fixture's clock moves only when a test moves it, while this test waits for real time to
  // pass.
  SetClock(nullptr);
  // A short interval and a keep-alive count of 1, so an answer comes soon although there is
  // nothing to report.
  Subscribe({100, 30, 1, 0, true, 0});
  std::mutex lock;
  std::condition_variable done;
  std::thread::id answeredOn;
  bool answered = false;
  subs_->Publish(session_, {}, 0, [&](TUaPublishAnswer&&) {
    std::lock_guard<std::mutex> l(lock);
    answeredOn = std::this_thread::get_id();
    answered = true;
    done.notify_all();
  });
  std::unique_lock<std::mutex> l(lock);
  // The condition also covers an answer that came before the wait began. Ten seconds is only the
  // limit for a failing test.
  ASSERT_TRUE(done.wait_for(l, std::chrono::seconds(10), [&] { return answered; }));
  // Still under the lock, which the callback also takes before it writes the thread's id.
  EXPECT_NE(answeredOn, std::this_thread::get_id());
  // Let go before the engine ends, so that the timer thread cannot be held up in a callback that
  // wants this lock.
  l.unlock();
  // The engine and its thread go first; only then does the fixture's clock come back.
  subs_.reset();
  SetClock(&FClock);
}

// The requests as the endpoint hands them over, and their encoded answers.
class UaSubscriptionServices : public UaSubscriptions {
 protected:
  // Encodes a request as it arrives from the network, with its type id in front of the body.
  template <class Request>
  TUaRequest Wire(const Request& aRequest) {
    TUaRequest r;
    r.TypeId = Request::kTypeId;
    r.Message = EncodeMessage(aRequest);
    // The message is the type id followed by the body, so the difference in size is where the body
    // starts. With 34 bytes in all and a body of 30 the offset is 4.
    r.BodyOffset = r.Message.size() - Encode(aRequest).size();
    return r;
  }
  // Calls the service; the encoded answers it sent so far (drained main thread queue included).
  std::shared_ptr<std::vector<TByteString>> Call(const TUaRequest& aRequest) {
    // Shared with the responder, so a publish request that is answered in a later cycle still adds
    // to the list the test holds.
    auto sent = std::make_shared<std::vector<TByteString>>();
    auto responder = std::make_shared<TUaResponder>(1, [sent](TByteString m) {
      sent->push_back(std::move(m));
      return true;
    });
    // True means that the engine took the request as one of its own, not that the service
    // succeeded.
    EXPECT_TRUE(subs_->Call(session_, aRequest, responder));
    CheckSynchronize();
    return sent;
  }
  // Decodes an answer as the type the caller names, without checking the type id.
  template <class Response>
  static Response Answer(const TByteString& aMessage) {
    // The type id in front is as long for an empty response as for a filled one, so an empty one
    // serves to measure it.
    const std::size_t prefix = EncodeMessage(Response{}).size() - Encode(Response{}).size();
    return Decode<Response>(aMessage.data() + prefix, aMessage.size() - prefix);
  }
};

// Covers the whole exchange in encoded form: a subscription, a value and an event item, one poll,
// the publish answer and its repetition.
TEST_F(UaSubscriptionServices, DataChangesAndEventsTravelInTheWireStructures) {
  TCreateSubscriptionRequest create;
  create.RequestedPublishingInterval = 1000;
  create.RequestedMaxKeepAliveCount = 5;
  create.RequestedLifetimeCount = 30;
  create.PublishingEnabled = true;
  auto sent = Call(Wire(create));
  ASSERT_EQ(sent->size(), 1u);
  const auto subscription = Answer<TCreateSubscriptionResponse>(sent->front());
  EXPECT_EQ(subscription.RevisedPublishingInterval, 1000);

  Temperature().SetValue(1.5);
  Temperature().Thresholds().push_back(Temperature().CreateThreshold());
  auto* threshold = static_cast<TDoubleThreshold*>(Temperature().Thresholds().back().get());
  threshold->SetValue(5);
  threshold->SetSignificance(TThreshold::TSignificance::High);
  threshold->Proceed();
  TCreateMonitoredItemsRequest items;
  items.SubscriptionId = subscription.SubscriptionId;
  items.TimestampsToReturn = TTimestampsToReturn::Both;
  TMonitoredItemCreateRequest value;
  value.ItemToMonitor.NodeId = TNodeId::Text(1, GUIDToString(Temperature().GUID()));
  value.RequestedParameters.ClientHandle = 1;
  value.RequestedParameters.QueueSize = 5;
  items.ItemsToCreate.push_back(value);
  TMonitoredItemCreateRequest events;
  events.ItemToMonitor.NodeId = TNodeId::Numeric0(id::Server);
  events.ItemToMonitor.AttributeId = attr::EventNotifier;
  events.RequestedParameters.ClientHandle = 2;
  events.RequestedParameters.QueueSize = 10;
  TEventFilter filter;
  // The event's fields come back in this order, so fields[0] below is the severity.
  for (const char* f : {"Severity", "SourceNode", "Message", "Time"})
    filter.SelectClauses.push_back({TNodeId::Numeric0(id::BaseEventType), {{0, f}}, attr::Value, ""});
  TContentFilterElement atLeast;
  atLeast.FilterOperator = TFilterOperator::GreaterThanOrEqual;
  atLeast.FilterOperands.push_back(
      MakeExtensionObject(TSimpleAttributeOperand{TNodeId::Numeric0(id::BaseEventType), {{0, "Severity"}}, attr::Value, ""}));
  // The literal has the type of the severity field, UInt16, and completes the condition "severity
  // at least 600".
  atLeast.FilterOperands.push_back(MakeExtensionObject(TLiteralOperand{TVariant(TScalar(uint16_t{600}))}));
  filter.WhereClause.Elements.push_back(atLeast);
  events.RequestedParameters.Filter = MakeExtensionObject(filter);
  items.ItemsToCreate.push_back(events);
  sent = Call(Wire(items));
  ASSERT_EQ(sent->size(), 1u) << "answered from the main thread's queue";
  const auto created = Answer<TCreateMonitoredItemsResponse>(sent->front());
  ASSERT_EQ(created.Results.size(), 2u);
  EXPECT_EQ(created.Results[0].StatusCode, Good);
  EXPECT_EQ(created.Results[1].StatusCode, Good);
  const auto filterResult = ExtensionObjectOf<TEventFilterResult>(created.Results[1].FilterResult);
  EXPECT_EQ(filterResult.SelectClauseResults, (TStatusCodes{Good, Good, Good, Good}));

  // A poll with a new value and the violated High threshold.
  Temperature().SetValue(7.5);
  // Noted before Polled moves the clock on, so the source time expected below is the device's own
  // and not the time of the poll.
  const int64_t pollTime = Clock().NowUnixMs();
  devices_[0]->SetPollTime(pollTime);
  Polled(*devices_[0]);
  sent = Call(Wire(TPublishRequest{}));
  // The answer may come at once or with the next cycle; either way it lands in the same list.
  if (sent->empty()) Cycle();
  ASSERT_EQ(sent->size(), 1u);
  const auto published = Answer<TPublishResponse>(sent->front());
  EXPECT_EQ(published.SubscriptionId, subscription.SubscriptionId);
  // Data changes come first and events second, and the two decodes below rely on it.
  ASSERT_EQ(published.NotificationMessage.NotificationData.size(), 2u);
  const auto data = ExtensionObjectOf<TDataChangeNotification>(published.NotificationMessage.NotificationData[0]);
  // The initial 1.5 is still in the queue of five, so the new 7.5 is the second entry.
  ASSERT_EQ(data.MonitoredItems.size(), 2u);
  EXPECT_EQ(data.MonitoredItems[1].Value.Value, TVariant(TScalar(7.5)));
  EXPECT_EQ(data.MonitoredItems[1].Value.SourceTimestamp,
            std::optional<TDateTime>(TDateTime::FromUnixMs(pollTime)));
  EXPECT_TRUE(data.MonitoredItems[1].Value.ServerTimestamp.has_value());
  const auto list = ExtensionObjectOf<TEventNotificationList>(published.NotificationMessage.NotificationData[1]);
  ASSERT_EQ(list.Events.size(), 1u) << "only the threshold reaches 600";
  const auto& fields = list.Events[0].EventFields;
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0], TVariant(TScalar(uint16_t{700})));
  EXPECT_EQ(fields[1], TVariant(TScalar(TNodeId::Text(1, GUIDToString(Temperature().GUID())))));
  EXPECT_EQ(fields[2], TVariant(TScalar(TLocalizedText{"", threshold->Description()})));
  EXPECT_EQ(fields[3].Type, TBuiltin::DateTime);

  // Republish of what was not acknowledged; a refusal as a fault.
  TRepublishRequest again;
  again.SubscriptionId = subscription.SubscriptionId;
  again.RetransmitSequenceNumber = published.NotificationMessage.SequenceNumber;
  sent = Call(Wire(again));
  EXPECT_EQ(Answer<TRepublishResponse>(sent->front()).NotificationMessage.NotificationData.size(), 2u);
  // A number that was never sent, so the whole call is refused with a fault.
  again.RetransmitSequenceNumber += 10;
  sent = Call(Wire(again));
  EXPECT_EQ(Answer<TServiceFault>(sent->front()).ResponseHeader.ServiceResult, BadMessageNotAvailable);
  // A request of another service is turned down with false, so the caller can serve it elsewhere.
  EXPECT_FALSE(subs_->Call(session_, Wire(TReadRequest{}), std::make_shared<TUaResponder>(1, [](TByteString) {
    return true;
  }))) << "not a subscription service";
}

// Creating items needs the main thread. When that is busy too long the client gets a time-out, and
// the work must then have no effect when it runs after all.
TEST_F(UaSubscriptionServices, ItemsWaitingForABusyMainThreadTimeOut) {
  const uint32_t sub = Subscribe();
  TCreateMonitoredItemsRequest items;
  items.SubscriptionId = sub;
  TMonitoredItemCreateRequest value;
  value.ItemToMonitor.NodeId = TNodeId::Text(1, GUIDToString(Temperature().GUID()));
  items.ItemsToCreate.push_back(value);
  // Does not use the Call helper, which would serve the main thread's queue and so end the wait.
  auto sent = std::make_shared<std::vector<TByteString>>();
  auto responder = std::make_shared<TUaResponder>(1, [sent](TByteString m) {
    sent->push_back(std::move(m));
    return true;
  });
  // The main thread does not drain its queue here.
  ASSERT_TRUE(subs_->Call(session_, Wire(items), responder));
  // Stops one second short of the limit, where the request must still be waiting; the next cycle
  // reaches it.
  Cycle(TUaSubscriptionLimits{}.MainThreadWaitMs - 1000);
  EXPECT_TRUE(sent->empty());
  Cycle(1000);
  ASSERT_EQ(sent->size(), 1u);
  EXPECT_EQ(Answer<TServiceFault>(sent->front()).ResponseHeader.ServiceResult, BadTimeout);
  // The queued work, run at last, answers nothing more and adds no item.
  CheckSynchronize();
  EXPECT_EQ(sent->size(), 1u);
  Temperature().SetValue(3);
  Polled(*devices_[0]);
  // A new value was polled after the late work ran. A keep-alive shows that no item was there to
  // report it.
  EXPECT_TRUE(PublishNow().Message.KeepAlive());
}

}  // namespace mrl::ua::substest
