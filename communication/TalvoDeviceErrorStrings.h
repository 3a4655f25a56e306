/*
 * Declares the status texts as named string resources, one macro line per message with its Russian
 * wording, and one function that adds the English wordings. Instrument code refers to a message by
 * its identifier, so the wording can change here without touching the code that reports it.
 */
#pragma once
// Instrument status texts shared by the maker's instrument models: models put
// them into the device's error or warning text or a parameter's error text
// from the status bits of their instruments.
#include "core/LanguageManager.h"

namespace mrl {

// The literals are Cyrillic, so the file has to keep the encoding the build expects. A message
// added to this list also needs its English twin in RegisterTalvoDeviceErrorStrings.
MRL_RESOURCESTRING(rsUnknownError, "Неизвестная ошибка!");
MRL_RESOURCESTRING(rsInternalError, "Внутренняя ошибка!");
MRL_RESOURCESTRING(rsValueOutOfRange, "Значение вне допустимого диапазона!");
MRL_RESOURCESTRING(rsUnknownParameter, "Неизвестный параметр!");
MRL_RESOURCESTRING(rsSensorFailure, "Сенсор неисправен!");
MRL_RESOURCESTRING(rsTransducerConnectionError, "Ошибка связи с преобразователем!");
MRL_RESOURCESTRING(rsInvalidTransducerType, "Неверный тип преобзраователя!");
MRL_RESOURCESTRING(rsCalculationError, "Ошибка пересчёта!");
// This text and the next speak of the measuring range, while rsValueOutOfRange speaks of a value
// in general; keep the two cases apart when choosing a text.
MRL_RESOURCESTRING(rsBelowLowLimit, "Пренижен допустимый диапазон измерений!");
MRL_RESOURCESTRING(rsAboveHighLimit, "Превышен допустимый диапазон измерений!");
MRL_RESOURCESTRING(rsStatisticsMemoryOverflowed, "Внутренняя память переполнена!");
MRL_RESOURCESTRING(rsClockOutOfSync, "Внутренние часы не синхронизированы!");
MRL_RESOURCESTRING(rsROMFailure, "ПЗУ неисправно!");
MRL_RESOURCESTRING(rsFlashMemoryFailure, "Информационная память неисправна!");
MRL_RESOURCESTRING(rsStatisticsMemoryFailure, "Память статистики неисправна!");
MRL_RESOURCESTRING(rsConfigurationMissing, "Отсутствует конфигурация!");
MRL_RESOURCESTRING(rsCalibrationMissing, "Отсутствует калибровка!");
MRL_RESOURCESTRING(rsConfigurationMemoryFailure, "Память конфигурации неисправна!");
MRL_RESOURCESTRING(rsLSEGeneratorFailure, "LSE-генератор неисправен!");
MRL_RESOURCESTRING(rsADCFailure, "АЦП неисправен!");
MRL_RESOURCESTRING(rsBatteryLow, "Низкий уровень заряда!");
MRL_RESOURCESTRING(rsBatteryCritical, "Критический уровень заряда!");
MRL_RESOURCESTRING(rsRadioModuleFailure, "Радиомодуль неисправен!");
MRL_RESOURCESTRING(rsSDCardFailure, "SD-карта неисправна!");
MRL_RESOURCESTRING(rsSDCardMissing, "Отсутствует SD-карта!");
MRL_RESOURCESTRING(rsTFTIndicatorFailure, "TFT-индикатор неисправен!");
// Two different cases: here the version could not be found out at all, while
// rsUnknownFirmwareVersion is for a version that is not a known one.
MRL_RESOURCESTRING(rsFirmwareVersionUndetermined, "Не удалось определить версию прошивки!");
MRL_RESOURCESTRING(rsUnknownFirmwareVersion, "Неизвестная версия прошивки!");
MRL_RESOURCESTRING(rsNoDataReceived, "Данные не были получены!");
MRL_RESOURCESTRING(rsDataOfOtherDeviceType, "Данные принадлежат прибору другого типа!");
MRL_RESOURCESTRING(rsDataMissing, "Данные отсутствуют!");
MRL_RESOURCESTRING(rsParameterNotInStatistics, "Статистика измерений параметра не ведётся!");

// Registers the English twins (once; the communication classes' registration
// calls it).
void RegisterTalvoDeviceErrorStrings();

}  // namespace mrl
