#pragma once
// Chart X values: local date-times (day numbers with a fraction) of whole
// seconds, and the texts the chart shows for times and spans.
#include <cstdint>
#include <string>
#include "platform/Clock.h"

namespace mrl {

// The X of a time stamp: rounded to the nearest second (halves to even) and
// turned into the local date-time of that second, as UnixMsToDateTime does.
// The zone's offset is looked up once per quarter hour of time stamps, so a
// plot of a million rows asks the C library a few hundred times.
class TLocalXConverter {
 public:
  double operator()(int64_t aUnixMs);

 private:
  int64_t FBlock = INT64_MIN;  // quarter hour of the cached offset
  int64_t FOffset = 0;         // seconds east of UTC over that quarter hour
  bool FUniform = false;       // no change of offset inside it
};

// One conversion without a cache.
double LocalX(int64_t aUnixMs);
// The Unix milliseconds of a local X (whole milliseconds).
int64_t XToUnixMs(double aX);

// "hh:mm:ss" of a span in ms rounded to whole seconds (halves to even); the
// hours have at least two digits and no upper limit: 90061000 -> "25:01:01".
std::string MomentText(int64_t aSpanMs);

}  // namespace mrl
