// DA groups: adding and checking items, the group's state, reads from the cache, refused writes, removal while in use, and the data callback after polls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "core/CoreFixtures.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"
#include "support/ProcessState.h"
#include "support/TestKinds.h"

namespace mrl::opc {
namespace {

using namespace com;

class TCallback final : public TComObject<IOPCDataCallback> {
 public:
  HRESULT OnDataChange(uint32_t, uint32_t aGroup, HRESULT, HRESULT aMasterError, uint32_t aCount,
                       const uint32_t* aClientItems, const TVariant* aValues, const uint16_t*, const TFileTime*,
                       const HRESULT*) override {
    ++Calls;
    Group = aGroup;
    MasterError = aMasterError;
    Handles.assign(aClientItems, aClientItems + aCount);
    Values.assign(aValues, aValues + aCount);
    return S_OK;
  }
  int Calls = 0;
  uint32_t Group = 0;
  HRESULT MasterError = E_FAIL;
  std::vector<uint32_t> Handles;
  std::vector<TVariant> Values;
};

// What the end of a poll does for the OPC server objects.
void Polled(TDevice& aDevice) {
  for (IOPCServerObject* server : mrl::OPCServerObjects()) {
    server->UpdateDataAccess2(aDevice);
    server->UpdateAlarmsEvents(aDevice);
  }
}

// A polled device whose first poll hangs until Release (or the end of the
// test); its one parameter V holds 4.5.
struct THangingDevice {
  explicit THangingDevice(const char* aName, int aPeriodMs = 500) {
    Device =
        static_cast<polltest::TPollDevice*>(Devices().Add(std::make_unique<polltest::TPollDevice>(aName, aPeriodMs)));
    Device->SetCommunicationTerminal(std::make_shared<polltest::TUSBTerminal>());
    Value = test::AddParameter<test::TTestDoubleParameter>(*test::AddChannel(*Device, "Main"), "V");
    Value->SetValue(4.5);
    Device->Entered = std::make_shared<TEvent>(true);
    Device->Gate = std::make_shared<TEvent>(true);
    Device->StartPolling();
    Entered = WaitUntil([&] { return Device->Entered->IsSet(); }, std::chrono::seconds(10));
  }
  ~THangingDevice() {
    Release();
    if (Device->IsExchangeUp()) Device->StopPolling();
  }
  THangingDevice(const THangingDevice&) = delete;
  THangingDevice& operator=(const THangingDevice&) = delete;
  void Release() { Device->Gate->SetEvent(); }
  polltest::TPollDevice* Device = nullptr;
  test::TTestDoubleParameter* Value = nullptr;
  bool Entered = false;  // its first poll began
};

class OPCGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    objects_ = LiveComObjects();
    blocks_ = TaskMemOutstanding();
    test::RegisterTestKinds();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
    device_ = static_cast<test::TTestDevice*>(Devices().Add(std::make_unique<test::TTestDevice>()));
    device_->SetName("Boiler");
    device_->SetPollPeriod(5000);
    TChannel* channel = test::AddChannel(*device_, "Main");
    t_ = test::AddParameter<test::TTestDoubleParameter>(*channel, "T");
    n_ = test::AddParameter<test::TTestIntegerParameter>(*channel, "N");
    ASSERT_EQ(CreateComInstance(CLSID_MRLOPCCOMServer, server_), S_OK);
  }
  void TearDown() override {
    server_.Reset();
    Users.reset();
    OPCServerSettings() = {};
    Devices().Clear();
    EXPECT_EQ(LiveComObjects(), objects_);
    EXPECT_EQ(TaskMemOutstanding(), blocks_);
  }
  ComPtr<IOPCItemMgt> AddGroup(const char16_t* aName, uint32_t aRate = 100, HRESULT* aResult = nullptr,
                               uint32_t* aRevised = nullptr, uint32_t* aHandle = nullptr, const float* aDeadband = nullptr) {
    ComPtr<IOPCItemMgt> group;
    uint32_t handle = 0, revised = 0;
    const HRESULT r = server_->AddGroup(aName, 1, aRate, 77, nullptr, aDeadband, 0, &handle, &revised, IOPCItemMgt::Iid,
                                        reinterpret_cast<IUnknown**>(group.Put()));
    if (aResult != nullptr) *aResult = r;
    if (aRevised != nullptr) *aRevised = revised;
    if (aHandle != nullptr) *aHandle = handle;
    return group;
  }
  // Adds the items; their server handles, 0 for a refused one.
  std::vector<uint32_t> Add(IOPCItemMgt* aGroup, const std::vector<std::pair<std::u16string, uint16_t>>& aItems,
                            std::vector<HRESULT>* aErrors = nullptr, HRESULT* aResult = nullptr) {
    std::vector<TOPCItemDef> defs;
    for (std::size_t i = 0; i < aItems.size(); ++i)
      defs.push_back({nullptr, aItems[i].first.c_str(), 1, static_cast<uint32_t>(100 + i), 0, nullptr, aItems[i].second, 0});
    TOPCItemResult* results = nullptr;
    HRESULT* errors = nullptr;
    const HRESULT r = aGroup->AddItems(static_cast<uint32_t>(defs.size()), defs.data(), &results, &errors);
    if (aResult != nullptr) *aResult = r;
    std::vector<uint32_t> handles;
    for (std::size_t i = 0; i < defs.size(); ++i) {
      handles.push_back(results[i].hServer);
      if (aErrors != nullptr) aErrors->push_back(errors[i]);
    }
    TaskMemFree(results);
    TaskMemFree(errors);
    return handles;
  }
  std::u16string Id(const IGUIDAble& aObject) { return UTF8ToUTF16(GUIDToString(aObject.GUID())); }

  test::TTempConfigFolder config_;
  polltest::TJournalCapture journal_;
  int64_t objects_ = 0, blocks_ = 0;
  test::TTestDevice* device_ = nullptr;
  test::TTestDoubleParameter* t_ = nullptr;
  test::TTestIntegerParameter* n_ = nullptr;
  ComPtr<IOPCServer> server_;
};

TEST_F(OPCGroup, AddGroupChecksAndRevisesTheRate) {
  HRESULT r = E_FAIL;
  uint32_t revised = 0, handle = 0;
  auto group = AddGroup(u"g", 100, &r, &revised, &handle);
  EXPECT_EQ(r, S_OK);
  EXPECT_EQ(revised, 1000u);
  EXPECT_EQ(handle, 1u);
  AddGroup(u"g", 100, &r);
  EXPECT_EQ(r, OPC_E_DUPLICATENAME);
  const float half = 0.5F;
  AddGroup(u"h", 100, &r, nullptr, nullptr, &half);
  EXPECT_EQ(r, E_INVALIDARG);
  ComPtr<IOPCGroupStateMgt> state;
  ASSERT_EQ(group.As(state), S_OK);
  EXPECT_EQ(state->SetName(u"g"), OPC_E_DUPLICATENAME) << "its own name too";
  uint32_t requested = 60000, got = 0;
  EXPECT_EQ(state->SetState(&requested, &got, nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(got, 60000u);
  EXPECT_EQ(state->SetState(nullptr, nullptr, nullptr, nullptr, &half, nullptr, nullptr), E_INVALIDARG);
  float deadband = 9;
  char16_t* name = nullptr;
  EXPECT_EQ(state->GetState(&got, nullptr, &name, nullptr, &deadband, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(deadband, 0.0F);
  EXPECT_EQ(std::u16string(name), u"g");
  TaskMemFree(name);

  ComPtr<IUnknown> groups;
  ASSERT_EQ(server_->CreateGroupEnumerator(2, IEnumString::Iid, groups.Put()), S_FALSE) << "no public groups";
  ASSERT_EQ(server_->CreateGroupEnumerator(3, IEnumString::Iid, groups.Put()), S_OK);
}

TEST_F(OPCGroup, ItemsAreCheckedOneByOne) {
  auto group = AddGroup(u"g");
  std::vector<HRESULT> errors;
  HRESULT r = E_FAIL;
  const auto handles = Add(group.Get(),
                           {{u"T", 0},
                            {u"{00000000-0000-0000-0000-000000000001}", 0},
                            {Id(*t_), 4 /* VT_R4 */},
                            {Id(*t_), 0},
                            {Id(*n_), VT_I8},
                            {Id(*t_), VT_R8}},
                           &errors, &r);
  EXPECT_EQ(r, S_FALSE);
  EXPECT_EQ(errors, (std::vector<HRESULT>{OPC_E_INVALIDITEMID, OPC_E_UNKNOWNITEMID, OPC_E_BADTYPE, S_OK, S_OK, S_OK}));
  EXPECT_EQ(handles, (std::vector<uint32_t>{0, 0, 0, 1, 2, 3})) << "one item ID may be added twice, each with its handle";
  const uint32_t remove[] = {2, 9};
  HRESULT* removed = nullptr;
  EXPECT_EQ(group->RemoveItems(2, remove, &removed), S_FALSE);
  EXPECT_EQ(removed[0], S_OK);
  EXPECT_EQ(removed[1], OPC_E_INVALIDHANDLE);
  TaskMemFree(removed);
}

TEST_F(OPCGroup, ReadsComeFromTheCacheAndWritesAreRefused) {
  auto group = AddGroup(u"g");
  const auto handles = Add(group.Get(), {{Id(*t_), 0}, {Id(*n_), 0}});
  t_->SetValue(1.5);
  n_->SetValue(int64_t{1} << 40);
  ComPtr<IOPCSyncIO> io;
  ASSERT_EQ(group.As(io), S_OK);
  TOPCItemState* states = nullptr;
  HRESULT* errors = nullptr;
  const uint32_t order[] = {handles[1], 99, handles[0]};
  EXPECT_EQ(io->Read(OPC_DS_DEVICE, 3, order, &states, &errors), E_INVALIDARG);
  ASSERT_EQ(io->Read(OPC_DS_CACHE, 3, order, &states, &errors), S_FALSE);
  EXPECT_EQ(states[0].vDataValue, TVariant::I8(int64_t{1} << 40)) << "each entry is the item of its own handle";
  EXPECT_EQ(states[0].hClient, 101u);
  EXPECT_EQ(errors[1], OPC_E_INVALIDHANDLE);
  EXPECT_EQ(states[2].vDataValue, TVariant::R8(1.5));
  EXPECT_EQ(states[2].wQuality, 0x1C) << "its device is not polled";
  FreeItemStates(states, 3);
  TaskMemFree(errors);

  const uint32_t write[] = {handles[0], handles[1], 42};
  const TVariant values[3];
  ASSERT_EQ(io->Write(3, write, values, &errors), S_FALSE);
  EXPECT_EQ(std::vector<HRESULT>(errors, errors + 3),
            (std::vector<HRESULT>{OPC_E_BADRIGHTS, OPC_E_BADRIGHTS, OPC_E_INVALIDHANDLE}));
  TaskMemFree(errors);

  ComPtr<IOPCGroupStateMgt> state;
  ASSERT_EQ(group.As(state), S_OK);
  const int32_t inactive = 0;
  ASSERT_EQ(state->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, order, &states, &errors), E_FAIL);
}

// Items name their parameters by GUID, found anew at every read: a
// parameter that moved, went, or came back in another device is read where
// it is now.
TEST_F(OPCGroup, ReadsFindEachParameterWhereItIsNow) {
  auto group = AddGroup(u"g");
  const auto handles = Add(group.Get(), {{Id(*t_), 0}, {Id(*n_), 0}});
  ComPtr<IOPCSyncIO> io;
  ASSERT_EQ(group.As(io), S_OK);
  const auto read = [&] {
    TOPCItemState* states = nullptr;
    HRESULT* errors = nullptr;
    io->Read(OPC_DS_CACHE, 2, handles.data(), &states, &errors);
    std::vector<std::pair<HRESULT, TVariant>> out;
    for (int i = 0; i < 2; ++i) out.push_back({errors[i], states[i].vDataValue});
    FreeItemStates(states, 2);
    TaskMemFree(errors);
    return out;
  };
  using R = std::vector<std::pair<HRESULT, TVariant>>;
  t_->SetValue(1.5);
  n_->SetValue(7);
  EXPECT_EQ(read(), (R{{S_OK, TVariant::R8(1.5)}, {S_OK, TVariant::I8(7)}}));

  // Another parameter put before them moves both.
  TChannel* channel = device_->Channels()[0].get();
  auto* first = test::AddParameter<test::TTestDoubleParameter>(*channel, "F");
  first->SetValue(-1);
  std::rotate(channel->Parameters().begin(), channel->Parameters().end() - 1, channel->Parameters().end());
  EXPECT_EQ(read(), (R{{S_OK, TVariant::R8(1.5)}, {S_OK, TVariant::I8(7)}}));

  // N goes; T's device goes and T comes back in another device.
  channel->Parameters().erase(channel->Parameters().begin() + 2);
  EXPECT_EQ(read()[1].first, OPC_E_UNKNOWNITEMID);
  const TGUID guid = t_->GUID();
  Devices().Extract(device_).reset();
  EXPECT_EQ(read()[0].first, OPC_E_UNKNOWNITEMID);
  auto* again = static_cast<test::TTestDevice*>(Devices().Add(std::make_unique<test::TTestDevice>()));
  auto* t = test::AddParameter<test::TTestDoubleParameter>(*test::AddChannel(*again, "Main"), "T");
  t->SetGUIDForTests(guid);
  t->SetValue(2.5);
  EXPECT_EQ(read()[0], (std::pair<HRESULT, TVariant>{S_OK, TVariant::R8(2.5)}));
  device_ = again;
}

// A read waits for a polled device's first poll, serving the main thread
// meanwhile, but not for ever: a poll that hangs is answered with "no value
// yet", and a poll that ends gives the value.
TEST_F(OPCGroup, AReadWaitsForAFirstPollThatHangsOnlySoLong) {
  THangingDevice hanging("Котёл");
  ASSERT_TRUE(hanging.Entered);
  auto* device = hanging.Device;

  auto group = AddGroup(u"g");
  const auto handles = Add(group.Get(), {{Id(*hanging.Value), 0}});
  ComPtr<IOPCSyncIO> io;
  ASSERT_EQ(group.As(io), S_OK);
  const auto quality = [&] {
    TOPCItemState* states = nullptr;
    HRESULT* errors = nullptr;
    EXPECT_EQ(io->Read(OPC_DS_CACHE, 1, handles.data(), &states, &errors), S_OK);
    const uint16_t q = states[0].wQuality;
    FreeItemStates(states, 1);
    TaskMemFree(errors);
    return q;
  };
  EXPECT_EQ(quality(), 0x20) << "the poll still hangs";
  hanging.Release();
  ASSERT_TRUE(WaitUntil([&] { return device->FirstPollEvent().IsSet(); }, std::chrono::seconds(10)));
  EXPECT_EQ(quality(), 0xC0);
}

// A read from another thread (the station's own OPC devices poll on theirs)
// never waits for the main thread: it gets what the main thread read when
// the group last changed and, from then on, at the end of the last poll of
// each item's device.
TEST_F(OPCGroup, AReadFromAnotherThreadGetsWhatTheLastPollLeftAndWaitsForNoMainThread) {
  auto group = AddGroup(u"g");
  const auto handles = Add(group.Get(), {{Id(*t_), 0}, {Id(*n_), 0}});
  ComPtr<IOPCSyncIO> io;
  ASSERT_EQ(group.As(io), S_OK);
  struct TRead {
    HRESULT Result = E_FAIL;
    std::vector<std::pair<HRESULT, TVariant>> Items;
  };
  // The main thread does not serve anything while the other thread reads.
  const auto readElsewhere = [&] {
    TRead read;
    std::thread([&] {
      const uint32_t order[] = {handles[0], 99, handles[1]};
      TOPCItemState* states = nullptr;
      HRESULT* errors = nullptr;
      read.Result = io->Read(OPC_DS_CACHE, 3, order, &states, &errors);
      if (Failed(read.Result)) return;
      for (int i = 0; i < 3; ++i) read.Items.push_back({errors[i], states[i].vDataValue});
      FreeItemStates(states, 3);
      TaskMemFree(errors);
    }).join();
    return read;
  };
  using R = std::vector<std::pair<HRESULT, TVariant>>;
  t_->SetValue(1.5);
  n_->SetValue(7);
  EXPECT_EQ(readElsewhere().Items,
            (R{{S_OK, TVariant::R8(0)}, {OPC_E_INVALIDHANDLE, TVariant{}}, {S_OK, TVariant::I8(0)}}))
      << "what the items had when they were added";
  Polled(*device_);
  EXPECT_EQ(readElsewhere().Items,
            (R{{S_OK, TVariant::R8(1.5)}, {OPC_E_INVALIDHANDLE, TVariant{}}, {S_OK, TVariant::I8(7)}}));
  t_->SetValue(2.5);
  EXPECT_EQ(readElsewhere().Items[0].second, TVariant::R8(1.5)) << "no poll has ended since";
  Polled(*device_);
  EXPECT_EQ(readElsewhere().Items[0].second, TVariant::R8(2.5));

  // Changes of the group count at once.
  HRESULT* errors = nullptr;
  ASSERT_EQ(group->SetActiveState(1, &handles[1], 0, &errors), S_OK);
  TaskMemFree(errors);
  EXPECT_EQ(readElsewhere().Items[2].first, E_FAIL) << "an inactive item";
  ComPtr<IOPCGroupStateMgt> state;
  ASSERT_EQ(group.As(state), S_OK);
  const int32_t inactive = 0;
  ASSERT_EQ(state->SetState(nullptr, nullptr, &inactive, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(readElsewhere().Result, E_FAIL);
  const int32_t active = 1;
  ASSERT_EQ(state->SetState(nullptr, nullptr, &active, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(readElsewhere().Result, S_FALSE);
  OPCServerSettings().DA2Active = false;
  Polled(*device_);
  EXPECT_EQ(readElsewhere().Result, MRL_E_DA2DOWN);
  OPCServerSettings().DA2Active = true;
  uint32_t handle = 0;
  ASSERT_EQ(state->GetState(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &handle), S_OK);
  ASSERT_EQ(server_->RemoveGroup(handle, 1), S_OK);
  EXPECT_EQ(readElsewhere().Result, E_FAIL) << "a removed group";
}

// A read from another thread waits for a device's first poll as one on the
// main thread does: the value comes as soon as the main thread has it, and a
// poll that hangs is answered with "no value yet".
TEST_F(OPCGroup, AReadFromAnotherThreadWaitsForAFirstPollOnlySoLong) {
  const auto ends = std::make_unique<THangingDevice>("Котёл");
  const auto hangs = std::make_unique<THangingDevice>("Насос");
  // Its first poll would be waited for 10 s, by the reads of its own item.
  const auto slow = std::make_unique<THangingDevice>("Вентилятор", 8000);
  ASSERT_TRUE(ends->Entered && hangs->Entered && slow->Entered);
  auto group = AddGroup(u"g");
  const auto added = std::chrono::steady_clock::now();
  const auto handles = Add(group.Get(), {{Id(*ends->Value), 0}, {Id(*hangs->Value), 0}, {Id(*slow->Value), 0}});
  ComPtr<IOPCSyncIO> io;
  ASSERT_EQ(group.As(io), S_OK);
  // Reads aCount items on another thread while this one serves the queue;
  // aWhile runs once the read is under way.
  std::chrono::steady_clock::time_point finished{};
  const auto readElsewhere = [&](uint32_t aCount, const std::function<void()>& aWhile) {
    std::atomic<bool> done{false};
    std::vector<uint16_t> qualities;
    std::thread reader([&] {
      TOPCItemState* states = nullptr;
      HRESULT* errors = nullptr;
      EXPECT_EQ(io->Read(OPC_DS_CACHE, aCount, handles.data(), &states, &errors), S_OK);
      for (uint32_t i = 0; i < aCount; ++i) qualities.push_back(states[i].wQuality);
      FreeItemStates(states, aCount);
      TaskMemFree(errors);
      finished = std::chrono::steady_clock::now();
      done = true;
    });
    if (aWhile) aWhile();
    EXPECT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
    reader.join();
    return qualities;
  };
  // One device ends its first poll while the read waits: the read waits for
  // none of the devices it was not asked about.
  EXPECT_EQ(readElsewhere(1, [&] { ends->Release(); }), (std::vector<uint16_t>{0xC0}));
  EXPECT_LT(finished, added + std::chrono::seconds(10)) << "the read waited for another item's device";
  // One that hangs is given up at its deadline, with no value yet.
  EXPECT_EQ(readElsewhere(2, nullptr), (std::vector<uint16_t>{0xC0, 0x20}));
}

TEST_F(OPCGroup, RemovedWhileHeldItAnswersFailureAndGoesWithTheLastReference) {
  uint32_t handle = 0;
  auto group = AddGroup(u"g", 100, nullptr, nullptr, &handle);
  EXPECT_EQ(server_->RemoveGroup(0, 0), E_INVALIDARG);
  EXPECT_EQ(server_->RemoveGroup(handle, 0), OPC_S_INUSE);
  EXPECT_EQ(server_->RemoveGroup(handle, 0), E_INVALIDARG) << "already out of the list";
  HRESULT r = E_FAIL;
  auto again = AddGroup(u"g", 100, &r);
  EXPECT_EQ(r, S_OK) << "the name is free again";
  std::vector<TOPCItemDef> defs(1);
  TOPCItemResult* results = nullptr;
  HRESULT* errors = nullptr;
  EXPECT_EQ(group->AddItems(1, defs.data(), &results, &errors), E_FAIL);
  const int64_t before = LiveComObjects();
  group.Reset();
  EXPECT_EQ(LiveComObjects(), before - 2) << "the group and its callback point are freed";
}

TEST_F(OPCGroup, ItemAttributesEnumeratorIsASnapshotThatOutlivesItsGroup) {
  uint32_t handle = 0;
  auto group = AddGroup(u"g", 100, nullptr, nullptr, &handle);
  IUnknown* raw = nullptr;
  EXPECT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::Iid, &raw), S_FALSE) << "no items yet";
  ASSERT_NE(raw, nullptr);
  raw->Release();
  EXPECT_EQ(group->CreateEnumerator(IEnumString::Iid, &raw), E_INVALIDARG);
  EXPECT_EQ(raw, nullptr);
  const std::vector<uint32_t> handles = Add(group.Get(), {{Id(*t_), VT_EMPTY}, {Id(*n_), VT_EMPTY}});
  ASSERT_EQ(group->CreateEnumerator(IEnumOPCItemAttributes::Iid, &raw), S_OK);
  auto items = ComPtr<IEnumOPCItemAttributes>::Attach(static_cast<IEnumOPCItemAttributes*>(raw));

  // Later changes of the group, even its forced removal, do not reach it.
  HRESULT* errors = nullptr;
  ASSERT_EQ(group->RemoveItems(1, &handles[1], &errors), S_OK);
  TaskMemFree(errors);
  ASSERT_EQ(server_->RemoveGroup(handle, 1), S_OK);
  group.Reset();

  TOPCItemAttributes* out = nullptr;
  uint32_t fetched = 9;
  ASSERT_EQ(items->Next(3, &out, &fetched), S_FALSE) << "fewer than asked";
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(std::u16string(out[0].szItemID), Id(*t_));
  EXPECT_EQ(std::u16string(out[0].szAccessPath), u"");
  EXPECT_EQ(out[0].hServer, handles[0]);
  EXPECT_EQ(out[0].hClient, 100u);
  EXPECT_EQ(out[0].bActive, -1);
  EXPECT_EQ(out[0].dwAccessRights, OPC_READABLE);
  EXPECT_EQ(out[0].vtCanonicalDataType, VT_R8);
  EXPECT_EQ(out[1].vtRequestedDataType, VT_I8);
  EXPECT_EQ(out[1].vEUInfo, TVariant::I4(0));
  FreeItemAttributes(out, 3);
  EXPECT_EQ(items->Next(0, &out, &fetched), S_FALSE);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(items->Reset(), S_OK);
  EXPECT_EQ(items->Skip(1), S_OK);
  ComPtr<IEnumOPCItemAttributes> clone;
  ASSERT_EQ(items->Clone(clone.Put()), S_OK);
  EXPECT_EQ(items->Skip(5), S_FALSE);
  ASSERT_EQ(items->Next(1, &out, &fetched), S_FALSE) << "skipped to the end";
  EXPECT_EQ(fetched, 0u);
  FreeItemAttributes(out, 1);
  ASSERT_EQ(clone->Next(1, &out, &fetched), S_OK) << "the clone kept the position";
  EXPECT_EQ(std::u16string(out[0].szItemID), Id(*n_));
  FreeItemAttributes(out, 1);

  // Every refused allocation of Next is reported and leaves nothing.
  bool succeeded = false;
  for (int fail = 0; fail < 10 && !succeeded; ++fail) {
    clone->Reset();
    const int64_t before = TaskMemOutstanding();
    int left = fail;
    SetTaskMemFailureHook([&left](std::size_t) { return left-- == 0; });
    const HRESULT r = clone->Next(2, &out, &fetched);
    SetTaskMemFailureHook({});
    if (r == S_OK) {
      EXPECT_GE(left, 0);
      FreeItemAttributes(out, 2);
      succeeded = true;
      continue;
    }
    EXPECT_EQ(r, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(TaskMemOutstanding(), before);
  }

  EXPECT_TRUE(succeeded);

  // The class table makes empty ones too.
  ComPtr<IEnumOPCItemAttributes> made;
  ASSERT_EQ(CreateComInstance(IEnumOPCItemAttributes::Iid, made), S_OK);
  EXPECT_EQ(made->Skip(1), S_FALSE);
}

TEST_F(OPCGroup, CallbackPeriodsOfUpdateRates) {
  const std::pair<uint32_t, int64_t> cases[] = {{400, 0}, {1400, 1000}, {1500, 2000}, {2500, 2000},
                                                {90000000, 1000}};
  for (const auto& [rate, period] : cases) EXPECT_EQ(TMRLOPCDA2Group::CallbackPeriodMs(rate), period) << rate;
}

TEST_F(OPCGroup, PollsPushChangedValuesToTheCallback) {
  TFakeClock clock(1715673600000);
  test::TClockScope scope(clock);
  auto group = AddGroup(u"g", 1000);
  Add(group.Get(), {{Id(*t_), 0}});
  auto* object = static_cast<TMRLOPCDA2Group*>(static_cast<IOPCItemMgt*>(group.Get()));
  // Polled, but nobody listens: no push, no progress of the last update.
  device_->SetLastPoll(clock.NowUnixMs());
  Polled(*device_);
  EXPECT_EQ(object->LastUpdate(), 0);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(group.As(container), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IOPCDataCallback::Iid, point.Put()), S_OK);
  auto callback = MakeCom<TCallback, IOPCDataCallback>();
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(callback.Get(), &cookie), S_OK);
  t_->SetValue(3.25);
  Polled(*device_);
  auto* sink = static_cast<TCallback*>(callback.Get());
  ASSERT_EQ(sink->Calls, 1);
  EXPECT_EQ(sink->Group, 77u);
  EXPECT_EQ(sink->Handles, std::vector<uint32_t>{100});
  EXPECT_EQ(sink->Values, std::vector<TVariant>{TVariant::R8(3.25)});
  EXPECT_EQ(object->LastUpdate(), clock.PreciseUnixMs());
  // Within the period nothing more is pushed.
  clock.Advance(500);
  Polled(*device_);
  EXPECT_EQ(sink->Calls, 1);
  clock.Advance(600);
  device_->SetLastPoll(clock.NowUnixMs());
  Polled(*device_);
  EXPECT_EQ(sink->Calls, 2);
  point->Unadvise(cookie);
}

}  // namespace
}  // namespace mrl::opc
