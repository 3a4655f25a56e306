// Does every menu entry and tool button of the desktop, triggered by its object name in the program as it starts (over a calculator, a remote, a Modbus TCP, a maker's-protocol and an OPC client device), open its dialog or say why not, in both languages? Do an installed service's entries and buttons show the manager's refusal, and the users dialog's buttons open their dialogs?
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTimer>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "configui/ui/tree/DevicesTreeFrame.h"
#include "core/LanguageManager.h"
#include "core/Users.h"
#include "shell/DesktopMain.h"
#include "station/ServiceControl.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "shell/TestMainFormOptions.h"
#include "widgets/TranslateUI.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::menuentriestest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kCalculator = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kChannel = "{0000000A-0000-4000-8000-111111111111}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kRemote = "{00000002-0000-4000-8000-000000000002}";
// A device of each protocol with settings of its own, each with a channel
// and a parameter: Modbus TCP, the maker's protocol over UDP, OPC.
struct TProtocolDevice {
  const char* Prefix;
  const char* Device;
  const char* Channel;
  const char* Parameter;
};
constexpr TProtocolDevice kProtocolDevices[] = {
    {"modbus:", "{00000003-0000-4000-8000-000000000003}", "{0000000C-0000-4000-8000-000000000003}",
     "{0000000A-0000-4000-8000-000000000003}"},
    {"talvo:", "{00000004-0000-4000-8000-000000000004}", "{0000000C-0000-4000-8000-000000000004}",
     "{0000000A-0000-4000-8000-000000000004}"},
    {"opc:", "{00000005-0000-4000-8000-000000000005}", "{0000000C-0000-4000-8000-000000000005}",
     "{0000000A-0000-4000-8000-000000000005}"},
};

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// Entry -> what it opens: a dialog by its object name, "message", a new tab
// or window ("window") or a document ("document"). The tree's entries are
// named by node ("root:", the remote device's "remote:", none for the
// calculator, its channel and parameter), a device's own commands by their
// text. An entry of the program that is in neither table fails the test:
// each new one says here what it opens.
const std::map<std::string, std::string>& Expectations() {
  static const std::map<std::string, std::string> table = {
      {"JournalMenuItem", "window"},
      {"UsersMenuItem", "UserForm"},
      {"ServiceDaemonActivateMenuItem", "message"},
      {"RussianLanguageMenuItem", "message"},
      {"EnglishLanguageMenuItem", "message"},
      {"SMTPMenuItem", "SMTPSettingsForm"},
      {"GSMMenuItem", "GSMSettingsForm"},
      {"TelegramMenuItem", "TelegramSettingsForm"},
      {"ViberMenuItem", "ViberSettingsForm"},
      {"MQTTMenuItem", "MQTTExporterSettingsForm"},
      {"WebServerMenuItem", "WebServerSettingsForm"},
      {"TCPServerMenuItem", "TCPServerSettingsForm"},
      {"OPCServerMenuItem", "OPCServerSettingsForm"},
      {"BackupMenuItem", "QFileDialog"},
      {"RestoreMenuItem", "QFileDialog"},
      {"BackupScheduleMenuItem", "AutobackupSettingsForm"},
      {"NewDevicesTreeFormMenuItem", "QInputDialog"},
      {"NewChartStatisticFormMenuItem", "QInputDialog"},
      {"NewGridStatisticFormMenuItem", "QInputDialog"},
      {"NewSummaryStatisticFormMenuItem", "QInputDialog"},
      {"NewMonitoringFormMenuItem", "QInputDialog"},
      {"NewJournalFormMenuItem", "QInputDialog"},
      {"TabsOrderMenuItem", "ListBoxOrderingForm"},
      {"DeattachAllMenuItem", "window"},
      {"ManualMenuItem", "document"},
      {"CheckForUpdatesMenuItem", "message"},  // the server does not answer
      {"ChangeLogMenuItem", "document"},
      {"AboutMenuItem", "AboutForm"},

      {"AddDeviceSpeedButton", "AddDeviceForm"},
      {"AddMRLRemoteDevicesSpeedButton", "AddMRLDeviceForm"},
      {"CopyPasteElementSpeedButton", "message"},
      {"root:AddDeviceMenuItem", "AddDeviceForm"},
      {"root:AddMRLRemoteDeviceMenuItem", "AddMRLDeviceForm"},
      {"root:ReadStatisticFromSDCardMenuItem", "message"},
      {"root:DevicesCommonSettingsMenuItem", "SelectDeviceTreeElementForm"},
      {"root:DevicesNotificationsMenuItem", "SelectDeviceTreeElementForm"},
      {"root:DevicesDataExportMenuItem", "SelectDeviceTreeElementForm"},
      {"root:ParametersCommonSettingsMenuItem", "SelectDeviceTreeElementForm"},
      {"root:ParametersThresholdsSettingsMenuItem", "SelectDeviceTreeElementForm"},
      {"root:ParametersCalculationSettingsMenuItem", "SelectDeviceTreeElementForm"},

      {"ViewDeviceChartStatisticMenuItem", "window"},
      {"ViewDeviceGridStatisticMenuItem", "window"},
      {"ViewDeviceAnalysisStatisticMenuItem", "window"},
      {"RecalculateCalculatedParametersMenuItem", "InputDateTimePeriodForm"},
      {"AddChannelMenuItem", "QInputDialog"},
      {"CommonSettingsMenuItem", "DeviceCommonSettingsForm"},
      {"NotificationsMenuItem", "NotficationsForm"},
      {"DataExportMenuItem", "DeviceDataExportSettingsForm"},
      {"DeviceInformationMenuItem", "MemoForm"},
      {"DeleteDeviceMenuItem", "DeletePromptForm"},
      {"ViewChannelChartStatisticMenuItem", "window"},
      {"ViewChannelGridStatisticMenuItem", "window"},
      {"ViewChannelAnalysisStatisticMenuItem", "window"},
      {"RenameChannelMenuItem", "QInputDialog"},
      {"ChannelInformationMenuItem", "MemoForm"},
      {"DeleteChannelMenuItem", "message"},
      {"ViewParameterChartStatisticMenuItem", "window"},
      {"ViewParameterGridStatisticMenuItem", "window"},
      {"ViewParameterAnalysisStatisticMenuItem", "window"},
      {"CommonParameterSettingsMenuItem", "ParameterSettingsForm"},
      {"ThresholdsSettingsMenuItem", "ParameterSettingsForm"},
      {"CalculationSettingsMenuItem", "ParameterSettingsForm"},
      {"ParameterInformationMenuItem", "MemoForm"},
      {"DeleteParameterMenuItem", "message"},

      // The protocol devices' own entries; the rest as the calculator's. They
      // are not polled while their channel and parameter are asked.
      {"CommunicationTerminalMenuItem", "CommunicationTerminalSettingsForm"},
      {"AddMeasuredParameterMenuItem", "AddParameterForm"},
      {"AddCalculatedParameterMenuItem", "AddParameterForm"},
      {"ReadSettingsMenuItem", "ParameterSettingsForm"},
      {"OPCSettingsMenuItem", "ParameterSettingsForm"},
      {"modbus:DeleteChannelMenuItem", "DeletePromptForm"},
      {"modbus:DeleteParameterMenuItem", "DeletePromptForm"},
      {"talvo:DeleteChannelMenuItem", "DeletePromptForm"},
      {"talvo:DeleteParameterMenuItem", "DeletePromptForm"},
      {"opc:DeleteChannelMenuItem", "DeletePromptForm"},
      {"opc:DeleteParameterMenuItem", "DeletePromptForm"},
      {"opc:Загрузить архивные данные", "InputDateTimePeriodForm"},
      {"opc:Download historian data", "InputDateTimePeriodForm"},

      {"remote:ViewDeviceChartStatisticMenuItem", "window"},
      {"remote:ViewDeviceGridStatisticMenuItem", "window"},
      {"remote:ViewDeviceAnalysisStatisticMenuItem", "window"},
      // The other station does not answer: the failure is said.
      {"remote:Синхронизировать структуру каналов и параметров", "message"},
      {"remote:Synchronize device structure", "message"},
      {"remote:Синхронизировать данные измерений", "InputDateTimePeriodForm"},
      {"remote:Synchronize statistics", "InputDateTimePeriodForm"},
      {"remote:CommonSettingsMenuItem", "DeviceCommonSettingsForm"},
      {"remote:CommunicationTerminalMenuItem", "CommunicationTerminalSettingsForm"},
      {"remote:NotificationsMenuItem", "NotficationsForm"},
      {"remote:DataExportMenuItem", "DeviceDataExportSettingsForm"},
      {"remote:DeviceInformationMenuItem", "MemoForm"},
      {"remote:DeleteDeviceMenuItem", "DeletePromptForm"},
  };
  return table;
}

// Entries that act at once, with nothing to ask; they run after the others
// of their menu (a device being polled refuses its settings).
const std::set<std::string>& ActingEntries() {
  static const std::set<std::string> entries = {
      "SaveConfigurationMenuItem", "FullScreenModeMenuItem", "AttachAllMenuItem",
      "StartExchangeSpeedButton", "StopExchangeSpeedButton", "UnfoldTreeSpeedButton", "FoldTreeSpeedButton",
      "root:StartExchangeMenuItem", "root:StopExchangeMenuItem", "root:UnfoldTreeMenuItem", "root:FoldTreeMenuItem",
      "DeviceStartPollMenuItem", "DeviceStopPollMenuItem", "DeviceActiveMenuItem", "ChannelActiveMenuItem",
      "ParameterActiveMenuItem", "remote:DeviceStartPollMenuItem", "remote:DeviceStopPollMenuItem",
      "remote:DeviceActiveMenuItem",
  };
  return entries;
}

// The entry's name in the tables: a protocol device's node shares the
// calculator's entries but for those of its own kind, named with its prefix.
std::string TableKey(const std::string& aName) {
  if (Expectations().count(aName) != 0 || ActingEntries().count(aName) != 0) return aName;
  for (const TProtocolDevice& d : kProtocolDevices)
    if (aName.rfind(d.Prefix, 0) == 0) return aName.substr(std::string(d.Prefix).size());
  return aName;
}

// The service manager refuses everything: nothing here installs, starts or
// stops a real service. The service is seen as aView.
void RefuseServiceTasks(TShellCommands& aCommands, TServiceView aView) {
  aCommands.ServiceStateQuery = [aView] { return aView; };
  aCommands.ServiceTaskContext = [aView] {
    TServiceTaskContext k;
    k.Manager.State = [aView] { return aView; };
    k.Manager.Start = []() -> bool { throw std::runtime_error("Request dismissed"); };
    k.Manager.Stop = k.Manager.Start;
    k.Elevated.Spawn = [](const std::vector<std::string>&, std::string& aError) {
      aError = "Request dismissed";
      return false;
    };
    return k;
  };
}

class MenuEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterDesktopUnits();
    Write(config.Root() / "devices" / (std::string(kCalculator) + ".ini"),
          "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Котельная\r\nTechNumber=11111111\r\n"
          "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
          "[Channel0]\r\nGUID=" + std::string(kChannel) + "\r\nName=Расчёт\r\nActive=1\r\n\r\n"
          "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + kParameter +
          "\r\nName=Температура\r\nSymbol=T\r\nDescription=\r\nActive=1\r\nFormula=21.5\r\nUnits=°C\r\nDecimal=1\r\n");
    const auto device = [](const TProtocolDevice& d, const std::string& aIdentifier, const std::string& aName,
                           const std::string& aTerminal, const std::string& aParameter) {
      return "[Device]\r\nIdentifier=" + aIdentifier + "\r\nName=" + aName +
             "\r\nTechNumber=12345678\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\n"
             "Autostart=0\r\nActive=1\r\n\r\n[CommunicationTerminal]\r\n" + aTerminal +
             "\r\n[Channel0]\r\nGUID=" + d.Channel + "\r\nName=Канал\r\nActive=1\r\n\r\n"
             "[Channel0_Parameter0]\r\nGUID=" + d.Parameter + "\r\nName=Величина\r\nSymbol=X\r\n"
             "Description=\r\nActive=1\r\n" + aParameter;
    };
    const TProtocolDevice& modbus = kProtocolDevices[0];
    Write(config.Root() / "devices" / (std::string(modbus.Device) + ".ini"),
          device(modbus, "{9EFDE188-2115-4F1A-9B1D-F62089F8F2B7}", "Насос",
                 "Terminal=TCommunicationTerminalModbusTCP\r\nHost=127.0.0.1\r\nPort=1\r\nUnitID=1\r\n",
                 "Identifier={1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}\r\nFunction=3\r\nRegister=0\r\nSize=2\r\n"));
    const TProtocolDevice& talvo = kProtocolDevices[1];
    Write(config.Root() / "devices" / (std::string(talvo.Device) + ".ini"),
          device(talvo, "{C8F6E691-26FF-4196-8856-13AF88AC0A2A}", "Прибор",
                 "Terminal=TCommunicationTerminalTalvoUDP\r\nHost=127.0.0.1\r\nPort=1\r\n",
                 "Identifier={10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}\r\nMemory=R\r\nAddress=0\r\nSize=4\r\n"
                 "Decimal=3\r\n"));
    const TProtocolDevice& opc = kProtocolDevices[2];
    Write(config.Root() / "devices" / (std::string(opc.Device) + ".ini"),
          device(opc, "{0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}", "Сервер",
                 "Terminal=TCommunicationTerminalOPC\r\nHost=127.0.0.1\r\n"
                 "ClassID={B3DF26E2-91DA-4870-B310-3A97914F73A8}\r\nUsePrivateSecurity=0\r\nUsername=\r\n"
                 "Password=\r\n",
                 "Identifier={A0BE9E12-1F71-47E0-A34F-2C6BD6538037}\r\nItemID=Item\r\n"
                 "AcceptUncertainQuality=0\r\nUnits=\r\nDecimal=2\r\n"));
    // A remote device whose station does not answer (nothing listens on
    // loopback's port).
    Write(config.Root() / "devices" / (std::string(kRemote) + ".ini"),
          "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=Удалённая\r\nTechNumber=22222222\r\n"
          "PollPeriod=10000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1\r\n\r\n"
          "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalMRLEthernet\r\nHost=127.0.0.1\r\nPort=15445\r\n"
          "TechNumber=33333333\r\n\r\n[MRLRemote]\r\nInitialized=0\r\n");
  }
  void TearDown() override { TLanguageManager::GetInstance().SetRussianLanguage(); }

  // Runs the entry and tells what opened: the object names of the modal
  // dialogs (each shot, then closed), "message" for a message, "window" for
  // a new tab or window.
  // Runs the entry and tells what opened, until aExpected is among it (or
  // for a few seconds): the object names of the modal dialogs (each shot,
  // then closed), "message" for a message, "window" for a new tab or window
  // and "document" for a document handed to the desktop.
  std::vector<std::string> Run(TMainForm& aForm, const std::string& aName, const std::string& aLanguage,
                               const std::string& aExpected, const std::function<void()>& aTrigger) {
    std::vector<std::string> dialogs;
    const std::size_t messages = recorder.Requests.size(), tabs = aForm.TabItems().size(), docs = documents.size();
    std::set<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible()) windows.insert(w);
    const auto opened = [&] {
      std::vector<std::string> all = dialogs;
      if (recorder.Requests.size() > messages) all.push_back("message");
      if (documents.size() > docs) all.push_back("document");
      bool window = aForm.TabItems().size() != tabs;
      for (QWidget* w : QApplication::topLevelWidgets())
        window = window || (w->isVisible() && windows.count(w) == 0 && w != QApplication::activeModalWidget());
      if (window) all.push_back("window");
      return all;
    };
    test::TModalCloser closer(dialogs, [&](const std::string& aDialog) {
      QString file = QString::fromStdString(aName + "_" + aDialog + "_" + aLanguage);
      file.replace(QRegularExpression("[^\\w]"), "_");
      return QString::fromStdString(MRL_BINARY_DIR "/test-artifacts/shell/menus/") + file + ".png";
    });
    aTrigger();
    // Work handed to a worker answers later.
    const auto has = [&] {
      const std::vector<std::string> all = opened();
      return std::find(all.begin(), all.end(), aExpected) != all.end();
    };
    test::ProcessEventsUntil(has, 10s);
    // What a worker still shows comes before the next entry.
    test::ProcessEventsUntil([] { return QApplication::activeModalWidget() == nullptr; }, 5s);
    closer.Stop();
    const std::vector<std::string> all = opened();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && windows.count(w) == 0) w->close();
    // The language items switch the language (for the next start): the
    // rest runs in the one of this round.
    TLanguageManager::GetInstance().SetLanguage(aLanguage == "en" ? TLanguage::English : TLanguage::Russian);
    HandOverToolkitTranslations();
    return all;
  }

  std::vector<std::string> documents;
  test::TTempConfig config;
  test::TMessageRecorder recorder;
};

std::string Joined(const std::vector<std::string>& aParts) {
  std::string text;
  for (const std::string& p : aParts) text += (text.empty() ? "" : " ") + p;
  return text;
}

TEST_F(MenuEntries, EveryEntryAndToolButtonOpensItsDialogOrSaysWhyNot) {
  for (const bool english : {false, true}) {
    const std::string language = english ? "en" : "ru";
    SCOPED_TRACE(language);
    TMainFormOptions options = test::QuietMainFormOptions("menu-entries-test");
    options.CommandLine.Russian = !english;
    options.CommandLine.English = english;
    options.ConfirmWindowDeletion = [](const std::string&) { return false; };
    recorder.Answer = false;
    TMainForm form(options);
    form.show();
    TShellCommands& commands = form.Commands();
    documents.clear();
    commands.OpenDocument = [&](const std::string& aPath) { documents.push_back(aPath); };
    commands.UpdateSettings.BaseAddress = "https://127.0.0.1:1";
    RefuseServiceTasks(commands, TServiceView{});

    std::set<std::string> seen;
    const auto check = [&](const std::string& aName, const std::function<void()>& aTrigger) {
      seen.insert(aName);
      if (ActingEntries().count(TableKey(aName)) != 0) {
        aTrigger();
        return;
      }
      const auto expected = Expectations().find(TableKey(aName));
      const std::vector<std::string> opened =
          Run(form, aName, language, expected != Expectations().end() ? expected->second : "", aTrigger);
      if (expected == Expectations().end()) {
        ADD_FAILURE() << aName << " is in no table; it opened: " << Joined(opened);
        return;
      }
      EXPECT_NE(std::find(opened.begin(), opened.end(), expected->second), opened.end())
          << aName << " opened: " << Joined(opened) << "; expected " << expected->second;
    };

    // The entries of a menu (and its submenus) as they stand when it opens:
    // the visible and enabled ones, by object name, or by text for the
    // device's own commands; those that act without asking come last.
    const auto keyOf = [](const QAction* a) {
      return a->objectName().isEmpty() ? a->text().toStdString() : a->objectName().toStdString();
    };
    std::function<void(QMenu*, std::vector<std::string>&)> collect = [&](QMenu* aMenu, std::vector<std::string>& aKeys) {
      emit aMenu->aboutToShow();
      for (QAction* a : aMenu->actions()) {
        if (a->isSeparator() || !a->isVisible()) continue;
        if (QMenu* sub = a->menu())
          collect(sub, aKeys);
        else if (a->isEnabled() && !keyOf(a).empty() && a->objectName() != "CloseMenuItem")
          aKeys.push_back(keyOf(a));
      }
    };
    std::function<QAction*(QMenu*, const std::string&)> find = [&](QMenu* aMenu, const std::string& aKey) -> QAction* {
      emit aMenu->aboutToShow();
      for (QAction* a : aMenu->actions()) {
        if (QMenu* sub = a->menu()) {
          if (QAction* found = find(sub, aKey)) return found;
        } else if (!a->isSeparator() && keyOf(a) == aKey) {
          return a;
        }
      }
      return nullptr;
    };
    const auto inOrder = [](std::vector<std::string> aKeys, const std::string& aPrefix) {
      std::stable_partition(aKeys.begin(), aKeys.end(),
                            [&](const std::string& k) { return ActingEntries().count(TableKey(aPrefix + k)) == 0; });
      return aKeys;
    };

    // The main menu.
    for (QAction* top : form.menuBar()->actions()) {
      QMenu* menu = top->menu();
      if (menu == nullptr || !top->isVisible()) continue;
      std::vector<std::string> keys;
      collect(menu, keys);
      for (const std::string& key : inOrder(keys, ""))
        // The window list (unnamed) activates the windows' own tabs.
        if (form.findChild<QAction*>(QString::fromStdString(key)) != nullptr)
          check(key, [&, menu] {
          if (QAction* a = find(menu, key)) a->trigger();
        });
    }

    // The device tree: its tool buttons and the menus of its nodes.
    TDevicesTreeFrameWidget* tree = nullptr;
    for (TTabItem* tab : form.TabItems())
      if (auto* w = dynamic_cast<TDevicesTreeFrameWidget*>(tab->Frame)) tree = w;
    ASSERT_NE(tree, nullptr);
    for (QToolButton* button : tree->findChildren<QToolButton*>())
      if (button->isVisibleTo(tree) && button->isEnabled() && !button->objectName().isEmpty())
        check(button->objectName().toStdString(), [button] { button->click(); });
    TDevicesTreeFrameModel& model = *DevicesTreeFrameModels().front();
    const auto node = [&](const char* aGUID) { return model.FindNode(StringToGUID(aGUID)); };
    ASSERT_NE(node(kRemote), nullptr);
    const std::pair<const char*, const char*> nodes[] = {
        {nullptr, "root:"}, {kCalculator, ""}, {kChannel, ""}, {kParameter, ""}, {kRemote, "remote:"}};
    std::vector<std::pair<const char*, std::string>> all(std::begin(nodes), std::end(nodes));
    // The device's node last: its own entries start its polling, which
    // closes the settings of its channel and parameter.
    for (const TProtocolDevice& d : kProtocolDevices)
      for (const char* guid : {d.Parameter, d.Channel, d.Device}) {
        ASSERT_NE(node(guid), nullptr) << d.Prefix << guid;
        all.emplace_back(guid, d.Prefix);
      }
    for (const auto& [guid, prefix] : all) {
      TDevicesTreeNode* n = guid == nullptr ? model.Root() : node(guid);
      ASSERT_NE(n, nullptr);
      std::vector<std::string> keys;
      collect(tree->PrepareMenu(n, true), keys);
      for (const std::string& key : inOrder(keys, prefix))
        check(prefix + key, [&, n] {
          // The node's menu is made afresh each time, as when it opens.
          if (QAction* a = find(tree->PrepareMenu(n, true), key)) a->trigger();
        });
    }
    EXPECT_TRUE(seen.count("remote:Synchronize device structure") || seen.count("remote:Синхронизировать структуру каналов и параметров"))
        << "the remote device's control menu lacks its synchronisations";
    // Each protocol's own entries stand in its nodes' menus.
    for (const char* key : {"modbus:CommunicationTerminalMenuItem", "modbus:AddMeasuredParameterMenuItem",
                            "modbus:ReadSettingsMenuItem", "talvo:CommunicationTerminalMenuItem",
                            "talvo:AddMeasuredParameterMenuItem", "talvo:ReadSettingsMenuItem",
                            "opc:CommunicationTerminalMenuItem", "opc:AddMeasuredParameterMenuItem",
                            "opc:OPCSettingsMenuItem"})
      EXPECT_TRUE(seen.count(key)) << key << " is in no menu";
  }
}

TEST_F(MenuEntries, TheEntriesAndButtonsOfAnInstalledServiceSayWhyTheManagerRefused) {
  // Stopped, the service offers its start and its removal; running, its
  // stop: from the service menu and from the status bar's buttons.
  const struct {
    TServiceView View;
    std::vector<std::string> Entries;
  } cases[] = {
      {{true, false, true}, {"ServiceDaemonStartMenuItem", "ServiceDaemonDeactivateMenuItem", "StartServiceDaemonSpeedButton"}},
      {{true, true, false}, {"ServiceDaemonStopMenuItem", "StopServiceDaemonSpeedButton"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Entries.front());
    TMainFormOptions options = test::QuietMainFormOptions("menu-entries-service-test");
    recorder.Answer = true;  // each question is answered Yes: the manager is asked
    TMainForm form(options);
    form.show();
    RefuseServiceTasks(form.Commands(), c.View);
    const auto refresh = [&] {
      form.Commands().ServiceState().Invalidate();
      form.ApplicationIdle();
      emit form.Commands().ServiceDaemonMenuItem->aboutToShow();
    };
    refresh();
    std::set<std::string> offered;
    for (QAction* a : form.Commands().ServiceDaemonMenuItem->actions())
      if (a->isVisible() && a->isEnabled() && !a->objectName().isEmpty()) offered.insert(a->objectName().toStdString());
    for (QToolButton* b : {form.Commands().StartServiceDaemonSpeedButton, form.Commands().StopServiceDaemonSpeedButton})
      if (b->isVisible() && b->isEnabled()) offered.insert(b->objectName().toStdString());
    EXPECT_EQ(offered, std::set<std::string>(c.Entries.begin(), c.Entries.end()));
    for (const std::string& name : c.Entries) {
      refresh();
      const std::vector<std::string> opened = Run(form, name, "ru", "message", [&] {
        if (auto* a = form.findChild<QAction*>(QString::fromStdString(name)))
          a->trigger();
        else if (auto* b = form.findChild<QToolButton*>(QString::fromStdString(name)))
          b->click();
      });
      EXPECT_NE(std::find(opened.begin(), opened.end(), "message"), opened.end()) << name << " opened: " << Joined(opened);
      ASSERT_FALSE(recorder.Requests.empty()) << name;
      // The manager's refusal is shown as an error; the removal is refused
      // before it is asked, the service's program being none of this folder.
      EXPECT_EQ(recorder.Requests.back().Kind, TMessageKind::Error) << name;
      EXPECT_EQ(recorder.Requests.back().Text,
                name == "ServiceDaemonDeactivateMenuItem"
                    ? "Исполняемый файл службы MRLService.exe не найден в папке с программой!"
                    : "Request dismissed")
          << name;
    }
  }
}

TEST_F(MenuEntries, TheUsersDialogsButtonsOpenTheirDialogsOrAsk) {
  // An administrator logged in and an operator, who is selected.
  TMainForm form(test::QuietMainFormOptions("menu-entries-users-test"));
  form.show();
  ASSERT_NE(Users, nullptr);
  for (const auto& [name, admin] : {std::pair{"Админ", true}, std::pair{"Оператор", false}}) {
    auto user = std::make_shared<TUser>();
    user->SetName(name);
    user->SetPasswordHash(TUser::HashPassword("secret"));
    user->SetAdmin(admin);
    user->SetLogged(admin);
    Users->Add(user);
  }
  // Button -> what it opens; the log-out acts at once, and last.
  const std::vector<std::pair<std::string, std::string>> buttons = {
      {"AddUserSpeedButton", "UserSettingsForm"},     {"EditUserSpeedButton", "UserSettingsForm"},
      {"DeleteUserSpeedButton", "message"},           {"LoginUserSpeedButton", "LoginForm"},
      {"ChangePasswordSpeedButton", "PasswordQueryForm"}, {"LogoutUserSpeedButton", ""},
  };
  recorder.Answer = false;  // the deletion is not confirmed
  std::map<std::string, std::vector<std::string>> opened;
  std::size_t next = 0;
  bool clicking = false;
  std::string current;
  QWidget* usersForm = nullptr;
  QTimer driver;
  driver.setInterval(10);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    const std::string name = modal->objectName().isEmpty() ? modal->metaObject()->className()
                                                           : modal->objectName().toStdString();
    if (name != "UserForm") {
      // A dialog one of the buttons opened.
      opened[current].push_back(name);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject(); else modal->close();
      return;
    }
    usersForm = modal;
    if (clicking) return;
    if (next == buttons.size()) {
      qobject_cast<QDialog*>(modal)->reject();
      return;
    }
    clicking = true;
    current = buttons[next].first;
    const std::size_t messages = recorder.Requests.size();
    // The click runs in an event of its own: what it opens runs a loop of its
    // own, in which this timer closes it.
    QTimer::singleShot(0, modal, [&, modal, messages] {
      if (auto* grid = modal->findChild<QTableWidget*>("UsersAndPermissionsStringGrid")) grid->selectRow(1);
      if (auto* b = modal->findChild<QToolButton*>(QString::fromStdString(current))) b->click();
      if (recorder.Requests.size() > messages) opened[current].push_back("message");
      ++next;
      clicking = false;
    });
  });
  driver.start();
  QAction* users = form.findChild<QAction*>("UsersMenuItem");
  ASSERT_NE(users, nullptr);
  users->trigger();
  driver.stop();
  ASSERT_NE(usersForm, nullptr) << "the users dialog did not open";
  for (const auto& [button, expected] : buttons)
    EXPECT_EQ(Joined(opened[button]), expected) << button;
}

}  // namespace
}  // namespace mrl::menuentriestest
