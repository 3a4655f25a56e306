/*
 * Adds the operator's commands to the main window: menus, the service panel, the status bar icons,
 * and the start and stop steps that connect them to the station. Build has to run first, because
 * it creates the widgets and the service state cache that Idle, the steps and the journal handler
 * use. Menu slots run member commands through Guarded; a command checks its permission, asks for
 * input and then acts. Long work goes to worker threads through RunTask, the backup thread or
 * RunOnWorker, and comes back to the main thread for anything on screen. Idle polls servers,
 * journal lists and the cached service state, and drops finished tasks, while Shutdown waits for
 * the ones still running.
 */
#include "shell/ShellCommands.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <unistd.h>

#include <ctime>

#include "communication/PassiveJSON.h"
#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/DevicesTreeFrames.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/PollingThread.h"
#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "opcserver/OPCServer.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/SMTPClient.h"
#include "notifications/SoundClient.h"
#include "opcserver/OPCServer.h"
#include "core/PollHooks.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebServer.h"
#include "shell/MainForm.h"
#include "shell/ShellForms.h"
#include "station/BackupThread.h"
#include "station/Station.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/reports/Scheduler.h"
#include "widgets/AttachableFrame.h"
#include "widgets/FormKit.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"
#include "platform/Clock.h"

namespace mrl {

// ---- Texts.
MRL_RESOURCESTRING(rsServiceStartCaption, "Запуск службы");
MRL_RESOURCESTRING(rsServiceStopCaption, "Остановка службы");
MRL_RESOURCESTRING(rsServiceInstallCaption, "Установка службы...");
MRL_RESOURCESTRING(rsServiceUninstallCaption, "Удаление службы...");
MRL_RESOURCESTRING(rsBackupCaption, "Резервная копия");
MRL_RESOURCESTRING(rsBackupFilter, "Файл резервных копий|*.mrlzip");
MRL_RESOURCESTRING(rsCreatingBackup, "Создание резервной копии");
MRL_RESOURCESTRING(rsBackupSucceeded, "Резервная копия создана успешно");
MRL_RESOURCESTRING(rsRestoreWhileServiceRuns,
                   "Восстановление конфигурации и баз данных из резервной копии не может быть произведено при "
                   "работающей службе!");
MRL_RESOURCESTRING(rsNotABackup, "Выбранный файл не является файлом резервной копии Talvo Mirelon!");
MRL_RESOURCESTRING(rsBackupFromAnotherComputer,
                   "Выбранный файл резервной копии был создан на другом компьютере. Если вы используете COM-порты для "
                   "связи с приборами, после восстановления и перезапуска программы потребуется их настройка.");
MRL_RESOURCESTRING(rsBackupFromAnotherSystem,
                   "Выбранный файл резервной копии был создан на другой операционной системе. Если вы используете "
                   "COM-порты для связи с приборами, после восстановления и перезапуска программы потребуется их "
                   "настройка.");
// Format puts the backup's creation time, converted to local time, in place of %s. A translation
// has to keep the placeholder, or the question loses its date without any error.
MRL_RESOURCESTRING(rsRestoreConfirmation,
                   "Вы собираетесь восстановить конфигурацию и базы данных из резервной копии от %s. Процесс "
                   "восстановления может занять некоторое время. Опрос приборов будет остановлен, а окна программы "
                   "закрыты. Продолжить?");
MRL_RESOURCESTRING(rsRestoreSucceeded,
                   "Конфигурация и базы данных успешно восстановлены из резервной копии. Перезапустите программу.");
MRL_RESOURCESTRING(rsRestoredFromAnotherComputer,
                   "Конфигурация и базы данных были восстановлены из резервной копии, созданной на другом компьютере "
                   "(или другой версии ОС этого компьютера). Приборы, использующие COM-порты (в том числе "
                   "виртуальные), требуют настройки. Автозапуск приборов был отключён.");
MRL_RESOURCESTRING(rsNewForm, "Новое окно");
MRL_RESOURCESTRING(rsEnterFormCaption, "Введите заголовок окна");
MRL_RESOURCESTRING(rsRenamingForm, "Переименование окна");
MRL_RESOURCESTRING(rsFormCaptionChange, "название окна");
MRL_RESOURCESTRING(rsTabsOrder, "Порядок вкладок");
MRL_RESOURCESTRING(rsUpdateCaption, "Обновление программы");
MRL_RESOURCESTRING(rsConnectingUpdateServer,
                   "Соединение с сервером обновлений и определение наличия новой версии...");
MRL_RESOURCESTRING(rsVersionInfoFailed, "Не удалось получить информацию об актуальной версии программы: %s!");
MRL_RESOURCESTRING(rsUpdateFileFailed, "Не удалось получить информацию из файла обновления!");
MRL_RESOURCESTRING(rsNewVersionAvailable, "Обнаружена новая версия");
MRL_RESOURCESTRING(rsDownloadInstaller, "Скачать инсталлятор");
MRL_RESOURCESTRING(rsUpToDate, "Ваша версия программы актуальная");
MRL_RESOURCESTRING(rsInstallerNameFailed, "Не удалось определить имя файла инсталлятора обновления!");
MRL_RESOURCESTRING(rsInstallerFileTitle, "Файл инсталлятора новой версии");
MRL_RESOURCESTRING(rsInstallerFiles, "Файлы инсталляторов");
MRL_RESOURCESTRING(rsDownloadingInstaller, "Загрузка инсталлятора...");
// DownloadUpdate does not pass this to printf: it searches for "%.0f" and "%%" and replaces both
// by hand. Every language therefore has to contain both sequences exactly as written here.
MRL_RESOURCESTRING(rsDownloadingInstallerPercent, "Загрузка инсталлятора (%.0f %%)...");
MRL_RESOURCESTRING(rsInstallerDownloadFailed, "Не удалось загрузить инсталлятор: %s!");
MRL_RESOURCESTRING(rsSavingInstaller, "Сохранение инсталлятора...");
MRL_RESOURCESTRING(rsInstallerSaved,
                   "Инсталлятор новой версии программы был успешно скачен и сохранён по указанному пути.\r\nДля "
                   "установки новой версии закройте программу, запустите инсталлятор и следуйте его инструкциям.");
// The three port hints are filled by FormatPort, which looks for %d; the %s of the other texts
// belongs to Format.
MRL_RESOURCESTRING(rsWebServerHint, "Веб-сервер принимает соединения на порту %d");
MRL_RESOURCESTRING(rsTCPServerHint, "TCP-сервер принимает соединения на порту %d");
MRL_RESOURCESTRING(rsUDPServerHint, "UDP-сервер принимает данные от приборов на порту %d");
MRL_RESOURCESTRING(rsOPCServerActive, "OPC-сервер активен");
MRL_RESOURCESTRING(rsAutobackupActive,
                   "Выполняется автоматическое резервное копирование конфигурации и баз данных");
MRL_RESOURCESTRING(rsSoundInProcess, "Идёт воспроизведение звукового сигнала...");
MRL_RESOURCESTRING(rsEmailInProcess, "Идёт отправка электронной почты...");
MRL_RESOURCESTRING(rsSMSInProcess, "Идёт отправка СМС-сообщения...");
MRL_RESOURCESTRING(rsTelegramInProcess, "Идёт отправка Telegram-сообщения...");
MRL_RESOURCESTRING(rsViberInProcess, "Идёт отправка Viber-сообщения...");
MRL_RESOURCESTRING(rsNewWarnings, "В журнале событий присутствуют непросмотренные предупреждения");
MRL_RESOURCESTRING(rsNewErrors, "В журнале событий присутствуют непросмотренные критические ошибки");
MRL_RESOURCESTRING(rsLast100Events, "Последние 100 событий");
MRL_RESOURCESTRING(rsLast100Warnings, "Последние 100 предупреждений");
MRL_RESOURCESTRING(rsLast100Errors, "Последние 100 ошибок");
MRL_RESOURCESTRING(rsReceivedData, "Принятые данные");

// Pairs each Russian text with its English twin by the address of the resource string.
// Placeholders such as %s, %d and "%.0f %%" have to be the same on both sides, since the code that
// fills them does not know which language it got.
static const TEnglishTwins commandTwins{
    {&rsServiceStartCaption, "Start the service"},
    {&rsServiceStopCaption, "Stop the service"},
    {&rsServiceInstallCaption, "Installing service..."},
    {&rsServiceUninstallCaption, "Uninstalling service..."},
    {&rsBackupCaption, "Backup"},
    {&rsBackupFilter, "Backup files|*.mrlzip"},
    {&rsCreatingBackup, "Creating backup..."},
    {&rsBackupSucceeded, "The backup was created successfully."},
    {&rsRestoreWhileServiceRuns,
     "Restoring the configuration and databases from a backup cannot be done while the service is running!"},
    {&rsNotABackup, "The selected file is not an Talvo Mirelon backup file!"},
    {&rsBackupFromAnotherComputer,
     "The selected backup file was created on another computer. If you use COM ports to communicate with your "
     "devices, you will need to configure them after restoring and restarting the program."},
    {&rsBackupFromAnotherSystem,
     "The selected backup file was created on a different operating system. If you use COM ports to communicate "
     "with devices, you will need to configure them after restoring and restarting the program."},
    {&rsRestoreConfirmation,
     "You are about to restore your configuration and databases from the backup from %s. The restore process may "
     "take some time. Polling of devices will stop, and the program windows will be closed. Continue?"},
    {&rsRestoreSucceeded,
     "The configuration and databases have been successfully restored from the backup. Please restart the program."},
    {&rsRestoredFromAnotherComputer,
     "The configuration and databases were restored from a backup created on another computer (or a different OS "
     "version on that computer). Devices using COM ports (including virtual ones) require configuration revision. "
     "Autostart for devices was disabled."},
    {&rsNewForm, "New form"},
    {&rsEnterFormCaption, "Enter new form caption"},
    {&rsRenamingForm, "Renaming form"},
    {&rsFormCaptionChange, "form caption"},
    {&rsTabsOrder, "Tab order"},
    {&rsUpdateCaption, "Application update"},
    {&rsConnectingUpdateServer, "Connecting to the update server and determining if a new version is available..."},
    {&rsVersionInfoFailed, "Failed to retrieve information about the current version of the program: %s!"},
    {&rsUpdateFileFailed, "Failed to retrieve information from update file!"},
    {&rsNewVersionAvailable, "A new version is available"},
    {&rsDownloadInstaller, "Download the installer"},
    {&rsUpToDate, "Current application version is up to date"},
    {&rsInstallerNameFailed, "Unable to determine update installer file name!"},
    {&rsInstallerFileTitle, "New version installer file"},
    {&rsInstallerFiles, "Installer fiels"},
    {&rsDownloadingInstaller, "Downloading the installer..."},
    {&rsDownloadingInstallerPercent, "Downloading the installer (%.0f %%)..."},
    {&rsInstallerDownloadFailed, "Installer download error: %s!"},
    {&rsSavingInstaller, "Saving the installer..."},
    {&rsInstallerSaved,
     "The installer for the new version of the program has been successfully downloaded and saved to the specified "
     "path.\r\nTo install the new version, close the program, run the installer, and follow its instructions."},
    {&rsWebServerHint, "The web server is accepting connections on port %d"},
    {&rsTCPServerHint, "TCP server is accepting connections on port %d"},
    {&rsUDPServerHint, "UDP server is accepting data from devices on port %d"},
    {&rsOPCServerActive, "OPC server is active"},
    {&rsAutobackupActive, "Automatic backup of configuration and databases is in process"},
    {&rsSoundInProcess, "Sound notification is in process..."},
    {&rsEmailInProcess, "Email notification is in process..."},
    {&rsSMSInProcess, "SMS notification is in process..."},
    {&rsTelegramInProcess, "Telegram notification is in process..."},
    {&rsViberInProcess, "Viber notification is in process..."},
    {&rsNewWarnings, "The event journal contains new warning messages"},
    {&rsNewErrors, "The event journal contains new error messages"},
    {&rsLast100Events, "Last 100 events"},
    {&rsLast100Warnings, "Last 100 warnings"},
    {&rsLast100Errors, "Last 100 errors"},
    {&rsReceivedData, "Received data"},
};

// A key is put together from TMainForm, the object name given in Build or BuildStatusBar, and Text
// or Hint: the action named ServiceDaemonStopMenuItem has the key
// TMainFormServiceDaemonStopMenuItemText. Renaming a widget means renaming its key here too.
static const TEnglishUITwins commandUITwins{
    {"TMainFormServiceDaemonMenuItemText", "Windows service"},
    {"TMainFormServiceDaemonStartMenuItemText", "Start the service"},
    {"TMainFormServiceDaemonStopMenuItemText", "Stop the service"},
    {"TMainFormServiceDaemonActivateMenuItemText", "Install the service"},
    {"TMainFormServiceDaemonDeactivateMenuItemText", "Uninstall the service"},
    {"TMainFormStartServiceDaemonSpeedButtonHint", "Start the service"},
    {"TMainFormStopServiceDaemonSpeedButtonHint", "Stop the service"},
    {"TMainFormConfigurationMenuItemText", "Configuration"},
    {"TMainFormSMTPMenuItemText", "SMTP server"},
    {"TMainFormGSMMenuItemText", "GSM-modem"},
    {"TMainFormTelegramMenuItemText", "Telegram"},
    {"TMainFormViberMenuItemText", "Viber"},
    {"TMainFormMQTTMenuItemText", "MQTT-broker"},
    {"TMainFormWebServerMenuItemText", "Web server"},
    {"TMainFormTCPServerMenuItemText", "TCP server"},
    {"TMainFormOPCServerMenuItemText", "OPC server"},
    {"TMainFormSaveConfigurationMenuItemText", "Save configuration"},
    {"TMainFormBackupMenuItemText", "Create backup of configuration and databases"},
    {"TMainFormRestoreMenuItemText", "Restore configuration and databases from backup file"},
    {"TMainFormBackupScheduleMenuItemText", "Backup schedule"},
    {"TMainFormAdditionalMenuItemText", "Additional"},
    {"TMainFormReadStatisticFromSDCardMenuItemText", "Download device statistic from its SD-card"},
    {"TMainFormNewFormMenuItemText", "New form"},
    {"TMainFormNewDevicesTreeFormMenuItemText", "Device tree"},
    {"TMainFormNewChartStatisticFormMenuItemText", "Chart"},
    {"TMainFormNewGridStatisticFormMenuItemText", "Grid"},
    {"TMainFormNewSummaryStatisticFormMenuItemText", "Summary"},
    {"TMainFormNewMonitoringFormMenuItemText", "Monitoring"},
    {"TMainFormNewJournalFormMenuItemText", "Event journal"},
    {"TMainFormJournalMenuItemText", "Event journal"},
    {"TMainFormFullScreenModeMenuItemText", "Fullscreen mode"},
    {"TMainFormTabsOrderMenuItemText", "Tabs order"},
    {"TMainFormManualMenuItemText", "User manual"},
    {"TMainFormChangeLogMenuItemText", "Changelog"},
    {"TMainFormCheckForUpdatesMenuItemText", "Check for updates"},
    {"TMainFormWebServerImageHint", "The web server is accepting connections"},
    {"TMainFormOPCServerImageHint", "OPC server is active"},
    {"TMainFormAutobackupActiveImageHint", "Automatic backup of configuration and databases is in process"},
    {"TMainFormSoundImageHint", "Sound notification is in process..."},
    {"TMainFormEmailImageHint", "Email notification is in process..."},
    {"TMainFormSMSImageHint", "SMS notification is in process..."},
    {"TMainFormTelegramImageHint", "Telegram notification is in process..."},
    {"TMainFormViberImageHint", "Viber notification is in process..."},
    {"TMainFormJournalWarningImageHint", "The event journal contains new warning messages"},
    {"TMainFormJournalErrorImageHint", "The event journal contains new error messages"},
};

namespace {

// A line of the status bar: a text too long for it keeps its start and ends
// in "…" (the whole text is its tool tip), and it never widens the window.
class TElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  // A zero minimum width lets the layout shrink the label below the length of its text, while the
  // height still comes from QLabel so that the line is not squashed.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // The text is cut anew on each paint from the current width, so it follows the window's size.
  // text() itself is never changed and still returns the full string.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    // Keeps the string that was really drawn within reach, because text() gives the uncut one.
    setProperty("shownText", shown);
    // A tool tip is set only when something was cut off; an empty one removes the tip left from a
    // narrower window.
    setToolTip(shown == text() ? QString() : text());
    // Drawing through the style keeps the disabled look and takes the colour from the label's
    // palette, which is how the colour change in OnJournalEvent becomes visible.
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
  }
};

}  // namespace

namespace {

// The bytes of the std::string are read as UTF-8, which the Cyrillic captions in this code depend
// on.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Splices the value into the first %s only; a text without %s comes back as it is. The value is
// never read as a format, so a percent sign inside an error message appears unchanged.
std::string Format(const TResourceString& aText, const std::string& aValue) {
  std::string text = LoadResString(aText);
  std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aValue);
  return text;
}

// The same splice for a number: with port 8080, "TCP server is accepting connections on port %d"
// ends in "port 8080".
std::string FormatPort(const TResourceString& aText, long long aPort) {
  std::string text = LoadResString(aText);
  std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, std::to_string(aPort));
  return text;
}

// Backup timestamps are in seconds and the converter takes milliseconds: 1700000000 becomes
// 1700000000000.
std::string LocalDateTime(int64_t aUnixSeconds) { return UnixMsToLocalText(aUnixSeconds * 1000); }

// Maps a position in NewWindowKinds() to the function that makes such a window. The map is a
// function-local static, so it is built at the first call and can be filled from any place,
// whatever the order in which static objects are initialised.
std::map<int, std::function<TAttachableFrame*()>>& NewWindowFactories() {
  static std::map<int, std::function<TAttachableFrame*()>> factories;
  return factories;
}

// Maps a menu item's object name to the command registered for it. It is built on first use for
// the same reason as the factories above.
std::map<std::string, std::function<void()>>& ConfigurationCommands() {
  static std::map<std::string, std::function<void()>> commands;
  return commands;
}

// The settings commands the shell itself binds to the forms.
const std::map<std::string, void (TShellCommands::*)()>& BuiltInSettingsCommands() {
  // The keys have to equal the names in the settings table in Build. A settings item found neither
  // here nor among the registered commands is greyed out when the menu opens.
  static const std::map<std::string, void (TShellCommands::*)()> commands = {
      {"SMTPMenuItem", &TShellCommands::SMTPMenuItemClick},
      {"GSMMenuItem", &TShellCommands::GSMMenuItemClick},
      {"TelegramMenuItem", &TShellCommands::TelegramMenuItemClick},
      {"ViberMenuItem", &TShellCommands::ViberMenuItemClick},
      {"MQTTMenuItem", &TShellCommands::MQTTMenuItemClick},
      {"WebServerMenuItem", &TShellCommands::WebServerMenuItemClick},
      {"TCPServerMenuItem", &TShellCommands::TCPServerMenuItemClick},
      {"OPCServerMenuItem", &TShellCommands::OPCServerMenuItemClick},
  };
  return commands;
}

// A small picture of the indicator: a coloured disc with a mark.
QPixmap Picture(const QColor& aColor, const QString& aMark) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(aColor);
  p.setPen(aColor.darker(150));
  // The half-pixel inset leaves room for the outline: a pen one pixel wide centred on 0.5 to 15.5
  // covers 0 to 16 and is not clipped at the edge of the pixmap.
  p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
  QFont f = p.font();
  // A mark of one character gets 10 pixels; a longer one such as "!!!" gets 7 so that it fits
  // inside the disc.
  f.setPixelSize(aMark.size() > 1 ? 7 : 10);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, aMark);
  return pixmap;
}

struct TIndicatorLook {
  QColor Idle, Busy;
  const char* Mark;
};

}  // namespace

// The position in this list is the kind's number. RegisterNewWindowKind, NewWindowFactory and the
// menu slots all use it, and number 0 has to stay the device tree, for which NewWindowFactory has
// a built-in maker. Reordering the rows would attach factories to the wrong menu items.
const std::vector<TNewWindowKind>& NewWindowKinds() {
  static const std::vector<TNewWindowKind> kinds = {
      {"NewDevicesTreeFormMenuItem", "Окно списка устройств", "Список устройств", "Device tree",
       TUserPermission::upAddDeleteDevicesTrees},
      {"NewChartStatisticFormMenuItem", "Окно просмотра статистики в графическом виде", "График", "Chart",
       TUserPermission::upAddDeleteCharts},
      {"NewGridStatisticFormMenuItem", "Окно просмотра статистики в табличном виде", "Таблица", "Grid",
       TUserPermission::upAddDeleteGrids},
      {"NewSummaryStatisticFormMenuItem", "Окно просмотра сводки статистики", "Сводка", "Summary",
       TUserPermission::upAddDeleteSummaries},
      {"NewMonitoringFormMenuItem", "Окно мониторинга", "Мониторинг", "Monitoring", TUserPermission::upAddDeleteMonitorings},
      {"NewJournalFormMenuItem", "Окно журнала событий", "Журнал событий", "Event journal",
       TUserPermission::upAddDeleteJournals},
  };
  return kinds;
}

// A second registration for the same index replaces the first, and one for index 0 takes the place
// of the built-in device tree. The menu looks factories up when it opens, so registering after
// Build works too.
void RegisterNewWindowKind(int aIndex, std::function<TAttachableFrame*()> aCreate) {
  NewWindowFactories()[aIndex] = std::move(aCreate);
}

// Counts up from 1 and returns the first free caption, so gaps are filled: with "Chart #1" and
// "Chart #3" taken the result is "Chart #2". The loop has no upper limit and ends only when aTaken
// answers false.
std::string ProposeWindowCaption(const std::string& aWord, const std::function<bool(const std::string&)>& aTaken) {
  for (long long n = 1;; ++n) {
    std::string caption = aWord + " #" + std::to_string(n);
    if (!aTaken(caption)) return caption;
  }
}

// The name has to be the menu item's object name, for example "OPCServerMenuItem". A later call
// for the same name replaces the earlier command.
void RegisterConfigurationCommand(const std::string& aItemName, std::function<void()> aCommand) {
  ConfigurationCommands()[aItemName] = std::move(aCommand);
}

// A restored backup leaves its information file in the configuration folder, and finding that file
// is what tells a start that follows a restore from an ordinary one. The file is removed after
// reading, so the next start returns false. If its contents cannot be read the result is still
// true, with aAnotherComputer left false.
bool CheckRestoredBackup(const std::string& aConfigFolder, bool& aAnotherComputer) {
  aAnotherComputer = false;
  const std::string file = IncludeTrailingPathDelimiter(aConfigFolder) + kBackupInfoEntry;
  if (!FileExists(file)) return false;
  try {
    TMemIniFile ini(file, TIniEncoding::UTF8);
    TBackupInfo info;
    // Either difference is enough: the same Linux platform with another OS version string counts
    // as another computer, because the COM port settings may no longer match.
    if (ExtractBackupInfo(ini, info))
      aAnotherComputer = info.OSVersionString != BackupOSVersionString() || info.Platform != kBackupPlatformLinux;
  } catch (...) {
  }
  ::unlink(file.c_str());
  return true;
}

// ---- Construction.

TShellCommands::TShellCommands(TMainForm& aForm) : QObject(&aForm), form_(aForm) {
  // The object exists from construction on, so the schedule command and saving can use it; its
  // stored settings and thread handlers come later, in the "autobackup" step.
  FAutobackup = std::make_unique<TAutobackup>();
  FBackupInitialDialogDirectory = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
  UpdateSettings = LoadUpdateSettings();
  // InputQuery is a replaceable function, and this is its default. The caller's text is written
  // only after OK, so a cancelled dialog leaves the proposed caption as it was and returns false.
  InputQuery = [this](const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
    bool ok = false;
    QString text = QInputDialog::getText(&form_, Q(aCaption), Q(aPrompt), QLineEdit::Normal, Q(aText), &ok);
    if (ok) aText = text.toStdString();
    return ok;
  };
}

TShellCommands::~TShellCommands() { Shutdown(); }

// Waits for the worker tasks before anything they use is destroyed: their lambdas hold plain
// pointers to members such as the service state cache. The destructor calls this as well, and
// after an explicit call it finds no tasks and no backup thread left.
void TShellCommands::Shutdown() {
  for (auto& t : tasks_) t->WaitFor();
  tasks_.clear();
  if (FBackupThread) FBackupThread->WaitFor();
  FBackupThread.reset();
  if (FAutobackupRule) FAutobackupRule->Release();
}

// Creates the widgets and menu items and connects them. The menus passed in already hold their own
// items, and new ones are placed relative to those by position, so the order of the statements
// here decides the order on screen.
void TShellCommands::Build(QMenu* aProgramMenu, QMenu* aViewMenu, QMenu* aHelpMenu, QVBoxLayout* aMainLayout) {
  // Turns a member command into a slot body that runs through Guarded. The commands signal a
  // missing permission or a failure by throwing, and Qt does not support exceptions that leave a
  // slot.
  const auto guarded = [this](void (TShellCommands::*aCommand)()) {
    return [this, aCommand] { Guarded([&] { (this->*aCommand)(); }); };
  };
  // The object name set here is also the middle part of the item's key in commandUITwins.
  const auto action = [](QMenu* aMenu, const char* aName, const char* aText) {
    QAction* a = aMenu->addAction(aText);
    a->setObjectName(aName);
    return a;
  };

  // Service panel above the tabs.
  ServiceDaemonLabel = new QLabel(aMainLayout->parentWidget());
  ServiceDaemonLabel->setObjectName("ServiceDaemonLabel");
  ServiceDaemonLabel->setAlignment(Qt::AlignCenter);
  ServiceDaemonLabel->setWordWrap(true);
  // The label's text comes from the service state in RefreshServicePanel and is not a fixed
  // caption, so it is kept out of automatic translation.
  SetAutoTranslate(ServiceDaemonLabel, false);
  ServiceDaemonLayout = new QWidget(aMainLayout->parentWidget());
  ServiceDaemonLayout->setObjectName("ServiceDaemonLayout");
  auto* strip = new QHBoxLayout(ServiceDaemonLayout);
  strip->setContentsMargins(0, 0, 0, 0);
  strip->setSpacing(2);
  StartServiceDaemonSpeedButton = new QToolButton(ServiceDaemonLayout);
  StartServiceDaemonSpeedButton->setObjectName("StartServiceDaemonSpeedButton");
  StartServiceDaemonSpeedButton->setToolTip("Запустить службу");
  StartServiceDaemonSpeedButton->setIcon(QIcon(Picture(QColor(40, 150, 60), "▶")));
  StopServiceDaemonSpeedButton = new QToolButton(ServiceDaemonLayout);
  StopServiceDaemonSpeedButton->setObjectName("StopServiceDaemonSpeedButton");
  StopServiceDaemonSpeedButton->setToolTip("Остановить службу");
  StopServiceDaemonSpeedButton->setIcon(QIcon(Picture(QColor(190, 40, 40), "■")));
  for (QToolButton* b : {StartServiceDaemonSpeedButton, StopServiceDaemonSpeedButton}) {
    b->setFixedSize(22, 22);
    strip->addWidget(b);
  }
  strip->addStretch(1);
  // Both widgets are inserted at position 0, so the one inserted last, the label, ends up above
  // the button strip.
  aMainLayout->insertWidget(0, ServiceDaemonLayout);
  aMainLayout->insertWidget(0, ServiceDaemonLabel);
  // Both stay hidden until RefreshServicePanel finds a service state that calls for the panel.
  ServiceDaemonLabel->hide();
  ServiceDaemonLayout->hide();
  connect(StartServiceDaemonSpeedButton, &QToolButton::clicked, this, guarded(&TShellCommands::StartServiceDaemonSpeedButtonClick));
  connect(StopServiceDaemonSpeedButton, &QToolButton::clicked, this, guarded(&TShellCommands::StopServiceDaemonSpeedButtonClick));

  // "MRL+": the event journal first, the service submenu after the users.
  QAction* first = aProgramMenu->actions().value(0);
  JournalMenuItem = new QAction("Журнал событий", aProgramMenu);
  JournalMenuItem->setObjectName("JournalMenuItem");
  aProgramMenu->insertAction(first, JournalMenuItem);
  JournalMenuItem->setEnabled(false);  // the journal window's kind registers it
  // Read after the journal item went in, so index 2 counts that item as 0. The service submenu
  // lands right after the first of the menu's original items.
  QAction* afterUsers = aProgramMenu->actions().value(2);
  ServiceDaemonMenuItem = new QMenu("Служба Windows", aProgramMenu);
  ServiceDaemonMenuItem->setObjectName("ServiceDaemonMenuItem");
  // insertMenu returns the action that shows the submenu in its parent. It is a separate object
  // from the QMenu, so it is given the name too.
  aProgramMenu->insertMenu(afterUsers, ServiceDaemonMenuItem)->setObjectName("ServiceDaemonMenuItem");
  ServiceDaemonStartMenuItem = action(ServiceDaemonMenuItem, "ServiceDaemonStartMenuItem", "Запустить службу");
  ServiceDaemonStopMenuItem = action(ServiceDaemonMenuItem, "ServiceDaemonStopMenuItem", "Остановить службу");
  ServiceDaemonMenuItem->addSeparator();
  ServiceDaemonActivateMenuItem = action(ServiceDaemonMenuItem, "ServiceDaemonActivateMenuItem", "Установить службу");
  ServiceDaemonDeactivateMenuItem = action(ServiceDaemonMenuItem, "ServiceDaemonDeactivateMenuItem", "Удалить службу");
  // The items are enabled each time the submenu opens, from the service state at that moment.
  connect(ServiceDaemonMenuItem, &QMenu::aboutToShow, this, guarded(&TShellCommands::ServiceDaemonMenuItemClick));
  connect(ServiceDaemonStartMenuItem, &QAction::triggered, this, guarded(&TShellCommands::StartServiceDaemonSpeedButtonClick));
  connect(ServiceDaemonStopMenuItem, &QAction::triggered, this, guarded(&TShellCommands::StopServiceDaemonSpeedButtonClick));
  connect(ServiceDaemonActivateMenuItem, &QAction::triggered, this, guarded(&TShellCommands::ServiceDaemonActivateMenuItemClick));
  connect(ServiceDaemonDeactivateMenuItem, &QAction::triggered, this, guarded(&TShellCommands::ServiceDaemonDeactivateMenuItemClick));

  // "Конфигурация".
  QMenuBar* bar = form_.menuBar();
  // The three menus below are all inserted before this action, so they stand in the order they are
  // created: configuration, additional actions, new window, then View.
  QAction* viewAction = aViewMenu->menuAction();
  ConfigurationMenuItem = new QMenu("Конфигурация", bar);
  ConfigurationMenuItem->setObjectName("ConfigurationMenuItem");
  bar->insertMenu(viewAction, ConfigurationMenuItem);
  // One row for each settings item. separatorAfter closes a group: the notification channels and
  // MQTT end at the first line, the three servers at the second.
  struct TSetting {
    const char* name;
    const char* text;
    bool separatorAfter;
  } settings[] = {{"SMTPMenuItem", "Сервер исходящей почты", false}, {"GSMMenuItem", "GSM-модем", false},
                  {"TelegramMenuItem", "Телеграм", false},           {"ViberMenuItem", "Viber", false},
                  {"MQTTMenuItem", "MQTT-брокер", true},             {"WebServerMenuItem", "Веб-сервер", false},
                  {"TCPServerMenuItem", "TCP-сервер", false},        {"OPCServerMenuItem", "OPC-сервер", true}};
  for (const auto& s : settings) {
    QAction* a = action(ConfigurationMenuItem, s.name, s.text);
    ConfigurationItems[s.name] = a;
    // The command is looked up at the click and not here, so one registered after Build still
    // takes effect. The slot keeps its own copy of the name as the key for that lookup.
    connect(a, &QAction::triggered, this, [this, name = std::string(s.name)] {
      Guarded([&] {
        // A registered command (the OPC server's form) wins over the built-in one.
        auto it = ConfigurationCommands().find(name);
        // An entry holding an empty function is passed over, and the built-in command for the same
        // name is tried instead.
        if (it != ConfigurationCommands().end() && it->second)
          it->second();
        else if (auto builtIn = BuiltInSettingsCommands().find(name); builtIn != BuiltInSettingsCommands().end())
          (this->*builtIn->second)();
      });
    });
    if (s.separatorAfter) ConfigurationMenuItem->addSeparator();
  }
  // Checked at each opening, because other parts can register commands at any time after the menu
  // was built.
  connect(ConfigurationMenuItem, &QMenu::aboutToShow, this, [this] {
    for (auto& [name, a] : ConfigurationItems)
      a->setEnabled(ConfigurationCommands().count(name) != 0 || BuiltInSettingsCommands().count(name) != 0);
  });
  SaveConfigurationMenuItem = action(ConfigurationMenuItem, "SaveConfigurationMenuItem", "Сохранить конфигурацию");
  ConfigurationMenuItem->addSeparator();
  BackupMenuItem = action(ConfigurationMenuItem, "BackupMenuItem", "Создать резервную копии конфигурации и баз данных");
  RestoreMenuItem = action(ConfigurationMenuItem, "RestoreMenuItem",
                           "Восстановить конфигурацию и базы данных из резервной копии");
  BackupScheduleMenuItem = action(ConfigurationMenuItem, "BackupScheduleMenuItem", "Расписание резервного копирования");
  connect(SaveConfigurationMenuItem, &QAction::triggered, this, guarded(&TShellCommands::SaveConfigurationMenuItemClick));
  connect(BackupMenuItem, &QAction::triggered, this, guarded(&TShellCommands::BackupMenuItemClick));
  connect(RestoreMenuItem, &QAction::triggered, this, guarded(&TShellCommands::RestoreMenuItemClick));
  connect(BackupScheduleMenuItem, &QAction::triggered, this, guarded(&TShellCommands::BackupScheduleMenuItemClick));

  // "Дополнительные действия": made hidden; the SD-card import is its
  // device kinds' to register.
  AdditionalMenuItem = new QMenu("Дополнительные действия", bar);
  AdditionalMenuItem->setObjectName("AdditionalMenuItem");
  bar->insertMenu(viewAction, AdditionalMenuItem)->setVisible(false);
  ReadStatisticFromSDCardMenuItem =
      action(AdditionalMenuItem, "ReadStatisticFromSDCardMenuItem", "Прочитать статистику с SD-карты");
  // The permission is checked before the lookup, so a user without it is refused even when no
  // import command is registered. With the permission and no command, the click does nothing.
  connect(ReadStatisticFromSDCardMenuItem, &QAction::triggered, this, [] {
    Guarded([] {
      AssertCurrentUserPermission(TUserPermission::upDeviceAdditionalActions);
      auto it = ConfigurationCommands().find("ReadStatisticFromSDCardMenuItem");
      if (it != ConfigurationCommands().end()) it->second();
    });
  });

  // "Новое окно".
  NewFormMenuItem = new QMenu("Новое окно", bar);
  NewFormMenuItem->setObjectName("NewFormMenuItem");
  bar->insertMenu(viewAction, NewFormMenuItem);
  // The slot captures i by value; it is the kind's number in NewWindowKinds() and also its
  // position in NewWindowItems.
  for (int i = 0; i < static_cast<int>(NewWindowKinds().size()); ++i) {
    QAction* a = action(NewFormMenuItem, NewWindowKinds()[i].ItemName, NewWindowKinds()[i].ItemText);
    NewWindowItems.push_back(a);
    connect(a, &QAction::triggered, this, [this, i] { Guarded([&] { NewWindowMenuItemClick(i); }); });
  }
  // A kind without a factory is greyed out. Number 0 has a built-in one, so the device tree stays
  // available without any registration.
  connect(NewFormMenuItem, &QMenu::aboutToShow, this, [this] {
    for (int i = 0; i < static_cast<int>(NewWindowItems.size()); ++i)
      NewWindowItems[i]->setEnabled(NewWindowFactory(i) != nullptr);
  });

  // "Вид".
  QAction* viewFirst = aViewMenu->actions().value(0);
  FullScreenModeMenuItem = new QAction("Полноэкранный режим", aViewMenu);
  FullScreenModeMenuItem->setObjectName("FullScreenModeMenuItem");
  FullScreenModeMenuItem->setCheckable(true);
  FullScreenModeMenuItem->setShortcut(QKeySequence(Qt::Key_F11));
  TabsOrderMenuItem = new QAction("Порядок вкладок", aViewMenu);
  TabsOrderMenuItem->setObjectName("TabsOrderMenuItem");
  aViewMenu->insertAction(viewFirst, FullScreenModeMenuItem);
  aViewMenu->insertAction(viewFirst, TabsOrderMenuItem);
  aViewMenu->insertSeparator(viewFirst);
  connect(FullScreenModeMenuItem, &QAction::triggered, this, guarded(&TShellCommands::FullScreenModeMenuItemClick));
  connect(TabsOrderMenuItem, &QAction::triggered, this, guarded(&TShellCommands::TabsOrderMenuItemClick));

  // "Помощь".
  QAction* about = aHelpMenu->actions().value(0);
  ManualMenuItem = new QAction("Руководство пользователя", aHelpMenu);
  ManualMenuItem->setObjectName("ManualMenuItem");
  ManualMenuItem->setShortcut(QKeySequence(Qt::Key_F1));
  CheckForUpdatesMenuItem = new QAction("Проверить обновления", aHelpMenu);
  CheckForUpdatesMenuItem->setObjectName("CheckForUpdatesMenuItem");
  ChangeLogMenuItem = new QAction("Список изменений", aHelpMenu);
  ChangeLogMenuItem->setObjectName("ChangeLogMenuItem");
  // Inserting each one before the same action keeps the order of the list, with the earlier items
  // of the menu below the separator.
  for (QAction* a : {ManualMenuItem, CheckForUpdatesMenuItem, ChangeLogMenuItem}) aHelpMenu->insertAction(about, a);
  aHelpMenu->insertSeparator(about);
  connect(ManualMenuItem, &QAction::triggered, this, guarded(&TShellCommands::ManualMenuItemClick));
  connect(CheckForUpdatesMenuItem, &QAction::triggered, this, guarded(&TShellCommands::CheckForUpdatesMenuItemClick));
  connect(ChangeLogMenuItem, &QAction::triggered, this, guarded(&TShellCommands::ChangeLogMenuItemClick));

  // Has to come before the first Idle and before the start steps run, as both use the image labels
  // without checking them for null.
  BuildStatusBar();

  // The lambda tests ServiceStateQuery each time the cache asks for the state, so the hook may be
  // set or changed after Build. Without it the systemd manager is asked.
  serviceState_ = std::make_unique<TServiceStateCache>([this] {
    return ServiceStateQuery ? ServiceStateQuery() : SystemdServiceManager().State();
  });
}

// Called with the name of the start phase that is about to be added, and adds the steps belonging
// in front of it; an empty name means the end of the list. A name not handled here adds nothing. A
// step has a start action and, where something must be undone, a stop action; nullptr means there
// is nothing to undo.
void TShellCommands::AddSteps(const std::string& aBefore, TProcessSteps& aSteps) {
  if (aBefore == "devices") {
    // Runs before the devices start, because the request to skip their autostart has to be in
    // place by then: after a move to another computer the configured COM ports may be the wrong
    // ones.
    aSteps.Add("restored backup", [this] {
      bool another = false;
      restored_ = CheckRestoredBackup(ConfigDirectory(), another);
      restoredFromAnother_ = restored_ && another;
      if (restoredFromAnother_) form_.Station().Objects().SetSkipAutostart(true);
    }, nullptr);
  } else if (aBefore == "windows") {
    // The message appears only when the backup came from another computer and at least one device
    // uses a COM port. It is queued, so the remaining start steps do not wait for the user to
    // close it.
    aSteps.Add("restored backup notice", [this] {
      if (restoredFromAnother_ && !DevicesOnCOMPorts().empty())
        Queue([] { ShowMessage(LoadResString(rsRestoredFromAnotherComputer)); });
    }, nullptr);
  } else if (aBefore == "web server") {
    aSteps.Add(
        "autobackup",
        [this] {
          // The handlers are set before the rule is created and the scheduler job is added, so the
          // icon already follows the first automatic backup.
          FAutobackup->OnThreadStart = [this](TBackupThread&) { AutobackupActiveImage->show(); };
          FAutobackup->OnThreadEnd = [this](TBackupThread&) { AutobackupActiveImage->hide(); };
          LoadAutobackupAtStart(*FAutobackup);
          FAutobackupRule = std::make_unique<TAutobackupDueRule>(*FAutobackup, [this] {
            // Asks for the service state directly and not through serviceState_, so the rule
            // decides on the present state and not on a cached one.
            return (ServiceStateQuery ? ServiceStateQuery() : SystemdServiceManager().State()).Running;
          });
          // The automatic backup is the scheduler's first job; its failures
          // are journalled there.
          if (TScheduler* scheduler = form_.Station().Scheduler()) {
            // The scheduler keeps the job and may still call it after this object is gone or the
            // rule has been reset by the stop action. In those cases the job just returns true.
            QPointer<TShellCommands> self(this);
            scheduler->AddJob([self](TDateTime aNow, TScheduler&) {
              return !self || !self->FAutobackupRule || self->FAutobackupRule->tick(aNow);
            });
          }
        },
        [this] {
          // Release comes before reset, so the rule lets go of its work while it still exists; the
          // scheduler's job then finds a null pointer and does nothing.
          if (FAutobackupRule) FAutobackupRule->Release();
          FAutobackupRule.reset();
        },
        15);  // after the servers, before the devices and the journal it copies
  } else if (aBefore.empty()) {
    // Number 0 stands for the web server and 1 for the TCP server, matching the order of images in
    // ServerActivity. The station may have neither, so each is checked. The hints are set here
    // because they show port numbers.
    aSteps.Add("server indicators", [this] {
      if (TWebServer* w = form_.Station().WebServer()) {
        w->OnSynchronizeStart = [this] { ServerActivity(0, true); };
        w->OnSynchronizeEnd = [this] { ServerActivity(0, false); };
      }
      if (TTCPServer* t = form_.Station().TCPServer()) {
        t->OnTaskStart = [this] { ServerActivity(1, true); };
        t->OnTaskEnd = [this] { ServerActivity(1, false); };
      }
      UpdateWebServerHint();
      UpdateTCPServerHint();
      UpdateUDPServerHint();
    }, nullptr);
    // The channels call from their sending threads; the calls are queued.
    aSteps.Add(
        "notification indicators",
        [this] {
          // The numbers 0 to 4 are positions in the image list of Notification and in counters_,
          // so both places have to change together. The stop action below clears the same
          // callbacks, which hold a plain pointer to this object.
          TSoundClient::SetNotificationInProcessCallback([this](bool a) { Notification(0, a); });
          if (auto smtp = SMTPClient()) smtp->SetNotificationInProcessCallback([this](bool a) { Notification(1, a); });
          if (auto gsm = GSMClient()) gsm->NotificationInProcessCallback = [this](bool a) { Notification(2, a); };
          if (auto telegram = TelegramClient()) telegram->NotificationInProcessCallback = [this](bool a) { Notification(3, a); };
          if (auto viber = ViberClient()) viber->NotificationInProcessCallback = [this](bool a) { Notification(4, a); };
        },
        [] {
          TSoundClient::SetNotificationInProcessCallback(nullptr);
          if (auto smtp = SMTPClient()) smtp->SetNotificationInProcessCallback(nullptr);
          if (auto gsm = GSMClient()) gsm->NotificationInProcessCallback = nullptr;
          if (auto telegram = TelegramClient()) telegram->NotificationInProcessCallback = nullptr;
          if (auto viber = ViberClient()) viber->NotificationInProcessCallback = nullptr;
        },
        5);
  }
}

// Brings the icons and the service panel in line with the present state by asking for it, so
// servers that start or stop elsewhere need not report here. It also frees tasks that have ended.
void TShellCommands::Idle() {
  // Finished tasks go (their end handlers have run).
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    // WaitFor joins the thread before erase destroys its object. erase returns the next position,
    // so the iterator moves on by itself only when nothing was removed.
    if ((*it)->Finished()) {
      (*it)->WaitFor();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  RefreshServicePanel();
  // The two journal icons stay on as long as their lists hold entries; a double-click on an icon
  // empties its list, and the next pass hides it.
  JournalWarningImage->setVisible(!FLastEvents.Warnings().empty());
  JournalErrorImage->setVisible(!FLastEvents.Errors().empty());
  TWebServer* web = form_.Station().WebServer();
  WebServerImage->setVisible(web && web->Listening());
  TTCPServer* tcp = form_.Station().TCPServer();
  TCPServerImage->setVisible(tcp && tcp->Listening());
  TalvoPassiveJSONUDPServerImage->setVisible(TTalvoPassiveJSONUDPServer::Instance().Active());
  OPCServerImage->setVisible(!opc::OPCServers().empty());
}

// ---- Service.

void TShellCommands::RefreshServicePanel() {
  // The cache is the last thing Build creates, so a call before that has nothing to show.
  if (!serviceState_) return;
  TServicePanelState p = ServicePanelState(serviceState_->Get());
  ServiceDaemonLabel->setVisible(p.Visible);
  ServiceDaemonLayout->setVisible(p.Visible);
  StartServiceDaemonSpeedButton->setEnabled(p.StartEnabled);
  StopServiceDaemonSpeedButton->setEnabled(p.StopEnabled);
  // The text is compared first, because this runs on each idle pass and setting a label again
  // would cost a new layout and repaint.
  if (p.Visible && ServiceDaemonLabel->text() != Q(p.Label)) ServiceDaemonLabel->setText(Q(p.Label));
}

// Runs when the submenu is about to open. The four flags come from the same cached state as the
// panel, so the menu and the buttons do not disagree.
void TShellCommands::ServiceDaemonMenuItemClick() {
  TServiceMenuState m = ServiceMenuState(serviceState_->Get());
  ServiceDaemonStartMenuItem->setEnabled(m.Start);
  ServiceDaemonStopMenuItem->setEnabled(m.Stop);
  ServiceDaemonActivateMenuItem->setEnabled(m.Install);
  ServiceDaemonDeactivateMenuItem->setEnabled(m.Uninstall);
}

// Runs aTask on a new thread behind a progress window with a cancel button. The window is created
// and deleted through Synchronize, since Qt widgets may be used only on the main thread. The task
// gets a plain pointer to the window that is valid until the task returns, so it must not keep it
// for queued work.
void TShellCommands::RunTask(const std::string& aCaption, const std::string& aLabel, TTask aTask) {
  // Becomes null if the main window is destroyed before the thread gets to create its progress
  // window.
  QPointer<QMainWindow> owner(&form_);
  auto thread = std::make_unique<TAnonymousThread>([owner, aCaption, aLabel, task = std::move(aTask)](TAnonymousThread& aThread) {
    TProgressForm* progress = nullptr;
    Synchronize([&] {
      progress = new TProgressForm(owner.data(), aCaption, aLabel, true);
      progress->show();
    });
    // The window is removed on failure as well as on success. The exception is then thrown on, so
    // that it ends up as the thread's fatal exception and OnTerminate can report it.
    try {
      task(progress, aThread);
    } catch (...) {
      Synchronize([&] { delete progress; });
      throw;
    }
    Synchronize([&] { delete progress; });
  });
  thread->OnTerminate = [](TThread& aThread) {
    if (aThread.FatalException()) ApplicationException(aThread.FatalException());
  };
  // Only the owning pointer is moved into the list, not the thread object, so storing it after the
  // start does not disturb the running thread. Idle removes it once it has finished.
  thread->Start();
  tasks_.push_back(std::move(thread));
}

// aKind selects the work: 0 starts the service, 1 stops it, 2 installs it and 3 uninstalls it. The
// permission is checked before anything else. Functions the supplied context already has are kept,
// and only the empty ones get the defaults below.
void TShellCommands::RunServiceTask(const std::string& aCaption, int aKind) {
  AssertCurrentUserPermission(TUserPermission::upServiceControl);
  TServiceTaskContext context = ServiceTaskContext ? ServiceTaskContext() : DefaultServiceTaskContext();
  TStation* station = &form_.Station();
  if (!context.StopAutostartDevices)
    context.StopAutostartDevices = [] {
      // Goes through a snapshot of the device list, so the list may change meanwhile. Only devices
      // with autostart are stopped; one the user started by hand without that setting goes on
      // polling.
      for (TDevice* d : Devices().Snapshot())
        if (d->Autostart()) d->StopPolling();
    };
  if (!context.StartDevices) context.StartDevices = [] { StartDevices(); };
  if (!context.DeactivateServers)
    context.DeactivateServers = [station] {
      // The context's functions are called from the worker thread, so changes to the station and
      // its servers are carried over to the main thread. The flag is set before the servers are
      // shut down, and either server may be missing.
      Synchronize([station] {
        station->SetServiceRunning(true);
        if (station->TCPServer()) station->TCPServer()->Deactivate();
        if (station->WebServer()) station->WebServer()->Deactivate();
      });
    };
  if (!context.ActivateServers)
    context.ActivateServers = [station] {
      // The counterpart of the function above: the flag is cleared first, then the servers that
      // exist are started again.
      Synchronize([station] {
        station->SetServiceRunning(false);
        if (station->TCPServer()) station->TCPServer()->Activate();
        if (station->WebServer()) station->WebServer()->Activate();
      });
    };
  // A plain pointer is enough here, because Shutdown waits for the tasks before the members are
  // destroyed.
  TServiceStateCache* cache = serviceState_.get();
  // The context is completed inside the task, since the progress window does not exist before the
  // thread runs; mutable allows the captured copy to be changed.
  RunTask(aCaption, "", [context, aKind, cache](TProgressForm* aProgress, TAnonymousThread& aThread) mutable {
    context.Progress = [aProgress](const std::string& aText) { aProgress->UpdateIndicator(aText); };
    // Both the cancel button and a request to end the thread count as cancelling.
    context.Cancelled = [aProgress, &aThread] { return aProgress->Cancelled() || aThread.Terminated(); };
    try {
      switch (aKind) {
        case 0: RunServiceStartTask(context); break;
        case 1: RunServiceStopTask(context); break;
        // Covers the kinds 2 and 3: the flag is true for installing and false for uninstalling.
        default: RunServiceInstallTask(context, aKind == 2); break;
      }
    } catch (const EServiceTaskCancelled&) {
      // A cancelled task may already have changed the service, so the cached state is dropped here
      // just as after a success. The cancellation then leaves as EAbort, separate from real
      // errors.
      cache->Invalidate();
      throw EAbort();
    }
    cache->Invalidate();
  });
}

void TShellCommands::StartServiceDaemonSpeedButtonClick() { RunServiceTask(LoadResString(rsServiceStartCaption), 0); }
void TShellCommands::StopServiceDaemonSpeedButtonClick() { RunServiceTask(LoadResString(rsServiceStopCaption), 1); }
void TShellCommands::ServiceDaemonActivateMenuItemClick() { RunServiceTask(LoadResString(rsServiceInstallCaption), 2); }
void TShellCommands::ServiceDaemonDeactivateMenuItemClick() { RunServiceTask(LoadResString(rsServiceUninstallCaption), 3); }

// ---- Configuration, backup and restore.

void TShellCommands::SaveConfigurationMenuItemClick() {
  // Writes out everything the user can configure, one part after another. An exception in one part
  // ends the command, so the parts after it are not saved. Clients and servers that do not exist
  // are skipped.
  form_.SaveMainForm();
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) f->SaveAttachableFrameIfPersistent();
  SaveUsers();
  if (auto c = SMTPClient()) c->SaveSMTPClient();
  if (auto c = GSMClient()) c->SaveGSMClient();
  if (auto c = TelegramClient()) c->Save();
  if (auto c = ViberClient()) c->Save();
  // The cast gives null when no exporter is installed or when it is of another type, and then
  // nothing is saved for it.
  if (auto* exporter = dynamic_cast<TMQTTExporter*>(InstalledMQTTExporter())) exporter->SaveMQTTExporter();
  SaveDevices();
  FAutobackup->SaveAutobackup();
  if (form_.Station().WebServer()) form_.Station().WebServer()->SaveWebServer();
  if (form_.Station().TCPServer()) form_.Station().TCPServer()->SaveTCPServer();
  opc::SaveOPCServerSettings();
}

void TShellCommands::BackupMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upBackup);
  // The hook, when set, replaces the dialog. Both return an empty name when the user gives up, and
  // the command ends without a trace.
  const std::string file = AskBackupFile ? AskBackupFile()
                                         : ExecuteSaveDialog(LoadResString(rsBackupCaption), LoadResString(rsBackupFilter),
                                                             FBackupInitialDialogDirectory,
                                                             {TFileDialogOption::OverwritePrompt});
  if (file.empty()) return;
  // The next backup or restore dialog opens in the same folder; until the first choice it is the
  // desktop.
  FBackupInitialDialogDirectory = ExtractFilePath(file);
  auto* progress = new TProgressForm(&form_, LoadResString(rsBackupCaption), LoadResString(rsCreatingBackup), true);
  progress->show();
  // At most one backup thread exists: an earlier one is waited for and released before its
  // successor takes the pointer.
  if (FBackupThread) FBackupThread->WaitFor();
  FBackupThread.reset();
  auto reporter = std::make_unique<TBackupThread::TReporter>();
  // The window is a child of the main form and may be destroyed along with it. The guarded pointer
  // then turns null, and deleting null does nothing.
  QPointer<TProgressForm> guard(progress);
  reporter->Report = [progress](const std::string& aText) { progress->UpdateIndicator(aText); };
  reporter->Cancelled = [progress] { return progress->Cancelled(); };
  FBackupThread = std::make_unique<TBackupThread>(file, TUser::GetCurrent().get(), std::move(reporter));
  // The progress window goes before the result is reported, so the success or error message does
  // not appear behind it.
  FBackupThread->OnTerminate = [this, guard](TThread& aThread) {
    delete guard.data();
    BackupThreadTerminated(aThread);
  };
  FBackupThread->Start();
}

void TShellCommands::BackupThreadTerminated(TThread& aThread) {
  if (!dynamic_cast<TBackupThread*>(&aThread)) return;
  // The type of a stored exception can be found only by throwing it again. That is how a cancelled
  // backup, which ends quietly, is told apart from a failure, which is reported.
  if (std::exception_ptr e = aThread.FatalException()) {
    try {
      std::rethrow_exception(e);
    } catch (const EBackupAborted&) {
      return;  // cancelled: nothing to say
    } catch (...) {
      ApplicationException(std::current_exception());
    }
    return;
  }
  ShowMessage(LoadResString(rsBackupSucceeded));
}

// The dialog edits the settings object itself. They are written to disk and journalled only when
// the dialog is accepted.
void TShellCommands::BackupScheduleMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upBackup);
  if (!EditAutobackup(*FAutobackup, &form_)) return;
  FAutobackup->SaveAutobackup();
  if (Journal) Journal->JournalAutobackupSettingsChanged(TUser::GetCurrent().get());
}

// Does nothing before the "autobackup" step has run or after it was stopped, as there is no rule
// then. A failure goes to the journal and not to the caller, so one bad tick does not prevent the
// next.
void TShellCommands::SchedulerTick(TDateTime aNow) {
  if (!FAutobackupRule) return;
  try {
    FAutobackupRule->tick(aNow);
  } catch (const std::exception& e) {
    if (Journal) Journal->JournalSchedulerException(e.what());
  }
}

void TShellCommands::RestoreMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upRestore);
  // The cache is dropped first, so the check below sees whether the service runs now. Restoring
  // under a running service would replace files it is using.
  serviceState_->Invalidate();
  if (serviceState_->Get().Running) throw std::runtime_error(LoadResString(rsRestoreWhileServiceRuns));
  const std::string file = AskRestoreFile ? AskRestoreFile()
                                          : ExecuteOpenDialog(LoadResString(rsBackupCaption), LoadResString(rsBackupFilter),
                                                              FBackupInitialDialogDirectory);
  if (file.empty()) return;
  FBackupInitialDialogDirectory = ExtractFilePath(file);
  TBackupInfo info;
  // The worker fills these through references and they are read right after the call, which
  // returns only when the work is over.
  bool ok = false, cancelled = false;
  std::string noRoom;
  // Every entry is checked before anything stops, so a hostile archive
  // changes nothing; a large archive takes its time behind the progress
  // window, which can cancel it.
  ui::RunOnWorker(&form_, LoadResString(rsBackupCaption), file.substr(ExtractFilePath(file).size()), true,
                  [&](const std::atomic<bool>& aCancel) {
                    // Exceptions are turned into the three results on the worker, and the messages
                    // are given later on the main thread. The short information file is read
                    // first, so a file of another kind is turned down before its entries are gone
                    // through.
                    try {
                      ok = ExtractBackupInfo(file, info);
                      if (!ok) return;
                      const std::vector<TArchiveEntry> entries =
                          ValidateBackupArchive(file, {}, [&aCancel] { return aCancel.load(); });
                      // Caught on its own, because the outer handler would report a lack of disk
                      // space as "not a backup file". The archive stays valid here, and only the
                      // text is kept.
                      try {
                        CheckRestoreSpace(entries, ConfigDirectory());
                      } catch (const EBackupArchiveError& e) {
                        noRoom = e.what();
                      }
                    } catch (const EBackupAborted&) {
                      cancelled = true;
                    } catch (...) {
                      ok = false;
                    }
                  });
  // Has to be tested before ok: a cancel during the entry check comes after ok was already set to
  // true, and without this line the restore would go on.
  if (cancelled) return;
  if (!ok) throw std::runtime_error(LoadResString(rsNotABackup));
  if (!noRoom.empty()) throw std::runtime_error(noRoom);
  // At most one of the two notices appears; a different platform goes before a different OS
  // version on the same platform.
  if (info.Platform != kBackupPlatformLinux)
    ShowMessage(LoadResString(rsBackupFromAnotherSystem));
  else if (info.OSVersionString != BackupOSVersionString())
    ShowMessage(LoadResString(rsBackupFromAnotherComputer));
  if (!AskYesNo(Format(rsRestoreConfirmation, LocalDateTime(info.Timestamp)), true)) return;
  Restore(file, info);
}

// Called after the user has agreed. It stops what uses the configuration and databases, unpacks
// the archive over them and ends the program, whether the restore succeeded or failed. The
// interface is disabled meanwhile, so no command can start in between.
void TShellCommands::Restore(const std::string& aFile, const TBackupInfo& aInfo) {
  form_.DisableUI();
  try {
    // The peers that reach the devices go first, then what holds the
    // databases open.
    if (FBackupThread) FBackupThread->WaitFor();
    // A backup still under way has been waited for above, so it does not copy files that are being
    // replaced.
    FBackupThread.reset();
    TStation& station = form_.Station();
    if (station.TCPServer()) station.TCPServer()->Deactivate();
    TTalvoPassiveJSONUDPServer::Instance().Deactivate();
    if (station.WebServer()) station.WebServer()->Deactivate();
    if (station.Scheduler()) station.Scheduler()->StopTimer();
    // The scheduler's timer stops first, so no new tick can reach the rule after it has been
    // released.
    if (FAutobackupRule) FAutobackupRule->Release();
    station.Objects().StopDevices();
    // The journal comes after the devices, and the windows last, so all of them are gone before
    // the first file is overwritten.
    station.Objects().StopJournal(nullptr);
    form_.FreeWindows();
    // The main thread keeps painting while the files are written.
    const std::string config = ConfigDirectory();
    // This time there is no cancel button and the flag is ignored: stopping halfway would leave a
    // mixture of old and restored files.
    ui::RunOnWorker(&form_, LoadResString(rsBackupCaption), aFile.substr(ExtractFilePath(aFile).size()), false,
                    [&](const std::atomic<bool>&) { RestoreBackupArchive(aFile, config); });
    // The journal is opened again on the restored database, so the record of the restore is kept
    // there and not in the one just replaced. The timestamp is turned from seconds into
    // milliseconds.
    station.Objects().StartJournal([&aInfo](TJournal& aJournal) {
      aJournal.JournalRestoreSuccess(TUser::GetCurrent().get(), aInfo.Timestamp * 1000);
    });
    ShowMessage(LoadResString(rsRestoreSucceeded));
  } catch (...) {
    // Past the confirmation the parts that were stopped stay stopped: the
    // program cannot go on, so it ends after the message.
    ApplicationException(std::current_exception());
  }
  // Reached on both paths, as the handler above does not throw on. The hook replaces the end of
  // the program when it is set.
  form_.EnableUI();
  if (EndProgram)
    EndProgram();
  else
    form_.TerminateWithoutQuestion();
}

// ---- Windows and views.

void TShellCommands::NewWindowMenuItemClick(int aKind) {
  // at() throws for a number outside the list, so a wrong kind never reaches the permission check.
  const TNewWindowKind& kind = NewWindowKinds().at(aKind);
  AssertCurrentUserPermission(kind.AddPermission);
  const std::function<TAttachableFrame*()> factory = NewWindowFactory(aKind);
  // The menu normally greys such a kind out, but the click checks again, since the command can
  // also be called without opening the menu.
  if (!factory) return;
  const bool english = TLanguageManager::GetInstance().Language() == TLanguage::English;
  // The proposal uses the word of the current language and the first number not taken by an open
  // frame, for example "График #2" when "График #1" exists.
  std::string caption = ProposeWindowCaption(english ? kind.EnglishWord : kind.Word, [](const std::string& aText) {
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
      if (f->Caption() == aText) return true;
    return false;
  });
  // The factory is called only after this, so a cancelled dialog leaves no half-made frame and no
  // new device tree in the station.
  if (!InputQuery(LoadResString(rsNewForm), LoadResString(rsEnterFormCaption), caption)) return;
  TAttachableFrame* frame = factory();
  frame->SetCaption(caption);
  form_.ConnectAttachableFrame(frame);
  form_.AttachFrame(frame, true);
  // A frame that is not persistent saves nothing here. The main form is saved after the frame was
  // attached, so the new tab is part of what it stores.
  frame->SaveAttachableFrameIfPersistent();
  form_.SaveMainForm();
  if (Journal) Journal->JournalAttachableFrameAdded(*frame, TUser::GetCurrent().get());
}

// Looks for a registered factory first, then falls back to the built-in one for number 0. An empty
// result means the kind cannot be created, and both the menu and the click test for that.
std::function<TAttachableFrame*()> TShellCommands::NewWindowFactory(int aKind) {
  auto registered = NewWindowFactories().find(aKind);
  if (registered != NewWindowFactories().end()) return registered->second;
  if (aKind != 0) return nullptr;
  // The device tree: its model is the station's, like the trees loaded at start.
  return [this]() -> TAttachableFrame* {
    // The station takes ownership of the model and returns a plain pointer to it; the widget only
    // refers to it. FreeFrame therefore has to delete both.
    TDevicesTreeFrameModel* model = form_.Station().AddDevicesTree(std::make_unique<TDevicesTreeFrameModel>(true));
    return new TDevicesTreeFrameWidget(nullptr, *model, DesktopDevicesTreeDialogs());
  };
}

void TShellCommands::FreeFrame(TAttachableFrame* aFrame) {
  TDevicesTreeFrameModel* tree = nullptr;
  // The model's address is read while the widget still exists. Frames of other kinds have no such
  // model, so tree stays null and only the frame is deleted.
  if (auto* widget = dynamic_cast<TDevicesTreeFrameWidget*>(aFrame)) tree = &widget->Model();
  // The widget leaves its model before the model goes.
  delete aFrame;
  if (tree != nullptr) form_.Station().DeleteDevicesTree(tree);
}

void TShellCommands::RenameFormMenuItemClick() {
  // The tab whose context menu was opened; there may be none, or one without a frame. Both
  // permission checks come before the question, so a user without rights is not asked for a name.
  TTabItem* tab = form_.PopupTab();
  if (!tab || !tab->Frame) return;
  TAttachableFrame* frame = tab->Frame;
  AssertCurrentUserPermission(frame->GetEditPermission());
  AssertCurrentUserObjectAccessible(frame->GUID(), frame->Caption());
  std::string caption = frame->Caption();
  if (!InputQuery(LoadResString(rsRenamingForm), LoadResString(rsEnterFormCaption), caption)) return;
  frame->SetCaption(caption);
  // Two spaces follow the caption on the tab only; the frame and the menu item get it without
  // them. TabsOrderMenuItemClick trims them off again.
  form_.TabControl->setTabText(form_.TabControl->indexOf(tab), Q(caption + "  "));
  // Not every frame has to have an item in the View menu, so a missing one is passed over.
  if (QAction* item = form_.FindViewMenuItem(frame)) item->setText(Q(caption));
  frame->SaveAttachableFrameIfPersistent();
  if (Journal) Journal->JournalAttachableFrameSettingsChanged(*frame, LoadResString(rsFormCaptionChange), TUser::GetCurrent().get());
}

namespace {

// The nearest visible tab before (-1) or after (+1) an index; -1 when none.
int NearestVisibleTab(QTabWidget* aTabs, int aIndex, int aStep) {
  // Steps over hidden tabs: with tab 1 of four hidden, going left from 2 skips 1 and returns 0. At
  // either end the loop does not find a tab and the result is -1.
  for (int i = aIndex + aStep; i >= 0 && i < aTabs->count(); i += aStep)
    if (aTabs->isTabVisible(i)) return i;
  return -1;
}

}  // namespace

void TShellCommands::MoveLeftMenuItemClick() {
  TTabItem* tab = form_.PopupTab();
  if (!tab || !tab->Frame) return;
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  AssertCurrentUserObjectAccessible(tab->Frame->GUID(), tab->Frame->Caption());
  const int from = form_.TabControl->indexOf(tab);
  const int to = NearestVisibleTab(form_.TabControl, from, -1);
  // No visible tab lies on that side, so the tab is already the leftmost one the user can see.
  if (to < 0) return;
  // The tab bar is moved and the tab widget follows it, keeping each page with its tab. The tab
  // goes past any hidden ones in a single move, so the user sees it change place.
  form_.TabControl->tabBar()->moveTab(from, to);
  form_.ReorderViewMenu();
  // The new order is stored only when the moved frame is one that lasts beyond this run.
  if (tab->Frame->Persistent()) form_.SaveMainForm();
}

// The mirror image of MoveLeftMenuItemClick, with the search going towards higher indexes.
void TShellCommands::MoveRightMenuItemClick() {
  TTabItem* tab = form_.PopupTab();
  if (!tab || !tab->Frame) return;
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  AssertCurrentUserObjectAccessible(tab->Frame->GUID(), tab->Frame->Caption());
  const int from = form_.TabControl->indexOf(tab);
  const int to = NearestVisibleTab(form_.TabControl, from, +1);
  if (to < 0) return;
  form_.TabControl->tabBar()->moveTab(from, to);
  form_.ReorderViewMenu();
  if (tab->Frame->Persistent()) form_.SaveMainForm();
}

void TShellCommands::TabsOrderMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  // Each entry carries the tab as an opaque pointer beside its caption, so the dialog can sort
  // entries without knowing about tabs, and equal captions are not mixed up.
  std::vector<TOrderedItem> items;
  for (TTabItem* tab : form_.TabItems())
    items.emplace_back(tab, form_.TabControl->tabText(form_.TabControl->indexOf(tab)).trimmed().toStdString());
  if (!OrderItems(LoadResString(rsTabsOrder), items)) return;
  // Fills the positions from left to right, and those before target are final. From A B C to C A
  // B, the first pass moves C from 2 to 0 and the others shift right, so the later passes find
  // nothing to move.
  for (int target = 0; target < static_cast<int>(items.size()); ++target) {
    auto* tab = static_cast<TTabItem*>(const_cast<void*>(items[target].first));
    // The index is looked up in each pass because earlier moves shift the tabs. It is -1 for a tab
    // no longer in the widget, and that one is skipped.
    const int at = form_.TabControl->indexOf(tab);
    if (at >= 0 && at != target) form_.TabControl->tabBar()->moveTab(at, target);
  }
  form_.ReorderViewMenu();
  form_.SaveMainForm();
}

void TShellCommands::FullScreenModeMenuItemClick() {
  form_.ToggleFullScreen();
  // Qt has already flipped the check mark on the click, so it is set again from the window's real
  // state.
  FullScreenModeMenuItem->setChecked(form_.isFullScreen() || form_.windowState().testFlag(Qt::WindowFullScreen));
  form_.SaveMainForm();
}

void TShellCommands::ManualMenuItemClick() {
  // The manual is looked for beside the executable. The hook replaces the viewer when set;
  // otherwise xdg-open runs detached, so the program neither waits for it nor owns it.
  const std::string path = ExtractFilePath(ExecutablePath()) + "manual.pdf";
  if (OpenDocument)
    OpenDocument(path);
  else
    QProcess::startDetached("xdg-open", {Q(path)});
}

void TShellCommands::ChangeLogMenuItemClick() {
  // The file name contains the language string, so a string of "en" leads to changelog_en.html in
  // the program's folder.
  const std::string path =
      ExtractFilePath(ExecutablePath()) + "changelog_" + TLanguageManager::GetInstance().LanguageString() + ".html";
  if (OpenDocument)
    OpenDocument(path);
  else
    QProcess::startDetached("xdg-open", {Q(path)});
}

void TShellCommands::CheckForUpdatesMenuItemClick() {
  // The language and the settings are copied here on the main thread, so the worker does not read
  // values that may change while it runs.
  const std::string language = TLanguageManager::GetInstance().LanguageString();
  const TUpdateSettings settings = UpdateSettings;
  RunTask(LoadResString(rsUpdateCaption), LoadResString(rsConnectingUpdateServer),
          [this, settings, language](TProgressForm* aProgress, TAnonymousThread& aThread) {
            TDownloadOptions options;
            options.CAFile = settings.CAFile;
            options.Cancelled = [aProgress, &aThread] { return aProgress->Cancelled() || aThread.Terminated(); };
            std::string body;
            try {
              body = HttpsGet(VersionInfoURL(settings, language), options);
            } catch (const EDownloadCancelled&) {
              throw EAbort();
            } catch (const std::exception& e) {
              throw std::runtime_error(Format(rsVersionInfoFailed, e.what()));
            }
            std::optional<TVersionInfo> v = ParseVersionInfo(body);
            if (!v) throw std::runtime_error(LoadResString(rsUpdateFileFailed));
            // The change log is fetched the same way: the window shows text
            // only and loads nothing by itself.
            std::string page;
            // The change log is fetched only when the server's version is newer than the running
            // one; otherwise the page stays empty.
            if (CompareVersion(v->Major, v->Minor, v->Micro) > 0) {
              TDownloadOptions pageOptions = options;
              // The page may take at most 1 << 20 bytes, that is 1048576.
              pageOptions.MaxBytes = 1 << 20;
              try {
                page = HttpsGet(ChangeLogURL(settings, language), pageOptions);
              } catch (const EDownloadCancelled&) {
                throw EAbort();
              } catch (const std::exception&) {
                // A change log that cannot be fetched does not stop the update: the window opens
                // with an empty page and still offers the installer.
                page.clear();
              }
            }
            // Queued and not synchronized, so the task can end and its progress window can close
            // while the user reads. The lambda holds copies, because the worker's variables are
            // gone by the time it runs.
            Queue([this, v = *v, page, language] {
              Guarded([&] {
                // Compared again, since an empty page alone does not tell an up-to-date program
                // from a change log that failed to load.
                if (CompareVersion(v.Major, v.Minor, v.Micro) <= 0) {
                  ShowMessage(LoadResString(rsUpToDate));
                  return;
                }
                bool download = false;
                if (ShowChangeLog) {
                  download = ShowChangeLog(page);
                } else {
                  TWebBrowserForm browser(&form_);
                  browser.setWindowTitle(Q(LoadResString(rsNewVersionAvailable)));
                  browser.OKButton->setText(Q(LoadResString(rsDownloadInstaller)));
                  browser.SetPage(page);
                  download = browser.exec() == QDialog::Accepted;
                }
                // Starts a second task from the main thread; the one that checked the version does
                // not wait for it.
                if (download) DownloadUpdate(v.Major, v.Minor, v.Micro, language);
              });
            });
          });
}

// Asks for the target file on the main thread and then downloads in a task of its own. Nothing
// starts if the name or the address cannot be worked out, or if the user chooses no file.
void TShellCommands::DownloadUpdate(int aMajor, int aMinor, int aMicro, const std::string& aLanguage) {
  const std::string name = InstallerFileName(aMajor, aMinor, aMicro);
  const std::string url = InstallerURL(UpdateSettings, aLanguage);
  if (name.empty() || url.empty()) throw std::runtime_error(LoadResString(rsInstallerNameFailed));
  std::string path;
  if (AskInstallerFile) {
    path = AskInstallerFile(name);
  } else {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The documents folder is used when the system names no download folder.
    if (folder.isEmpty()) folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The extension is taken from the last dot, and the file filter is built around it: a name
    // ending in ".run" gives "(*.run)|*.run" after the caption.
    const std::string ext = name.substr(name.rfind('.'));
    const std::string filter = LoadResString(rsInstallerFiles) + " (*" + ext + ")|*" + ext;
    path = ExecuteSaveDialog(LoadResString(rsInstallerFileTitle), filter, folder.toStdString() + "/" + name,
                             {TFileDialogOption::OverwritePrompt, TFileDialogOption::Resizable});
  }
  if (path.empty()) return;
  const TUpdateSettings settings = UpdateSettings;
  RunTask(LoadResString(rsUpdateCaption), LoadResString(rsDownloadingInstaller),
          [settings, url, path](TProgressForm* aProgress, TAnonymousThread& aThread) {
            TDownloadOptions options;
            options.CAFile = settings.CAFile;
            // The installer has its own limits for size and total time, apart from those of the
            // small version and change log requests.
            options.MaxBytes = settings.MaxInstallerBytes;
            options.TotalTimeoutSeconds = kInstallerTotalTimeoutSeconds;
            options.Cancelled = [aProgress, &aThread] { return aProgress->Cancelled() || aThread.Terminated(); };
            // Starts at -1 so that 0 percent is shown too. The callback refers to it, and it lives
            // as long as the download in this lambda.
            int lastPercent = -1;
            options.Progress = [aProgress, &lastPercent](uint64_t aGot, uint64_t aTotal) {
              // Without a known total there is no percentage to work out, and the division below
              // would be by zero; the first text stays on the window.
              if (aTotal == 0) return;
              // Adding 0.5 before cutting off the fraction rounds to the nearest whole percent: 2
              // of 3 bytes gives 66.67 + 0.5, shown as 67.
              const int percent = static_cast<int>(static_cast<double>(aGot) * 100.0 / static_cast<double>(aTotal) + 0.5);
              // The callback may come for each small piece of data; the window is updated only
              // when the whole percentage changes.
              if (percent == lastPercent) return;
              lastPercent = percent;
              std::string text = LoadResString(rsDownloadingInstallerPercent);
              // At 42 percent "(%.0f %%)" becomes "(42 %)". Both searches have to succeed, because
              // replace throws when its position is not found.
              text.replace(text.find("%.0f"), 4, std::to_string(percent));
              text.replace(text.find("%%"), 2, "%");
              aProgress->UpdateIndicator(text);
            };
            std::string body;
            try {
              body = HttpsGet(url, options);
            } catch (const EDownloadCancelled&) {
              throw EAbort();
            } catch (const std::exception& e) {
              throw std::runtime_error(Format(rsInstallerDownloadFailed, e.what()));
            }
            aProgress->UpdateIndicator(LoadResString(rsSavingInstaller));
            // The file is written only after the whole installer has arrived in memory, so a
            // cancelled or broken download does not touch the chosen path.
            SaveInstaller(path, body);
            Queue([] { ShowMessage(LoadResString(rsInstallerSaved)); });
          });
}

// ---- Status bar.

void TShellCommands::BuildStatusBar() {
  QStatusBar* bar = form_.statusBar();
  bar->setObjectName("StatusBar");
  bar->setSizeGripEnabled(true);
  // image points at the member that receives the label, so a new icon needs just one more row. The
  // three servers with a null hint get theirs from the Update...Hint methods, because the text
  // contains a port.
  struct TItem {
    QLabel** image;
    const char* name;
    const TResourceString* hint;
    QColor color;
    const char* mark;
  } items[] = {
      {&WebServerImage, "WebServerImage", nullptr, QColor(30, 110, 200), "W"},
      {&TCPServerImage, "TCPServerImage", nullptr, QColor(30, 140, 140), "T"},
      {&TalvoPassiveJSONUDPServerImage, "TalvoPassiveJSONUDPServerImage", nullptr, QColor(120, 80, 170), "U"},
      {&OPCServerImage, "OPCServerImage", &rsOPCServerActive, QColor(90, 90, 90), "O"},
      {&AutobackupActiveImage, "AutobackupActiveImage", &rsAutobackupActive, QColor(40, 150, 60), "B"},
      {&SoundImage, "SoundImage", &rsSoundInProcess, QColor(200, 120, 20), "♪"},
      {&EmailImage, "EmailImage", &rsEmailInProcess, QColor(200, 120, 20), "@"},
      {&SMSImage, "SMSImage", &rsSMSInProcess, QColor(200, 120, 20), "S"},
      {&TelegramImage, "TelegramImage", &rsTelegramInProcess, QColor(40, 150, 220), "T"},
      {&ViberImage, "ViberImage", &rsViberInProcess, QColor(120, 80, 170), "V"},
      {&JournalWarningImage, "JournalWarningImage", &rsNewWarnings, QColor(220, 170, 0), "!"},
      {&JournalErrorImage, "JournalErrorImage", &rsNewErrors, QColor(200, 30, 30), "!!!"},
  };
  for (const auto& item : items) {
    auto* image = new QLabel(bar);
    image->setObjectName(item.name);
    image->setFixedSize(22, 22);
    image->setAlignment(Qt::AlignCenter);
    image->setPixmap(Picture(item.color, item.mark));
    // Both pictures are drawn once and kept on the label under these names, which SetIndicator
    // uses to swap them.
    image->setProperty("idle", Picture(item.color, item.mark));
    image->setProperty("busy", Picture(item.color.lighter(150), item.mark));
    if (item.hint) image->setToolTip(Q(LoadResString(*item.hint)));
    // Icons start hidden. Idle shows those for servers and the journal, Notification those for the
    // channels, and the backup handlers the one for automatic backup.
    image->hide();
    bar->addWidget(image);
    *item.image = image;
  }
  LastEventLabel = new TElidedLabel(bar);
  LastEventLabel->setObjectName("LastEventLabel");
  LastEventLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  LastEventLabel->setContentsMargins(0, 0, 32, 0);
  LastEventLabel->setTextFormat(Qt::PlainText);
  SetAutoTranslate(LastEventLabel, false);
  // The stretch gives the label all the width the fixed icons leave, and its zero minimum lets it
  // give that width back.
  bar->addWidget(LastEventLabel, 1);
  // QLabel has no double-click signal, so these four are watched through eventFilter.
  for (QLabel* l : {LastEventLabel, JournalWarningImage, JournalErrorImage, TalvoPassiveJSONUDPServerImage})
    l->installEventFilter(this);
}

// Takes the double-clicks of the watched labels and returns true, so the label does not handle
// them again; other events go on as usual.
bool TShellCommands::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aEvent->type() == QEvent::MouseButtonDblClick) {
    if (aWatched == TalvoPassiveJSONUDPServerImage)
      Guarded([this] { PassiveJSONImageDblClick(); });
    else
      Guarded([&] { LastEventDblClick(aWatched); });
    return true;
  }
  return QObject::eventFilter(aWatched, aEvent);
}

// Without a web server the tool tip stays as it was. The port is read at the call, so a changed
// port needs another call.
void TShellCommands::UpdateWebServerHint() {
  if (TWebServer* w = form_.Station().WebServer()) WebServerImage->setToolTip(Q(FormatPort(rsWebServerHint, w->Port())));
}
void TShellCommands::UpdateTCPServerHint() {
  if (TTCPServer* t = form_.Station().TCPServer())
    TCPServerImage->setToolTip(Q(FormatPort(rsTCPServerHint, t->BoundPort() ? t->BoundPort() : 0)));
}
void TShellCommands::UpdateUDPServerHint() {
  TalvoPassiveJSONUDPServerImage->setToolTip(Q(FormatPort(rsUDPServerHint, TTalvoPassiveJSONUDPServer::Instance().Port())));
}

// Changes widgets directly, so it has to be called on the main thread. It shows the entry on the
// status line and adds it to the lists behind the warning and error icons.
void TShellCommands::OnJournalEvent(const TJournalEntry& aEntry) {
  LastEventLabel->setText(Q(FormatJournalEntry(aEntry)));
  // The text flashes yellow-green and fades to black within a second.
  QPalette palette = LastEventLabel->palette();
  palette.setColor(QPalette::WindowText, QColor(154, 205, 50));
  LastEventLabel->setPalette(palette);
  // The label is the timer's context object, so the call is dropped if the label is destroyed
  // within that second.
  QTimer::singleShot(1000, LastEventLabel, [label = LastEventLabel] {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(p);
  });
  FLastEvents.Add(aEntry);
}

void TShellCommands::ShowText(const std::string& aCaption, const std::string& aText) {
  if (ShowMemoHook)
    ShowMemoHook(aCaption, aText);
  else
    ShowMemo(aCaption, aText, false);
}

// A double-click on the status line shows the events and clears nothing. The two icons also count
// as read: their lists are emptied, and Idle then hides them.
void TShellCommands::LastEventDblClick(QObject* aSender) {
  if (aSender == LastEventLabel) {
    ShowText(LoadResString(rsLast100Events), LastEntriesText(FLastEvents.Events()));
  } else if (aSender == JournalWarningImage) {
    std::string text = LastEntriesText(FLastEvents.Warnings());
    // The text is taken before the list is emptied, and the list is emptied before the window
    // opens, so a warning that arrives while the user reads stays in the list as new.
    FLastEvents.ClearWarnings();
    ShowText(LoadResString(rsLast100Warnings), text);
  } else if (aSender == JournalErrorImage) {
    std::string text = LastEntriesText(FLastEvents.Errors());
    FLastEvents.ClearErrors();
    ShowText(LoadResString(rsLast100Errors), text);
  }
}

void TShellCommands::PassiveJSONImageDblClick() {
  ShowText(LoadResString(rsReceivedData), ReceivedDataText(TTalvoPassiveJSONStore::Instance().AllRecords()));
}

// aPicture has to be "idle" or "busy", the two properties BuildStatusBar sets. Any other name
// gives an empty pixmap and a blank icon.
void TShellCommands::SetIndicator(QLabel* aImage, const char* aPicture) {
  aImage->setPixmap(aImage->property(aPicture).value<QPixmap>());
}

// Counts the running sends of each channel, since several may overlap: with two e-mails under way,
// the end of the first leaves the icon on and the end of the second hides it.
void TShellCommands::Notification(int aChannel, bool aInProcess) {
  QLabel* images[] = {SoundImage, EmailImage, SMSImage, TelegramImage, ViberImage};
  // The range has to match the list above and the size of counters_.
  if (aChannel < 0 || aChannel > 4) return;
  // Called from the sending threads: the count changes on the main thread.
  QPointer<QLabel> image(images[aChannel]);
  QPointer<TShellCommands> self(this);
  Queue([self, this, aChannel, aInProcess, image] {
    // The queued call may run after the form or this object was destroyed, so both guarded
    // pointers are tested on the main thread before any member is used.
    if (!self || !image) return;
    if (aInProcess)
      counters_[aChannel].Start();
    else
      counters_[aChannel].End();
    image->setVisible(counters_[aChannel].Count() > 0);
  });
}

// Swaps between the idle and the busy picture and leaves it to Idle whether the icon is visible.
// Unlike Notification it does not queue, so it has to be called on the main thread.
void TShellCommands::ServerActivity(int aServer, bool aStart) {
  QLabel* images[] = {WebServerImage, TCPServerImage, TalvoPassiveJSONUDPServerImage};
  if (aServer < 0 || aServer > 2) return;
  if (aStart) {
    // The picture changes only when Start or End returns true, so overlapping requests need not
    // set it again each time.
    if (servers_[aServer].Start()) SetIndicator(images[aServer], "busy");
  } else if (servers_[aServer].End()) {
    SetIndicator(images[aServer], "idle");
  }
}

}  // namespace mrl
