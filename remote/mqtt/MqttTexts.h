#pragma once
// The texts of the MQTT client: diagnostic messages and CONNACK return codes
// (Russian defaults, English twins registered in MqttTexts.cpp).
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/LanguageManager.h"

namespace mrl {

MRL_RESOURCESTRING(rsMQTTConnecting, "Подключение к MQTT-брокеру...");
MRL_RESOURCESTRING(rsMQTTSendingSubscribe, "Отправка SUBSCRIBE #%d...");
MRL_RESOURCESTRING(rsMQTTSendingUnsubscribe, "Отправка UNSUBSCRIBE #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPublishId, "Отправка PUBLISH #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPublish, "Отправка PUBLISH...");
MRL_RESOURCESTRING(rsMQTTSendingPuback, "Отправка PUBACK #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPubrec, "Отправка PUBREC #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPubrel, "Отправка PUBREL #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPubcomp, "Отправка PUBCOMP #%d...");
MRL_RESOURCESTRING(rsMQTTSendingPingreq, "Отправка PINGREQ...");
MRL_RESOURCESTRING(rsMQTTDisconnecting, "Отключение от MQTT-брокера...");
MRL_RESOURCESTRING(rsMQTTResolving, "Определение IP-адреса хоста...");
MRL_RESOURCESTRING(rsMQTTEstablishing, "Установка TCP-соединения...");
MRL_RESOURCESTRING(rsMQTTEstablished, "TCP-соединение установлено");
MRL_RESOURCESTRING(rsMQTTClosing, "Закрытие TCP-соединения...");
MRL_RESOURCESTRING(rsMQTTClosed, "TCP-соединение закрыто");
MRL_RESOURCESTRING(rsMQTTPublishReceived, "Получен PUBLISH");
MRL_RESOURCESTRING(rsMQTTPublishReceivedId, "Получен PUBLISH #%d");
MRL_RESOURCESTRING(rsMQTTPubackReceived, "Получен PUBACK #%d");
MRL_RESOURCESTRING(rsMQTTPubrecReceived, "Получен PUBREC #%d");
MRL_RESOURCESTRING(rsMQTTPubrelReceived, "Получен PUBREL #%d");
MRL_RESOURCESTRING(rsMQTTPubcompReceived, "Получен PUBCOMP #%d");
MRL_RESOURCESTRING(rsMQTTSubackReceived, "Получен SUBACK #%d");
MRL_RESOURCESTRING(rsMQTTUnsubackReceived, "Получен UNSUBACK #%d");
MRL_RESOURCESTRING(rsMQTTPingrespReceived, "Получен PINGRESP");
MRL_RESOURCESTRING(rsMQTTConnackReceived, "Получен CONNACK (%s)");
MRL_RESOURCESTRING(rsMQTTConnack0, "Соединение с MQTT-брокером успешно установлено");
MRL_RESOURCESTRING(rsMQTTConnack1, "Неподдерживаемая версия протокола");
MRL_RESOURCESTRING(rsMQTTConnack2, "Идентификатор клиента отклонён");
MRL_RESOURCESTRING(rsMQTTConnack3, "MQTT-брокер недоступен");
MRL_RESOURCESTRING(rsMQTTConnack4, "Имя пользователя и/или пароль отклонены");
MRL_RESOURCESTRING(rsMQTTConnack5, "Отсутствует разрешение на подключение к MQTT-брокеру");
MRL_RESOURCESTRING(rsMQTTConnack255, "Сервер не ответил на CONNECT");
MRL_RESOURCESTRING(rsMQTTConnackUnknown, "Неизвестный код ответа MQTT-брокера: %d");
// Shown by the broker discovery.
MRL_RESOURCESTRING(rsMQTTDiscoveryInitializing, "Инициализация подключения к MQTT-брокеру...");
MRL_RESOURCESTRING(rsMQTTDiscoverySubscribing, "Подписка и получение списка приборов на брокере...");
MRL_RESOURCESTRING(rsMQTTDiscoveryFound, "Обнаружено приборов: %d");
// Counted losses at the queue and inbox bounds.
MRL_RESOURCESTRING(rsMQTTDropped, "Отброшено публикаций: в очереди %d, во входящих %d");
// A failure journalled again after its first entry, with its count.
MRL_RESOURCESTRING(rsMQTTRepeated, "%s (повторений: %d)");

// The pattern with each "%s" or "%d" replaced by the next argument.
std::string MQTTFormat(std::string_view aPattern, std::initializer_list<std::string_view> aArguments);
// The resource text in the current language, formatted.
std::string MQTTText(const TResourceString& aText, std::initializer_list<std::string_view> aArguments = {});

// The text of a CONNACK return code.
std::string MQTTConnackReturnString(uint8_t aCode);

}  // namespace mrl
