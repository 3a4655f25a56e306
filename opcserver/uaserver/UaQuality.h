#pragma once
// A parameter's DA quality as the OPC UA endpoint says it, the same for Read
// and for a subscription's data changes.
#include <cstdint>
#include <optional>

#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

// The status of a value of DA quality aQuality (QQSSSSLL): the main quality
// gives the severity, the sub-status the code (an unknown one: the bare
// severity) and the limit bits the status's limit bits. A bad last-known
// value is still a usable value: Uncertain, no communication.
TStatusCode UaStatusFromQuality(uint8_t aQuality);

// Whether a value goes out with the status: a Bad status carries none.
inline bool UaStatusCarriesValue(TStatusCode aStatus) { return !IsBad(aStatus); }

}  // namespace mrl::ua
