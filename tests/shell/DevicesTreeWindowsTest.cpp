// Guards the main form's new-window and delete-window commands for device trees: permission first, the window, its model and its file made and removed together, refusals and the confirmation, the journal.
#include <gtest/gtest.h>

#include <QTabWidget>

#include <filesystem>
#include <fstream>
#include <string>

#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/DevicesTreeFrames.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "station/Station.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessEventsUntil;

// Runs the new-window and delete-window commands against a real main form whose dialogs are
// replaced by recorders, then checks the tabs, the station's trees, the files on disk and the
// journal for one consistent result. The fixture prepares the registrations, language and device
// file before a form exists, and a test builds its form from Options(). Questions and messages
// pile up in the fixture's members, so a test clears or counts them between commands.
class DevicesTreeWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    RegisterStationClasses();
    RegisterDevicesTreeFrameLoader();
    // The captions, messages and journal texts expected below are the Russian ones, compared
    // literally.
    TLanguageManager::GetInstance().SetRussianLanguage();
    // One device on file, in no tree: it lands in the lost-and-found window.
    fs::create_directories(config.Root() / "devices");
    // Has to be on disk before a form is built: the test expects the lost-and-found window as soon
    // as the constructor returns, and later relies on this device to block that window's deletion.
    std::ofstream(config.Root() / "devices" / "{00000001-0000-4000-8000-000000000001}.ini", std::ios::binary)
        << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Печь\r\nTechNumber=1\r\n"
           "PollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=0\r\nActive=1\r\n";
  }
  TMainFormOptions Options() {
    TMainFormOptions o = test::QuietMainFormOptions("devices-tree-windows-test");
    // The answer is read at the moment of the question, so a test can change ConfirmAnswer between
    // two deletions on the same form.
    o.ConfirmWindowDeletion = [this](const std::string& aCaption) {
      Confirmations.push_back(aCaption);
      return ConfirmAnswer;
    };
    return o;
  }
  // Tabs holding other kinds of frame fail the cast and are skipped; null means no tree window has
  // this caption, which the test uses as proof of deletion.
  TDevicesTreeFrameWidget* TreeWindow(TMainForm& aForm, const std::string& aCaption) {
    for (TTabItem* tab : aForm.TabItems())
      if (auto* w = dynamic_cast<TDevicesTreeFrameWidget*>(tab->Frame); w && w->Caption() == aCaption) return w;
    return nullptr;
  }
  bool Journalled(TMainForm& aForm, const std::string& aText) {
    // Events are processed while waiting, up to 20 s, so the entry need not be there when the
    // command returns. The text must match exactly; on a timeout the entries that did arrive are
    // listed as failures.
    const bool found = ProcessEventsUntil(
        [&] {
          for (const TJournalEntry& e : aForm.Commands().LastEvents().Events())
            if (e.Text == aText) return true;
          return false;
        },
        20s);
    if (!found)
      for (const TJournalEntry& e : aForm.Commands().LastEvents().Events()) ADD_FAILURE() << "journalled: " << e.Text;
    return found;
  }
  void Delete(TMainForm& aForm, TAttachableFrame* aFrame) {
    // The delete command takes no argument: the popup tab tells it which window is meant, so it is
    // set first.
    aForm.SetPopupTab(aForm.FindTabItem(aFrame));
    Guarded([&] { aForm.DeleteFormMenuItemClick(); });
  }

  test::TTempConfig config;
  test::TMessageRecorder messages;
  std::vector<std::string> Confirmations;
  bool ConfirmAnswer = false;
};

TEST_F(DevicesTreeWindows, ANewTreeIsMadeSavedAndJournalledAndAnEmptyOneDeletedWithItsFile) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  ASSERT_EQ(form.Station().DevicesTrees().size(), 1u) << "the lost-and-found window";
  TDevicesTreeFrameWidget* lost = TreeWindow(form, "Потерянные и найденные приборы");
  ASSERT_NE(lost, nullptr);
  std::vector<std::string> proposals;
  // aText comes in holding the proposed name and goes out holding the chosen one, so the proposal
  // is recorded before it is overwritten.
  c.InputQuery = [&](const std::string&, const std::string&, std::string& aText) {
    proposals.push_back(aText);
    aText = "Цех 2";
    return true;
  };

  // Without the permission nothing is asked.
  auto user = std::make_shared<TUser>();
  user->SetName("operator");
  // The right to edit trees alone must not be enough to add one.
  user->SetPermissions({TUserPermission::upEditDevicesTrees});
  user->SetAllObjects(true);
  Users->Add(user);
  user->SetLogged(true);
  Guarded([&] { c.NewWindowMenuItemClick(0); });
  EXPECT_TRUE(proposals.empty());
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_NE(messages.Texts()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos);
  EXPECT_EQ(form.Station().DevicesTrees().size(), 1u);

  user->SetPermissions({TUserPermission::upAddDeleteDevicesTrees});
  messages.Requests.clear();
  Guarded([&] { c.NewWindowMenuItemClick(0); });
  // The streamed text is evaluated only when the check fails, so indexing the list is fine even
  // though it is empty on success.
  EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
  EXPECT_EQ(proposals, std::vector<std::string>{"Список устройств #1"});
  TDevicesTreeFrameWidget* made = TreeWindow(form, "Цех 2");
  ASSERT_NE(made, nullptr);
  ASSERT_EQ(form.Station().DevicesTrees().size(), 2u);
  // The same object, not an equal one: the window shows the very model the station holds.
  EXPECT_EQ(form.Station().DevicesTrees()[1].get(), &made->Model());
  EXPECT_EQ(made->Model().Caption(), "Цех 2");
  // Copied now, because the window and its model are gone by the time the file's absence is
  // checked.
  const std::string file = made->Model().ConfigFile();
  EXPECT_EQ(fs::path(file).parent_path().filename(), "devicestrees");
  EXPECT_NE(ReadFileBytes(file).find("Цех 2"), std::string::npos) << ReadFileBytes(file);
  EXPECT_TRUE(Journalled(form, "Создано окно \"Цех 2\""));

  // A window holding a device is refused before the question.
  Delete(form, lost);
  // ConfirmAnswer is still false, so the window's survival alone would not tell a refusal from a
  // No; the empty list does.
  EXPECT_TRUE(Confirmations.empty());
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "Окно списка устройств можно удалить только если в нём отсутствуют приборы!");
  EXPECT_EQ(TreeWindow(form, "Потерянные и найденные приборы"), lost);

  // No at the question changes nothing; Yes takes window, model and file.
  messages.Requests.clear();
  Delete(form, made);
  EXPECT_EQ(Confirmations, std::vector<std::string>{"Цех 2"});
  EXPECT_EQ(TreeWindow(form, "Цех 2"), made);
  EXPECT_TRUE(fs::exists(file));
  ConfirmAnswer = true;
  Delete(form, made);
  EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
  EXPECT_EQ(TreeWindow(form, "Цех 2"), nullptr);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(form.Station().DevicesTrees().size(), 1u);
  // The list of models is checked apart from the station's trees, as a model left in either would
  // outlive its window; the one remaining is the lost-and-found.
  EXPECT_EQ(DevicesTreeFrameModels().size(), 1u);
  EXPECT_TRUE(Journalled(form, "Удалено окно \"Цех 2\""));
}

}  // namespace
}  // namespace mrl
