// The object layer under the OPC server: counts that free objects, interface queries, connection points, task memory, activation and times.
#include <gtest/gtest.h>

#include <thread>

#include "opcserver/Enumerators.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/ConnectionPoint.h"
#include "opcserver/com/TaskMem.h"
#include "opcserver/com/Variant.h"
#include "platform/MainThread.h"

namespace mrl::com {
namespace {

using opc::IEnumString;
using opc::IEnumUnknown;
using opc::TEnumString;
using opc::TEnumUnknown;

// An interface is known by its Iid: queries and connection points compare that value and not the
// C++ type. ISink and IOther differ only in their last eight bytes.
struct ISink : IUnknown {
  static constexpr TIID Iid{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  virtual void Changed(int aValue) = 0;
};
struct IOther : IUnknown {
  static constexpr TIID Iid{0x11111111, 0x2222, 0x3333, {8, 7, 6, 5, 4, 3, 2, 1}};
};
// TSink does not implement this interface, so asking for it must be refused.
struct IMissing : IUnknown {
  static constexpr TIID Iid{0x99, 0, 0, {}};
};

// Both interfaces derive from IUnknown, so the object contains two such bases. A query for
// IUnknown has to settle on one of them, which the identity check below relies on.
class TSink final : public TComObject<ISink, IOther> {
 public:
  void Changed(int aValue) override { Last = aValue; }
  int Last = 0;
};

// Every test ends with no object and no task memory left behind.
class ComLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The counters cover the whole process, so the end of a test is compared with its start and
    // not with zero.
    objects_ = LiveComObjects();
    blocks_ = TaskMemOutstanding();
  }
  void TearDown() override {
    // Taken away first, because a hook left by a test that stopped early may refer to that test's
    // local variables.
    SetTaskMemFailureHook({});
    EXPECT_EQ(LiveComObjects(), objects_);
    EXPECT_EQ(TaskMemOutstanding(), blocks_);
  }
  int64_t objects_ = 0, blocks_ = 0;
};

TEST_F(ComLayer, QueriesCountAndFreeAtZero) {
  auto sink = MakeCom<TSink, ISink>();
  ComPtr<IOther> other;
  ASSERT_EQ(sink.As(other), S_OK);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(sink.As(a), S_OK);
  ASSERT_EQ(other.As(b), S_OK);
  EXPECT_EQ(a.Get(), b.Get()) << "one identity whatever interface is asked";
  ComPtr<IMissing> missing;
  EXPECT_EQ(sink.As(missing), E_NOINTERFACE);
  EXPECT_FALSE(missing);
  EXPECT_EQ(sink->QueryInterface(ISink::Iid, nullptr), E_POINTER);
  // The four references are sink, other, a and b. The refused query for IMissing must not have
  // added one.
  EXPECT_EQ(static_cast<TSink*>(sink.Get())->RefCount(), 4u);
  const int64_t live = LiveComObjects();
  sink.Reset();
  other.Reset();
  a.Reset();
  EXPECT_EQ(LiveComObjects(), live);
  b.Reset();
  EXPECT_EQ(LiveComObjects(), live - 1);
}

TEST_F(ComLayer, ConnectionPointAdvisesRefusesAndDisconnects) {
  auto point = MakeCom<TConnectionPoint>(ISink::Iid, true);
  auto sink = MakeCom<TSink, ISink>();
  uint32_t cookie = 0, second = 0;
  ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(point->Advise(sink.Get(), &second), CONNECT_E_ADVISELIMIT) << "a single-sink point";
  EXPECT_EQ(second, 0u);
  for (const auto& s : point->Sinks<ISink>()) s->Changed(7);
  EXPECT_EQ(static_cast<TSink*>(sink.Get())->Last, 7);
  // A cookie that was not handed out must leave the existing connection alone, which the next call
  // then ends with the right one.
  EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
  EXPECT_EQ(point->Count(), 0u);

  // A sink without the point's interface cannot connect.
  auto many = MakeCom<TConnectionPoint>(IOther::Iid, false);
  auto plain = MakeCom<TEnumString, IEnumString>();
  EXPECT_EQ(many->Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  // The same sink may connect twice here and gets a cookie and a reference for each connection.
  // That is why Disconnect lowers its count by 2.
  ASSERT_EQ(many->Advise(sink.Get(), &cookie), S_OK);
  ASSERT_EQ(many->Advise(sink.Get(), &second), S_OK);
  EXPECT_NE(cookie, second);
  // A server going down drops its sinks' references at once.
  const uint32_t before = static_cast<TSink*>(sink.Get())->RefCount();
  many->Disconnect();
  EXPECT_EQ(static_cast<TSink*>(sink.Get())->RefCount(), before - 2);
}

TEST_F(ComLayer, StringEnumeratorHandsOutTaskMemoryAndKeepsItsPosition) {
  auto e = MakeCom<TEnumString, IEnumString>(std::vector<std::u16string>{u"a", u"б", u"c"});
  char16_t* got[10] = {};
  uint32_t fetched = 99;
  EXPECT_EQ(e->Next(0, got, &fetched), E_INVALIDARG);
  EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
  // A returned string is a separate block of task memory that the caller frees. TearDown would
  // count a forgotten one.
  EXPECT_EQ(std::u16string(got[0]), u"a");
  TaskMemFree(got[0]);
  ComPtr<IEnumString> clone;
  // Cloned after one of three strings was read, so asking the clone for 10 yields the remaining 2
  // and S_FALSE.
  ASSERT_EQ(e->Clone(clone.Put()), S_OK);
  EXPECT_EQ(clone->Next(10, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u) << "the clone starts where its original stood";
  EXPECT_EQ(std::u16string(got[0]), u"б");
  for (uint32_t i = 0; i < fetched; ++i) TaskMemFree(got[i]);
  EXPECT_EQ(clone->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);

  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE) << "Skip past the end leaves the position at the end";
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(3), S_OK);

  // Out of memory half-way: nothing handed out, the position unchanged.
  e->Reset();
  // The hook returns true to refuse. With allowed at 1, the first string is allocated and the
  // second is refused, so Next has to free the first one and stay at "a".
  int allowed = 1;
  SetTaskMemFailureHook([&](std::size_t) { return allowed-- <= 0; });
  EXPECT_EQ(e->Next(3, got, &fetched), E_OUTOFMEMORY);
  SetTaskMemFailureHook({});
  EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
  EXPECT_EQ(std::u16string(got[0]), u"a");
  TaskMemFree(got[0]);
}

TEST_F(ComLayer, UnknownEnumeratorHoldsAndHandsOutReferences) {
  auto sink = MakeCom<TSink, ISink>();
  auto* object = static_cast<TSink*>(sink.Get());
  const uint32_t alone = object->RefCount();
  {
    // The enumerator takes a reference for each entry, even for the same object twice: 2 held, 4
    // after Next hands out two more, 2 once those are released, and 4 again with the clone's own
    // pair.
    auto e = MakeCom<TEnumUnknown, IEnumUnknown>(std::vector<IUnknown*>{object->Unknown(), object->Unknown()});
    EXPECT_EQ(object->RefCount(), alone + 2);
    IUnknown* got[2] = {};
    uint32_t fetched = 0;
    ASSERT_EQ(e->Next(2, got, &fetched), S_OK);
    EXPECT_EQ(object->RefCount(), alone + 4);
    got[0]->Release();
    got[1]->Release();
    ComPtr<IEnumUnknown> clone;
    ASSERT_EQ(e->Clone(clone.Put()), S_OK);
    EXPECT_EQ(object->RefCount(), alone + 4);
  }
  EXPECT_EQ(object->RefCount(), alone);
}

TEST_F(ComLayer, ClassTableCreatesOnlyWhatIsRegistered) {
  const TCLSID clsid{0xABCDEF01, 1, 2, {3}};
  // The query adds the caller's reference before the local pointer drops its own. If the interface
  // is refused, the object is freed on the way out.
  RegisterComClass({clsid, "Test.Sink.1", "A test sink", [](const TIID& iid, void** out) {
                      auto sink = MakeCom<TSink, ISink>();
                      return sink->QueryInterface(iid, out);
                    }});
  ComPtr<IOther> other;
  EXPECT_EQ(CreateComInstance(clsid, other), S_OK);
  EXPECT_TRUE(other);
  TCLSID found;
  EXPECT_TRUE(ClsidFromProgID("Test.Sink.1", found));
  EXPECT_EQ(found, clsid);
  UnregisterComClass(clsid);
  ComPtr<ISink> none;
  EXPECT_EQ(CreateComInstance(clsid, none), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(ClsidFromProgID("Test.Sink.1", found));
}

TEST_F(ComLayer, CallsFromOtherThreadsRunOnTheMainThreadOrGiveUp) {
  std::atomic<bool> onMain{false};
  // S_FALSE stands for "no answer yet", so the call returns a different code, which must also
  // arrive unchanged.
  std::atomic<HRESULT> result{S_FALSE};
  std::thread caller([&] {
    result = CallOnMainThread([&] {
      onMain = IsMainThread();
      return OPC_E_BUSY;
    });
  });
  // The main thread has to go on handling queued calls while it waits. A plain join here would
  // block it, and the call could not run.
  EXPECT_TRUE(WaitUntil([&] { return result.load() != S_FALSE; }, std::chrono::seconds(20)));
  caller.join();
  EXPECT_EQ(result.load(), OPC_E_BUSY);
  EXPECT_TRUE(onMain.load());
  // The main thread busy elsewhere: the call gives up after its time.
  std::thread late([&] { result = CallOnMainThread([] { return S_OK; }, 50); });
  late.join();
  EXPECT_EQ(result.load(), E_ABORT);
  WaitUntil([] { return false; }, std::chrono::milliseconds(10));  // the dropped call is discarded
}

TEST(ComTimes, FileTimesAreUtcTicksWhateverTheZone) {
  struct Case {
    int64_t UnixMs;
    uint64_t Ticks;
  };
  // Ticks are 100 ns steps since 1601, which lies 11644473600000 ms before the Unix epoch. So Unix
  // time 0 is 11644473600000 * 10000 = 116444736000000000 ticks, and the last row is tick zero
  // itself.
  const Case cases[] = {
      {0, 116444736000000000ULL},
      {1715673600123, 133601472001230000ULL},  // 2024-05-14 08:00:00.123 UTC
      {-11644473600000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileTimeFromUnixMs(c.UnixMs).Ticks(), c.Ticks) << c.UnixMs;
    EXPECT_EQ(UnixMsFromFileTime(TFileTime::FromTicks(c.Ticks)), c.UnixMs);
  }
  // Winter and summer instants both come back unchanged (no offset in force
  // now applied to an instant of the other season).
  for (int64_t ms : {1704067200000LL, 1719792000000LL})
    EXPECT_EQ(UnixMsFromFileTime(FileTimeFromUnixMs(ms)), ms);
  // One millisecond before 1601 would need a negative tick count, so the result is the zero time.
  EXPECT_TRUE(FileTimeFromUnixMs(-11644473600001).IsZero());
  EXPECT_DOUBLE_EQ(OleDateFromUnixMs(0), 25569.0);
  // A day count in a double cannot hold this millisecond exactly, so the way back has to round to
  // return the same number.
  EXPECT_EQ(UnixMsFromOleDate(OleDateFromUnixMs(1715673600123)), 1715673600123);
}

}  // namespace
}  // namespace mrl::com
