#pragma once
// Error texts of the links that a device shows as its own error.
#include <cstdint>
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

MRL_RESOURCESTRING(rsUnsupportedBaudRate, "Порт %s не поддерживает скорость %s бод!");

MRL_RESOURCESTRING(rsHidAccessDenied, "Нет доступа к устройству %s: группе программы нужен доступ к HID-устройствам производителя!");

// The device error for a hidraw node the program may not open.
std::string HidAccessDeniedText(const std::string& aPath);

// The device error for a serial port asked for a rate the line cannot be set
// to exactly (the port is then never opened).
std::string UnsupportedBaudRateText(const std::string& aPort, int64_t aSpeed);

}  // namespace mrl
