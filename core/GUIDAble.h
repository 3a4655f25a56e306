#pragma once
// The identity every object of the device tree answers: devices, channels,
// parameters and thresholds. Windows and lookups handle them through it.
#include "platform/Guid.h"

namespace mrl {

class IGUIDAble {
 public:
  virtual ~IGUIDAble() = default;
  virtual const TGUID& GUID() const = 0;
};

}  // namespace mrl
