// Fuzzes a client's event filter: the bytes of an EventFilter decoded, checked
// and, when accepted, run over events of every kind the station makes.
#include <cstddef>
#include <cstdint>

#include "opcserver/uaserver/UaSubscriptions.h"

namespace {

using namespace mrl::ua;

const TUaEventRecord kEvents[] = {
    {TUaBytes(16, 1), TUaNodeRef::Str(1, "{0C0A0001-0000-4000-8000-000000000001}"), "device", 1000, 2000, "Ошибка связи!",
     800, nullptr},
    {TUaBytes(16, 2), TUaNodeRef::Str(1, "{0C0A0001-0000-4000-8000-0000000000A1}"), "threshold", 0, 0, "", 300, nullptr},
    {{}, TUaNodeRef::Num(0, 0), "", -1, -1, "w", 0, nullptr},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TUaLimits limits;
  limits.MaxArrayLength = 1000;
  limits.MaxTotalElements = 10000;
  limits.MaxStringLength = 4096;
  limits.MaxDepth = 8;
  TEventFilter decoded;
  try {
    decoded = Decode<TEventFilter>(data, size, limits);
  } catch (const EUaError&) {
    return 0;
  }
  TUaEventFilter filter;
  TUaEventFilterResult result;
  if (filter.Compile(UaEventFilterSpec(decoded), result) != 0) return 0;
  for (const TUaEventRecord& event : kEvents)
    if (filter.Passes(event)) (void)filter.Select(event);
  return 0;
}
