#include "core/CalculatedParameter.h"

#include "core/Device.h"

namespace mrl {

bool TCalculatedParameter::HasExternalVariables() const {
  const TDevice* device = OwnerDevice();
  for (const TVariable& v : FVariables) {
    const TParameter* parameter = FindParameter(v.GUID);
    if (parameter == nullptr || parameter->OwnerDevice() != device) return true;
  }
  return false;
}

}  // namespace mrl
