/*
 * Turns program events into journal entries: each Journal method builds a finished text and passes
 * it on with a severity, a source GUID and a user GUID, and Enqueue takes it from there. The
 * patterns are Russian resource strings with English twins, and Text fills their placeholders by
 * position, so an argument list and both patterns must agree in number and order. ChannelPath and
 * ParameterPath put the owners' names into the texts. Methods that report a changed state read it
 * from the object itself, so they must be called after the change. The AddEntry overloads look up
 * the GUIDs, while the methods taking a TNotificationJournalSubject call Enqueue directly.
 */
#include <cstddef>
#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>

#include <langinfo.h>
#include <locale.h>

#include "core/Journal.h"

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/MeasuredParameter.h"
#include "core/Notification.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// The Russian texts are the defaults; their English twins follow.
MRL_RESOURCESTRING(rsJournalApplicationStarted, "Программа запущена");
MRL_RESOURCESTRING(rsJournalApplicationStopped, "Выход из программы");
MRL_RESOURCESTRING(rsJournalServiceStarted, "Служба запущена");
MRL_RESOURCESTRING(rsJournalServiceStopped, "Служба остановлена");
// Placeholders are filled strictly from left to right with ready-made texts. Reordering them here
// or in the English twin would put values in the wrong places without any compile error.
MRL_RESOURCESTRING(rsJournalUserLoggedIn, "Пользователь \"%s\" вошёл в систему");
MRL_RESOURCESTRING(rsJournalUserListChanged, "Изменён список пользователей");
MRL_RESOURCESTRING(rsJournalAttachableFrameAdded, "Создано окно \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameAddedDevicesTree, "Создано окно списка устройств \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameAddedGrid, "Создано окно просмотра статистики в табличном виде \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameAddedChart, "Создано окно просмотра статистики в графическом виде \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameAddedSummary, "Создано окно просмотра сводки статистики \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameDeleted, "Удалено окно \"%s\"");
MRL_RESOURCESTRING(rsJournalAttachableFrameSettingsChanged, "Изменены настройки окна \"%s\"");
// The caption comes first, then the error message.
MRL_RESOURCESTRING(rsJournalAttachableFrameError, "Ошибка окна \"%s\": %s");
MRL_RESOURCESTRING(rsJournalSMTPSettingsChanged, "Изменены настройки электронной почты и/или списков получателей");
MRL_RESOURCESTRING(rsJournalGSMSettingsChanged, "Изменены настройки GSM-модема и/или списков получателей");
MRL_RESOURCESTRING(rsJournalTelegramSettingsChanged, "Изменены настройки Телеграм-бота и/или списков получателей");
MRL_RESOURCESTRING(rsJournalViberSettingsChanged, "Изменены настройки Viber-бота и/или списков получателей");
MRL_RESOURCESTRING(rsJournalMQTTSettingsChanged, "Изменены настройки подключения к MQTT-брокеру для экспорта данных приборов");
MRL_RESOURCESTRING(rsJournalAutobackupSettingsChanged, "Изменены настройки автоматического резервного копирования");
// FormatText treats %d exactly like %s, so the port still has to arrive as text; the callers
// convert it with IntToStr.
MRL_RESOURCESTRING(rsJournalWebServerStarted, "Веб-сервер запущен на порту %d");
MRL_RESOURCESTRING(rsJournalWebServerStopped, "Веб-сервер остановлен");
MRL_RESOURCESTRING(rsJournalWebServerSettingsChanged, "Изменены настройки веб-сервера");
MRL_RESOURCESTRING(rsJournalWebServerException, "Критическая ошибка веб-сервера: \"%s\"!");
MRL_RESOURCESTRING(rsJournalWebServerUserLoggedIn, "Пользователь \"%s\" вошёл в систему через веб-интерфейс");
MRL_RESOURCESTRING(rsJournalWebServerUserLoggedOut, "Пользователь \"%s\" вышел из системы через веб-интерфейс");
MRL_RESOURCESTRING(rsJournalTCPServerStarted, "TCP-сервер запущен на порту %d");
MRL_RESOURCESTRING(rsJournalTCPServerStopped, "TCP-сервер остановлен");
MRL_RESOURCESTRING(rsJournalTCPServerSettingsChanged, "Изменены настройки TCP-сервера");
MRL_RESOURCESTRING(rsJournalTCPServerException, "Критическая ошибка TCP-сервера: \"%s\"!");
MRL_RESOURCESTRING(rsJournalTalvoPassiveJSONUDPServerStarted, "UDP-сервер, принимающий данные от приборов, запущен на порту %d");
MRL_RESOURCESTRING(rsJournalTalvoPassiveJSONUDPServerStopped, "UDP-сервер, принимающий данные от приборов, остановлен");
MRL_RESOURCESTRING(rsJournalTalvoPassiveJSONUDPServerException, "Критическая ошибка UDP-сервера, принимающего данные от приборов: \"%s\"!");
MRL_RESOURCESTRING(rsJournalOPCServerStarted, "OPC-сервер программы запущен");
MRL_RESOURCESTRING(rsJournalOPCServerStopped, "OPC-сервер программы остановлен");
MRL_RESOURCESTRING(rsJournalOPCServerSettingsChanged, "Изменены настройки OPC-сервера");
MRL_RESOURCESTRING(rsJournalOPCServerUserLoggedIn, "Пользователь \"%s\" вошёл в систему на OPC-сервере");
MRL_RESOURCESTRING(rsJournalOPCServerUserLoggedOut, "Пользователь \"%s\" вышел из системы на OPC-сервере");
MRL_RESOURCESTRING(rsJournalOPCServerUserLoggedOutNoUser, "Пользователь вышел из системы на OPC-сервере");
MRL_RESOURCESTRING(rsJournalMQTTClientException, "Во время работы MQTT-клиента произошла ошибка: \"%s\"!");
// This text and the six kind-specific ones below share one argument list: description, device
// name, device number. NotificationQueuedText picks any of them for the same call, so all seven
// must keep the same three placeholders in the same order. The braces are plain characters to
// FormatText.
MRL_RESOURCESTRING(rsJournalNotificationQueued, "Сработало оповещение \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedSound, "Сработало звуковое оповещение \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedEmail, "Сработало оповещение по электронной почте \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedSMS, "Сработало СМС-оповещение \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedTelegram, "Сработало Телеграм-оповещение \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedViber, "Сработало Viber-оповещение \"%s\" прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalNotificationQueuedCommandLine, "Сработало оповещение посредством выполнения команды \"%s\" прибора \"%s\" {%s}");
// Same three values as the queued texts, with the error message as a fourth. Both
// JournalNotificationException overloads use this pattern.
MRL_RESOURCESTRING(rsJournalNotificationException, "Во время срабатывания оповещения \"%s\" прибора \"%s\" {%s} произошла ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalNotificationRecipientsListNotFound, "Один или несколько списков получателей оповещения \"%s\" прибора \"%s\" {%s} не найдены");
MRL_RESOURCESTRING(rsJournalNotificationEmptyRecipientsList, "Список получателей оповещения \"%s\" прибора \"%s\" {%s} пуст");
// The address comes first here, ahead of the description, device name and device number.
MRL_RESOURCESTRING(rsJournalNotificationAddressDropped, "Адрес \"%s\" оповещения \"%s\" прибора \"%s\" {%s} содержит управляющие символы и пропущен");
MRL_RESOURCESTRING(rsJournalWebServerOpenWithoutUsers, "Веб-сервер обслуживает все адреса без входа: пользователи не заданы");
// The first value says which stored secret is meant, the second why it cannot be read.
MRL_RESOURCESTRING(rsJournalSecretUnreadable, "Сохранённый пароль или токен (%s) не читается и не используется: %s");
MRL_RESOURCESTRING(rsJournalSMTPClearTextLogin, "Почтовый клиент передаёт имя пользователя и пароль без шифрования: соединение без TLS");
// Many of the device texts are reached through the macros further down, which paste "rs" in front
// of the method name. Renaming such a string means renaming the method too, and a string used by
// MRL_DEVICE_INFO must take just the device name and number.
MRL_RESOURCESTRING(rsJournalDevicePollStarted, "Опрос прибора \"%s\" {%s} запущен");
MRL_RESOURCESTRING(rsJournalDevicePollStopped, "Опрос прибора \"%s\" {%s} остановлен");
MRL_RESOURCESTRING(rsJournalDeviceAdded, "Добавлен новый прибор \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceDeleted, "Удалён прибор \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceCommonSettingsChanged, "Изменены общие настройки прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceExchangeSettingsChanged, "Изменены настройки интерфейса связи прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceNotificationsSettingsChanged, "Изменены настройки оповещений прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceDataExportSettingsChanged, "Изменены настройки экспорта данных прибора \"%s\" {%s}");
// The active and inactive texts form a pair with identical placeholders, because
// JournalDeviceActivityChanged chooses between them inside one call with one argument list.
MRL_RESOURCESTRING(rsJournalDeviceActivityChangedActive, "Прибор \"%s\" {%s} переведён в активное состояние");
MRL_RESOURCESTRING(rsJournalDeviceActivityChangedInactive, "Прибор \"%s\" {%s} переведён в неактивное состояние");
// Order of values: device name, device number, caption of the old window, caption of the new one.
MRL_RESOURCESTRING(rsJournalDeviceMoved, "Прибор \"%s\" {%s} перенесён из окна \"%s\" в окно \"%s\"");
MRL_RESOURCESTRING(rsJournalDeviceConfigurationChanged, "Изменена конфигурация прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceStatisticRead, "Загружены данные автоматической статистики из SD-карты прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceStatisticDownloaded, "Загружены данные автоматической статистики из внутренней памяти прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceStoreDownloaded, "Загружены данные ручной статистики из внутренней памяти прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalRemoteDeviceStructureSynchronized, "Каналы и параметры прибора \"%s\" {%s} синхронизированы с его удалённым прототипом");
// The last two values are the start and end of the period, already written out by
// LocalDateTimeText.
MRL_RESOURCESTRING(rsJournalRemoteDeviceStatisticSynchronized, "Данные прибора \"%s\" {%s} синхронизированы с его удалённым прототипом за период %s - %s");
// The texts used through MRL_DEVICE_FAILURE take three values: device name, device number,
// message.
MRL_RESOURCESTRING(rsJournalDeviceStartPollError, "Во время инициализации опроса прибора \"%s\" {%s} произошла ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceStartPollWarning, "Во время инициализации опроса прибора \"%s\" {%s} произошла внештатная ситуация: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceStartPollException, "Во время инициализации опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceEndPollException, "Во время финализации опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDevicePollException, "Во время опроса прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceDatabaseInitializationException, "Критическая ошибка при инициализации базы данных прибора \"%s\" {%s}: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceDatabaseException, "Во время записи в базу данных результатов измерений прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceDatabaseResumed, "Запись в базу данных результатов измерений прибора \"%s\" {%s} возобновлена");
// The row count is a %s because it is turned into text before it gets here.
MRL_RESOURCESTRING(rsJournalDeviceDatabaseRowsLost, "Пока база данных результатов измерений прибора \"%s\" {%s} была недоступна для записи, не сохранено строк: %s!");
// Order of values: device name, device number, reason for the damage, name under which the old
// file was kept.
MRL_RESOURCESTRING(rsJournalDeviceDatabaseSetAside, "База данных результатов измерений прибора \"%s\" {%s} повреждена (\"%s\"): файл сохранён как \"%s\", начата новая база данных!");
MRL_RESOURCESTRING(rsJournalDeviceNotificationsException, "Во время исполнения оповещений прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalDeviceDataExportException, "Во время экспорта данных прибора \"%s\" {%s} произошла критическая ошибка: \"%s\"!");
// The only value is the reason. The text does not name the device; the link to it is the device
// GUID stored with the entry.
MRL_RESOURCESTRING(rsJournalOPCServerShutdown, "OPC-сервер, с которого прибор получает данные, сообщил о прекращении работы (\"%s\")!");
// Channel texts have one placeholder for the whole path from ChannelPath, so the device name and
// number are already inside it.
MRL_RESOURCESTRING(rsJournalChannelAdded, "Добавлен новый канал \"%s\"");
MRL_RESOURCESTRING(rsJournalChannelDeleted, "Удалён канал \"%s\"");
MRL_RESOURCESTRING(rsJournalChannelSettingsChanged, "Изменены настройки канала \"%s\"");
MRL_RESOURCESTRING(rsJournalChannelActivityChangedActive, "Канал \"%s\" переведён в активное состояние");
MRL_RESOURCESTRING(rsJournalChannelActivityChangedInactive, "Канал \"%s\" переведён в неактивное состояние");
// The general, measured and calculated variants are interchangeable for JournalParameterAdded,
// which passes the parameter path to whichever it picks.
MRL_RESOURCESTRING(rsJournalParameterAdded, "Добавлен новый параметр \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterAddedMeasured, "Добавлен новый измеряемый параметр \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterAddedCalculated, "Добавлен новый вычисляемый параметр \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterDeleted, "Удалён параметр \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterCommonSettingsChanged, "Изменены общие настройки параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterThresholdsSettingsChanged, "Изменены настройки пороговых значений параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterCalculationSettingsChanged, "Изменены настройки вычисления параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterReadSettingsChanged, "Изменены настройки вычитывания параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterOPCSettingsChanged, "Изменены настройки получения данных OPC-параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterActivityChangedActive, "Параметр \"%s\" переведён в активное состояние");
MRL_RESOURCESTRING(rsJournalParameterActivityChangedInactive, "Параметр \"%s\" переведён в неактивное состояние");
// First the parameter path, then the symbolic description of the threshold.
MRL_RESOURCESTRING(rsJournalParameterThresholdViolated, "Параметр \"%s\" нарушил пороговое значение \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterThresholdNormalized, "Параметр \"%s\" более не нарушает установленное пороговое значение \"%s\"");
// Has no place for the error message on purpose of the caller: JournalDeviceError adds ": message"
// through Appended, and only when there is a message.
MRL_RESOURCESTRING(rsJournalDeviceError, "Ошибка прибора \"%s\" {%s}");
MRL_RESOURCESTRING(rsJournalDeviceErrorChangedNormal, "Прибор \"%s\" {%s} больше не находится в состоянии ошибки");
MRL_RESOURCESTRING(rsJournalDeviceWarning, "Предупреждение прибора \"%s\" {%s}");
// Here the message is part of the pattern itself, so it is used only once the warning text is
// known not to be empty. The result reads the same as rsJournalDeviceWarning with the message
// appended.
MRL_RESOURCESTRING(rsJournalDeviceWarningChanged, "Предупреждение прибора \"%s\" {%s}: %s");
MRL_RESOURCESTRING(rsJournalDeviceWarningChangedNormal, "Прибор \"%s\" {%s} больше не находится в состоянии предупреждения");
MRL_RESOURCESTRING(rsJournalChannelError, "Ошибка канала \"%s\"");
MRL_RESOURCESTRING(rsJournalChannelErrorChangedNormal, "Канал \"%s\" больше не находится в состоянии ошибки");
MRL_RESOURCESTRING(rsJournalChannelWarning, "Предупреждение канала \"%s\"");
MRL_RESOURCESTRING(rsJournalChannelWarningChanged, "Предупреждение канала \"%s\": %s");
MRL_RESOURCESTRING(rsJournalChannelWarningChangedNormal, "Канал \"%s\" больше не находится в состоянии предупреждения");
MRL_RESOURCESTRING(rsJournalParameterError, "Ошибка параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterErrorChangedNormal, "Параметр \"%s\" больше не находится в состоянии ошибки");
// Parameters have no separate "warning changed" text with a message;
// JournalParameterWarningChanged goes through JournalParameterWarning and so uses this one.
MRL_RESOURCESTRING(rsJournalParameterWarning, "Предупреждение параметра \"%s\"");
MRL_RESOURCESTRING(rsJournalParameterWarningChangedNormal, "Параметр \"%s\" больше не находится в состоянии предупреждения");
MRL_RESOURCESTRING(rsJournalAutoreportStart, "Начато формирование автоматического отчёта окна \"%s\"");
MRL_RESOURCESTRING(rsJournalAutoreportSuccess, "Автоматический отчёт окна \"%s\" успешно сформирован");
MRL_RESOURCESTRING(rsJournalAutoreportException, "Во время создания автоматического отчёта для окна \"%s\" произошла ошибка: \"%s\"!");
MRL_RESOURCESTRING(rsJournalAutoreportRecipientsListNotFound, "Один или несколько списков получателей автоматического отчёта окна \"%s\" не найдены");
MRL_RESOURCESTRING(rsJournalAutoreportEmptyRecipientsList, "Список получателей автоматического отчёта \"%s\" пуст");
MRL_RESOURCESTRING(rsJournalBackupStart, "Начата процедура резервного копирования конфигурации и баз данных");
MRL_RESOURCESTRING(rsJournalBackupSuccess, "Резервная копия конфигурации и баз данных успешно создана (%s)");
MRL_RESOURCESTRING(rsJournalBackupAbort, "Процесс создания резервной копии был прерван пользователем!");
MRL_RESOURCESTRING(rsJournalBackupException, "Во время создания резервной копии конфигурации и баз данных произошла ошибка: \"%s\"!");
// The value is the moment of the backup as written by LocalDateTimeText, which may be a date
// without a time.
MRL_RESOURCESTRING(rsJournalRestoreSuccess, "Конфигурация и базы данных были успешно восстановлены из резервной копии от %s");
MRL_RESOURCESTRING(rsJournalSchedulerException, "Во время проверки времени наступления запланированных событий произошла ошибка: \"%s\"!");

// Each English text is tied to its string by the address of the resource object, not by the
// Russian wording, so the Russian can be reworded freely. The placeholders cannot: a twin must
// hold the same number in the same order, since the caller passes one argument list for either
// language. When adding a string above, add its pair here.
const TEnglishTwins kJournalEnglishTwins{
    {&rsJournalApplicationStarted, "Program started"},
    {&rsJournalApplicationStopped, "Program stopped"},
    {&rsJournalServiceStarted, "Service started"},
    {&rsJournalServiceStopped, "Service stopped"},
    {&rsJournalUserLoggedIn, "User \"%s\" logged in"},
    {&rsJournalUserListChanged, "User list changed"},
    {&rsJournalAttachableFrameAdded, "Form \"%s\" created"},
    {&rsJournalAttachableFrameAddedDevicesTree, "Device tree form \"%s\" created"},
    {&rsJournalAttachableFrameAddedGrid, "Grid statistics form \"%s\" created"},
    {&rsJournalAttachableFrameAddedChart, "Chart statistics form \"%s\" created"},
    {&rsJournalAttachableFrameAddedSummary, "Statistics summary form \"%s\" created"},
    {&rsJournalAttachableFrameDeleted, "Form \"%s\" deleted"},
    {&rsJournalAttachableFrameSettingsChanged, "Form \"%s\" settings changed"},
    {&rsJournalAttachableFrameError, "Form \"%s\" error: %s"},
    {&rsJournalSMTPSettingsChanged, "SMTP settings and/or recipient lists changed"},
    {&rsJournalGSMSettingsChanged, "GSM-modem settings and/or recipient lists changed"},
    {&rsJournalTelegramSettingsChanged, "Telegram settings and/or recipient lists changed"},
    {&rsJournalViberSettingsChanged, "Viber settings and/or recipient lists changed"},
    {&rsJournalMQTTSettingsChanged, "MQTT-broker settings for device data export changed"},
    {&rsJournalAutobackupSettingsChanged, "Automatic backup settings changed"},
    {&rsJournalWebServerStarted, "Web server started on port %d"},
    {&rsJournalWebServerStopped, "Web server stopped"},
    {&rsJournalWebServerSettingsChanged, "Web server settings changed"},
    {&rsJournalWebServerException, "Web server critical error: \"%s\"!"},
    {&rsJournalWebServerUserLoggedIn, "User \"%s\" logged in (web server)"},
    {&rsJournalWebServerUserLoggedOut, "User \"%s\" logged out (web server)"},
    {&rsJournalTCPServerStarted, "TCP server started on port %d"},
    {&rsJournalTCPServerStopped, "TCP server stopped"},
    {&rsJournalTCPServerSettingsChanged, "TCP server settings changed"},
    {&rsJournalTCPServerException, "TCP server critical error: \"%s\"!"},
    {&rsJournalTalvoPassiveJSONUDPServerStarted, "UDP server (for data from devices) started on port %d"},
    {&rsJournalTalvoPassiveJSONUDPServerStopped, "UDP server (for data from devices) stopped"},
    {&rsJournalTalvoPassiveJSONUDPServerException, "UDP server (for data from devices) critical error: \"%s\"!"},
    {&rsJournalOPCServerStarted, "OPC server started"},
    {&rsJournalOPCServerStopped, "OPC server stopped"},
    {&rsJournalOPCServerSettingsChanged, "OPC server settings changed"},
    {&rsJournalOPCServerUserLoggedIn, "User \"%s\" logged in (OPC server)"},
    {&rsJournalOPCServerUserLoggedOut, "User \"%s\" logged out (OPC server)"},
    {&rsJournalOPCServerUserLoggedOutNoUser, "User logged out (OPC server)"},
    {&rsJournalMQTTClientException, "An error occurred in MQTT client: \"%s\"!"},
    {&rsJournalNotificationQueued, "Notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedSound, "Sound notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedEmail, "Email notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedSMS, "SMS notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedTelegram, "Telegram notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedViber, "Viber notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationQueuedCommandLine, "Commandline notification \"%s\" of device \"%s\" {%s} executed"},
    {&rsJournalNotificationException, "An error occurred while executing notification \"%s\" on device \"%s\" {%s}: \"%s\"!"},
    {&rsJournalNotificationRecipientsListNotFound, "One or more recipient lists for notification \"%s\" from device \"%s\" {%s} were not found"},
    {&rsJournalNotificationEmptyRecipientsList, "Recipient list for notification \"%s\" of device \"%s\" {%s} is empty"},
    {&rsJournalNotificationAddressDropped, "Address \"%s\" of notification \"%s\" of device \"%s\" {%s} holds control characters and was left out"},
    {&rsJournalWebServerOpenWithoutUsers, "The web server serves every address without a login: no users are defined"},
    {&rsJournalSecretUnreadable, "A stored password or token (%s) cannot be read and is not used: %s"},
    {&rsJournalSMTPClearTextLogin, "The e-mail client sends its user name and password unencrypted: the connection has no TLS"},
    {&rsJournalDevicePollStarted, "Device \"%s\" {%s} poll started"},
    {&rsJournalDevicePollStopped, "Device \"%s\" {%s} poll stopped"},
    {&rsJournalDeviceAdded, "Device \"%s\" {%s} added"},
    {&rsJournalDeviceDeleted, "Device \"%s\" {%s} deleted"},
    {&rsJournalDeviceCommonSettingsChanged, "Device \"%s\" common settings changed {%s}"},
    {&rsJournalDeviceExchangeSettingsChanged, "Device \"%s\" communication settings changed {%s}"},
    {&rsJournalDeviceNotificationsSettingsChanged, "Device \"%s\" notifications settings changed {%s}"},
    {&rsJournalDeviceDataExportSettingsChanged, "Device \"%s\" data export settings changed {%s}"},
    {&rsJournalDeviceActivityChangedActive, "Device \"%s\" {%s} activated"},
    {&rsJournalDeviceActivityChangedInactive, "Device \"%s\" {%s} deactivated"},
    {&rsJournalDeviceMoved, "Device \"%s\" {%s} moved from form \"%s\" to wiformndow \"%s\""},
    {&rsJournalDeviceConfigurationChanged, "Device \"%s\" {%s} configuration changed"},
    {&rsJournalDeviceStatisticRead, "Automatic statistics data downloaded from the SD card of the device \"%s\" {%s}"},
    {&rsJournalDeviceStatisticDownloaded, "Automatic statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
    {&rsJournalDeviceStoreDownloaded, "Manual statistics data downloaded from the internal memory of the device \"%s\" {%s}"},
    {&rsJournalRemoteDeviceStructureSynchronized, "The channels and parameters of the device \"%s\" {%s} were synchronized with its remote prototype"},
    {&rsJournalRemoteDeviceStatisticSynchronized, "Data from device \"%s\" {%s} synchronized with its remote counterpart for period of %s - %s"},
    {&rsJournalDeviceStartPollError, "An error occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
    {&rsJournalDeviceStartPollWarning, "An warning occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
    {&rsJournalDeviceStartPollException, "An exception occurred while initializing device \"%s\" {%s} poll: \"%s\"!"},
    {&rsJournalDeviceEndPollException, "An exception occurred while finalizing device \"%s\" {%s} poll: \"%s\"!"},
    {&rsJournalDevicePollException, "An exception occurred while polling device \"%s\" {%s}: \"%s\"!"},
    {&rsJournalDeviceDatabaseInitializationException, "An exception occurred while initializing device \"%s\" {%s} database: \"%s\"!"},
    {&rsJournalDeviceDatabaseException, "An exception occurred while writting to device \"%s\" {%s} database: \"%s\"!"},
    {&rsJournalDeviceDatabaseResumed, "Writing to device \"%s\" {%s} database resumed"},
    {&rsJournalDeviceDatabaseRowsLost, "While device \"%s\" {%s} database could not be written, rows were lost: %s!"},
    {&rsJournalDeviceDatabaseSetAside, "Device \"%s\" {%s} database is damaged (\"%s\"): the file was kept as \"%s\" and a new database was started!"},
    {&rsJournalDeviceNotificationsException, "An exception occurred while executing device \"%s\" {%s} notification: \"%s\"!"},
    {&rsJournalDeviceDataExportException, "An exception occurred while exporting device \"%s\" {%s} data : \"%s\"!"},
    {&rsJournalOPCServerShutdown, "The OPC server from which the device receives data has reported it has stopped working (\"%s\")!"},
    {&rsJournalChannelAdded, "Channel \"%s\" added"},
    {&rsJournalChannelDeleted, "Channel \"%s\" deleted"},
    {&rsJournalChannelSettingsChanged, "Channel \"%s\" settings changed"},
    {&rsJournalChannelActivityChangedActive, "Channel \"%s\" activated"},
    {&rsJournalChannelActivityChangedInactive, "Channel \"%s\" deactivated"},
    {&rsJournalParameterAdded, "Parameter \"%s\" added"},
    {&rsJournalParameterAddedMeasured, "Measured parameter \"%s\" added"},
    {&rsJournalParameterAddedCalculated, "Calculated parameter \"%s\" added"},
    {&rsJournalParameterDeleted, "Parameter \"%s\" deleted"},
    {&rsJournalParameterCommonSettingsChanged, "Parameter \"%s\" common settings changed"},
    {&rsJournalParameterThresholdsSettingsChanged, "Parameter \"%s\" thresholds settings changed"},
    {&rsJournalParameterCalculationSettingsChanged, "Parameter \"%s\" calculation settings changed"},
    {&rsJournalParameterReadSettingsChanged, "Parameter \"%s\" read settings changed"},
    {&rsJournalParameterOPCSettingsChanged, "Parameter \"%s\" OPC settings changed"},
    {&rsJournalParameterActivityChangedActive, "Parameter \"%s\" activated"},
    {&rsJournalParameterActivityChangedInactive, "Parameter \"%s\" deactivated"},
    {&rsJournalParameterThresholdViolated, "Parameter \"%s\" violated threshold \"%s\""},
    {&rsJournalParameterThresholdNormalized, "Parameter \"%s\" no longer violates threshold \"%s\""},
    {&rsJournalDeviceError, "Device \"%s\" {%s} error"},
    {&rsJournalDeviceErrorChangedNormal, "Device \"%s\" {%s} is no longer in error state"},
    {&rsJournalDeviceWarning, "Device \"%s\" {%s} warning"},
    {&rsJournalDeviceWarningChanged, "Device \"%s\" {%s} warning: %s"},
    {&rsJournalDeviceWarningChangedNormal, "Device \"%s\" {%s} is no longer in warning state"},
    {&rsJournalChannelError, "Channel \"%s\" error"},
    {&rsJournalChannelErrorChangedNormal, "Channel \"%s\" is no longer in error state"},
    {&rsJournalChannelWarning, "Channel \"%s\" warning"},
    {&rsJournalChannelWarningChanged, "Channel \"%s\" warning: %s"},
    {&rsJournalChannelWarningChangedNormal, "Channel \"%s\" is no longer in warning state"},
    {&rsJournalParameterError, "Parameter \"%s\" error"},
    {&rsJournalParameterErrorChangedNormal, "Parameter \"%s\" is no longer in error state"},
    {&rsJournalParameterWarning, "Parameter \"%s\" warning"},
    {&rsJournalParameterWarningChangedNormal, "Parameter \"%s\" is no longer in warning state"},
    {&rsJournalAutoreportStart, "Automatic report generation for form \"%s\" started"},
    {&rsJournalAutoreportSuccess, "Automatic report for form \"%s\" generated"},
    {&rsJournalAutoreportException, "An exception occurred while generating the automatic report for form \"%s\": \"%s\"!"},
    {&rsJournalAutoreportRecipientsListNotFound, "One or more recipient lists for automatic report for form \"%s\" were not found"},
    {&rsJournalAutoreportEmptyRecipientsList, "Recipient list for automatic report for form \"%s\" is empty"},
    {&rsJournalBackupStart, "Backup of configuration and databases started"},
    {&rsJournalBackupSuccess, "Backup of configuration and databases finished (%s)"},
    {&rsJournalBackupAbort, "Backup of configuration and databases process was interrupted by user!"},
    {&rsJournalBackupException, "An exception occurred while backuping configuration and databases: \"%s\"!"},
    {&rsJournalRestoreSuccess, "The configuration and databases were successfully restored from backup from %s"},
    {&rsJournalSchedulerException, "An exception occurred while checking scheduled events: \"%s\"!"},
    {&rsJournalFailure,
     "A critical error occurred in the event journal system: \"%s\"! Restart the program to restore event "
     "journal functionality!"},
};

// A null user is allowed throughout and means that no user is behind the event; it becomes
// GUID_NULL in the entry.
TGUID UserGUID(const TUser* aUser) { return aUser != nullptr ? aUser->GUID() : GUID_NULL; }
// For a null user the name is empty, so a text built with it shows empty quotes, as in: User ""
// logged in.
std::string UserName(const TUser* aUser) { return aUser != nullptr ? aUser->Name() : std::string(); }

// "Boiler {7}/Main": the device's name, its number in braces, the channel.
std::string ChannelPath(const TChannel& aChannel) {
  // The owner may be null. The path then starts with the slash, as in "/Main", so the channel name
  // still stands after the first slash.
  const TDevice* device = aChannel.Owner();
  std::string path;
  if (device != nullptr) path = device->Name() + " {" + device->TechNumber() + "}";
  return path + "/" + aChannel.Name();
}

// Adds the parameter's short name as a third level: "Boiler {7}/Main/T1". Without a channel both
// slashes are still written, giving "//T1", so the parameter keeps its place behind the second
// separator even when nothing is known about its owners.
std::string ParameterPath(const TParameter& aParameter) {
  const TChannel* channel = aParameter.Owner();
  return (channel != nullptr ? ChannelPath(*channel) : std::string("/")) + "/" + aParameter.ShortName();
}

// Fills "%s" and "%d" in order with texts already made; "%%" is a percent
// sign. The values are never read as a pattern themselves.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
  // Worked through: the pattern "%s: %s" with the values "rate %d" and "low" gives "rate %d: low".
  // Values are copied straight to the output and the scan moves only over the pattern, so a
  // percent sign in a device name or error message has no effect.
  std::string out;
  // Only saves reallocations; the 32 extra bytes are no limit, and longer values make the string
  // grow as usual.
  out.reserve(pattern.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A percent sign as the last character has no letter after it. It skips this block and is
    // copied as it stands, and the check keeps pattern[i + 1] within range.
    if (c == '%' && i + 1 < pattern.size()) {
      const char f = pattern[i + 1];
      if (f == 's' || f == 'd') {
        // With too few values the placeholder disappears from the text instead of reading past the
        // list. Surplus values are ignored. Neither case is reported, so a wrong argument count
        // shows only in the finished entry.
        if (next != args.end()) out.append(*next++);
        // Steps over the letter; the loop's own increment then moves past it to the next
        // character.
        ++i;
        continue;
      }
      // "100%%" comes out as "100%". This uses up no value from the list.
      if (f == '%') {
        out.push_back('%');
        ++i;
        continue;
      }
    }
    // Also reached for a percent sign before any other letter: "%x" keeps both characters and
    // consumes no value.
    out.push_back(c);
  }
  return out;
}

// The pattern is fetched anew on each call and not kept here. The views in args may point to
// temporaries made in the calling expression, such as the string from UserName or IntToStr: those
// live until that full expression ends, and the result is a string of its own, so it may outlive
// them.
std::string Text(const TResourceString& rs, std::initializer_list<std::string_view> args = {}) {
  return FormatText(LoadResString(rs), args);
}

// "%s: %s" with the message and a further text; the message alone when the
// text is empty.
std::string Appended(std::string message, std::string_view text) {
  if (text.empty()) return message;
  // The message goes in as a value and not as the pattern, because it already contains names that
  // may hold percent signs.
  return FormatText("%s: %s", {message, text});
}

// Unix ms as the user's locale writes a moment: short date, then long time;
// the time is left out at exactly midnight. Whole seconds, a half second
// rounding to the even neighbour.
std::string LocalDateTimeText(int64_t unixMs) {
  // Division and remainder truncate towards zero, so a moment before 1970 gives a negative
  // remainder. The correction below turns this into rounding down, with rest between 0 and 999:
  // -1500 starts as -1 and -500 and becomes -2 and 500.
  int64_t seconds = unixMs / 1000;
  int64_t rest = unixMs % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  // Examples: 1500 has the odd second 1 and goes up to 2, 2500 has the even second 2 and stays,
  // -1500 (now -2 and 500) stays at -2. The test is "!= 0" and not "== 1" because the remainder of
  // a negative odd number is -1.
  if (rest > 500 || (rest == 500 && (seconds % 2 != 0))) ++seconds;
  // The conversion gets whole seconds only, so the date and time fields below already reflect the
  // rounding, including a carry into the next minute or day.
  const std::tm tm = UnixMsToLocalTm(seconds * 1000);

  // The user's LC_TIME (LC_ALL, LC_TIME, LANG); "C" when that names no
  // installed locale.
  locale_t loc = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
  // newlocale returns a null handle on failure. If "C" cannot be had either, loc stays null and
  // the code below falls back to plain strftime with fixed formats. Working on a separate locale
  // object leaves the global locale of the process untouched.
  if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
  std::string result;
  // Writes one part of the moment and appends it to result. The format comes from the locale
  // (D_FMT for the date, T_FMT for the time); the fallback pattern counts only when there is no
  // locale object at all.
  auto put = [&](nl_item item, const char* fallback) {
    // If the formatted part does not fit into 128 bytes, strftime returns 0 and leaves the buffer
    // contents undefined.
    char buf[128];
    std::size_t n;
    if (loc != static_cast<locale_t>(0))
      n = strftime_l(buf, sizeof buf, nl_langinfo_l(item, loc), &tm, loc);
    else
      n = std::strftime(buf, sizeof buf, fallback, &tm);
    // Appends by the returned count and not up to a terminator, so a return of 0 adds nothing and
    // the undefined buffer is not read.
    result.append(buf, n);
  };
  put(D_FMT, "%m/%d/%y");
  // Tests the rounded local time: 23:59:59.600 has become 00:00:00 of the next day by now, so only
  // that next date is written. The separating space belongs to the time and is left out with it.
  if (tm.tm_hour != 0 || tm.tm_min != 0 || tm.tm_sec != 0) {
    result.push_back(' ');
    put(T_FMT, "%H:%M:%S");
  }
  // Must come after the last call of put, which uses loc by reference. A null handle must not be
  // passed to freelocale.
  if (loc != static_cast<locale_t>(0)) freelocale(loc);
  return result;
}

}  // namespace

// --- Program, service and users

void TJournal::JournalApplicationStarted(const TUser* aUser) {
  // The user is not named in the text; who did it is recorded only through the GUID that AddEntry
  // takes from aUser.
  AddEntry(Text(rsJournalApplicationStarted), TSeverity::Info, aUser);
}

void TJournal::JournalApplicationStopped(const TUser* aUser) {
  AddEntry(Text(rsJournalApplicationStopped), TSeverity::Info, aUser);
}

// A service start has no user behind it, so aUser is left at its default.
void TJournal::JournalServiceStarted() { AddEntry(Text(rsJournalServiceStarted), TSeverity::Info); }

void TJournal::JournalServiceStopped() { AddEntry(Text(rsJournalServiceStopped), TSeverity::Info); }

// The user goes in twice: the name as it is at this moment becomes part of the text, and the GUID
// links the entry to the user.
void TJournal::JournalUserLoggedIn(const TUser* aUser) {
  AddEntry(Text(rsJournalUserLoggedIn, {UserName(aUser)}), TSeverity::Info, aUser);
}

void TJournal::JournalUserListChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalUserListChanged), TSeverity::Info, aUser);
}

// --- Windows

void TJournal::JournalAttachableFrameAdded(const IJournalSource& aAttachableFrame, const TUser* aUser) {
  // Starts from the general text and replaces it for the window kinds that have their own. The
  // switch has no default branch, so a kind that is not listed also ends up with the general text.
  // All five texts take just the caption, which lets them share the call below.
  const TResourceString* rs = &rsJournalAttachableFrameAdded;
  switch (aAttachableFrame.JournalFrameKind()) {
    case TJournalFrameKind::DevicesTree: rs = &rsJournalAttachableFrameAddedDevicesTree; break;
    case TJournalFrameKind::GridStatistic: rs = &rsJournalAttachableFrameAddedGrid; break;
    case TJournalFrameKind::ChartStatistic: rs = &rsJournalAttachableFrameAddedChart; break;
    case TJournalFrameKind::SummaryStatistic: rs = &rsJournalAttachableFrameAddedSummary; break;
    case TJournalFrameKind::Other: break;
  }
  // The window itself is passed as the source, so the entry carries its GUID as well as its
  // caption.
  AddEntry(aAttachableFrame, Text(*rs, {aAttachableFrame.Caption()}), TSeverity::Info, aUser);
}

void TJournal::JournalAttachableFrameDeleted(const IJournalSource& aAttachableFrame, const TUser* aUser) {
  AddEntry(aAttachableFrame, Text(rsJournalAttachableFrameDeleted, {aAttachableFrame.Caption()}), TSeverity::Info,
           aUser);
}

void TJournal::JournalAttachableFrameSettingsChanged(const IJournalSource& aAttachableFrame,
                                                     std::string_view aComment, const TUser* aUser) {
  // Built in two steps, since the comment is optional: for the caption "Main" and the comment
  // "font" the English text is: Form "Main" settings changed (font).
  std::string text = Text(rsJournalAttachableFrameSettingsChanged, {aAttachableFrame.Caption()});
  // Without a comment no empty brackets are added. FormatText finishes a new string before the
  // assignment replaces text, so the view of the old contents stays valid while it is being read.
  if (!aComment.empty()) text = FormatText("%s (%s)", {text, aComment});
  AddEntry(aAttachableFrame, std::move(text), TSeverity::Info, aUser);
}

// A fault of the window, not an action by somebody, so there is no user parameter. The message is
// part of the pattern here and is placed after the caption.
void TJournal::JournalAttachableFrameError(const IJournalSource& aAttachableFrame, std::string_view aComment) {
  AddEntry(aAttachableFrame, Text(rsJournalAttachableFrameError, {aAttachableFrame.Caption(), aComment}),
           TSeverity::Error);
}

// --- Settings of the components

void TJournal::JournalSMTPSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalSMTPSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalGSMSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalGSMSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalTelegramSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalTelegramSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalViberSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalViberSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalMQTTSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalMQTTSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalAutobackupSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalAutobackupSettingsChanged), TSeverity::Info, aUser);
}

// --- Servers

void TJournal::JournalWebServerStarted(int aPort, const TUser* aUser) {
  // IntToStr returns a temporary string that lives until the end of this statement, long enough
  // for Text to copy it.
  AddEntry(Text(rsJournalWebServerStarted, {IntToStr(aPort)}), TSeverity::Info, aUser);
}

void TJournal::JournalWebServerStopped(const TUser* aUser) {
  AddEntry(Text(rsJournalWebServerStopped), TSeverity::Info, aUser);
}

void TJournal::JournalWebServerSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalWebServerSettingsChanged), TSeverity::Info, aUser);
}

// aMessage is inserted unchanged; the quotes and the exclamation mark around it come from the
// pattern.
void TJournal::JournalWebServerException(std::string_view aMessage) {
  AddEntry(Text(rsJournalWebServerException, {aMessage}), TSeverity::Error);
}

// A null user is accepted and leaves empty quotes in the text; there is no separate wording for it
// as there is for the OPC logout.
void TJournal::JournalWebServerUserLoggedIn(const TUser* aUser) {
  AddEntry(Text(rsJournalWebServerUserLoggedIn, {UserName(aUser)}), TSeverity::Info, aUser);
}

void TJournal::JournalWebServerUserLoggedOut(const TUser* aUser) {
  AddEntry(Text(rsJournalWebServerUserLoggedOut, {UserName(aUser)}), TSeverity::Info, aUser);
}

void TJournal::JournalTCPServerStarted(int aPort, const TUser* aUser) {
  AddEntry(Text(rsJournalTCPServerStarted, {IntToStr(aPort)}), TSeverity::Info, aUser);
}

void TJournal::JournalTCPServerStopped(const TUser* aUser) {
  AddEntry(Text(rsJournalTCPServerStopped), TSeverity::Info, aUser);
}

void TJournal::JournalTCPServerSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalTCPServerSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalTCPServerException(std::string_view aMessage) {
  AddEntry(Text(rsJournalTCPServerException, {aMessage}), TSeverity::Error);
}

// Takes no user, unlike the web and TCP servers, so the entry cannot tell who caused the start.
void TJournal::JournalTalvoPassiveJSONUDPServerStarted(int aPort) {
  AddEntry(Text(rsJournalTalvoPassiveJSONUDPServerStarted, {IntToStr(aPort)}), TSeverity::Info);
}

void TJournal::JournalTalvoPassiveJSONUDPServerStopped() {
  AddEntry(Text(rsJournalTalvoPassiveJSONUDPServerStopped), TSeverity::Info);
}

void TJournal::JournalTalvoPassiveJSONUDPServerException(std::string_view aMessage) {
  AddEntry(Text(rsJournalTalvoPassiveJSONUDPServerException, {aMessage}), TSeverity::Error);
}

void TJournal::JournalOPCServerStarted() { AddEntry(Text(rsJournalOPCServerStarted), TSeverity::Info); }

void TJournal::JournalOPCServerStopped() { AddEntry(Text(rsJournalOPCServerStopped), TSeverity::Info); }

void TJournal::JournalOPCServerSettingsChanged(const TUser* aUser) {
  AddEntry(Text(rsJournalOPCServerSettingsChanged), TSeverity::Info, aUser);
}

void TJournal::JournalOPCServerUserLoggedIn(const TUser* aUser) {
  AddEntry(Text(rsJournalOPCServerUserLoggedIn, {UserName(aUser)}), TSeverity::Info, aUser);
}

void TJournal::JournalOPCServerUserLoggedOut(const TUser* aUser) {
  // A logout can be reported without a known user. The separate text has no placeholder for a
  // name, so the entry does not show empty quotes.
  if (aUser == nullptr) {
    AddEntry(Text(rsJournalOPCServerUserLoggedOutNoUser), TSeverity::Info);
    return;
  }
  AddEntry(Text(rsJournalOPCServerUserLoggedOut, {UserName(aUser)}), TSeverity::Info, aUser);
}

void TJournal::JournalMQTTClientException(std::string_view aMessage) {
  AddEntry(Text(rsJournalMQTTClientException, {aMessage}), TSeverity::Error);
}

// --- Notifications

namespace {

// The notification kinds live above the core; their class names pick the text.
const TResourceString& NotificationQueuedText(TNotificationClass cls) {
  // Built once, on the first call. The names are string_views so that the comparison below looks
  // at the characters and not at pointer values. The pointers lead to namespace-level strings, so
  // the returned reference stays valid after the call.
  static const struct {
    std::string_view ClassName;
    const TResourceString* Text;
  } kKinds[] = {
      {"TSoundNotification", &rsJournalNotificationQueuedSound},
      {"TEmailNotification", &rsJournalNotificationQueuedEmail},
      {"TSMSNotification", &rsJournalNotificationQueuedSMS},
      {"TTelegramNotification", &rsJournalNotificationQueuedTelegram},
      {"TViberNotification", &rsJournalNotificationQueuedViber},
      {"TCommandLineNotification", &rsJournalNotificationQueuedCommandLine},
  };
  // Both checks are needed before the loop, because comparing a string_view with a null character
  // pointer is undefined. A missing class or name gets the general text.
  if (cls != nullptr && cls->ClassName != nullptr) {
    // Only an exact, case-sensitive match counts. A renamed class, or one derived from a listed
    // class under a name of its own, falls through to the general text, so a rename must be
    // repeated in the table.
    for (const auto& kind : kKinds)
      if (kind.ClassName == cls->ClassName) return *kind.Text;
  }
  return rsJournalNotificationQueued;
}

}  // namespace

// The overload for callers that hold the live device and notification; the class is taken from the
// notification object itself.
void TJournal::JournalNotificationQueued(const TDevice& aDevice, const TNotification& aNotification) {
  AddEntry(aDevice,
           Text(NotificationQueuedText(aNotification.ClassType()),
                {aNotification.Description(), aDevice.Name(), aDevice.TechNumber()}),
           TSeverity::Info);
}

// Does the same from the values held in aSubject, without touching a TDevice or TNotification. As
// there is no device object to hand to AddEntry, it calls Enqueue itself: source GUID, then an
// empty user GUID, severity and text. Keep the order of values equal to that of the overload
// above.
void TJournal::JournalNotificationQueued(const TNotificationJournalSubject& aSubject) {
  Enqueue(aSubject.DeviceGUID, TGUID{}, TSeverity::Info,
          Text(NotificationQueuedText(aSubject.Class),
               {aSubject.Description, aSubject.DeviceName, aSubject.TechNumber}));
}

// Counterpart of the overload further down that takes the live objects. Both fill the same
// pattern, so a changed placeholder has to be followed in both.
void TJournal::JournalNotificationException(const TNotificationJournalSubject& aSubject,
                                            std::string_view aMessage) {
  Enqueue(aSubject.DeviceGUID, TGUID{}, TSeverity::Error,
          Text(rsJournalNotificationException,
               {aSubject.Description, aSubject.DeviceName, aSubject.TechNumber, aMessage}));
}

// The address is first in the list because the pattern starts with it; the other values keep their
// usual order.
void TJournal::JournalNotificationAddressDropped(const TNotificationJournalSubject& aSubject,
                                                 std::string_view aAddress) {
  Enqueue(aSubject.DeviceGUID, TGUID{}, TSeverity::Warning,
          Text(rsJournalNotificationAddressDropped,
               {aAddress, aSubject.Description, aSubject.DeviceName, aSubject.TechNumber}));
}

// A warning and not an error: it reports how the server is set up, not that something failed.
void TJournal::JournalWebServerOpenWithoutUsers() {
  AddEntry(Text(rsJournalWebServerOpenWithoutUsers), TSeverity::Warning);
}

// aWhere fills the brackets and aReason the end of the text. It is an error because the stored
// value is not used, so whatever depends on it goes without.
void TJournal::JournalSecretUnreadable(std::string_view aWhere, std::string_view aReason) {
  AddEntry(Text(rsJournalSecretUnreadable, {aWhere, aReason}), TSeverity::Error);
}

void TJournal::JournalSMTPClearTextLogin() { AddEntry(Text(rsJournalSMTPClearTextLogin), TSeverity::Warning); }

// Live-object version: AddEntry takes the source GUID from aDevice, where the other overload uses
// the GUID held in its subject.
void TJournal::JournalNotificationException(const TDevice& aDevice, const TNotification& aNotification,
                                            std::string_view aMessage) {
  AddEntry(aDevice,
           Text(rsJournalNotificationException,
                {aNotification.Description(), aDevice.Name(), aDevice.TechNumber(), aMessage}),
           TSeverity::Error);
}

// Concerns lists that could not be found at all; a list that exists but holds nobody is reported
// by the next method.
void TJournal::JournalNotificationRecipientsListNotFound(const TDevice& aDevice,
                                                         const TNotification& aNotification) {
  AddEntry(aDevice,
           Text(rsJournalNotificationRecipientsListNotFound,
                {aNotification.Description(), aDevice.Name(), aDevice.TechNumber()}),
           TSeverity::Warning);
}

void TJournal::JournalNotificationEmptyRecipientsList(const TDevice& aDevice,
                                                      const TNotification& aNotification) {
  AddEntry(aDevice,
           Text(rsJournalNotificationEmptyRecipientsList,
                {aNotification.Description(), aDevice.Name(), aDevice.TechNumber()}),
           TSeverity::Warning);
}

// --- Devices

#define MRL_DEVICE_INFO(Op)                                                                     \
  void TJournal::Op(const TDevice& aDevice, const TUser* aUser) {                              \
    AddEntry(aDevice, Text(rs##Op, {aDevice.Name(), aDevice.TechNumber()}), TSeverity::Info, aUser); \
  }

// Each line expands to a complete member function, which is why no semicolon follows. The name
// does double duty: JournalDeviceAdded becomes the method and, with "rs" pasted in front, the text
// rsJournalDeviceAdded. A name without such a string does not compile, while a string with extra
// placeholders compiles and loses them in the output.
MRL_DEVICE_INFO(JournalDevicePollStarted)
MRL_DEVICE_INFO(JournalDevicePollStopped)
MRL_DEVICE_INFO(JournalDeviceAdded)
MRL_DEVICE_INFO(JournalDeviceDeleted)
MRL_DEVICE_INFO(JournalDeviceCommonSettingsChanged)
MRL_DEVICE_INFO(JournalDeviceExchangeSettingsChanged)
MRL_DEVICE_INFO(JournalDeviceNotificationsSettingsChanged)
MRL_DEVICE_INFO(JournalDeviceDataExportSettingsChanged)
MRL_DEVICE_INFO(JournalDeviceStatisticRead)
MRL_DEVICE_INFO(JournalDeviceStatisticDownloaded)
MRL_DEVICE_INFO(JournalDeviceStoreDownloaded)
MRL_DEVICE_INFO(JournalRemoteDeviceStructureSynchronized)
#undef MRL_DEVICE_INFO

void TJournal::JournalDeviceActivityChanged(const TDevice& aDevice, const TUser* aUser) {
  // Reads the state from the device, so the call belongs after the switch; made before it, the
  // entry would report the old state.
  AddEntry(aDevice,
           Text(aDevice.Active() ? rsJournalDeviceActivityChangedActive : rsJournalDeviceActivityChangedInactive,
                {aDevice.Name(), aDevice.TechNumber()}),
           TSeverity::Info, aUser);
}

void TJournal::JournalDeviceMoved(const TDevice& aDevice, std::string_view aOldDevicesTreeFrameCaption,
                                  std::string_view aNewDevicesTreeFrameCaption, const TUser* aUser) {
  // Both captions are handed in by the caller, because the device is asked only for its name and
  // number here. Old comes before new, as in the pattern.
  AddEntry(aDevice,
           Text(rsJournalDeviceMoved,
                {aDevice.Name(), aDevice.TechNumber(), aOldDevicesTreeFrameCaption, aNewDevicesTreeFrameCaption}),
           TSeverity::Info, aUser);
}

void TJournal::JournalDeviceConfigurationChanged(const TDevice& aDevice, std::string_view aText,
                                                 const TUser* aUser) {
  // With an empty aText the entry ends after the device; otherwise the text follows a colon, for
  // example: Device "Boiler" {7} configuration changed: new range.
  AddEntry(aDevice, Appended(Text(rsJournalDeviceConfigurationChanged, {aDevice.Name(), aDevice.TechNumber()}), aText),
           TSeverity::Info, aUser);
}

void TJournal::JournalRemoteDeviceStatisticSynchronized(const TDevice& aDevice, int64_t aStartTimestamp,
                                                        int64_t aEndTimestamp, const TUser* aUser) {
  // Both timestamps are Unix milliseconds and are converted separately. A boundary that falls on
  // local midnight is therefore shown as a date alone, while the other one may still carry a time.
  AddEntry(aDevice,
           Text(rsJournalRemoteDeviceStatisticSynchronized,
                {aDevice.Name(), aDevice.TechNumber(), LocalDateTimeText(aStartTimestamp),
                 LocalDateTimeText(aEndTimestamp)}),
           TSeverity::Info, aUser);
}

// --- Device failures

#define MRL_DEVICE_FAILURE(Op)                                                                         \
  void TJournal::Op(const TDevice& aDevice, std::string_view aMessage) {                               \
    AddEntry(aDevice, Text(rs##Op, {aDevice.Name(), aDevice.TechNumber(), aMessage}), TSeverity::Error); \
  }

// Same scheme as the list above, but with a message from the caller as the third value and no
// user. The matching strings must hold exactly three placeholders in the order name, number,
// message.
MRL_DEVICE_FAILURE(JournalDeviceStartPollError)
MRL_DEVICE_FAILURE(JournalDeviceStartPollWarning)
MRL_DEVICE_FAILURE(JournalDeviceStartPollException)
MRL_DEVICE_FAILURE(JournalDeviceEndPollException)
MRL_DEVICE_FAILURE(JournalDevicePollException)
MRL_DEVICE_FAILURE(JournalDeviceDatabaseInitializationException)
MRL_DEVICE_FAILURE(JournalDeviceDatabaseException)
MRL_DEVICE_FAILURE(JournalDeviceNotificationsException)
MRL_DEVICE_FAILURE(JournalDeviceDataExportException)
#undef MRL_DEVICE_FAILURE

void TJournal::JournalDeviceDatabaseResumed(const TDevice& aDevice) {
  // Announces the end of the trouble reported by JournalDeviceDatabaseException, hence only as
  // information.
  AddEntry(aDevice, Text(rsJournalDeviceDatabaseResumed, {aDevice.Name(), aDevice.TechNumber()}), TSeverity::Info);
}

// The count is unsigned 64-bit and is converted with std::to_string, whose result lives until the
// statement ends.
void TJournal::JournalDeviceDatabaseRowsLost(const TDevice& aDevice, uint64_t aRows) {
  AddEntry(aDevice, Text(rsJournalDeviceDatabaseRowsLost, {aDevice.Name(), aDevice.TechNumber(), std::to_string(aRows)}),
           TSeverity::Error);
}

void TJournal::JournalDeviceDatabaseSetAside(const TDevice& aDevice, std::string_view aMessage,
                                             std::string_view aKeptFile) {
  // aMessage is the reason for the damage and aKeptFile the name of the file put aside. Both are
  // plain texts, so swapping them would go unnoticed by the compiler.
  AddEntry(aDevice, Text(rsJournalDeviceDatabaseSetAside, {aDevice.Name(), aDevice.TechNumber(), aMessage, aKeptFile}),
           TSeverity::Error);
}

void TJournal::JournalOPCServerShutdown(const TDevice& aDevice, std::string_view aReason) {
  // Only the reason is passed, since the pattern has no place for the device. Passing aDevice as
  // the source is what ties the entry to it.
  AddEntry(aDevice, Text(rsJournalOPCServerShutdown, {aReason}), TSeverity::Error);
}

// --- Channels

void TJournal::JournalChannelAdded(const TChannel& aChannel, const TUser* aUser) {
  // The path is worked out at the moment of the call, so later renaming of the device or channel
  // does not alter the text.
  AddEntry(aChannel, Text(rsJournalChannelAdded, {ChannelPath(aChannel)}), TSeverity::Info, aUser);
}

// Call it while the channel still exists and still has its owner. Once detached, its path would
// shrink from "Boiler {7}/Main" to "/Main".
void TJournal::JournalChannelDeleted(const TChannel& aChannel, const TUser* aUser) {
  AddEntry(aChannel, Text(rsJournalChannelDeleted, {ChannelPath(aChannel)}), TSeverity::Info, aUser);
}

void TJournal::JournalChannelSettingsChanged(const TChannel& aChannel, const TUser* aUser) {
  AddEntry(aChannel, Text(rsJournalChannelSettingsChanged, {ChannelPath(aChannel)}), TSeverity::Info, aUser);
}

void TJournal::JournalChannelActivityChanged(const TChannel& aChannel, const TUser* aUser) {
  // As with devices, the current state picks the text, so the channel must already have been
  // switched.
  AddEntry(aChannel,
           Text(aChannel.Active() ? rsJournalChannelActivityChangedActive : rsJournalChannelActivityChangedInactive,
                {ChannelPath(aChannel)}),
           TSeverity::Info, aUser);
}

// --- Parameters

void TJournal::JournalParameterAdded(const TParameter& aParameter, const TUser* aUser) {
  // The general text remains for a parameter that is of neither kind below. The pointer form of
  // dynamic_cast gives null on a mismatch instead of throwing, so the kinds can simply be tried in
  // turn.
  const TResourceString* rs = &rsJournalParameterAdded;
  if (dynamic_cast<const TMeasuredParameter*>(&aParameter) != nullptr)
    rs = &rsJournalParameterAddedMeasured;
  else if (dynamic_cast<const TCalculatedParameter*>(&aParameter) != nullptr)
    rs = &rsJournalParameterAddedCalculated;
  AddEntry(aParameter, Text(*rs, {ParameterPath(aParameter)}), TSeverity::Info, aUser);
}

// Differs from the device macro in passing a single value, the full path, so the strings used with
// it must have one placeholder.
#define MRL_PARAMETER_INFO(Op)                                                                \
  void TJournal::Op(const TParameter& aParameter, const TUser* aUser) {                      \
    AddEntry(aParameter, Text(rs##Op, {ParameterPath(aParameter)}), TSeverity::Info, aUser); \
  }

// As with the device list, each name stands for both the method and its string.
// JournalParameterDeleted needs the parameter still attached to its channel, or the path loses the
// device and channel names.
MRL_PARAMETER_INFO(JournalParameterDeleted)
MRL_PARAMETER_INFO(JournalParameterCommonSettingsChanged)
MRL_PARAMETER_INFO(JournalParameterThresholdsSettingsChanged)
MRL_PARAMETER_INFO(JournalParameterCalculationSettingsChanged)
MRL_PARAMETER_INFO(JournalParameterReadSettingsChanged)
MRL_PARAMETER_INFO(JournalParameterOPCSettingsChanged)
#undef MRL_PARAMETER_INFO

void TJournal::JournalParameterActivityChanged(const TParameter& aParameter, const TUser* aUser) {
  // The state is read from the parameter at this point, after the switch.
  AddEntry(aParameter,
           Text(aParameter.Active() ? rsJournalParameterActivityChangedActive
                                    : rsJournalParameterActivityChangedInactive,
                {ParameterPath(aParameter)}),
           TSeverity::Info, aUser);
}

void TJournal::JournalParameterThresholdViolated(const TParameter& aParameter, const TThreshold& aThreshold) {
  // The significance set on the threshold decides the severity of the entry: Low gives Info,
  // Medium gives Warning, High gives Error. The starting value covers a significance that matches
  // no case, so the violation is still recorded.
  TSeverity severity = TSeverity::Info;
  switch (aThreshold.Significance()) {
    case TThreshold::TSignificance::Low: severity = TSeverity::Info; break;
    case TThreshold::TSignificance::Medium: severity = TSeverity::Warning; break;
    case TThreshold::TSignificance::High: severity = TSeverity::Error; break;
  }
  AddEntry(aParameter,
           Text(rsJournalParameterThresholdViolated, {ParameterPath(aParameter), aThreshold.SymbolicDescription()}),
           severity);
}

// The return to normal is information whatever the significance of the threshold, so a High
// threshold gives an Error on violation and an Info here.
void TJournal::JournalParameterThresholdNormalized(const TParameter& aParameter, const TThreshold& aThreshold) {
  AddEntry(aParameter,
           Text(rsJournalParameterThresholdNormalized, {ParameterPath(aParameter), aThreshold.SymbolicDescription()}),
           TSeverity::Info);
}

// --- Errors and warnings of devices, channels and parameters

void TJournal::JournalDeviceError(const TDevice& aDevice) {
  // With the error string "no reply" the English text is: Device "Boiler" {7} error: no reply.
  // With an empty one it stops after the word "error".
  AddEntry(aDevice, Appended(Text(rsJournalDeviceError, {aDevice.Name(), aDevice.TechNumber()}), aDevice.ErrorString()),
           TSeverity::Error);
}

void TJournal::JournalDeviceErrorChanged(const TDevice& aDevice) {
  // Handles both directions of the change, so one call after each change is enough: an error is
  // passed on to JournalDeviceError, its absence gives the all-clear as information.
  if (aDevice.Error()) {
    JournalDeviceError(aDevice);
    return;
  }
  AddEntry(aDevice, Text(rsJournalDeviceErrorChangedNormal, {aDevice.Name(), aDevice.TechNumber()}), TSeverity::Info);
}

// Records a warning whatever the text; with an empty WarningString the entry is still written,
// only without the colon and details. Contrast JournalDeviceWarningChanged, which takes an empty
// text as the end of the warning.
void TJournal::JournalDeviceWarning(const TDevice& aDevice) {
  AddEntry(aDevice,
           Appended(Text(rsJournalDeviceWarning, {aDevice.Name(), aDevice.TechNumber()}), aDevice.WarningString()),
           TSeverity::Warning);
}

void TJournal::JournalDeviceWarningChanged(const TDevice& aDevice) {
  // A warning has no flag here as an error has: a non-empty text is what counts as a warning. The
  // text is fetched once, so the test and the entry work with the same value.
  const std::string warning = aDevice.WarningString();
  if (!warning.empty()) {
    AddEntry(aDevice, Text(rsJournalDeviceWarningChanged, {aDevice.Name(), aDevice.TechNumber(), warning}),
             TSeverity::Warning);
    return;
  }
  // Reached with an empty warning text, which is taken to mean that the device has returned to
  // normal.
  AddEntry(aDevice, Text(rsJournalDeviceWarningChangedNormal, {aDevice.Name(), aDevice.TechNumber()}),
           TSeverity::Info);
}

void TJournal::JournalChannelError(const TChannel& aChannel) {
  // The path stands in the quotes of the pattern, and the channel's own error string follows after
  // a colon if there is one.
  AddEntry(aChannel, Appended(Text(rsJournalChannelError, {ChannelPath(aChannel)}), aChannel.ErrorString()),
           TSeverity::Error);
}

void TJournal::JournalChannelErrorChanged(const TChannel& aChannel) {
  // The flag decides and not the text, so an error without a message is still reported as an
  // error.
  if (aChannel.Error()) {
    JournalChannelError(aChannel);
    return;
  }
  AddEntry(aChannel, Text(rsJournalChannelErrorChangedNormal, {ChannelPath(aChannel)}), TSeverity::Info);
}

void TJournal::JournalChannelWarning(const TChannel& aChannel) {
  AddEntry(aChannel, Appended(Text(rsJournalChannelWarning, {ChannelPath(aChannel)}), aChannel.WarningString()),
           TSeverity::Warning);
}

void TJournal::JournalChannelWarningChanged(const TChannel& aChannel) {
  // Kept in a local for the same reason as with devices: what was tested is what gets written.
  const std::string warning = aChannel.WarningString();
  if (!warning.empty()) {
    AddEntry(aChannel, Text(rsJournalChannelWarningChanged, {ChannelPath(aChannel), warning}), TSeverity::Warning);
    return;
  }
  AddEntry(aChannel, Text(rsJournalChannelWarningChangedNormal, {ChannelPath(aChannel)}), TSeverity::Info);
}

void TJournal::JournalParameterError(const TParameter& aParameter) {
  // Same form as for devices and channels, with the three-level path from ParameterPath in the
  // quotes.
  AddEntry(aParameter, Appended(Text(rsJournalParameterError, {ParameterPath(aParameter)}), aParameter.ErrorString()),
           TSeverity::Error);
}

void TJournal::JournalParameterErrorChanged(const TParameter& aParameter) {
  // Must run after the error state has been updated; the old state is not known here, so calling
  // it without a change just repeats the present state in the journal.
  if (aParameter.Error()) {
    JournalParameterError(aParameter);
    return;
  }
  AddEntry(aParameter, Text(rsJournalParameterErrorChangedNormal, {ParameterPath(aParameter)}), TSeverity::Info);
}

void TJournal::JournalParameterWarning(const TParameter& aParameter) {
  AddEntry(aParameter,
           Appended(Text(rsJournalParameterWarning, {ParameterPath(aParameter)}), aParameter.WarningString()),
           TSeverity::Warning);
}

void TJournal::JournalParameterWarningChanged(const TParameter& aParameter) {
  // This copy only chooses the branch. JournalParameterWarning fetches the text again and builds
  // the entry from that, unlike the device and channel versions, which write the copy they tested.
  const std::string warning = aParameter.WarningString();
  if (!warning.empty()) {
    JournalParameterWarning(aParameter);
    return;
  }
  // An empty warning text means that the parameter is back to normal.
  AddEntry(aParameter, Text(rsJournalParameterWarningChangedNormal, {ParameterPath(aParameter)}), TSeverity::Info);
}

// --- Automatic reports

void TJournal::JournalAutoreportStart(const IJournalSource& aAutoreportFrame) {
  // The first of a report's entries; how it ended is told by the success, exception or recipient
  // entries that follow. All of them use the window as the source, so they can be matched by its
  // GUID.
  AddEntry(aAutoreportFrame, Text(rsJournalAutoreportStart, {aAutoreportFrame.Caption()}), TSeverity::Info);
}

void TJournal::JournalAutoreportSuccess(const IJournalSource& aAutoreportFrame) {
  AddEntry(aAutoreportFrame, Text(rsJournalAutoreportSuccess, {aAutoreportFrame.Caption()}), TSeverity::Info);
}

// The caption comes first and the message second, as in the pattern.
void TJournal::JournalAutoreportException(const IJournalSource& aAutoreportFrame, std::string_view aMessage) {
  AddEntry(aAutoreportFrame, Text(rsJournalAutoreportException, {aAutoreportFrame.Caption(), aMessage}),
           TSeverity::Error);
}

// A warning, as with notifications, and apart from the case of a list that is found but empty.
void TJournal::JournalAutoreportRecipientsListNotFound(const IJournalSource& aAutoreportFrame) {
  AddEntry(aAutoreportFrame, Text(rsJournalAutoreportRecipientsListNotFound, {aAutoreportFrame.Caption()}),
           TSeverity::Warning);
}

void TJournal::JournalAutoreportEmptyRecipientsList(const IJournalSource& aAutoreportFrame) {
  AddEntry(aAutoreportFrame, Text(rsJournalAutoreportEmptyRecipientsList, {aAutoreportFrame.Caption()}),
           TSeverity::Warning);
}

// --- Backup, restore and scheduler

void TJournal::JournalBackupStart(const TUser* aUser) { AddEntry(Text(rsJournalBackupStart), TSeverity::Info, aUser); }

// Takes no user, although the start does; aBackupFile is put in brackets at the end of the text.
void TJournal::JournalBackupSuccess(std::string_view aBackupFile) {
  AddEntry(Text(rsJournalBackupSuccess, {aBackupFile}), TSeverity::Info);
}

// An interruption by the user is a deliberate act and not a failure, so it is recorded as
// information together with the user.
void TJournal::JournalBackupAbort(const TUser* aUser) { AddEntry(Text(rsJournalBackupAbort), TSeverity::Info, aUser); }

void TJournal::JournalBackupException(std::string_view aMessage) {
  AddEntry(Text(rsJournalBackupException, {aMessage}), TSeverity::Error);
}

void TJournal::JournalRestoreSuccess(const TUser* aUser, int64_t aBackupDateTime) {
  // aBackupDateTime is in Unix milliseconds and tells when the backup was made, not when it was
  // restored. A value in seconds would compile just as well and show a date in early 1970.
  AddEntry(Text(rsJournalRestoreSuccess, {LocalDateTimeText(aBackupDateTime)}), TSeverity::Info, aUser);
}

// Concerns the check for due events itself, so there is no window or device to give as the source.
void TJournal::JournalSchedulerException(std::string_view aMessage) {
  AddEntry(Text(rsJournalSchedulerException, {aMessage}), TSeverity::Error);
}

// --- The ways in

void TJournal::AddEntry(std::string aText, TSeverity aSeverity, const TUser* aUser) {
  // For events that belong to the program as a whole: GUID_NULL fills the place of the source. The
  // text is taken by value and moved on, so a temporary from Text is not copied on its way.
  Enqueue(GUID_NULL, UserGUID(aUser), aSeverity, std::move(aText));
}

void TJournal::AddEntry(const IJournalSource& aAttachableFrame, std::string aText, TSeverity aSeverity,
                        const TUser* aUser) {
  // aAttachableFrame supplies only its GUID here; its caption must already be in the text.
  Enqueue(aAttachableFrame.GUID(), UserGUID(aUser), aSeverity, std::move(aText));
}

void TJournal::AddEntry(const TDevice& aDevice, std::string aText, TSeverity aSeverity, const TUser* aUser) {
  // The cast settles which base's GUID() is called, so the entry gets the identifier that the
  // device has as an IGUIDAble. The channel and parameter overloads do the same, and the three
  // should stay alike.
  Enqueue(static_cast<const IGUIDAble&>(aDevice).GUID(), UserGUID(aUser), aSeverity, std::move(aText));
}

void TJournal::AddEntry(const TChannel& aChannel, std::string aText, TSeverity aSeverity, const TUser* aUser) {
  Enqueue(static_cast<const IGUIDAble&>(aChannel).GUID(), UserGUID(aUser), aSeverity, std::move(aText));
}

void TJournal::AddEntry(const TParameter& aParameter, std::string aText, TSeverity aSeverity, const TUser* aUser) {
  // The GUID is that of the parameter itself, not of its channel or device; those appear only in
  // the path inside the text.
  Enqueue(static_cast<const IGUIDAble&>(aParameter).GUID(), UserGUID(aUser), aSeverity, std::move(aText));
}

}  // namespace mrl
