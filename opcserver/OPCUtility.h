#pragma once
// Small pieces the OPC interfaces share: the text of a result code, relative
// HDA time strings, and the quality of a parameter's current value.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"

#include "opcserver/com/Result.h"

namespace mrl {

class TDevice;
class TParameter;
class IDoubleParameter;
class IIntegerParameter;

namespace opc {

// The table's text for OPC's and the station's codes, a short text for the
// general codes, and "" for any other.
std::string OPCErrorString(com::HRESULT aCode);

// A relative HDA time ("NOW", "DAY-1D", "MONTH+1MO-1D", "NOW-1H -30M" …, any
// case) as a Unix ms instant, counted from aNowUnixMs in local time. Day,
// week, month and year steps move the local calendar, so "DAY-1D" is the
// previous midnight even across a change of the zone's offset; seconds,
// minutes and hours are elapsed time. False for text outside the grammar,
// absolute dates included.
bool ParseOPCHDATime(std::string_view aText, int64_t aNowUnixMs, int64_t& aUnixMs);

// 192 good, 4 not active, 32 polled but no data yet, 0 bad, 28 not polled.
uint8_t ParameterOPCQuality(const TParameter& aParameter);

// Where a parameter was found last: its device, channel and place in it,
// the object found there, and what a reader learnt of its kind (kept while
// the same object is found there again).
struct TParameterPlace {
  const TDevice* Device = nullptr;
  uint32_t Channel = 0;
  uint32_t Index = 0;
  const TParameter* Object = nullptr;
  bool KindKnown = false;
  const IDoubleParameter* Double = nullptr;
  const IIntegerParameter* Integer = nullptr;
};

// Finds parameters by their GUID, at every call anew, for one call of a
// client on the main thread (where devices come and go). A remembered place
// is looked into only when its device is still listed, and counts only while
// the parameter there still has that GUID; otherwise the devices are searched
// and the place remembered again. Refresh after anything that may have
// served other calls.
class TParameterFinder {
 public:
  TParameterFinder() { Refresh(); }
  void Refresh();
  TParameter* Find(const TGUID& aGUID, TParameterPlace& aPlace) const;
  TParameter* Find(const TGUID& aGUID) const {
    TParameterPlace place;
    return Find(aGUID, place);
  }

 private:
  bool Listed(const TDevice* aDevice) const;
  std::vector<TDevice*> FDevices;  // sorted by address
  // The device found listed last: items come device after device.
  mutable const TDevice* FLastListed = nullptr;
};

}  // namespace opc
}  // namespace mrl
