// The OPC server object: its switches, the logon and its slowing of guesses, the gates, the status, the shutdown request and one object per client.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/CoreFixtures.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "support/ProcessState.h"
#include "support/TestKinds.h"

namespace mrl::opc {
namespace {

using namespace com;

class TShutdownSink final : public TComObject<IOPCShutdown> {
 public:
  HRESULT ShutdownRequest(const char16_t* aReason) override {
    // Stores a copy of the text, so the reasons can be compared after the caller's buffer is gone.
    Reasons.push_back(aReason);
    return S_OK;
  }
  std::vector<std::u16string> Reasons;
};

// Sets the global state a server depends on and checks for leaks afterwards. A test's local
// pointers are destroyed before TearDown runs, so a count that differs there means a reference or
// block was really left behind.
class OPCServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The baselines are taken before anything else is set up, so the check compares differences
    // and does not need the process to start from zero.
    objects_ = LiveComObjects();
    blocks_ = TaskMemOutstanding();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
  }
  void TearDown() override {
    // The user list and the other globals are emptied before the counts are compared, so nothing
    // they hold is counted and the next test starts clear of them.
    Users.reset();
    SetDevicesTreeFrames({});
    OPCServerSettings() = {};
    EXPECT_EQ(LiveComObjects(), objects_);
    EXPECT_EQ(TaskMemOutstanding(), blocks_);
    EXPECT_TRUE(OPCServers().empty());
  }
  // Makes a new server object on each call. A failure is only recorded, because ASSERT cannot be
  // used in a function that returns a value, and the pointer then comes back as it is.
  ComPtr<IOPCServer> Create() {
    ComPtr<IOPCServer> server;
    EXPECT_EQ(CreateComInstance(CLSID_MRLOPCCOMServer, server), S_OK);
    return server;
  }
  // The first user added switches the access checks on, also for servers created earlier. The
  // returned pointer is shared with the list, so a test can change the user's rights afterwards.
  std::shared_ptr<TUser> AddUser(const std::string& aName, const std::string& aPassword, bool aOPCAccess) {
    auto user = std::make_shared<TUser>(NewGUID());
    user->SetName(aName);
    user->SetPasswordHash(TUser::HashPassword(aPassword));
    if (aOPCAccess) user->SetPermissions({TUserPermission::upOPCServerAccess});
    Users->Add(user);
    return user;
  }

  test::TTempConfigFolder config_;
  polltest::TJournalCapture journal_;
  int64_t objects_ = 0, blocks_ = 0;
};

TEST_F(OPCServer, SettingsFileDefaultsAndRoundTrip) {
  const std::string file = OPCServerSettingsConfigFile();
  // SetUp switched everything on, so the three false values show that loading without a file
  // writes the defaults over what was in memory.
  LoadOPCServerSettings(file);  // no file yet
  EXPECT_FALSE(OPCServerSettings().DA2Active);
  EXPECT_FALSE(OPCServerSettings().HDAActive);
  EXPECT_FALSE(OPCServerSettings().AEActive);
  EXPECT_TRUE(OPCServerSettings().SPActive);
  // Neighbouring switches get opposite values, so a mix-up of two adjacent keys would show in the
  // text.
  OPCServerSettings() = {true, false, true, false};
  SaveOPCServerSettings(file);
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[OPCServer]"), std::string::npos);
  EXPECT_LT(text.find("DA2Active=1"), text.find("HDAActive=0"));
  EXPECT_LT(text.find("AEActive=1"), text.find("SPActive=0"));
  // The temporary stream is closed at the end of this statement, so the text is on disk before it
  // is loaded. HDAActive is left out of the file and must read as off.
  std::ofstream(file) << "[OPCServer]\nDA2Active=7\nSPActive=0\n";
  LoadOPCServerSettings(file);
  EXPECT_TRUE(OPCServerSettings().DA2Active) << "any integer but 0 is true";
  EXPECT_FALSE(OPCServerSettings().HDAActive);
  EXPECT_FALSE(OPCServerSettings().SPActive);
}

TEST_F(OPCServer, WithoutUsersEveryCallPassesAndLogonJournalsNothing) {
  auto server = Create();
  ComPtr<IOPCCommon> common;
  ComPtr<IOPCSecurityPrivate> security;
  ASSERT_EQ(server.As(common), S_OK);
  ASSERT_EQ(server.As(security), S_OK);
  // Drops whatever creating the server may have written, so the last check speaks only of the
  // calls below.
  journal_.Clear();
  EXPECT_EQ(security->Logon(u"nobody", u"x"), S_OK);
  EXPECT_EQ(common->SetLocaleID(127), S_OK);
  // The refusal is about the argument, not about access, which shows that the call got past the
  // gate.
  EXPECT_EQ(common->SetLocaleID(1033), E_INVALIDARG);
  EXPECT_EQ(common->SetClientName(u"клиент"), S_OK);
  EXPECT_TRUE(journal_.Texts().empty());
}

TEST_F(OPCServer, GatesRefuseUntilALogonAndAFailedLogonKeepsTheUser) {
  // Refusals are followed by a waiting time, so the test moves the clock by hand instead of
  // sleeping.
  TFakeClock clock(1700000000000);
  test::TClockScope scope(clock);
  auto operatorUser = AddUser("operator", "pw", true);
  AddUser("viewer", "pw2", false);
  auto server = Create();
  ComPtr<IOPCCommon> common;
  ComPtr<IOPCSecurityPrivate> security;
  ASSERT_EQ(server.As(common), S_OK);
  ASSERT_EQ(server.As(security), S_OK);

  // Refused before a logon; the ungated calls still answer.
  EXPECT_EQ(common->SetLocaleID(127), E_ACCESSDENIED);
  // The out-parameters start as 5 and a non-null pointer, so zero and null afterwards prove that
  // the refused call cleared them.
  uint32_t count = 5, *ids = reinterpret_cast<uint32_t*>(1);
  EXPECT_EQ(common->QueryAvailableLocaleIDs(&count, &ids), E_ACCESSDENIED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ids, nullptr);
  uint32_t lcid = 0;
  EXPECT_EQ(common->GetLocaleID(&lcid), S_OK);
  EXPECT_EQ(lcid, 127u);
  int32_t available = 0;
  EXPECT_EQ(security->IsAvailablePriv(&available), S_OK);
  EXPECT_EQ(available, -1);
  char16_t* text = nullptr;
  ASSERT_EQ(common->GetErrorString(MRL_E_DA2DOWN, &text), S_OK);
  EXPECT_EQ(std::u16string(text), u"DA2 server is down due to user settings.");
  // The text is task memory; without this the block count in TearDown would not match.
  TaskMemFree(text);

  // A user without the right, and a wrong password: refused, not journalled.
  journal_.Clear();
  EXPECT_EQ(security->Logon(u"viewer", u"pw2"), E_ACCESSDENIED);
  // Lets the wait after the viewer's refusal run out, so the next one is due to the wrong password
  // itself.
  clock.Advance(60000);
  EXPECT_EQ(security->Logon(u"operator", u"wrong"), E_ACCESSDENIED);
  EXPECT_TRUE(journal_.Texts().empty());
  // Right at once after a refusal: still refused, the guess is not tried.
  EXPECT_EQ(security->Logon(u"operator", u"pw"), E_ACCESSDENIED);
  // The same name and password now pass, so the refusal just before came from the wait alone.
  clock.Advance(2000);
  EXPECT_EQ(security->Logon(u"operator", u"pw"), S_OK);
  // The downcast holds because Create makes only this class.
  EXPECT_EQ(static_cast<TMRLOPCCOMServer*>(server.Get())->LoggedUser(), operatorUser->GUID());
  // Only the successful logon leaves an entry; the three refusals before it left none.
  EXPECT_EQ(journal_.Texts().size(), 1u);
  EXPECT_EQ(common->QueryAvailableLocaleIDs(&count, &ids), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(ids[0], 127u);
  TaskMemFree(ids);

  // A failed logon later leaves the earlier user logged on.
  EXPECT_EQ(security->Logon(u"operator", u"bad"), E_ACCESSDENIED);
  EXPECT_EQ(common->SetLocaleID(127), S_OK);
  // Logging off closes the gate again for a server that was open a moment ago.
  EXPECT_EQ(security->Logoff(), S_OK);
  EXPECT_EQ(common->SetLocaleID(127), E_ACCESSDENIED);
}

TEST_F(OPCServer, SwitchedOffFamilyAnswersItsCodeAndTheStatusSaysSuspended) {
  // Switched off before the creation, which must still succeed: the switch is looked at in the
  // calls, not when the object is made.
  OPCServerSettings().DA2Active = false;
  auto server = Create();
  ComPtr<IOPCCommon> common;
  ASSERT_EQ(server.As(common), S_OK);
  EXPECT_EQ(common->SetClientName(u"x"), MRL_E_DA2DOWN);
  TOPCServerStatus* status = nullptr;
  // The status is not gated like SetClientName, so a client can learn why its other calls are
  // refused.
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwServerState, OPC_STATUS_SUSPENDED);
  EXPECT_EQ(status->dwBandWidth, 0xFFFFFFFFu);
  EXPECT_EQ(status->wMajorVersion, 2);
  EXPECT_EQ(std::u16string(status->szVendorInfo), u"Talvo");
  EXPECT_TRUE(status->ftLastUpdateTime.IsZero());
  EXPECT_FALSE(status->ftStartTime.IsZero());
  // Must come before the pointer is reused for the next status, or the first block would be lost.
  FreeOPCServerStatus(status);
  OPCServerSettings().DA2Active = true;  // takes effect at the next call
  ASSERT_EQ(server->GetStatus(&status), S_OK);
  EXPECT_EQ(status->dwServerState, OPC_STATUS_RUNNING);
  FreeOPCServerStatus(status);
  // No memory for the status: an error and a null out-pointer.
  SetTaskMemFailureHook([](std::size_t) { return true; });
  // A non-null start value makes the null check below meaningful.
  status = reinterpret_cast<TOPCServerStatus*>(1);
  EXPECT_EQ(server->GetStatus(&status), E_OUTOFMEMORY);
  EXPECT_EQ(status, nullptr);
  // The hook is global and TearDown here does not lift it, so the test has to, or later
  // allocations would fail too.
  SetTaskMemFailureHook({});
}

TEST_F(OPCServer, TwoClientsHaveTwoObjectsAndTheShutdownReachesEachFirstSink) {
  auto a = Create();
  auto b = Create();
  EXPECT_EQ(OPCServers().size(), 2u);
  auto* first = static_cast<TMRLOPCCOMServer*>(a.Get());
  auto* second = static_cast<TMRLOPCCOMServer*>(b.Get());
  // Handles count up per object: the first client gets 1 and 2, and the second begins at 1 again.
  EXPECT_EQ(first->GenerateGroupHandle(), 1u);
  EXPECT_EQ(first->GenerateGroupHandle(), 2u);
  EXPECT_EQ(second->GenerateGroupHandle(), 1u);

  ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(a.As(container), S_OK);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(IOPCShutdown::Iid, point.Put()), S_OK);
  auto sink1 = MakeCom<TShutdownSink, IOPCShutdown>();
  auto sink2 = MakeCom<TShutdownSink, IOPCShutdown>();
  uint32_t c1 = 0, c2 = 0;
  ASSERT_EQ(point->Advise(sink1.Get(), &c1), S_OK);
  ASSERT_EQ(point->Advise(sink2.Get(), &c2), S_OK);
  // Goes to both live servers. The second has no sink and must simply be passed by.
  RequestOPCServerShutdown("Talvo Mirelon closed by user");
  EXPECT_EQ(static_cast<TShutdownSink*>(sink1.Get())->Reasons, std::vector<std::u16string>{u"Talvo Mirelon closed by user"});
  EXPECT_TRUE(static_cast<TShutdownSink*>(sink2.Get())->Reasons.empty());
  // These two pointers refer to the same server as a, so they have to go first or resetting a
  // would not destroy it.
  point.Reset();
  container.Reset();
  a.Reset();  // the server going frees its sinks' references
  EXPECT_EQ(OPCServers().size(), 1u);
  // The one reference left is the test's own variable, so the connection point has given its
  // reference back.
  EXPECT_EQ(static_cast<TShutdownSink*>(sink1.Get())->RefCount(), 1u);
}

TEST_F(OPCServer, ObjectsInNoTreeWindowAreRefusedWhenSecurityApplies) {
  test::RegisterTestKinds();
  test::TTestDevice inTree, inNone;
  inTree.SetName("A");
  inNone.SetName("B");
  const TGUID window = NewGUID();
  // Only the first device is listed in a window; the second belongs to none.
  SetDevicesTreeFrames({{window, "Tree", {inTree.GUID()}}});
  auto server = Create();
  auto* object = static_cast<TMRLOPCCOMServer*>(server.Get());
  EXPECT_TRUE(object->ObjectAccessible(inNone)) << "no users: nothing is checked";
  auto user = AddUser("operator", "pw", true);
  // The right is given to the window, not to the device. Access to a device is thus found by way
  // of a window that lists it and that the user may see.
  user->SetObjects({window});
  ComPtr<IOPCSecurityPrivate> security;
  ASSERT_EQ(server.As(security), S_OK);
  EXPECT_FALSE(object->ObjectAccessible(inTree)) << "nobody logged on";
  ASSERT_EQ(security->Logon(u"operator", u"pw"), S_OK);
  EXPECT_TRUE(object->ObjectAccessible(inTree));
  EXPECT_FALSE(object->ObjectAccessible(inNone));
  // Works without a new logon, because the rights are read from the shared user at each check.
  user->SetObjects({});
  EXPECT_FALSE(object->ObjectAccessible(inTree));
}

}  // namespace
}  // namespace mrl::opc
