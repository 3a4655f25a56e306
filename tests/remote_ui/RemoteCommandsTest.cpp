// Do the remote device's menu commands fetch on a worker behind the progress window and report their outcome?
#include <gtest/gtest.h>

#include <QDialog>

#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/RemoteClasses.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/ui/RemoteForms.h"
#include "tests/remote/RemoteFixtures.h"
#include "support/FormShots.h"
#include "widgets/Messages.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

// The serving station and the mirror live in the same process and talk over the loopback address.
// The steps build on each other: the structure is fetched, then the statistics, and then the
// server is stopped.
TEST(RemoteCommands, StructureAndStatisticSynchronization) {
  test::TTempConfig config;
  RegisterRemoteClasses();
  TDevice* source = test::AddDevice("Котёл", "20000001", {{7, {{70, true}, {71, false}}}});
  SetDevicesTreeFrames({{NewGUID(), "Котельная", {source->GUID()}}});
  TTCPServer server{0, "127.0.0.1"};
  server.SetShouldBeActive(true);
  server.SetFullAccess(true);
  server.Activate();
  ASSERT_TRUE(server.Listening());

  auto mirror = std::make_unique<TDeviceMRLRemote>();
  mirror->SetName("Зеркало");
  auto terminal = std::make_shared<TCommunicationTerminalMRLEthernet>();
  terminal->SetHost("127.0.0.1");
  // The server was made with port 0, so its real port can be asked for only after Activate.
  terminal->SetPort(server.BoundPort());
  terminal->SetTechNumber("20000001");
  mirror->SetCommunicationTerminal(terminal);
  mirror->BuildDevice({});
  // Add takes over the ownership; the raw pointer is only for use in this test.
  auto* device = static_cast<TDeviceMRLRemote*>(Devices().Add(std::move(mirror)));

  std::vector<std::string> messages;
  // Collects the texts in a local vector held by reference, so the hook must be removed before the
  // test ends.
  SetMessageHook([&](const TMessageRequest& aRequest) {
    messages.push_back(aRequest.Text);
    return true;
  });
  SynchronizeRemoteStructure(nullptr, *device);
  // Comparing the whole vector also proves that exactly one message was shown.
  EXPECT_EQ(messages, std::vector<std::string>{"Структура каналов и параметров успешно синхронизирована"});
  ASSERT_EQ(device->Channels().size(), 1u);
  EXPECT_EQ(device->Channels()[0]->Parameters().size(), 2u);

  // The period dialog, then the copy; the serving device has no rows today.
  messages.clear();
  // Registered before the command, because the command itself opens the dialog and waits for its
  // answer.
  test::OnNextModal([](QWidget* aModal) {
    test::SaveFormShot(aModal, "SynchronizeStatisticPeriod");
    static_cast<QDialog*>(aModal)->accept();
  });
  SynchronizeRemoteStatistic(nullptr, *device);
  EXPECT_EQ(messages, std::vector<std::string>{"Удалённый прибор не содержит данных за выбранный период!"});

  // An unreachable station: the failure is shown, the mirror stays.
  messages.clear();
  server.Deactivate();
  SynchronizeRemoteStructure(nullptr, *device);
  EXPECT_EQ(messages, std::vector<std::string>{"Ошибка связи с удалённым компьютером!"});
  // The channel fetched earlier must survive the failed attempt.
  EXPECT_EQ(device->Channels().size(), 1u);
  SetMessageHook(nullptr);
}

}  // namespace
}  // namespace mrl
