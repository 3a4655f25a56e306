#pragma once
// The base of measured parameters.
#include "core/Parameter.h"

namespace mrl {

// The base of every parameter read from an outside source (instruments,
// Modbus, OPC, remote instances): fixed and not deletable.
class TMeasuredParameter : public TParameter {
 public:
  using TParameter::TParameter;
  bool GetFixed() const override { return true; }
  bool GetDeletable() const override { return false; }
};

}  // namespace mrl
