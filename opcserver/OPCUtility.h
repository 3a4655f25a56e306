#pragma once
// Small pieces the OPC interfaces share: the text of a result code, relative
// HDA time strings, and the quality of a parameter's current value.
#include <cstdint>
#include <string>
#include <string_view>

#include "opcserver/com/Result.h"

namespace mrl {

class TParameter;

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

}  // namespace opc
}  // namespace mrl
