// Does every journal report queue its exact text, severity, source and user, in the language active when it is made?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/DeviceJournal.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/MeasuredParameter.h"
#include "core/Notification.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "support/TestKinds.h"

using namespace mrl;
using namespace std::chrono_literals;

namespace {

using journaltest::TCommandLineNotification;
using journaltest::TEmailNotification;
using journaltest::TOtherNotification;
using journaltest::TPlainParameter;
using journaltest::TSMSNotification;
using journaltest::TSoundNotification;
using journaltest::TTelegramNotification;
using journaltest::TTestCalculatedParameter;
using journaltest::TTestDevice;
using journaltest::TTestMeasuredParameter;
using journaltest::TTestThreshold;
using journaltest::TViberNotification;

// A minimal window as the journal sees one: an identity for the Source column, a caption for the
// text and a kind that selects the wording. With Kind set to DevicesTree the expected Russian text
// becomes 'Создано окно списка устройств "Сводка"', while Other gives 'Создано окно "Сводка"'.
struct TTestFrame : IJournalSource {
  // Drawn anew for each frame, so entries of different cases and threads can be told apart by
  // their Source column. TSource::Frame resolves to this value, and the catalogue test also uses
  // its text as a key when it works out which thread an entry belongs to.
  TGUID G = NewGUID();
  // The FrameAdded cases set this just before they report. The other frame cases leave the
  // default, because their expected texts have no wording that depends on the kind.
  TJournalFrameKind Kind = TJournalFrameKind::Other;
  TGUID GUID() const override { return G; }
  // The caption stays Russian in the expected English texts as well, as in 'Form "Сводка"
  // created': the language switch changes the sentence around a name, not the name itself.
  std::string Caption() const override { return "Сводка"; }
  TJournalFrameKind JournalFrameKind() const override { return Kind; }
};


// Boiler-like device "Котёл 'A'" {07} with channel "Канал 1" holding three
// parameters of short name "T", one of each kind.
struct TObjects {
  // Owns the whole tree: the device holds the channel and the channel holds the parameters. It is
  // initialised before the constructor body runs, which needs a live device to attach the channel
  // to.
  std::unique_ptr<TTestDevice> Device = std::make_unique<TTestDevice>();
  // Borrowed, like the three parameter pointers below. The lists hold unique_ptr, so an object
  // stays at its address when its list grows, and the pointers hold as long as Device lives and
  // the entries stay in their lists.
  TChannel* Channel;
  // One parameter of each kind, because the report of an added parameter words them differently:
  // "Parameter", "Measured parameter" and "Calculated parameter". The other parameter reports in
  // the table use Measured.
  TParameter* Plain;
  TParameter* Measured;
  TParameter* Calculated;
  // Reports take the parameter as a separate argument, so the threshold can be built with nullptr.
  // Cases set its significance, which moves the expected severity of a violation: Low gives Info,
  // Medium gives Warning and High gives Error. A return to normal is expected as Info even at
  // High.
  TTestThreshold Threshold{nullptr};
  TTestFrame Frame;
  // Passed to reports by address and expected back as a GUID in the User column. Held by value, so
  // it lives exactly as long as the rest of the set.
  TUser User;

  // Builds the names that the expected texts spell out in full. Together they give the device as
  // "Котёл 'A'" {07}, the channel as "Котёл 'A' {07}/Канал 1" and a parameter as "Котёл 'A'
  // {07}/Канал 1/T", so changing a name here means changing the table too.
  TObjects() {
    // The name shows up in the log-in and log-out texts alone; in the other reports the user is
    // recorded through the User column and not in the text.
    User.SetName("оператор");
    // The apostrophes are deliberate test data: a text with single quotes has to reach the
    // database and come back unchanged, which would fail if it were pasted unescaped into an SQL
    // string.
    Device->SetName("Котёл 'A'");
    // A string and not a number, so the leading zero survives as {07}. Two cases clear it and
    // expect empty braces {} to stay in the text instead of being dropped.
    Device->SetTechNumber("07");
    // The channel is given its device at construction and is then owned by that device's list.
    // Both links matter: the list keeps it alive, and the expected channel text starts with the
    // device's name and number.
    Device->Channels().push_back(std::make_unique<TChannel>(Device.get()));
    // The unique_ptr was moved into the list, so the raw pointer has to be taken from there.
    Channel = Device->Channels().back().get();
    Channel->SetName("Канал 1");
    // The three parameters get the same channel and, in Add, the same symbol. Their paths are
    // therefore identical, and just the kind word in the text and the GUID in the Source column
    // can reveal that a report used the wrong one.
    Plain = Add(std::make_unique<TPlainParameter>(Channel));
    Measured = Add(std::make_unique<TTestMeasuredParameter>(Channel));
    Calculated = Add(std::make_unique<TTestCalculatedParameter>(Channel));
  }
  // Hands a parameter over to the channel and returns a borrowed pointer to it. Channel must
  // already be set, so the constructor calls this after it has created the channel.
  TParameter* Add(std::unique_ptr<TParameter> p) {
    p->SetSymbol("T");
    Channel->Parameters().push_back(std::move(p));
    // After the move p is null, so the pointer comes from the list's last element, which is the
    // one just added.
    return Channel->Parameters().back().get();
  }
};

// Names the object whose GUID an entry should carry as its source. The table is built once while
// the objects are made afresh for each case, thread and language, so it can hold just this tag;
// SourceOf turns it into a GUID for a given set of objects.
enum class TSource { None, Frame, Device, Channel, Plain, Measured, Calculated };

// One expected journal entry together with the call that produces it. The same row serves both
// languages: Call, Source, WithUser and Severity don't change between them, and the language of
// the pass picks the text to compare.
struct TCase {
  const char* Name;
  // A plain function pointer, so the lambdas in the table can't capture and get the journal and
  // the objects as arguments. Many of them change the objects first, for example by clearing the
  // tech number or setting an error string, which is why a set of objects serves a single call and
  // is not shared between cases.
  void (*Call)(TJournal&, TObjects&);
  // None stands for a report about the program as a whole, for which the Source column must hold
  // the null GUID.
  TSource Source;
  // False means that the User column must hold the null GUID. That covers reports that take no
  // user, a user argument left at its default and an explicit nullptr, as in
  // OPCServerUserLoggedOutNoUser.
  bool WithUser;
  // Compared as an integer with the Severity column. The device model test below shows the stored
  // numbers: a Medium violation, which is a Warning here, is stored as 1, a return to normal
  // (Info) as 0 and a database failure (Error) as 2.
  TSeverity Severity;
  // The complete text, compared byte for byte, including quotes and closing punctuation. Times in
  // it are rounded to whole seconds: 1700000000500 ms is 01:13:20.5 in Moscow and is expected as
  // 01:13:20, while 1700000001500 ms is 01:13:21.5 and is expected as 01:13:22, so a half goes to
  // the even second.
  const char* Russian;
  // Same report in English, with names and error details left as they were given. An end time of
  // 1700082000499 ms rounds down to midnight and is expected as the bare date 11/16/23; two
  // milliseconds later it rounds up and is expected as 11/16/23 00:00:01.
  const char* English;
};

// Rows sharing a report method probe its branches. DeviceErrorChangedNormal keeps the old string
// "старая" with the error flag off and expects a text without it, so the flag decides, not the
// string. The warning rows set no flag: there an empty string means back to normal for the Changed
// reports, while the plain warning report just drops the colon and the detail. A row's index also
// selects its set of objects, and the row order is the order in which a thread reports.
const TCase kCases[] = {
    {"ApplicationStarted", [](TJournal& j, TObjects& c) { j.JournalApplicationStarted(&c.User); }, TSource::None, true, TSeverity::Info,
     "Программа запущена",
     "Program started"},
    {"ApplicationStartedNoUser", [](TJournal& j, TObjects& c) { j.JournalApplicationStarted(); }, TSource::None, false, TSeverity::Info,
     "Программа запущена",
     "Program started"},
    {"ApplicationStopped", [](TJournal& j, TObjects& c) { j.JournalApplicationStopped(&c.User); }, TSource::None, true, TSeverity::Info,
     "Выход из программы",
     "Program stopped"},
    {"ServiceStarted", [](TJournal& j, TObjects& c) { j.JournalServiceStarted(); }, TSource::None, false, TSeverity::Info,
     "Служба запущена",
     "Service started"},
    {"ServiceStopped", [](TJournal& j, TObjects& c) { j.JournalServiceStopped(); }, TSource::None, false, TSeverity::Info,
     "Служба остановлена",
     "Service stopped"},
    {"UserLoggedIn", [](TJournal& j, TObjects& c) { j.JournalUserLoggedIn(&c.User); }, TSource::None, true, TSeverity::Info,
     "Пользователь \"оператор\" вошёл в систему",
     "User \"оператор\" logged in"},
    {"UserListChanged", [](TJournal& j, TObjects& c) { j.JournalUserListChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменён список пользователей",
     "User list changed"},
    {"FrameAddedOther", [](TJournal& j, TObjects& c) { c.Frame.Kind = TJournalFrameKind::Other; j.JournalAttachableFrameAdded(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Создано окно \"Сводка\"",
     "Form \"Сводка\" created"},
    {"FrameAddedDevicesTree", [](TJournal& j, TObjects& c) { c.Frame.Kind = TJournalFrameKind::DevicesTree; j.JournalAttachableFrameAdded(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Создано окно списка устройств \"Сводка\"",
     "Device tree form \"Сводка\" created"},
    {"FrameAddedGridStatistic", [](TJournal& j, TObjects& c) { c.Frame.Kind = TJournalFrameKind::GridStatistic; j.JournalAttachableFrameAdded(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Создано окно просмотра статистики в табличном виде \"Сводка\"",
     "Grid statistics form \"Сводка\" created"},
    {"FrameAddedChartStatistic", [](TJournal& j, TObjects& c) { c.Frame.Kind = TJournalFrameKind::ChartStatistic; j.JournalAttachableFrameAdded(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Создано окно просмотра статистики в графическом виде \"Сводка\"",
     "Chart statistics form \"Сводка\" created"},
    {"FrameAddedSummaryStatistic", [](TJournal& j, TObjects& c) { c.Frame.Kind = TJournalFrameKind::SummaryStatistic; j.JournalAttachableFrameAdded(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Создано окно просмотра сводки статистики \"Сводка\"",
     "Statistics summary form \"Сводка\" created"},
    {"FrameDeleted", [](TJournal& j, TObjects& c) { j.JournalAttachableFrameDeleted(c.Frame, &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Удалено окно \"Сводка\"",
     "Form \"Сводка\" deleted"},
    {"FrameSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalAttachableFrameSettingsChanged(c.Frame, "", &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Изменены настройки окна \"Сводка\"",
     "Form \"Сводка\" settings changed"},
    {"FrameSettingsChangedComment", [](TJournal& j, TObjects& c) { j.JournalAttachableFrameSettingsChanged(c.Frame, "цвет", &c.User); }, TSource::Frame, true, TSeverity::Info,
     "Изменены настройки окна \"Сводка\" (цвет)",
     "Form \"Сводка\" settings changed (цвет)"},
    {"FrameError", [](TJournal& j, TObjects& c) { j.JournalAttachableFrameError(c.Frame, "нет данных"); }, TSource::Frame, false, TSeverity::Error,
     "Ошибка окна \"Сводка\": нет данных",
     "Form \"Сводка\" error: нет данных"},
    {"SMTPSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalSMTPSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки электронной почты и/или списков получателей",
     "SMTP settings and/or recipient lists changed"},
    {"GSMSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalGSMSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки GSM-модема и/или списков получателей",
     "GSM-modem settings and/or recipient lists changed"},
    {"TelegramSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalTelegramSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки Телеграм-бота и/или списков получателей",
     "Telegram settings and/or recipient lists changed"},
    {"ViberSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalViberSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки Viber-бота и/или списков получателей",
     "Viber settings and/or recipient lists changed"},
    {"MQTTSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalMQTTSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки подключения к MQTT-брокеру для экспорта данных приборов",
     "MQTT-broker settings for device data export changed"},
    {"AutobackupSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalAutobackupSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки автоматического резервного копирования",
     "Automatic backup settings changed"},
    {"WebServerStarted", [](TJournal& j, TObjects& c) { j.JournalWebServerStarted(8077, &c.User); }, TSource::None, true, TSeverity::Info,
     "Веб-сервер запущен на порту 8077",
     "Web server started on port 8077"},
    {"WebServerStopped", [](TJournal& j, TObjects& c) { j.JournalWebServerStopped(&c.User); }, TSource::None, true, TSeverity::Info,
     "Веб-сервер остановлен",
     "Web server stopped"},
    {"WebServerSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalWebServerSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки веб-сервера",
     "Web server settings changed"},
    {"WebServerException", [](TJournal& j, TObjects& c) { j.JournalWebServerException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Критическая ошибка веб-сервера: \"сбой 42\"!",
     "Web server critical error: \"сбой 42\"!"},
    {"TCPServerStarted", [](TJournal& j, TObjects& c) { j.JournalTCPServerStarted(8077, &c.User); }, TSource::None, true, TSeverity::Info,
     "TCP-сервер запущен на порту 8077",
     "TCP server started on port 8077"},
    {"TCPServerStopped", [](TJournal& j, TObjects& c) { j.JournalTCPServerStopped(&c.User); }, TSource::None, true, TSeverity::Info,
     "TCP-сервер остановлен",
     "TCP server stopped"},
    {"TCPServerSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalTCPServerSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки TCP-сервера",
     "TCP server settings changed"},
    {"TCPServerException", [](TJournal& j, TObjects& c) { j.JournalTCPServerException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Критическая ошибка TCP-сервера: \"сбой 42\"!",
     "TCP server critical error: \"сбой 42\"!"},
    {"WebServerUserLoggedIn", [](TJournal& j, TObjects& c) { j.JournalWebServerUserLoggedIn(&c.User); }, TSource::None, true, TSeverity::Info,
     "Пользователь \"оператор\" вошёл в систему через веб-интерфейс",
     "User \"оператор\" logged in (web server)"},
    {"WebServerUserLoggedOut", [](TJournal& j, TObjects& c) { j.JournalWebServerUserLoggedOut(&c.User); }, TSource::None, true, TSeverity::Info,
     "Пользователь \"оператор\" вышел из системы через веб-интерфейс",
     "User \"оператор\" logged out (web server)"},
    {"UDPServerStarted", [](TJournal& j, TObjects& c) { j.JournalTalvoPassiveJSONUDPServerStarted(16445); }, TSource::None, false, TSeverity::Info,
     "UDP-сервер, принимающий данные от приборов, запущен на порту 16445",
     "UDP server (for data from devices) started on port 16445"},
    {"UDPServerStopped", [](TJournal& j, TObjects& c) { j.JournalTalvoPassiveJSONUDPServerStopped(); }, TSource::None, false, TSeverity::Info,
     "UDP-сервер, принимающий данные от приборов, остановлен",
     "UDP server (for data from devices) stopped"},
    {"UDPServerException", [](TJournal& j, TObjects& c) { j.JournalTalvoPassiveJSONUDPServerException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"сбой 42\"!",
     "UDP server (for data from devices) critical error: \"сбой 42\"!"},
    {"OPCServerStarted", [](TJournal& j, TObjects& c) { j.JournalOPCServerStarted(); }, TSource::None, false, TSeverity::Info,
     "OPC-сервер программы запущен",
     "OPC server started"},
    {"OPCServerStopped", [](TJournal& j, TObjects& c) { j.JournalOPCServerStopped(); }, TSource::None, false, TSeverity::Info,
     "OPC-сервер программы остановлен",
     "OPC server stopped"},
    {"OPCServerSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalOPCServerSettingsChanged(&c.User); }, TSource::None, true, TSeverity::Info,
     "Изменены настройки OPC-сервера",
     "OPC server settings changed"},
    {"OPCServerUserLoggedIn", [](TJournal& j, TObjects& c) { j.JournalOPCServerUserLoggedIn(&c.User); }, TSource::None, true, TSeverity::Info,
     "Пользователь \"оператор\" вошёл в систему на OPC-сервере",
     "User \"оператор\" logged in (OPC server)"},
    {"OPCServerUserLoggedOut", [](TJournal& j, TObjects& c) { j.JournalOPCServerUserLoggedOut(&c.User); }, TSource::None, true, TSeverity::Info,
     "Пользователь \"оператор\" вышел из системы на OPC-сервере",
     "User \"оператор\" logged out (OPC server)"},
    {"OPCServerUserLoggedOutNoUser", [](TJournal& j, TObjects& c) { j.JournalOPCServerUserLoggedOut(nullptr); }, TSource::None, false, TSeverity::Info,
     "Пользователь вышел из системы на OPC-сервере",
     "User logged out (OPC server)"},
    {"MQTTClientException", [](TJournal& j, TObjects& c) { j.JournalMQTTClientException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Во время работы MQTT-клиента произошла ошибка: \"сбой 42\"!",
     "An error occurred in MQTT client: \"сбой 42\"!"},
    {"NotificationQueuedOtherNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TOtherNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало оповещение \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedSoundNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TSoundNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало звуковое оповещение \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Sound notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedEmailNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TEmailNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало оповещение по электронной почте \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Email notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedSMSNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TSMSNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало СМС-оповещение \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "SMS notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedTelegramNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TTelegramNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало Телеграм-оповещение \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Telegram notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedViberNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TViberNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало Viber-оповещение \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Viber notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationQueuedCommandLineNotification", [](TJournal& j, TObjects& c) { j.JournalNotificationQueued(*c.Device, TCommandLineNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Info,
     "Сработало оповещение посредством выполнения команды \"T > 30\" прибора \"Котёл 'A'\" {07}",
     "Commandline notification \"T > 30\" of device \"Котёл 'A'\" {07} executed"},
    {"NotificationException", [](TJournal& j, TObjects& c) { j.JournalNotificationException(*c.Device, TSoundNotification(c.Device.get()), "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время срабатывания оповещения \"T > 30\" прибора \"Котёл 'A'\" {07} произошла ошибка: \"сбой 42\"!",
     "An error occurred while executing notification \"T > 30\" on device \"Котёл 'A'\" {07}: \"сбой 42\"!"},
    {"NotificationRecipientsListNotFound", [](TJournal& j, TObjects& c) { j.JournalNotificationRecipientsListNotFound(*c.Device, TSoundNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Warning,
     "Один или несколько списков получателей оповещения \"T > 30\" прибора \"Котёл 'A'\" {07} не найдены",
     "One or more recipient lists for notification \"T > 30\" from device \"Котёл 'A'\" {07} were not found"},
    {"NotificationEmptyRecipientsList", [](TJournal& j, TObjects& c) { j.JournalNotificationEmptyRecipientsList(*c.Device, TSoundNotification(c.Device.get())); }, TSource::Device, false, TSeverity::Warning,
     "Список получателей оповещения \"T > 30\" прибора \"Котёл 'A'\" {07} пуст",
     "Recipient list for notification \"T > 30\" of device \"Котёл 'A'\" {07} is empty"},
    {"DevicePollStarted", [](TJournal& j, TObjects& c) { j.JournalDevicePollStarted(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Опрос прибора \"Котёл 'A'\" {07} запущен",
     "Device \"Котёл 'A'\" {07} poll started"},
    {"DevicePollStopped", [](TJournal& j, TObjects& c) { j.JournalDevicePollStopped(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Опрос прибора \"Котёл 'A'\" {07} остановлен",
     "Device \"Котёл 'A'\" {07} poll stopped"},
    {"DeviceAdded", [](TJournal& j, TObjects& c) { j.JournalDeviceAdded(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Добавлен новый прибор \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" {07} added"},
    {"DeviceDeleted", [](TJournal& j, TObjects& c) { j.JournalDeviceDeleted(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Удалён прибор \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" {07} deleted"},
    {"DeviceCommonSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalDeviceCommonSettingsChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменены общие настройки прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" common settings changed {07}"},
    {"DeviceExchangeSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalDeviceExchangeSettingsChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменены настройки интерфейса связи прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" communication settings changed {07}"},
    {"DeviceNotificationsSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalDeviceNotificationsSettingsChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменены настройки оповещений прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" notifications settings changed {07}"},
    {"DeviceDataExportSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalDeviceDataExportSettingsChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменены настройки экспорта данных прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" data export settings changed {07}"},
    {"DeviceStatisticRead", [](TJournal& j, TObjects& c) { j.JournalDeviceStatisticRead(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Загружены данные автоматической статистики из SD-карты прибора \"Котёл 'A'\" {07}",
     "Automatic statistics data downloaded from the SD card of the device \"Котёл 'A'\" {07}"},
    {"DeviceStatisticDownloaded", [](TJournal& j, TObjects& c) { j.JournalDeviceStatisticDownloaded(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Загружены данные автоматической статистики из внутренней памяти прибора \"Котёл 'A'\" {07}",
     "Automatic statistics data downloaded from the internal memory of the device \"Котёл 'A'\" {07}"},
    {"DeviceStoreDownloaded", [](TJournal& j, TObjects& c) { j.JournalDeviceStoreDownloaded(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Загружены данные ручной статистики из внутренней памяти прибора \"Котёл 'A'\" {07}",
     "Manual statistics data downloaded from the internal memory of the device \"Котёл 'A'\" {07}"},
    {"RemoteDeviceStructureSynchronized", [](TJournal& j, TObjects& c) { j.JournalRemoteDeviceStructureSynchronized(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Каналы и параметры прибора \"Котёл 'A'\" {07} синхронизированы с его удалённым прототипом",
     "The channels and parameters of the device \"Котёл 'A'\" {07} were synchronized with its remote prototype"},
    {"DeviceWithoutTechNumber", [](TJournal& j, TObjects& c) { c.Device->SetTechNumber(""); j.JournalDeviceAdded(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Добавлен новый прибор \"Котёл 'A'\" {}",
     "Device \"Котёл 'A'\" {} added"},
    {"ChannelOfDeviceWithoutTechNumber", [](TJournal& j, TObjects& c) { c.Device->SetTechNumber(""); j.JournalChannelAdded(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Добавлен новый канал \"Котёл 'A' {}/Канал 1\"",
     "Channel \"Котёл 'A' {}/Канал 1\" added"},
    {"DeviceActivated", [](TJournal& j, TObjects& c) { c.Device->SetActive(true); j.JournalDeviceActivityChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Прибор \"Котёл 'A'\" {07} переведён в активное состояние",
     "Device \"Котёл 'A'\" {07} activated"},
    {"DeviceDeactivated", [](TJournal& j, TObjects& c) { c.Device->SetActive(false); j.JournalDeviceActivityChanged(*c.Device, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Прибор \"Котёл 'A'\" {07} переведён в неактивное состояние",
     "Device \"Котёл 'A'\" {07} deactivated"},
    {"DeviceMoved", [](TJournal& j, TObjects& c) { j.JournalDeviceMoved(*c.Device, "Старое", "Новое", &c.User); }, TSource::Device, true, TSeverity::Info,
     "Прибор \"Котёл 'A'\" {07} перенесён из окна \"Старое\" в окно \"Новое\"",
     "Device \"Котёл 'A'\" {07} moved from form \"Старое\" to wiformndow \"Новое\""},
    {"DeviceConfigurationChanged", [](TJournal& j, TObjects& c) { j.JournalDeviceConfigurationChanged(*c.Device, "", &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменена конфигурация прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" {07} configuration changed"},
    {"DeviceConfigurationChangedText", [](TJournal& j, TObjects& c) { j.JournalDeviceConfigurationChanged(*c.Device, "период 5 с", &c.User); }, TSource::Device, true, TSeverity::Info,
     "Изменена конфигурация прибора \"Котёл 'A'\" {07}: период 5 с",
     "Device \"Котёл 'A'\" {07} configuration changed: период 5 с"},
    {"RemoteDeviceStatisticSynchronized", [](TJournal& j, TObjects& c) { j.JournalRemoteDeviceStatisticSynchronized(*c.Device, 1700000000500, 1700082000499, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Данные прибора \"Котёл 'A'\" {07} синхронизированы с его удалённым прототипом за период 11/15/23 01:13:20 - 11/16/23",
     "Data from device \"Котёл 'A'\" {07} synchronized with its remote counterpart for period of 11/15/23 01:13:20 - 11/16/23"},
    {"RemoteDeviceStatisticSynchronizedRoundUp", [](TJournal& j, TObjects& c) { j.JournalRemoteDeviceStatisticSynchronized(*c.Device, 1700000001500, 1700082000501, &c.User); }, TSource::Device, true, TSeverity::Info,
     "Данные прибора \"Котёл 'A'\" {07} синхронизированы с его удалённым прототипом за период 11/15/23 01:13:22 - 11/16/23 00:00:01",
     "Data from device \"Котёл 'A'\" {07} synchronized with its remote counterpart for period of 11/15/23 01:13:22 - 11/16/23 00:00:01"},
    {"DeviceStartPollError", [](TJournal& j, TObjects& c) { j.JournalDeviceStartPollError(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время инициализации опроса прибора \"Котёл 'A'\" {07} произошла ошибка: \"сбой 42\"!",
     "An error occurred while initializing device \"Котёл 'A'\" {07} poll: \"сбой 42\"!"},
    {"DeviceStartPollWarning", [](TJournal& j, TObjects& c) { j.JournalDeviceStartPollWarning(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время инициализации опроса прибора \"Котёл 'A'\" {07} произошла внештатная ситуация: \"сбой 42\"!",
     "An warning occurred while initializing device \"Котёл 'A'\" {07} poll: \"сбой 42\"!"},
    {"DeviceStartPollException", [](TJournal& j, TObjects& c) { j.JournalDeviceStartPollException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время инициализации опроса прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while initializing device \"Котёл 'A'\" {07} poll: \"сбой 42\"!"},
    {"DeviceEndPollException", [](TJournal& j, TObjects& c) { j.JournalDeviceEndPollException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время финализации опроса прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while finalizing device \"Котёл 'A'\" {07} poll: \"сбой 42\"!"},
    {"DevicePollException", [](TJournal& j, TObjects& c) { j.JournalDevicePollException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время опроса прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while polling device \"Котёл 'A'\" {07}: \"сбой 42\"!"},
    {"DeviceDatabaseInitializationException", [](TJournal& j, TObjects& c) { j.JournalDeviceDatabaseInitializationException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Критическая ошибка при инициализации базы данных прибора \"Котёл 'A'\" {07}: \"сбой 42\"!",
     "An exception occurred while initializing device \"Котёл 'A'\" {07} database: \"сбой 42\"!"},
    {"DeviceDatabaseException", [](TJournal& j, TObjects& c) { j.JournalDeviceDatabaseException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время записи в базу данных результатов измерений прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while writting to device \"Котёл 'A'\" {07} database: \"сбой 42\"!"},
    {"DeviceNotificationsException", [](TJournal& j, TObjects& c) { j.JournalDeviceNotificationsException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время исполнения оповещений прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while executing device \"Котёл 'A'\" {07} notification: \"сбой 42\"!"},
    {"DeviceDataExportException", [](TJournal& j, TObjects& c) { j.JournalDeviceDataExportException(*c.Device, "сбой 42"); }, TSource::Device, false, TSeverity::Error,
     "Во время экспорта данных прибора \"Котёл 'A'\" {07} произошла критическая ошибка: \"сбой 42\"!",
     "An exception occurred while exporting device \"Котёл 'A'\" {07} data : \"сбой 42\"!"},
    {"OPCServerShutdown", [](TJournal& j, TObjects& c) { j.JournalOPCServerShutdown(*c.Device, "остановка"); }, TSource::Device, false, TSeverity::Error,
     "OPC-сервер, с которого прибор получает данные, сообщил о прекращении работы (\"остановка\")!",
     "The OPC server from which the device receives data has reported it has stopped working (\"остановка\")!"},
    {"ChannelAdded", [](TJournal& j, TObjects& c) { j.JournalChannelAdded(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Добавлен новый канал \"Котёл 'A' {07}/Канал 1\"",
     "Channel \"Котёл 'A' {07}/Канал 1\" added"},
    {"ChannelDeleted", [](TJournal& j, TObjects& c) { j.JournalChannelDeleted(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Удалён канал \"Котёл 'A' {07}/Канал 1\"",
     "Channel \"Котёл 'A' {07}/Канал 1\" deleted"},
    {"ChannelSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalChannelSettingsChanged(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Изменены настройки канала \"Котёл 'A' {07}/Канал 1\"",
     "Channel \"Котёл 'A' {07}/Канал 1\" settings changed"},
    {"ChannelActivated", [](TJournal& j, TObjects& c) { c.Channel->SetActive(true); j.JournalChannelActivityChanged(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Канал \"Котёл 'A' {07}/Канал 1\" переведён в активное состояние",
     "Channel \"Котёл 'A' {07}/Канал 1\" activated"},
    {"ChannelDeactivated", [](TJournal& j, TObjects& c) { c.Channel->SetActive(false); j.JournalChannelActivityChanged(*c.Channel, &c.User); }, TSource::Channel, true, TSeverity::Info,
     "Канал \"Котёл 'A' {07}/Канал 1\" переведён в неактивное состояние",
     "Channel \"Котёл 'A' {07}/Канал 1\" deactivated"},
    {"ParameterAdded", [](TJournal& j, TObjects& c) { j.JournalParameterAdded(*c.Plain, &c.User); }, TSource::Plain, true, TSeverity::Info,
     "Добавлен новый параметр \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" added"},
    {"ParameterAddedMeasured", [](TJournal& j, TObjects& c) { j.JournalParameterAdded(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Добавлен новый измеряемый параметр \"Котёл 'A' {07}/Канал 1/T\"",
     "Measured parameter \"Котёл 'A' {07}/Канал 1/T\" added"},
    {"ParameterAddedCalculated", [](TJournal& j, TObjects& c) { j.JournalParameterAdded(*c.Calculated, &c.User); }, TSource::Calculated, true, TSeverity::Info,
     "Добавлен новый вычисляемый параметр \"Котёл 'A' {07}/Канал 1/T\"",
     "Calculated parameter \"Котёл 'A' {07}/Канал 1/T\" added"},
    {"ParameterDeleted", [](TJournal& j, TObjects& c) { j.JournalParameterDeleted(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Удалён параметр \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" deleted"},
    {"ParameterCommonSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalParameterCommonSettingsChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Изменены общие настройки параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" common settings changed"},
    {"ParameterThresholdsSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalParameterThresholdsSettingsChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Изменены настройки пороговых значений параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" thresholds settings changed"},
    {"ParameterCalculationSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalParameterCalculationSettingsChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Изменены настройки вычисления параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" calculation settings changed"},
    {"ParameterReadSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalParameterReadSettingsChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Изменены настройки вычитывания параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" read settings changed"},
    {"ParameterOPCSettingsChanged", [](TJournal& j, TObjects& c) { j.JournalParameterOPCSettingsChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Изменены настройки получения данных OPC-параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" OPC settings changed"},
    {"ParameterActivated", [](TJournal& j, TObjects& c) { c.Measured->SetActive(true); j.JournalParameterActivityChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" переведён в активное состояние",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" activated"},
    {"ParameterDeactivated", [](TJournal& j, TObjects& c) { c.Measured->SetActive(false); j.JournalParameterActivityChanged(*c.Measured, &c.User); }, TSource::Measured, true, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" переведён в неактивное состояние",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" deactivated"},
    {"ThresholdViolatedLow", [](TJournal& j, TObjects& c) { c.Threshold.SetSignificance(TThreshold::TSignificance::Low); j.JournalParameterThresholdViolated(*c.Measured, c.Threshold); }, TSource::Measured, false, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" нарушил пороговое значение \"> 30\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" violated threshold \"> 30\""},
    {"ThresholdViolatedMedium", [](TJournal& j, TObjects& c) { c.Threshold.SetSignificance(TThreshold::TSignificance::Medium); j.JournalParameterThresholdViolated(*c.Measured, c.Threshold); }, TSource::Measured, false, TSeverity::Warning,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" нарушил пороговое значение \"> 30\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" violated threshold \"> 30\""},
    {"ThresholdViolatedHigh", [](TJournal& j, TObjects& c) { c.Threshold.SetSignificance(TThreshold::TSignificance::High); j.JournalParameterThresholdViolated(*c.Measured, c.Threshold); }, TSource::Measured, false, TSeverity::Error,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" нарушил пороговое значение \"> 30\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" violated threshold \"> 30\""},
    {"ThresholdNormalized", [](TJournal& j, TObjects& c) { c.Threshold.SetSignificance(TThreshold::TSignificance::High); j.JournalParameterThresholdNormalized(*c.Measured, c.Threshold); }, TSource::Measured, false, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" более не нарушает установленное пороговое значение \"> 30\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" no longer violates threshold \"> 30\""},
    {"DeviceError", [](TJournal& j, TObjects& c) { c.Device->SetError(true); c.Device->SetErrorString("нет ответа"); j.JournalDeviceError(*c.Device); }, TSource::Device, false, TSeverity::Error,
     "Ошибка прибора \"Котёл 'A'\" {07}: нет ответа",
     "Device \"Котёл 'A'\" {07} error: нет ответа"},
    {"DeviceErrorEmptyText", [](TJournal& j, TObjects& c) { c.Device->SetError(true); c.Device->SetErrorString(""); j.JournalDeviceError(*c.Device); }, TSource::Device, false, TSeverity::Error,
     "Ошибка прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" {07} error"},
    {"DeviceErrorChanged", [](TJournal& j, TObjects& c) { c.Device->SetError(true); c.Device->SetErrorString("нет ответа"); j.JournalDeviceErrorChanged(*c.Device); }, TSource::Device, false, TSeverity::Error,
     "Ошибка прибора \"Котёл 'A'\" {07}: нет ответа",
     "Device \"Котёл 'A'\" {07} error: нет ответа"},
    {"DeviceErrorChangedNormal", [](TJournal& j, TObjects& c) { c.Device->SetError(false); c.Device->SetErrorString("старая"); j.JournalDeviceErrorChanged(*c.Device); }, TSource::Device, false, TSeverity::Info,
     "Прибор \"Котёл 'A'\" {07} больше не находится в состоянии ошибки",
     "Device \"Котёл 'A'\" {07} is no longer in error state"},
    {"DeviceWarning", [](TJournal& j, TObjects& c) { c.Device->SetErrorString(""); c.Device->SetWarningString("шум"); j.JournalDeviceWarning(*c.Device); }, TSource::Device, false, TSeverity::Warning,
     "Предупреждение прибора \"Котёл 'A'\" {07}: шум",
     "Device \"Котёл 'A'\" {07} warning: шум"},
    {"DeviceWarningEmptyText", [](TJournal& j, TObjects& c) { c.Device->SetWarningString(""); j.JournalDeviceWarning(*c.Device); }, TSource::Device, false, TSeverity::Warning,
     "Предупреждение прибора \"Котёл 'A'\" {07}",
     "Device \"Котёл 'A'\" {07} warning"},
    {"DeviceWarningChanged", [](TJournal& j, TObjects& c) { c.Device->SetWarningString("шум"); j.JournalDeviceWarningChanged(*c.Device); }, TSource::Device, false, TSeverity::Warning,
     "Предупреждение прибора \"Котёл 'A'\" {07}: шум",
     "Device \"Котёл 'A'\" {07} warning: шум"},
    {"DeviceWarningChangedNormal", [](TJournal& j, TObjects& c) { c.Device->SetWarningString(""); j.JournalDeviceWarningChanged(*c.Device); }, TSource::Device, false, TSeverity::Info,
     "Прибор \"Котёл 'A'\" {07} больше не находится в состоянии предупреждения",
     "Device \"Котёл 'A'\" {07} is no longer in warning state"},
    {"ChannelError", [](TJournal& j, TObjects& c) { c.Channel->SetError(true); c.Channel->SetErrorString("нет ответа"); j.JournalChannelError(*c.Channel); }, TSource::Channel, false, TSeverity::Error,
     "Ошибка канала \"Котёл 'A' {07}/Канал 1\": нет ответа",
     "Channel \"Котёл 'A' {07}/Канал 1\" error: нет ответа"},
    {"ChannelErrorEmptyText", [](TJournal& j, TObjects& c) { c.Channel->SetError(true); c.Channel->SetErrorString(""); j.JournalChannelError(*c.Channel); }, TSource::Channel, false, TSeverity::Error,
     "Ошибка канала \"Котёл 'A' {07}/Канал 1\"",
     "Channel \"Котёл 'A' {07}/Канал 1\" error"},
    {"ChannelErrorChanged", [](TJournal& j, TObjects& c) { c.Channel->SetError(true); c.Channel->SetErrorString("нет ответа"); j.JournalChannelErrorChanged(*c.Channel); }, TSource::Channel, false, TSeverity::Error,
     "Ошибка канала \"Котёл 'A' {07}/Канал 1\": нет ответа",
     "Channel \"Котёл 'A' {07}/Канал 1\" error: нет ответа"},
    {"ChannelErrorChangedNormal", [](TJournal& j, TObjects& c) { c.Channel->SetError(false); c.Channel->SetErrorString("старая"); j.JournalChannelErrorChanged(*c.Channel); }, TSource::Channel, false, TSeverity::Info,
     "Канал \"Котёл 'A' {07}/Канал 1\" больше не находится в состоянии ошибки",
     "Channel \"Котёл 'A' {07}/Канал 1\" is no longer in error state"},
    {"ChannelWarning", [](TJournal& j, TObjects& c) { c.Channel->SetErrorString(""); c.Channel->SetWarningString("шум"); j.JournalChannelWarning(*c.Channel); }, TSource::Channel, false, TSeverity::Warning,
     "Предупреждение канала \"Котёл 'A' {07}/Канал 1\": шум",
     "Channel \"Котёл 'A' {07}/Канал 1\" warning: шум"},
    {"ChannelWarningEmptyText", [](TJournal& j, TObjects& c) { c.Channel->SetWarningString(""); j.JournalChannelWarning(*c.Channel); }, TSource::Channel, false, TSeverity::Warning,
     "Предупреждение канала \"Котёл 'A' {07}/Канал 1\"",
     "Channel \"Котёл 'A' {07}/Канал 1\" warning"},
    {"ChannelWarningChanged", [](TJournal& j, TObjects& c) { c.Channel->SetWarningString("шум"); j.JournalChannelWarningChanged(*c.Channel); }, TSource::Channel, false, TSeverity::Warning,
     "Предупреждение канала \"Котёл 'A' {07}/Канал 1\": шум",
     "Channel \"Котёл 'A' {07}/Канал 1\" warning: шум"},
    {"ChannelWarningChangedNormal", [](TJournal& j, TObjects& c) { c.Channel->SetWarningString(""); j.JournalChannelWarningChanged(*c.Channel); }, TSource::Channel, false, TSeverity::Info,
     "Канал \"Котёл 'A' {07}/Канал 1\" больше не находится в состоянии предупреждения",
     "Channel \"Котёл 'A' {07}/Канал 1\" is no longer in warning state"},
    {"ParameterError", [](TJournal& j, TObjects& c) { c.Measured->SetError(true); c.Measured->SetErrorString("нет ответа"); j.JournalParameterError(*c.Measured); }, TSource::Measured, false, TSeverity::Error,
     "Ошибка параметра \"Котёл 'A' {07}/Канал 1/T\": нет ответа",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" error: нет ответа"},
    {"ParameterErrorEmptyText", [](TJournal& j, TObjects& c) { c.Measured->SetError(true); c.Measured->SetErrorString(""); j.JournalParameterError(*c.Measured); }, TSource::Measured, false, TSeverity::Error,
     "Ошибка параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" error"},
    {"ParameterErrorChanged", [](TJournal& j, TObjects& c) { c.Measured->SetError(true); c.Measured->SetErrorString("нет ответа"); j.JournalParameterErrorChanged(*c.Measured); }, TSource::Measured, false, TSeverity::Error,
     "Ошибка параметра \"Котёл 'A' {07}/Канал 1/T\": нет ответа",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" error: нет ответа"},
    {"ParameterErrorChangedNormal", [](TJournal& j, TObjects& c) { c.Measured->SetError(false); c.Measured->SetErrorString("старая"); j.JournalParameterErrorChanged(*c.Measured); }, TSource::Measured, false, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" больше не находится в состоянии ошибки",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" is no longer in error state"},
    {"ParameterWarning", [](TJournal& j, TObjects& c) { c.Measured->SetErrorString(""); c.Measured->SetWarningString("шум"); j.JournalParameterWarning(*c.Measured); }, TSource::Measured, false, TSeverity::Warning,
     "Предупреждение параметра \"Котёл 'A' {07}/Канал 1/T\": шум",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" warning: шум"},
    {"ParameterWarningEmptyText", [](TJournal& j, TObjects& c) { c.Measured->SetWarningString(""); j.JournalParameterWarning(*c.Measured); }, TSource::Measured, false, TSeverity::Warning,
     "Предупреждение параметра \"Котёл 'A' {07}/Канал 1/T\"",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" warning"},
    {"ParameterWarningChanged", [](TJournal& j, TObjects& c) { c.Measured->SetWarningString("шум"); j.JournalParameterWarningChanged(*c.Measured); }, TSource::Measured, false, TSeverity::Warning,
     "Предупреждение параметра \"Котёл 'A' {07}/Канал 1/T\": шум",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" warning: шум"},
    {"ParameterWarningChangedNormal", [](TJournal& j, TObjects& c) { c.Measured->SetWarningString(""); j.JournalParameterWarningChanged(*c.Measured); }, TSource::Measured, false, TSeverity::Info,
     "Параметр \"Котёл 'A' {07}/Канал 1/T\" больше не находится в состоянии предупреждения",
     "Parameter \"Котёл 'A' {07}/Канал 1/T\" is no longer in warning state"},
    {"AutoreportStart", [](TJournal& j, TObjects& c) { j.JournalAutoreportStart(c.Frame); }, TSource::Frame, false, TSeverity::Info,
     "Начато формирование автоматического отчёта окна \"Сводка\"",
     "Automatic report generation for form \"Сводка\" started"},
    {"AutoreportSuccess", [](TJournal& j, TObjects& c) { j.JournalAutoreportSuccess(c.Frame); }, TSource::Frame, false, TSeverity::Info,
     "Автоматический отчёт окна \"Сводка\" успешно сформирован",
     "Automatic report for form \"Сводка\" generated"},
    {"AutoreportException", [](TJournal& j, TObjects& c) { j.JournalAutoreportException(c.Frame, "сбой 42"); }, TSource::Frame, false, TSeverity::Error,
     "Во время создания автоматического отчёта для окна \"Сводка\" произошла ошибка: \"сбой 42\"!",
     "An exception occurred while generating the automatic report for form \"Сводка\": \"сбой 42\"!"},
    {"AutoreportRecipientsListNotFound", [](TJournal& j, TObjects& c) { j.JournalAutoreportRecipientsListNotFound(c.Frame); }, TSource::Frame, false, TSeverity::Warning,
     "Один или несколько списков получателей автоматического отчёта окна \"Сводка\" не найдены",
     "One or more recipient lists for automatic report for form \"Сводка\" were not found"},
    {"AutoreportEmptyRecipientsList", [](TJournal& j, TObjects& c) { j.JournalAutoreportEmptyRecipientsList(c.Frame); }, TSource::Frame, false, TSeverity::Warning,
     "Список получателей автоматического отчёта \"Сводка\" пуст",
     "Recipient list for automatic report for form \"Сводка\" is empty"},
    {"BackupStart", [](TJournal& j, TObjects& c) { j.JournalBackupStart(&c.User); }, TSource::None, true, TSeverity::Info,
     "Начата процедура резервного копирования конфигурации и баз данных",
     "Backup of configuration and databases started"},
    {"BackupSuccess", [](TJournal& j, TObjects& c) { j.JournalBackupSuccess("mrl_autobackup_1.mrlzip"); }, TSource::None, false, TSeverity::Info,
     "Резервная копия конфигурации и баз данных успешно создана (mrl_autobackup_1.mrlzip)",
     "Backup of configuration and databases finished (mrl_autobackup_1.mrlzip)"},
    {"BackupAbort", [](TJournal& j, TObjects& c) { j.JournalBackupAbort(&c.User); }, TSource::None, true, TSeverity::Info,
     "Процесс создания резервной копии был прерван пользователем!",
     "Backup of configuration and databases process was interrupted by user!"},
    {"BackupException", [](TJournal& j, TObjects& c) { j.JournalBackupException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Во время создания резервной копии конфигурации и баз данных произошла ошибка: \"сбой 42\"!",
     "An exception occurred while backuping configuration and databases: \"сбой 42\"!"},
    {"RestoreSuccess", [](TJournal& j, TObjects& c) { j.JournalRestoreSuccess(&c.User, 1700082000000); }, TSource::None, true, TSeverity::Info,
     "Конфигурация и базы данных были успешно восстановлены из резервной копии от 11/16/23",
     "The configuration and databases were successfully restored from backup from 11/16/23"},
    {"SchedulerException", [](TJournal& j, TObjects& c) { j.JournalSchedulerException("сбой 42"); }, TSource::None, false, TSeverity::Error,
     "Во время проверки времени наступления запланированных событий произошла ошибка: \"сбой 42\"!",
     "An exception occurred while checking scheduled events: \"сбой 42\"!"},
};

// Text, severity, source and user of one entry.
using TRecord = std::tuple<std::string, int, std::string, std::string>;

// Gives the text that the Source column must hold for a case, from the same objects that the case
// reported on. The result is compared as a string, so it relies on the journal storing GUIDs in
// the form GUIDToString produces.
std::string SourceOf(const TObjects& c, TSource s) {
  switch (s) {
    // An entry without a source is expected to carry the null GUID as text, not an empty string or
    // an SQL NULL.
    case TSource::None: return GUIDToString(GUID_NULL);
    case TSource::Frame: return GUIDToString(c.Frame.GUID());
    case TSource::Device: return GUIDToString(c.Device->GUID());
    case TSource::Channel: return GUIDToString(c.Channel->GUID());
    case TSource::Plain: return GUIDToString(c.Plain->GUID());
    case TSource::Measured: return GUIDToString(c.Measured->GUID());
    case TSource::Calculated: return GUIDToString(c.Calculated->GUID());
  }
  // Not reached for the enumerators above. It gives the function a result for any other value, and
  // the empty string equals no GUID text, so such a case would fail the comparison.
  return {};
}

// Turns a record into one line for failure messages, so that an unexpected entry and a missing one
// can be set side by side and the differing column found.
std::string Show(const TRecord& r) {
  // For a start-up entry this reads "Program started" severity 0, followed by the null GUID as
  // source and the user's GUID.
  return "\"" + std::get<0>(r) + "\" severity " + std::to_string(std::get<1>(r)) + " source " + std::get<2>(r) +
         " user " + std::get<3>(r);
}

}  // namespace

// Eight threads run the whole table against one journal, first in Russian and then in English,
// noting what they expect as they go. Once the journal is closed, the database is read back and
// checked twice: as an unordered collection, to find lost, altered or doubled entries, and then
// thread by thread, to check that order was kept. Threads may interleave freely, so no order
// between them is tested.
TEST(JournalCatalogueTest, ReportsOfEightThreadsLandWithTheirTextsInBothLanguages) {
  constexpr int kThreads = 8;
  // Taken from the table, so a new row is picked up by the loops and by the expected total without
  // further changes.
  constexpr std::size_t kCount = std::size(kCases);
  // Dates in the texts follow the time zone and the locale: pinned here too,
  // for runs outside CTest.
  setenv("TZ", "Europe/Moscow", 1);
  // Makes the C library take up the new TZ. The expected times depend on it: 1700000000 seconds is
  // 22:13:20 UTC on 11/14/23 but 01:13:20 on 11/15/23 in Moscow, and 1700082000 falls exactly on
  // Moscow midnight. All this comes before the journal and the worker threads exist, because
  // changing the environment while another thread reads it is a data race.
  tzset();
  // The month/day/year order with a two-digit year, as in 11/15/23, is the date form of this
  // locale; another locale could order the fields differently and break the comparison.
  setenv("LC_ALL", "C.UTF-8", 1);
  // mkdtemp needs the six X characters at the very end of the name, so nothing may be appended
  // before the call.
  std::string dir = (std::filesystem::temp_directory_path() / "journalcatalogue-XXXXXX").string();
  // Creates the folder and writes its real name over the X characters in place, so from here on
  // dir holds the final path. Without a folder there is nothing to test, hence ASSERT.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  TJournalSettings settings;
  // Gives the journal an empty folder of its own, so the Events table read later holds entries
  // from this run alone and the exact count can be checked.
  settings.DatabaseDirectory = dir;

  // Per thread: what it reported, in order, and the identities it used.
  std::vector<std::vector<TRecord>> expected(kThreads);
  // Maps a GUID's text to the thread that reported with it. Filled on the main thread before the
  // workers of a pass start and read after they have been joined, so it needs no lock. It keeps
  // the identities of both passes.
  std::map<std::string, int> owner;
  {
    // The inner block fixes the journal's lifetime. Leaving it destroys j, and the database must
    // not be read before that, since entries could still be waiting to be written.
    TJournal j(settings);
    // Has to come before the first report; the workers below share this one journal.
    j.InitializeJournal();
    // The order of the two passes matters to the last check, which compares a thread's Russian
    // entries followed by its English ones with the order in the database.
    for (TLanguage language : {TLanguage::Russian, TLanguage::English}) {
      // The language belongs to a single shared manager, so it is changed while no worker is
      // running: the previous pass has been joined and the next one has not started. Texts must be
      // formed when the report is made, as later writing could happen after the switch.
      TLanguageManager::GetInstance().SetLanguage(language);
      // Objects are made here, on the main thread; each thread reports on its own.
      std::vector<std::vector<std::unique_ptr<TObjects>>> objects(kThreads);
      // Prepares one set of objects per thread and case. Sharing a set between threads would make
      // cases that rename, activate or set errors disturb each other's texts, and it would also
      // leave no way to tell whose entry is whose.
      for (int t = 0; t < kThreads; ++t) {
        for (std::size_t i = 0; i < kCount; ++i) {
          // Held through a pointer, so a set keeps its address while the list grows. The sets of a
          // pass are destroyed when the pass ends, after the join, while the journal itself lives
          // on.
          objects[t].push_back(std::make_unique<TObjects>());
          const TObjects& c = *objects[t].back();
          // Registers the seven identities of a set under its thread: device, channel, the three
          // parameters, frame and user. The last check depends on no GUID being used by two
          // threads; if one were, the later thread would overwrite the earlier and claim its
          // entries.
          for (const TGUID& g : {c.Device->GUID(), c.Channel->GUID(), c.Plain->GUID(), c.Measured->GUID(),
                                 c.Calculated->GUID(), c.Frame.GUID(), c.User.GUID()})
            owner[GUIDToString(g)] = t;
        }
      }
      // Workers are started after the objects of the whole pass are ready, so none of them sees
      // the lists or the owner map being filled.
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference, which holds because the join below comes before language
        // and objects go out of scope.
        threads.emplace_back([&, t] {
          for (std::size_t i = 0; i < kCount; ++i) {
            const TCase& k = kCases[i];
            // Indexed by thread and case, so no other worker touches this set.
            TObjects& c = *objects[t][i];
            // Makes the report on the worker thread, after any change to the objects the row
            // needs. The calls of the eight workers overlap on the same journal, which is the
            // point of the test.
            k.Call(j, c);
            // Notes the expectation in the thread's own list, in call order, so no lock is needed:
            // the outer vector already has its eight elements and its size doesn't change. Since
            // both passes append here, a list ends up with two entries for each row of the table.
            expected[t].emplace_back(language == TLanguage::Russian ? k.Russian : k.English,
                                     static_cast<int>(k.Severity), SourceOf(c, k.Source),
                                     GUIDToString(k.WithUser ? c.User.GUID() : GUID_NULL));
          }
        });
      }
      // Waits for the whole pass. Without it the language would change under running workers, and
      // the objects they use would be destroyed.
      for (auto& th : threads) th.join();
    }
    // The manager outlives this test, and the tests below compare Russian texts without choosing a
    // language, so Russian has to be active again.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }  // ends the thread once everything is written

  // Collects the stored entries in the shape of the expected ones, so the two can be compared
  // directly.
  std::vector<TRecord> rows;
  {
    // Opened after the journal is gone. The block closes the statement and the connection before
    // the folder is removed.
    TSQLiteConnection c(dir + "/journal.sqlite3");
    // Entries made close together can share a DateTime; rowid then settles their order by
    // insertion. Without it, rows of equal time could come back in any order and the per-thread
    // check would be unreliable.
    TSQLiteStatement q = c.Prepare("SELECT Text, Severity, Source, User FROM Events ORDER BY DateTime, rowid");
    // Step yields one row at a time and turns false at the end. Column numbers follow the SELECT
    // list from 0: text, severity, source, user.
    while (q.Step())
      rows.emplace_back(q.ColumnText(0), static_cast<int>(q.ColumnInt64(1)), q.ColumnText(2), q.ColumnText(3));
  }
  // The rows are in memory by now, so the folder goes before the checks and is removed even when
  // they fail.
  std::filesystem::remove_all(dir);
  // Eight threads times the number of rows times two languages. EXPECT and not ASSERT, so that
  // after a wrong count the checks below still say which entries are involved.
  EXPECT_EQ(rows.size(), kThreads * kCount * 2);

  // Every entry, exactly once.
  std::multiset<TRecord> pending;
  // A multiset, because equal entries are legitimate: "Service started" has neither source nor
  // user, so the eight threads produce eight identical records. A plain set would keep one of them
  // and report the other seven as unexpected.
  for (const auto& list : expected) pending.insert(list.begin(), list.end());
  // Crosses off one expected record for each stored row. A row without a counterpart, whether
  // altered, doubled or foreign, is reported at once.
  for (const TRecord& r : rows) {
    // The iterator is kept for the erase, which then removes a single copy. Erasing by value would
    // remove all equal records, and the second of eight equal rows would look unexpected.
    const auto it = pending.find(r);
    if (it == pending.end())
      ADD_FAILURE() << "unexpected entry " << Show(r);
    else
      pending.erase(it);
  }
  // What is left over was reported but not found in the database. An altered entry therefore shows
  // up twice, as unexpected with its stored content and as missing with its intended one.
  for (const TRecord& r : pending) ADD_FAILURE() << "missing entry " << Show(r);

  // Each thread's entries in the order it made them (those that name a source
  // or a user tell whose they are).
  std::vector<std::vector<TRecord>> seen(kThreads), made(kThreads);
  // Tells which thread made an entry, or -1 if it can't be known. "Device ... added" is recognised
  // by its source; "Program started" has the null GUID as source, which owner doesn't contain, but
  // is recognised by its user; "Service started" has neither and gives -1.
  auto whose = [&](const TRecord& r) {
    // Tries the source first and then the user. In the table both come from the same set of
    // objects, so when both are known they name the same thread.
    for (const std::string* g : {&std::get<2>(r), &std::get<3>(r)}) {
      const auto it = owner.find(*g);
      if (it != owner.end()) return it->second;
    }
    // Entries without an owner are left out of the order check on both sides. The crossing-off
    // above has already covered their content and number.
    return -1;
  };
  // Splits the stored rows by thread while keeping their order in the database, which undoes the
  // interleaving of the threads.
  for (const TRecord& r : rows)
    if (whose(r) >= 0) seen[whose(r)].push_back(r);
  // Applies the same filter to the expected lists, as otherwise entries such as "Service started"
  // would be in made and not in seen.
  for (int t = 0; t < kThreads; ++t)
    for (const TRecord& r : expected[t])
      if (whose(r) >= 0) made[t].push_back(r);
  // Equal vectors mean the same entries in the same order. A failure here with a clean result
  // above means that entries were stored correctly but out of order.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], made[t]) << "thread " << t;
}

// Checks that the message for a failed journal exists in both languages. It is fetched as a raw
// template, so the %s for the error detail must still be in it, and both versions need that
// placeholder for the same argument.
TEST(JournalCatalogueTest, TheFailureTextHasBothTwins) {
  // Chooses no language first: the Russian text is expected because Russian is the active one at
  // this point, which the test above restores when it finishes.
  std::string text = LoadResString(rsJournalFailure);
  EXPECT_EQ(text,
            "Критическая ошибка в системе журналирования событий программы: \"%s\"!\r\n"
            "Перезапустите программу для возобновления работы системы журналирования!");
  // The lookup follows the language active at the moment of the call, so the same identifier is
  // loaded a second time after the switch.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  text = LoadResString(rsJournalFailure);
  // Switched back before the comparison. The English text has already been stored in a string of
  // its own, so the change doesn't affect it, and later tests find Russian active.
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(text,
            "A critical error occurred in the event journal system: \"%s\"! Restart the program to restore event "
            "journal functionality!");
}

// The device model reports through a set of hooks and not through TJournal directly. This test
// calls three of them while a journal is running, checks that the entries arrive in its database,
// and checks that a hook is empty once the journal is gone.
TEST(JournalCatalogueTest, TheDeviceModelReportsThroughTheStartedJournal) {
  std::string dir = (std::filesystem::temp_directory_path() / "journalmodel-XXXXXX").string();
  // As in the catalogue test, a new folder means that the table holds just the rows written here.
  // The time zone and locale aren't pinned, because none of the three texts contains a date.
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  TJournalSettings settings;
  settings.DatabaseDirectory = dir;
  // Declared outside the block, so the objects outlive the journal that is given references to
  // them.
  TObjects c;
  {
    // The block bounds the journal's life: the hooks are used inside it, and the database is read
    // after it, when the entries have been written.
    TJournal j(settings);
    // Must precede the calls below: the hooks are expected to lead to this journal by the time it
    // returns.
    j.InitializeJournal();
    // Medium makes the violation a warning, stored as 1, so the three rows carry three different
    // severities and a mix-up would show.
    c.Threshold.SetSignificance(TThreshold::TSignificance::Medium);
    // Called through the hook with the same arguments that the catalogue passes to the journal's
    // own method, and the same text is expected.
    DeviceModelJournal().ParameterThresholdViolated(*c.Measured, c.Threshold);
    // The significance is still Medium, yet the entry is expected with severity 0: a return to
    // normal is plain information whatever the threshold's weight.
    DeviceModelJournal().ParameterThresholdNormalized(*c.Measured, c.Threshold);
    // The detail "disk full" is passed on as it is and must appear between quotes inside the
    // Russian sentence.
    DeviceModelJournal().DeviceDatabaseInitializationException(*c.Device, "disk full");
  }
  // The hook must be empty after the journal's destruction. If it stayed set, the device model
  // would call into an object that no longer exists; code that uses the hooks while no journal
  // runs has to test them first.
  EXPECT_FALSE(DeviceModelJournal().ParameterThresholdViolated);
  std::vector<std::pair<std::string, int>> rows;
  {
    // The database has the same file name inside the folder as in the catalogue test, which
    // follows from setting DatabaseDirectory alone.
    TSQLiteConnection db(dir + "/journal.sqlite3");
    // The three reports can fall on the same time, so rowid is needed to bring them back in the
    // order they were made.
    TSQLiteStatement q = db.Prepare("SELECT Text, Severity FROM Events ORDER BY DateTime, rowid");
    while (q.Step()) rows.emplace_back(q.ColumnText(0), static_cast<int>(q.ColumnInt64(1)));
  }
  // Removed once the connection is closed and before the comparison, so a failed check leaves no
  // folder behind.
  std::filesystem::remove_all(dir);
  // Compares content, number and order in one go: the violation with 1, the return to normal with
  // 0 and the database failure with 2. A lost, extra or swapped entry makes the vectors differ.
  // The texts are the Russian ones from the catalogue, so this also depends on Russian being the
  // active language.
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, int>>{
                      {"Параметр \"Котёл 'A' {07}/Канал 1/T\" нарушил пороговое значение \"> 30\"", 1},
                      {"Параметр \"Котёл 'A' {07}/Канал 1/T\" более не нарушает установленное пороговое значение "
                       "\"> 30\"",
                       0},
                      {"Критическая ошибка при инициализации базы данных прибора \"Котёл 'A'\" {07}: \"disk full\"!",
                       2},
                  }));
}
