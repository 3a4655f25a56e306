#pragma once
// A small station for the history and event tests: two devices of two
// channels of three parameters each (double, integer, double), with
// databases, a server object of the class table, and the leak checks of
// objects and task memory at the end.
#include <gtest/gtest.h>

#include <functional>

#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"

namespace mrl::opc::opctest {

using namespace com;
using dbtest::TTestDevice;
using testkinds::TTestDoubleParameter;
using testkinds::TTestIntegerParameter;

class TOPCStation : public mrl::test::TDeviceListFixture {
 protected:
  TOPCStation() : TDeviceListFixture("mrl-opcstation") {}

  void SetUp() override {
    TDeviceListFixture::SetUp();
    objects_ = LiveComObjects();
    blocks_ = TaskMemOutstanding();
    OPCServerSettings() = {true, true, true, true};
    Users = std::make_unique<TUserList>();
    RegisterOPCServerClasses();
    for (int d = 0; d < 2; ++d) {
      TTestDevice* device = AddTestDevice();
      device->SetName(d == 0 ? "Котельная" : "Насосная");
      device->SetTechNumber(std::to_string(d + 1));
      for (int c = 0; c < 2; ++c) {
        TChannel* channel = device->AddChannel(c == 0 ? "Вход" : "Выход");
        auto* t = TTestDevice::AddParameter<TTestDoubleParameter>(channel);
        t->InitializeParameter("Температура", "T", "");
        auto* n = TTestDevice::AddParameter<TTestIntegerParameter>(channel);
        n->InitializeParameter("Счётчик", "N", "");
        auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(channel);
        p->InitializeParameter("Давление", "P", "");
        p->SetUnits("МПа");
      }
      device->InitializeDatabase();
      devices_[d] = device;
    }
  }
  void TearDown() override {
    SetTaskMemFailureHook({});
    server_.Reset();
    Users.reset();
    SetDevicesTreeFrames({});
    OPCServerSettings() = {};
    EXPECT_EQ(LiveComObjects(), objects_);
    EXPECT_EQ(TaskMemOutstanding(), blocks_);
    TDeviceListFixture::TearDown();
  }

  TParameter* Param(int aDevice, int aChannel, int aIndex) const {
    return devices_[aDevice]->Channels()[aChannel]->Parameters()[aIndex].get();
  }
  template <class I>
  ComPtr<I> Server() {
    if (!server_) EXPECT_EQ(CreateComInstance(CLSID_MRLOPCCOMServer, server_), S_OK);
    ComPtr<I> out;
    EXPECT_EQ(server_.As(out), S_OK);
    return out;
  }
  TMRLOPCCOMServer& Object() {
    Server<IOPCServer>();
    return *static_cast<TMRLOPCCOMServer*>(server_.Get());
  }
  static std::u16string Id(const IGUIDAble& aObject) { return UTF8ToUTF16(GUIDToString(aObject.GUID())); }

  // Security on with one operator logged on who sees only the first device.
  void LogOnOperatorOfFirstDevice() {
    const TGUID window = NewGUID();
    SetDevicesTreeFrames({{window, "Котельная", {devices_[0]->GUID()}}, {NewGUID(), "Прочее", {devices_[1]->GUID()}}});
    auto user = std::make_shared<TUser>(NewGUID());
    user->SetName("operator");
    user->SetPasswordHash(TUser::HashPassword("pw"));
    user->SetPermissions({TUserPermission::upOPCServerAccess});
    user->SetObjects({window});
    Users->Add(user);
    ASSERT_EQ(Server<IOPCSecurityPrivate>()->Logon(u"operator", u"pw"), S_OK);
  }

  // Runs aCall with the first, second, ... allocation refused until it
  // stops answering E_OUTOFMEMORY; every refusal must leave no block behind.
  // Returns the result of the run without failures.
  HRESULT EveryAllocationFailing(const std::function<HRESULT()>& aCall, const std::function<void()>& aFree) {
    for (int fail = 0; fail < 10000; ++fail) {
      const int64_t before = TaskMemOutstanding();
      int left = fail;
      SetTaskMemFailureHook([&left](std::size_t) { return left-- == 0; });
      const HRESULT r = aCall();
      SetTaskMemFailureHook({});
      if (r != E_OUTOFMEMORY) {
        EXPECT_GE(left, 0) << "a refused allocation went unreported";
        aFree();
        return r;
      }
      EXPECT_EQ(TaskMemOutstanding(), before) << "allocation " << fail << " failing leaked";
    }
    ADD_FAILURE() << "the call never succeeded";
    return E_FAIL;
  }

  TTestDevice* devices_[2] = {};
  ComPtr<IOPCServer> server_;
  int64_t objects_ = 0, blocks_ = 0;
};

}  // namespace mrl::opc::opctest
