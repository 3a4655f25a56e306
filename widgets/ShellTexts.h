#pragma once
// The desktop program's own texts (Russian defaults; English twins are
// registered by RegisterShellTexts) and the translation call of its forms.
#include <string>

#include "core/LanguageManager.h"

class QObject;

namespace mrl {

// Main form start-up and shutdown.
MRL_RESOURCESTRING(rsMutexCreateFailed, "Не удалось создать мьютекс процесса (ошибка: %d)!");
MRL_RESOURCESTRING(rsMutexExists, "Мьютекс программы существует!");
MRL_RESOURCESTRING(rsSingleCopyOnly, "Единовременно на одном компьютере может быть запущена только одна копия Talvo Mirelon!");
MRL_RESOURCESTRING(rsTerminateProgram, "Завершить работу программы?");
MRL_RESOURCESTRING(rsTerminateOPCServer,
                   "Внимание! Программа используется в качестве OPC-сервера. Закрытие Talvo Mirelon приведёт к "
                   "прекращению получения информации стронними программами.\r\nЗавершить работу программы?");
MRL_RESOURCESTRING(rsPollingCriticalError, "Критическая ошибка в системе опроса приборов: \"%s\"!");
MRL_RESOURCESTRING(rsJournalCriticalError,
                   "Критическая ошибка в системе журналирования событий программы: \"%s\"!\r\nПерезапустите программу "
                   "для возобновления работы системы журналирования!");

// Tabs, detached windows, View menu.
MRL_RESOURCESTRING(rsCloseTab, "Закрыть вкладку");

// Small dialogs.
MRL_RESOURCESTRING(rsAttention, "Внимание");
MRL_RESOURCESTRING(rsConfirmAction, "Действие подтверждаю");
MRL_RESOURCESTRING(rsConfirmWindowDeletion,
                   "Операция удаления необратима и уничтожит окно со всеми настройками и элементами. Если вы "
                   "действительно хотите навсегда удалить окно \"%s\", выставьте флаг подтверждения и нажмите кнопку \"OK\"");
MRL_RESOURCESTRING(rsConfirmDeviceDeletion,
                   "Операция удаления необратима и уничтожит прибор, его каналы и параметры со всеми настройками и "
                   "данными измерений. Если вы действительно хотите навсегда удалить прибор \"%s\", выставьте флаг "
                   "подтверждения и нажмите кнопку \"OK\"");
MRL_RESOURCESTRING(rsConfirmChannelDeletion,
                   "Операция удаления необратима и уничтожит канал и его параметры со всеми настройками и данными "
                   "измерений. Если вы действительно хотите навсегда удалить канал \"%s\", выставьте флаг "
                   "подтверждения и нажмите кнопку \"OK\"");
MRL_RESOURCESTRING(rsConfirmParameterDeletion,
                   "Операция удаления необратима и уничтожит параметр со всеми настройками и данными измерений. Если "
                   "вы действительно хотите навсегда удалить параметр \"%s\", выставьте флаг подтверждения и нажмите "
                   "кнопку \"OK\"");
MRL_RESOURCESTRING(rsConfirmMonitoringElementDeletion,
                   "Операция удаления необратима и уничтожит элемент мониторинга со всеми его настройками. Если вы "
                   "действительно хотите навсегда удалить элемент мониторинга, выставьте флаг подтверждения и нажмите "
                   "кнопку \"OK\"");
MRL_RESOURCESTRING(rsTimePeriod, "Временной период");
MRL_RESOURCESTRING(rsTimeSpanSeconds, "Секунды");
MRL_RESOURCESTRING(rsTimeSpanMinutes, "Минуты");
MRL_RESOURCESTRING(rsTimeSpanHours, "Часы");
MRL_RESOURCESTRING(rsTimeSpanDays, "Сутки");
MRL_RESOURCESTRING(rsTimeSpanWeeks, "Недели");

// Attachable-frame base (texts of the statistic windows).
MRL_RESOURCESTRING(rsNoDataForPeriod, "нет данных за выбранный период %s - %s");
MRL_RESOURCESTRING(rsEnterSlidingFramePeriod, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsSlidingFramePeriod, "Период скользящего окна: %s");

// Users and log-in.
MRL_RESOURCESTRING(rsUserLoggedIn, "Совершён вход");
MRL_RESOURCESTRING(rsUserAdministrator, "Администратор");
MRL_RESOURCESTRING(rsOnlyAdministrator, "Только администратор может управлять списком пользователей!");
MRL_RESOURCESTRING(rsFirstUserIsAdministrator,
                   "Первый создаваемый пользователь является администратором и имеет полные права на действия с "
                   "программой");
MRL_RESOURCESTRING(rsCannotDeleteAdministrator,
                   "Нельзя удалить администратора пока в списке остаются другие пользователи!");
MRL_RESOURCESTRING(rsDeleteUser, "Удалить пользователя \"%s\"?");
MRL_RESOURCESTRING(rsChangePassword, "Смена пароля");
MRL_RESOURCESTRING(rsNewPassword, "Новый пароль");
MRL_RESOURCESTRING(rsRepeatNewPassword, "Новый пароль ещё раз");
MRL_RESOURCESTRING(rsPasswordsDoNotMatch, "Введённые пароли не совпадают!");
MRL_RESOURCESTRING(rsUserPermissionsCaption, "Права пользователя");
MRL_RESOURCESTRING(rsPermissionColumn, "Действие");
MRL_RESOURCESTRING(rsUserObjectsCaption, "Объекты пользователя");
MRL_RESOURCESTRING(rsObjectColumn, "Объект");
MRL_RESOURCESTRING(rsIncorrectPassword, "Неверный пароль!");
MRL_RESOURCESTRING(rsShowPassword, "Показать пароль");

// Common buttons of the dialogs.
MRL_RESOURCESTRING(rsCancelButton, "Отмена");

// Registers the English twins of every text above and of the shell's forms
// (once; later calls do nothing).
void RegisterShellTexts();

// What every form and frame of the shell calls when created: TranslateUI with
// its class name as the prefix (the shell's twins registered first).
void TranslateForm(QObject* aForm, const std::string& aClassName);

// printf-style "%s" / "%d" filling of one value, for the texts above.
std::string FormatText(const TResourceString& aText, const std::string& aValue);
std::string FormatText(const TResourceString& aText, long long aValue);

}  // namespace mrl
