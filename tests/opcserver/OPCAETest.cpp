// Alarm clients: the event server's answers, subscriptions that send errors, warnings and violated thresholds after polls through their filters, buffer times and chunks, sinks that misbehave, and the area browser.
#include <gtest/gtest.h>

#include "core/Threshold.h"
#include "opcserver/OPCAE.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::opc {
namespace {

using namespace com;
using opctest::TOPCStation;
using opctest::TTestDevice;
using opctest::TTestDoubleParameter;

// Owns its strings and variants, because the pointers inside an event belong to the server and
// need not outlive the OnEvent call.
struct TEventCopy {
  std::u16string Source, Message;
  uint32_t Category, Severity;
  int64_t Time;
  std::vector<TVariant> Attributes;
};

// Records what a client would receive. Chunks and Clients get one entry per call while Events runs
// on over all calls, so tests can check the grouping and the contents separately.
class TEventSink final : public TComObject<IOPCEventSink> {
 public:
  HRESULT OnEvent(uint32_t aClient, int32_t aRefresh, int32_t aLastRefresh, uint32_t aCount,
                  const TOnEventStruct* aEvents) override {
    Clients.push_back(aClient);
    // Both flags mark the answer to a refresh request. These tests make none, so they have to be
    // zero.
    EXPECT_EQ(aRefresh | aLastRefresh, 0);
    Chunks.push_back(aCount);
    for (uint32_t i = 0; i < aCount; ++i) {
      const TOnEventStruct& e = aEvents[i];
      EXPECT_EQ(e.dwEventType, OPC_SIMPLE_EVENT);
      EXPECT_EQ(e.szConditionName, nullptr);
      Events.push_back({e.szSource, e.szMessage, e.dwEventCategory, e.dwSeverity, UnixMsFromFileTime(e.ftTime),
                        std::vector<TVariant>(e.pEventAttributes, e.pEventAttributes + e.dwNumEventAttrs)});
    }
    // Runs after the events have been copied, since a test uses it to let go of the subscription
    // in the middle of the call.
    if (OnCall) OnCall();
    return Answer;
  }
  std::vector<uint32_t> Clients, Chunks;
  std::vector<TEventCopy> Events;
  // The value returned to the server, which lets a test play a client that fails.
  HRESULT Answer = S_OK;
  std::function<void()> OnCall;
};

class OPCAE : public TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    // The first device: a communication error, a warning on its second
    // channel, an error on a parameter and a violated Medium threshold on
    // the first channel's temperature.
    TTestDevice& d = *devices_[0];
    auto* t = static_cast<TTestDoubleParameter*>(Param(0, 0, 0));
    t->SetValue(1.25);
    t->Thresholds().push_back(t->CreateThreshold());
    // The parameter's list owns the threshold, and this is a plain pointer into it for the tests.
    threshold_ = static_cast<TDoubleThreshold*>(t->Thresholds().back().get());
    threshold_->SetValue(5);
    threshold_->SetSignificance(TThreshold::TSignificance::Medium);
    // Evaluates the threshold, so the value, the limit and the significance have to be set before
    // it: 1.25 against the limit 5 counts as violated.
    threshold_->Proceed();
    ASSERT_TRUE(threshold_->Violated());
    d.SetError(true);
    d.SetErrorString("Ошибка связи!");
    // Set 400 ms before kT. The subscription test expects the event's time to be kT exactly, not
    // kT - 400.
    d.SetLastPoll(kT - 400);
    d.Channels()[1]->SetWarningString("Нет ответа канала");
    Param(0, 1, 2)->SetError(true);
    Param(0, 1, 2)->SetErrorString("Вне диапазона");
  }
  void TearDown() override {
    sink_.Reset();
    TOPCStation::TearDown();
  }

  // A subscription with a recording sink advised.
  ComPtr<IOPCEventSubscriptionMgt> Subscribe(uint32_t aClient = 9, uint32_t aBufferTime = 0, uint32_t aMaxSize = 0) {
    ComPtr<IOPCEventSubscriptionMgt> s;
    // Both start at 1 so that a returned 0 is known to have been written by the call.
    uint32_t buffer = 1, size = 1;
    EXPECT_EQ(Server<IOPCEventServer>()->CreateEventSubscription(1, aBufferTime, aMaxSize, aClient,
                                                                 IOPCEventSubscriptionMgt::Iid,
                                                                 reinterpret_cast<IUnknown**>(s.Put()), &buffer, &size),
              S_OK);
    EXPECT_EQ(buffer, aBufferTime);
    EXPECT_EQ(size, aMaxSize);
    // The way to the events is from the subscription to its connection point container, then to
    // the point for IOPCEventSink, and there the sink is advised.
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(s.As(container), S_OK);
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(IOPCEventSink::Iid, point.Put()), S_OK);
    sink_ = MakeCom<TEventSink>();
    uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink_->Unknown(), &cookie), S_OK);
    // The temporary sink is refused, so no reference to it remains and it is freed at the end of
    // the statement.
    EXPECT_EQ(point->Advise(MakeCom<TEventSink>()->Unknown(), &cookie), CONNECT_E_ADVISELIMIT) << "one sink only";
    return s;
  }
  // The defaults restrict nothing: empty lists let every category, area and source pass, and
  // severity 0 to 0 means no severity limit.
  static HRESULT Filter(IOPCEventSubscriptionMgt* s, uint32_t aType, std::vector<uint32_t> aCategories = {},
                        uint32_t aLow = 0, uint32_t aHigh = 0, std::vector<std::u16string> aAreas = {},
                        std::vector<std::u16string> aSources = {}) {
    // These pointers lead into the strings of the parameters passed by value, which live until the
    // call has returned.
    std::vector<const char16_t*> areas, sources;
    for (const auto& a : aAreas) areas.push_back(a.c_str());
    for (const auto& a : aSources) sources.push_back(a.c_str());
    return s->SetFilter(aType, static_cast<uint32_t>(aCategories.size()), aCategories.data(), aLow, aHigh,
                        static_cast<uint32_t>(areas.size()), areas.data(), static_cast<uint32_t>(sources.size()),
                        sources.data());
  }
  // What the end of a poll does.
  void Polled(TDevice& aDevice) {
    // The loop runs over a copy of the list, because a client may release its subscription during
    // a callback. That can destroy the server and change the original list.
    for (IOPCServerObject* server : std::vector<IOPCServerObject*>(mrl::OPCServerObjects())) {
      server->UpdateDataAccess2(aDevice);
      server->UpdateAlarmsEvents(aDevice);
    }
  }
  std::vector<uint32_t> Categories() const {
    std::vector<uint32_t> out;
    for (const auto& e : sink_->Events) out.push_back(e.Category);
    return out;
  }

  TDoubleThreshold* threshold_ = nullptr;
  ComPtr<TEventSink> sink_;
};

TEST_F(OPCAE, EventServerAnswers) {
  auto events = Server<IOPCEventServer>();
  // The count starts at 9, so the refused query for type 0 must have written the 0 that is
  // expected.
  uint32_t count = 9, *ids = nullptr, mask = 0;
  char16_t** texts = nullptr;
  struct Case {
    uint32_t Type;
    HRESULT Result;
    uint32_t Count;
  };
  // Condition events are a valid type for which there are no categories, hence S_OK with 0. A mask
  // of 0 names no type and is an error.
  for (const Case& c : {Case{OPC_ALL_EVENTS, S_OK, 3}, Case{OPC_SIMPLE_EVENT, S_OK, 3}, Case{OPC_CONDITION_EVENT, S_OK, 0},
                        Case{0, E_INVALIDARG, 0}}) {
    EXPECT_EQ(events->QueryEventCategories(c.Type, &count, &ids, &texts), c.Result) << c.Type;
    EXPECT_EQ(count, c.Count);
    if (c.Count == 3) {
      EXPECT_EQ(std::vector<uint32_t>(ids, ids + 3), (std::vector<uint32_t>{1, 2, 3}));
      EXPECT_EQ(std::u16string(texts[2]), u"Threshold violation");
    }
    TaskMemFree(ids);
    FreeStrings(texts, count);
  }
  uint16_t* types = nullptr;
  // Category 3, the threshold violation, has one attribute with number 0. Category 1 has none,
  // which is a success with count 0, while category 4 does not exist.
  EXPECT_EQ(events->QueryEventAttributes(3, &count, &ids, &texts, &types), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 0u);
  EXPECT_EQ(std::u16string(texts[0]), u"Current value");
  EXPECT_EQ(types[0], VT_EMPTY);
  TaskMemFree(ids);
  FreeStrings(texts, count);
  TaskMemFree(types);
  EXPECT_EQ(events->QueryEventAttributes(1, &count, &ids, &texts, &types), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(events->QueryEventAttributes(4, &count, &ids, &texts, &types), E_INVALIDARG);
  EXPECT_EQ(events->QueryConditionNames(1, &count, &texts), E_NOTIMPL);
  EXPECT_EQ(texts, nullptr);
  // A deliberately wrong address shows that the refusing call clears its output and does not
  // merely leave it alone.
  HRESULT* errors = reinterpret_cast<HRESULT*>(1);
  EXPECT_EQ(events->AckCondition(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &errors), E_NOTIMPL);
  EXPECT_EQ(errors, nullptr);

  // The threshold's current value is its parameter's DA item.
  const std::u16string source = Id(*threshold_);
  // Attribute 0 is the current value, and 5 is not an attribute of the category. The call still
  // succeeds and answers 5 with empty strings and an empty class ID.
  const uint32_t attrs[] = {0, 5};
  char16_t **items = nullptr, **nodes = nullptr;
  TCLSID* clsids = nullptr;
  ASSERT_EQ(events->TranslateToItemIDs(source.c_str(), 3, nullptr, nullptr, 2, attrs, &items, &nodes, &clsids), S_OK);
  EXPECT_EQ(std::u16string(items[0]), Id(*Param(0, 0, 0)));
  EXPECT_EQ(clsids[0], CLSID_MRLOPCCOMServer);
  // Joining the three strings checks them at once. They have to be empty strings and not null
  // pointers, which could not be joined.
  EXPECT_EQ(std::u16string(items[1]) + nodes[0] + nodes[1], u"");
  EXPECT_EQ(clsids[1], TCLSID{});
  FreeStrings(items, 2);
  FreeStrings(nodes, 2);
  TaskMemFree(clsids);
  // Text that is no GUID is a bad argument, while a well-formed GUID that belongs to no object
  // gives E_FAIL. Asking for zero attributes is a bad argument too.
  EXPECT_EQ(events->TranslateToItemIDs(u"источник", 3, nullptr, nullptr, 2, attrs, &items, &nodes, &clsids), E_INVALIDARG);
  EXPECT_EQ(events->TranslateToItemIDs(u"{00000000-0000-0000-0000-000000000001}", 3, nullptr, nullptr, 2, attrs, &items,
                                       &nodes, &clsids),
            E_FAIL);
  EXPECT_EQ(events->TranslateToItemIDs(source.c_str(), 3, nullptr, nullptr, 0, attrs, &items, &nodes, &clsids), E_INVALIDARG);

  IUnknown* browser = reinterpret_cast<IUnknown*>(1);
  EXPECT_EQ(events->CreateAreaBrowser(IUnknown::Iid, &browser), E_NOINTERFACE);
  EXPECT_EQ(browser, nullptr);

  // Switched off: the gated calls refuse, the status and the filters answer.
  OPCServerSettings().AEActive = false;
  EXPECT_EQ(events->QueryEventCategories(OPC_ALL_EVENTS, &count, &ids, &texts), MRL_E_AEDOWN);
  EXPECT_EQ(events->QueryAvailableFilters(&mask), S_OK);
  EXPECT_EQ(mask, 31u);
  TOPCEventServerStatus* status = nullptr;
  ASSERT_EQ(events->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwServerState, OPCAE_STATUS_SUSPENDED);
  EXPECT_EQ(status->ftLastUpdateTime, TFileTime{}) << "no event sent yet";
  EXPECT_EQ(std::u16string(status->szVendorInfo), u"Talvo");
  FreeOPCEventServerStatus(status);
  // Both outputs are filled beforehand, so the refusal must have cleared them. The last output is
  // optional and passed as null.
  IUnknown* s = reinterpret_cast<IUnknown*>(1);
  uint32_t revised = 7;
  EXPECT_EQ(events->CreateEventSubscription(1, 0, 0, 1, IOPCEventSubscriptionMgt::Iid, &s, &revised, nullptr),
            MRL_E_AEDOWN);
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(revised, 0u);
}

TEST_F(OPCAE, SubscriptionsSendWhatTheFilterPassesAfterEachPoll) {
  // A new subscription starts without an event type, so the first poll sends nothing even though
  // the device has four events waiting.
  auto s = Subscribe();
  Polled(*devices_[0]);
  EXPECT_TRUE(sink_->Events.empty()) << "no filter set: no event type asked for";

  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT), S_OK);
  Polled(*devices_[0]);
  // The order follows the device tree: the device's error, the threshold in the first channel, the
  // second channel's warning, then the error of its parameter.
  ASSERT_EQ(sink_->Events.size(), 4u);
  // One entry means one call: with a maximum size of 0 the four events are not split. The 9 is the
  // client's own handle coming back.
  EXPECT_EQ(sink_->Clients, (std::vector<uint32_t>{9}));
  const TEventCopy& error = sink_->Events[0];
  EXPECT_EQ(error.Source, Id(*devices_[0]));
  EXPECT_EQ(error.Message, u"Ошибка связи!");
  EXPECT_EQ(error.Severity, 800u);
  EXPECT_EQ(error.Time, kT) << "the poll's time to the second";
  EXPECT_EQ(sink_->Events[1].Source, Id(*threshold_));
  EXPECT_EQ(sink_->Events[1].Message, UTF8ToUTF16(threshold_->Description()));
  EXPECT_EQ(sink_->Events[1].Severity, 500u);
  EXPECT_TRUE(sink_->Events[1].Attributes.empty());
  EXPECT_EQ(sink_->Events[2].Message, u"Нет ответа канала");
  EXPECT_EQ(sink_->Events[3].Source, Id(*Param(0, 1, 2)));
  // A poll reports the polled device alone. The first device still has its four events, yet they
  // are not sent again here.
  Polled(*devices_[1]);
  EXPECT_EQ(sink_->Events.size(), 4u) << "the other device is well";

  struct Case {
    const char* Name;
    std::vector<uint32_t> Categories;
    uint32_t Low, High;
    std::vector<std::u16string> Areas, Sources;
    std::vector<uint32_t> Expected;  // categories in order
  };
  const std::u16string secondChannel = Id(*devices_[0]->Channels()[1]);
  // Unfiltered, the categories come as 1, 3, 2, 1 (error, threshold, warning, error). Severity
  // 400..600 drops the two errors at 800. The area of the second channel keeps its warning and its
  // parameter's error. The order stays that of the tree even if the categories were given as 3, 1.
  const Case cases[] = {
      {"severity 400..600", {}, 400, 600, {}, {}, {3, 2}},
      {"thresholds only", {3}, 0, 0, {}, {}, {3}},
      {"categories given unsorted", {3, 1}, 0, 0, {}, {}, {1, 3, 1}},
      {"one channel as the area", {}, 0, 0, {secondChannel}, {}, {2, 1}},
      {"a source mask in lower case", {}, 0, 0, {}, {UTF8ToUTF16(LowerCase(GUIDToString(threshold_->GUID())))}, {3}},
      {"an area nothing matches", {}, 0, 0, {u"{*-0000}"}, {}, {}},
  };
  // SetFilter replaces the whole filter, so no case inherits a restriction from the one before.
  // With a buffer time of 0 the polls need no clock step between them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    sink_->Events.clear();
    ASSERT_EQ(Filter(s.Get(), OPC_ALL_EVENTS, c.Categories, c.Low, c.High, c.Areas, c.Sources), S_OK);
    Polled(*devices_[0]);
    EXPECT_EQ(Categories(), c.Expected);
  }

  // The filter comes back as set, categories sorted.
  uint32_t type = 0, nCat = 0, low = 0, high = 0, nAreas = 0, nSources = 0, *cats = nullptr;
  char16_t **areas = nullptr, **sources = nullptr;
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT, {3, 1}, 100, 900, {u"A*", u"B?"}, {}), S_OK);
  ASSERT_EQ(s->GetFilter(&type, &nCat, &cats, &low, &high, &nAreas, &areas, &nSources, &sources), S_OK);
  EXPECT_EQ(std::vector<uint32_t>(cats, cats + nCat), (std::vector<uint32_t>{1, 3}));
  // The sum checks three outputs together: event type 1, lowest severity 100 and highest severity
  // 900.
  EXPECT_EQ(type + low + high, 1u + 100 + 900);
  ASSERT_EQ(nAreas, 2u);
  EXPECT_EQ(std::u16string(areas[1]), u"B?");
  EXPECT_EQ(sources, nullptr) << "an empty list comes back as null";
  TaskMemFree(cats);
  FreeStrings(areas, nAreas);

  // An inactive subscription sends nothing.
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT), S_OK);
  sink_->Events.clear();
  // Nulls leave the buffer time and size as they are. The client handle is a required argument, so
  // the subscription's own 9 is passed again and must not count as a duplicate.
  const int32_t inactive = 0;
  ASSERT_EQ(s->SetState(&inactive, nullptr, nullptr, 9, nullptr, nullptr), S_OK);
  Polled(*devices_[0]);
  EXPECT_TRUE(sink_->Events.empty());
}

TEST_F(OPCAE, ThresholdEventsCarryTheSelectedAttributes) {
  auto s = Subscribe();
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT, {3}), S_OK);
  // Categories run from 1 to 3, so 0 and 4 are refused on either side of the range.
  EXPECT_EQ(s->SelectReturnedAttributes(0, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(s->SelectReturnedAttributes(4, 0, nullptr), E_INVALIDARG);
  // Naming the same attribute twice is allowed and kept, so the event must carry the value 1.25
  // twice.
  const uint32_t ids[] = {0, 0};
  ASSERT_EQ(s->SelectReturnedAttributes(3, 2, ids), S_OK);
  uint32_t count = 0, *got = nullptr;
  ASSERT_EQ(s->GetReturnedAttributes(3, &count, &got), S_OK);
  EXPECT_EQ(count, 2u);
  TaskMemFree(got);
  ASSERT_EQ(s->GetReturnedAttributes(1, &count, &got), S_OK);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(got, nullptr);
  Polled(*devices_[0]);
  ASSERT_EQ(sink_->Events.size(), 1u);
  EXPECT_EQ(sink_->Events[0].Attributes, (std::vector<TVariant>{TVariant::R8(1.25), TVariant::R8(1.25)}));
}

TEST_F(OPCAE, ChunksBufferTimeAndTheSinksAnswer) {
  // Five events: the error, the threshold, the warning, the parameter's
  // error and a second device error from a channel.
  devices_[0]->Channels()[0]->SetError(true);
  devices_[0]->Channels()[0]->SetErrorString("Канал");
  // At most two events per call split the five into 2, 2 and 1. The buffer time of 10000 ms starts
  // with this first successful delivery.
  auto s = Subscribe(9, 10000, 2);
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT), S_OK);
  Polled(*devices_[0]);
  EXPECT_EQ(sink_->Chunks, (std::vector<uint32_t>{2, 2, 1}));

  // Within the buffer time the poll's events are dropped; after it they come.
  sink_->Chunks.clear();
  // At 9000 ms the poll is inside the buffer time. Its events are dropped and not saved up: the
  // next delivery has three chunks again, not six.
  FClock.Advance(9000);
  Polled(*devices_[0]);
  EXPECT_TRUE(sink_->Chunks.empty());
  FClock.Advance(1000);
  Polled(*devices_[0]);
  EXPECT_EQ(sink_->Chunks.size(), 3u);

  // A sink that fails does not start the buffer time.
  sink_->Chunks.clear();
  FClock.Advance(10000);
  // A failing sink still gets all three chunks. The next poll sends three more without a clock
  // step, because the failed delivery did not start the buffer time, which makes 6.
  sink_->Answer = E_FAIL;
  Polled(*devices_[0]);
  sink_->Answer = S_OK;
  Polled(*devices_[0]);
  EXPECT_EQ(sink_->Chunks.size(), 6u);
  TOPCEventServerStatus* status = nullptr;
  ASSERT_EQ(Server<IOPCEventServer>()->GetStatus(&status), S_OK);
  // The clock was advanced by 9000, 1000 and 10000 ms before this last successful delivery.
  EXPECT_EQ(UnixMsFromFileTime(status->ftLastUpdateTime), kT + 20000);
  FreeOPCEventServerStatus(status);

  // A refused allocation ends this poll's delivery and leaves nothing behind.
  FClock.Advance(10000);
  // Each round refuses a different allocation, from the first to the twelfth, so a delivery is
  // broken off at successive points. Once fail exceeds the number of allocations made, the
  // delivery runs through.
  for (int fail = 0; fail < 12; ++fail) {
    sink_->Chunks.clear();
    const int64_t before = TaskMemOutstanding();
    int left = fail;
    // The test left-- == 0 is true for one allocation and false for those after it, so a single
    // refusal is played in each round.
    SetTaskMemFailureHook([&left](std::size_t) { return left-- == 0; });
    Polled(*devices_[0]);
    SetTaskMemFailureHook({});
    EXPECT_EQ(TaskMemOutstanding(), before);
    EXPECT_LE(sink_->Chunks.size(), 3u);
    // Passes the buffer time, since otherwise a successful round would keep the next one from
    // sending at all.
    FClock.Advance(10000);
  }
}

TEST_F(OPCAE, ClientsThatLetGoDuringACallOrKeepOnlyTheSubscription) {
  auto s = Subscribe(9);
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT), S_OK);
  // A second subscription may not take the first one's handle.
  IUnknown* other = nullptr;
  EXPECT_EQ(Server<IOPCEventServer>()->CreateEventSubscription(1, 0, 0, 9, IUnknown::Iid, &other, nullptr, nullptr),
            E_INVALIDARG);
  // Handle 10 is free, so this succeeds. While it lives, the first subscription cannot change to
  // 10, and releasing it gives the handle back.
  ASSERT_EQ(Server<IOPCEventServer>()->CreateEventSubscription(1, 0, 0, 10, IUnknown::Iid, &other, nullptr, nullptr),
            S_OK);
  EXPECT_EQ(s->SetState(nullptr, nullptr, nullptr, 10, nullptr, nullptr), E_INVALIDARG);
  other->Release();
  uint32_t buffer = 1, size = 1;
  const uint32_t newBuffer = 500;
  EXPECT_EQ(s->SetState(nullptr, &newBuffer, nullptr, 10, &buffer, &size), S_OK) << "the handle is free again";
  int32_t active = 0;
  uint32_t client = 0;
  ASSERT_EQ(s->GetState(&active, &buffer, &size, &client), S_OK);
  // Created with 1, the active flag comes back as -1, so compare it with zero and not with 1.
  EXPECT_EQ(active, -1);
  EXPECT_EQ(buffer, 500u);
  EXPECT_EQ(client, 10u);

  // The client keeps only the subscription: events still come.
  server_.Reset();
  Polled(*devices_[0]);
  EXPECT_EQ(sink_->Events.size(), 4u);

  // The client lets the subscription go from inside the callback.
  IOPCEventSubscriptionMgt* held = s.Detach();
  sink_->OnCall = [&] {
    if (held != nullptr) std::exchange(held, nullptr)->Release();
  };
  // The buffer time was raised to 500 ms above, so without this step the poll would send nothing
  // and the callback would not run.
  FClock.Advance(1000);
  Polled(*devices_[0]);
  EXPECT_EQ(held, nullptr);
  EXPECT_TRUE(OPCServers().empty()) << "the subscription held the last reference to its server";
  // The one reference left is sink_ itself, so the destroyed subscription must have given up its
  // own.
  EXPECT_EQ(sink_->RefCount(), 1u) << "the sink was let go";
}

TEST_F(OPCAE, AreaBrowserWalksToTheThresholds) {
  ComPtr<IOPCEventAreaBrowser> browser;
  ASSERT_EQ(Server<IOPCEventServer>()->CreateAreaBrowser(IOPCEventAreaBrowser::Iid,
                                                         reinterpret_cast<IUnknown**>(browser.Put())),
            S_OK);
  // Reads the enumerator to its end and frees each name. If the call hands out none, e stays null
  // and the list is empty, so aResult is needed to tell an empty level from an error.
  auto list = [&](uint32_t aType, const char16_t* aMask = u"", HRESULT* aResult = nullptr) {
    IEnumString* e = nullptr;
    const HRESULT r = browser->BrowseOPCAreas(aType, aMask, &e);
    if (aResult != nullptr) *aResult = r;
    std::vector<std::u16string> names;
    char16_t* s = nullptr;
    uint32_t fetched = 0;
    while (e != nullptr && e->Next(1, &s, &fetched) == S_OK) {
      names.emplace_back(s);
      TaskMemFree(s);
    }
    if (e != nullptr) e->Release();
    return names;
  };
  // Returns "<null>" for a missing string, so that it cannot be mistaken for an empty one.
  auto name = [&](bool aSource, const char16_t* aName) {
    char16_t* s = nullptr;
    const HRESULT r = aSource ? browser->GetQualifiedSourceName(aName, &s) : browser->GetQualifiedAreaName(aName, &s);
    std::u16string out = s != nullptr ? s : u"<null>";
    TaskMemFree(s);
    return std::pair{r, out};
  };
  using L = std::vector<std::u16string>;
  EXPECT_EQ(list(OPC_AREA), (L{u"Котельная [1]", u"Насосная [2]"}));
  EXPECT_EQ(list(OPC_AREA, u"Нас*"), (L{u"Насосная [2]"}));
  // Going up from the root is E_FAIL, because there is no level above it.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, nullptr), E_FAIL);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"Котельная [1]"), S_OK);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"(0) Вход"), S_OK);
  // Names have to be passed as they were listed, including the trailing space. The threshold's
  // name below ends in one too.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, u"(0) T "), S_OK);
  HRESULT r = S_OK;
  // A parameter is the lowest area. It has no areas below it, which gives S_FALSE, but its
  // thresholds appear as sources.
  EXPECT_TRUE(list(OPC_AREA, u"", &r).empty());
  EXPECT_EQ(r, S_FALSE);
  const std::u16string thresholdName = UTF8ToUTF16(threshold_->OPCName());
  EXPECT_EQ(list(OPC_SOURCE), (L{thresholdName}));
  EXPECT_EQ(thresholdName.back(), u' ');
  EXPECT_EQ(name(true, thresholdName.c_str()), std::pair(S_OK, Id(*threshold_)));
  // An empty name stands for the current position, here the parameter.
  EXPECT_EQ(name(false, u""), std::pair(S_OK, Id(*Param(0, 0, 0))));
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_DOWN, thresholdName.c_str()), E_INVALIDARG);
  // A threshold cannot be entered by stepping down, but it can be reached directly by its ID.
  // There it answers as a source, is refused as an area, and does not allow a step up, so the
  // browser has to leave by another direct move.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, Id(*threshold_).c_str()), S_OK);
  EXPECT_EQ(name(true, u""), std::pair(S_OK, Id(*threshold_)));
  EXPECT_EQ(name(true, u"x").first, E_INVALIDARG);
  EXPECT_EQ(name(false, u"").first, E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, nullptr), E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, Id(*Param(0, 0, 0)).c_str()), S_OK);
  // Three steps lead from the parameter to its channel, to the device and to the root, where the
  // second device can be named again.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, u""), S_OK);
  EXPECT_EQ(name(false, u""), std::pair(S_OK, Id(*devices_[0]->Channels()[0])));
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, u""), S_OK);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, u""), S_OK);
  EXPECT_EQ(name(false, u"Насосная [2]"), std::pair(S_OK, Id(*devices_[1])));
  EXPECT_EQ(name(false, u"Нет такого").first, E_INVALIDARG);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, u"не GUID"), E_INVALIDARG);

  // A vanished position answers E_FAIL and goes up to the root.
  auto* spare = AddTestDevice();
  spare->SetName("Запасное");
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, Id(*spare).c_str()), S_OK);
  // The station's own list has to forget the device before it is destroyed on the next line, or it
  // would keep a dangling pointer.
  FDevices.pop_back();
  Devices().Extract(spare).reset();
  EXPECT_TRUE(list(OPC_AREA, u"", &r).empty());
  EXPECT_EQ(r, S_FALSE);
  EXPECT_EQ(name(false, u"").first, E_FAIL);
  // From the vanished position a step up succeeds and lands at the root, which the listing below
  // starts from.
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_UP, nullptr), S_OK);

  // Under security the other device is neither listed nor reachable.
  LogOnOperatorOfFirstDevice();
  EXPECT_EQ(list(OPC_AREA), (L{u"Котельная [1]"}));
  // A device that exists but is not permitted gets its own code, unlike the unknown name above,
  // which is E_INVALIDARG.
  EXPECT_EQ(name(false, u"Насосная [2]").first, MRL_E_INACCESSIBLE);
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, Id(*Param(1, 0, 0)).c_str()), MRL_E_INACCESSIBLE);
  OPCServerSettings().AEActive = false;
  EXPECT_EQ(browser->ChangeBrowsePosition(OPCAE_BROWSE_TO, nullptr), MRL_E_AEDOWN);
}

TEST_F(OPCAE, EventsOfOtherUsersDevicesStayHidden) {
  LogOnOperatorOfFirstDevice();
  auto s = Subscribe();
  ASSERT_EQ(Filter(s.Get(), OPC_SIMPLE_EVENT), S_OK);
  devices_[1]->SetError(true);
  Polled(*devices_[1]);
  EXPECT_TRUE(sink_->Events.empty());
  // The counterpart to the silence above: the user's own device still delivers its four events, so
  // the subscription works and it is the other device that is held back.
  Polled(*devices_[0]);
  EXPECT_EQ(sink_->Events.size(), 4u);
}

}  // namespace
}  // namespace mrl::opc
