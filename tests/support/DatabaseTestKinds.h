#pragma once
// The device of the device database tests, the benchmark and the crash child
// (the parameter kinds of support/TestKinds.h), with the hooks a poll would
// set.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/MeasuredParameter.h"
#include "core/Schedule.h"
#include "core/Threshold.h"
#include "platform/Guid.h"
#include "platform/Numbers.h"
#include "TestKinds.h"

namespace mrl::dbtest {

using testkinds::TTestCalculatedParameter;
using testkinds::TTestDoubleParameter;
using testkinds::TTestIntegerParameter;

class TTestChannel : public TChannel {
 public:
  using TChannel::TChannel;
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
};

class TTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TTestDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A10}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }

  // What a poll sets at its start: the time of the current values and of
  // the row.
  void SetPollTime(int64_t aUnixMs) {
    FCurrentDataTimestamp = aUnixMs;
    FDatabaseTimestamp = aUnixMs;
  }
  // A device loaded from its file takes its stored GUID so.
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  // What the start of polling sets for wspEveryX.
  void SetNextDatabaseWrite(int64_t aUnixMs) { FNextDatabaseWrite = UnixMsToDateTime(aUnixMs); }
  int64_t NextDatabaseWrite() const { return DateTimeToUnixMs(FNextDatabaseWrite); }

  TTestChannel* AddChannel(const std::string& aName = "Канал") {
    auto channel = std::make_unique<TTestChannel>(this);
    TTestChannel* result = channel.get();
    result->SetName(aName);
    FChannels.push_back(std::move(channel));
    return result;
  }
  // The database tests' double parameters keep two digits unless told.
  template <class T>
  static T* AddParameter(TChannel* aChannel) {
    aChannel->Parameters().push_back(std::make_unique<T>(aChannel));
    auto* p = static_cast<T*>(aChannel->Parameters().back().get());
    if constexpr (std::is_same_v<T, TTestDoubleParameter>) p->SetDecimal(2);
    return p;
  }
};

}  // namespace mrl::dbtest
