// Does the test guard put back what a test changed of the process, and does a library's registration called again after it restore the library's kinds?
#include <gtest/gtest.h>

#include "core/CoreClasses.h"
#include "core/TalvoParameter.h"
#include "support/ProcessState.h"
#include "core/CoreFixtures.h"

namespace mrl::polltest {
namespace {

class TNoOPCServer : public IOPCServerObject {
 public:
  void UpdateDataAccess2(TDevice&) override {}
  void UpdateAlarmsEvents(TDevice&) override {}
};

TEST(ProcessState, TheGuardPutsBackClockLanguageHooksRegistriesAndDevices) {
  TLanguageManager::GetInstance().SetRussianLanguage();
  const TRegistryMarks before = RegistryMarks();
  const std::size_t devices = Devices().Count();
  const int maxThreads = MaxDeviceCommunicationThreads;
  TNoOPCServer server;
  TFakeClock clock(1700000000000, true);  // outlives the polling threads the guard ends
  {
    test::TProcessStateGuard guard;
    SetClock(&clock);
    TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
    AddOPCServerObject(&server);
    MaxDeviceCommunicationThreads = 1;
    RegisterDeviceClass(TPollDevice::StaticClass());
    RegisterParameterClass(TDoubleParameter::StaticClass());
    TPollDevice* device = static_cast<TPollDevice*>(Devices().Add(std::make_unique<TPollDevice>("Котёл")));
    device->SetCommunicationTerminal(std::make_shared<TUSBTerminal>());
    device->StartPolling();
    ASSERT_TRUE(WaitUntil([&] { return device->Reads.load() > 0; }, 10s));
  }
  EXPECT_EQ(ClockOverride(), nullptr);
  EXPECT_EQ(TLanguageManager::GetInstance().Language(), TLanguage::Russian);
  EXPECT_TRUE(OPCServerObjects().empty());
  EXPECT_EQ(MaxDeviceCommunicationThreads, maxThreads);
  EXPECT_EQ(RegistryMarks().Devices, before.Devices);
  EXPECT_EQ(RegistryMarks().Parameters, before.Parameters);
  EXPECT_EQ(Devices().Count(), devices);
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 0u);

  // Kinds of a library registered inside a guarded test come back with the
  // library's next registration.
  {
    test::TProcessStateGuard guard;
    RegisterCoreClasses();
  }
  RegisterCoreClasses();
  EXPECT_EQ(FindParameterClass(TTalvoDoubleParameter::StaticClass()->Identifier), TTalvoDoubleParameter::StaticClass());
  const std::size_t registered = ParameterClasses().size();
  RegisterCoreClasses();
  EXPECT_EQ(ParameterClasses().size(), registered);
}

}  // namespace
}  // namespace mrl::polltest
