/*
 * Turns OPC result codes into text, relative time strings into instants, a parameter's state into
 * a quality byte, and a GUID into the live parameter object. The time parser works in two stages:
 * a keyword fixes a base instant, then signed steps move it, by plain millisecond arithmetic for
 * short units and through the local calendar for long ones. The finder keeps a sorted copy of the
 * device list, which lets it test a remembered device pointer before following it. That copy is
 * only as fresh as the last Refresh, so a caller must refresh after devices may have changed.
 */
#include "opcserver/OPCUtility.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ctime>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "platform/Clock.h"

namespace mrl::opc {

using namespace com;

// The cast to unsigned lets the labels be written as plain hex, since failure codes have the top
// bit set and are negative as HRESULT. An unlisted code gives an empty string, which a caller can
// test for.
std::string OPCErrorString(HRESULT aCode) {
  switch (static_cast<uint32_t>(aCode)) {
    case 0x0004000D: return "The server does not support the requested data rate but will use the closest available rate.";
    case 0x0004000E: return "A value passed to WRITE was accepted but the output was clamped.";
    case 0x0004000F: return "The operation cannot be completed because the object still has references that exist.";
    case 0x00040200: return "The condition has already been acknowleged.";
    case 0x00040201: return "The buffer time parameter was invalid.";
    case 0x00040202: return "The max size parameter was invalid.";
    case 0xA0510101: return "DA2 server is down due to user settings.";
    case 0xA0510102: return "HDA server is down due to user settings.";
    case 0xA0510103: return "AE server is down due to user settings.";
    case 0xA0510201: return "Object is inaccessible for logged user.";
    case 0xC0040001: return "The value of the handle is invalid.";
    case 0xC0040004: return "The server cannot convert the data between the requested data type and the canonical data type.";
    case 0xC0040005: return "The requested operation cannot be done on a public group.";
    case 0xC0040006: return "The Items AccessRights do not allow the operation.";
    case 0xC0040007: return "The item is no longer available in the server address space.";
    case 0xC0040008: return "The item definition does not conform to the server's syntax.";
    case 0xC0040009: return "The filter string was not valid.";
    case 0xC004000A: return "The item's access path is not known to the server.";
    case 0xC004000B: return "The value was out of range.";
    case 0xC004000C: return "Duplicate name not allowed.";
    case 0xC0040010: return "The server's configuration file is an invalid format.";
    case 0xC0040011: return "The server could not locate the requested object.";
    case 0xC0040203: return "The server does not recognise the passed property ID.";
    case 0xC0040204: return "The time does not match the latest active time.";
    case 0xC0040205: return "A refresh is currently in progress.";
    case 0xC0040206: return "Information is not available.";
    // The general codes, without the closing full stop the system's own
    // texts would have had cut anyway.
    case 0x00000000: return "The operation completed successfully";
    case 0x00000001: return "Incorrect function";
    case 0x80004001: return "Not implemented";
    case 0x80004002: return "No such interface supported";
    case 0x80004003: return "Invalid pointer";
    case 0x80004004: return "Operation aborted";
    case 0x80004005: return "Unspecified error";
    case 0x8000FFFF: return "Catastrophic failure";
    case 0x80070005: return "Access is denied";
    case 0x80070006: return "The handle is invalid";
    case 0x8007000E: return "Not enough memory resources are available to complete this operation";
    case 0x80070057: return "The parameter is incorrect";
    case 0x80040154: return "Class not registered";
    default: return {};
  }
}

namespace {

// Cuts spaces and all control characters, tabs and line ends included. The unsigned cast matters:
// as signed chars, UTF-8 bytes above 0x7F would be negative and be cut too.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A signed 64-bit integer, an optional sign then digits only.
bool ParseInt64(std::string_view s, int64_t& aValue) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // A lone sign is refused here, and so is empty text.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  // The digits are read unsigned because the magnitude of the lowest value, 9223372036854775808,
  // does not fit int64_t. A negative number may therefore be one larger than a positive one.
  uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (error != std::errc() || end != s.data() + s.size()) return false;
  if (negative) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    aValue = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    aValue = static_cast<int64_t>(magnitude);
  }
  return true;
}

// A product that overflows leaves aUnixMs alone, but an overflowing sum still writes the wrapped
// result. The caller must drop the value on false, as ParseOPCHDATime does with its local t.
bool AddElapsed(int64_t& aUnixMs, int64_t aCount, int64_t aUnitMs) {
  int64_t step = 0;
  if (__builtin_mul_overflow(aCount, aUnitMs, &step)) return false;
  return !__builtin_add_overflow(aUnixMs, step, &aUnixMs);
}

// Moves the local calendar by whole days or months; the wall-clock time of
// day stays, the offset is the one in force at the new date.
void AddCalendar(int64_t& aUnixMs, int32_t aDays, int32_t aMonths) {
  // The double remainder keeps the milliseconds in 0..999 before 1970 too: -1 gives 999, and the
  // calendar then works on -1000, a whole second.
  const int64_t ms = ((aUnixMs % 1000) + 1000) % 1000;
  std::tm tm = UnixMsToLocalTm(aUnixMs - ms);
  if (aMonths != 0) {
    // Counts months since January 1900, so a step across a year end needs no special case. January
    // 2024 less one month is 124 * 12 + 0 - 1 = 1487, which splits into year 123 and month 11,
    // December 2023.
    const int64_t month = static_cast<int64_t>(tm.tm_year) * 12 + tm.tm_mon + aMonths;
    int64_t year = month / 12, mon = month % 12;
    // Division truncates toward zero, so a count before 1900 leaves a negative month: -1 gives
    // year 0 and month -1, corrected to December of year -1.
    if (mon < 0) {
      mon += 12;
      --year;
    }
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(mon);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int64_t y = year + 1900;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int last = kDays[mon] + (mon == 1 && leap ? 1 : 0);
    // Without this, 31 January plus one month would be 31 February and roll over into March. It
    // becomes 28 or 29 February instead.
    if (tm.tm_mday > last) tm.tm_mday = last;
  }
  tm.tm_mday += aDays;
  tm.tm_isdst = -1;
  aUnixMs = LocalTmToUnixMs(tm) + ms;
}

}  // namespace

bool ParseOPCHDATime(std::string_view aText, int64_t aNowUnixMs, int64_t& aUnixMs) {
  std::string text(Trim(aText));
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The first sign ends the keyword: "DAY-1D" splits into "DAY" and "-1D". With no sign, substr
  // takes the whole text as keyword and there are no steps.
  const std::size_t signAt = text.find_first_of("+-");
  const std::string_view keyword = Trim(std::string_view(text).substr(0, signAt));
  std::tm tm = UnixMsToLocalTm(aNowUnixMs - (((aNowUnixMs % 1000) + 1000) % 1000));
  int64_t t = aNowUnixMs;
  if (keyword == "NOW") {
  } else if (keyword == "SECOND") {
    // The fields go back unchanged with their daylight flag; only the milliseconds are lost. NOW
    // keeps even those.
    t = LocalTmToUnixMs(tm);
  } else {
    if (keyword == "MINUTE") {
      tm.tm_sec = 0;
    } else if (keyword == "HOUR") {
      tm.tm_sec = tm.tm_min = 0;
    } else if (keyword == "DAY" || keyword == "WEEK" || keyword == "MONTH" || keyword == "YEAR") {
      tm.tm_sec = tm.tm_min = tm.tm_hour = 0;
      // tm_wday counts from Sunday as 0, so Monday goes back 0 days, Wednesday 2 and Sunday 6. The
      // day may drop below 1, which the conversion has to carry into the previous month.
      if (keyword == "WEEK") tm.tm_mday -= (tm.tm_wday + 6) % 7;  // back to Monday
      if (keyword == "MONTH") tm.tm_mday = 1;
      if (keyword == "YEAR") {
        tm.tm_mday = 1;
        tm.tm_mon = 0;
      }
    } else {
      return false;
    }
    // The new time of day may lie on the other side of a daylight change, so the flag taken from
    // the present moment no longer holds.
    tm.tm_isdst = -1;
    t = LocalTmToUnixMs(tm);
  }
  std::string_view rest = signAt == std::string::npos ? std::string_view() : std::string_view(text).substr(signAt);
  // Each pass takes one number and one unit, applied from left to right, so "MONTH+1MO-1D" goes to
  // the next month first and then back a day. The loop cannot stall: where no number starts, the
  // run is empty, ParseInt64 refuses it and the whole text fails.
  while (!rest.empty()) {
    std::size_t n = 0;
    while (n < rest.size() && (std::isdigit(static_cast<unsigned char>(rest[n])) || rest[n] == ' ' || rest[n] == '+' ||
                               rest[n] == '-'))
      ++n;
    int64_t count = 0;
    if (!ParseInt64(Trim(rest.substr(0, n)), count)) return false;
    rest.remove_prefix(n);
    std::size_t u = 0;
    while (u < rest.size() && std::string_view("DHMOSWY").find(rest[u]) != std::string_view::npos) ++u;
    const std::string_view unit = rest.substr(0, u);
    rest.remove_prefix(u);
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(count)));
    if (unit == "S") {
      if (!AddElapsed(t, count, 1000)) return false;
    } else if (unit == "M") {
      if (!AddElapsed(t, count, 60000)) return false;
    } else if (unit == "H") {
      if (!AddElapsed(t, count, 3600000)) return false;
    } else if (unit == "D") {
      AddCalendar(t, low, 0);
    } else if (unit == "W") {
      // Keeps the multiplication by 7 within 32 bits; the year branch guards its factor of 12 in
      // the same way.
      if (low > INT32_MAX / 7 || low < INT32_MIN / 7) return false;
      AddCalendar(t, low * 7, 0);
    } else if (unit == "MO") {
      AddCalendar(t, 0, low);
    } else if (unit == "Y") {
      if (low > INT32_MAX / 12 || low < INT32_MIN / 12) return false;
      AddCalendar(t, 0, low * 12);
    }
    // Any other unit, the empty one included, leaves the time as it is.
  }
  // Written only here, so a refused text leaves the caller's value as it was.
  aUnixMs = t;
  return true;
}

// The order of the tests decides the answer: activity counts only for a parameter that is not
// correct, and the timestamp only while the exchange is up, where 0 stands for no data yet.
uint8_t ParameterOPCQuality(const TParameter& aParameter) {
  if (aParameter.IsCorrect()) return 0xC0;
  if (!aParameter.IsActive()) return 0x04;
  if (aParameter.IsExchangeUp()) return aParameter.CurrentDataTimestamp() == 0 ? 0x20 : 0x00;
  return 0x1C;
}

// Sorting is what Listed's binary search relies on. The shortcut pointer is cleared because that
// device may no longer be in the new list.
void TParameterFinder::Refresh() {
  FDevices = Devices().Snapshot();
  std::sort(FDevices.begin(), FDevices.end());
  FLastListed = nullptr;
}

// Compares addresses without following the pointer, so it may be asked about a device that no
// longer exists.
bool TParameterFinder::Listed(const TDevice* aDevice) const {
  if (aDevice == FLastListed) return true;
  if (!std::binary_search(FDevices.begin(), FDevices.end(), const_cast<TDevice*>(aDevice))) return false;
  FLastListed = aDevice;
  return true;
}

// Tries the remembered place first, each check making the next one possible: device listed,
// channel in range, index in range, same object. aPlace.Object is followed only once it equals a
// pointer the channel holds now.
TParameter* TParameterFinder::Find(const TGUID& aGUID, TParameterPlace& aPlace) const {
  if (aPlace.Device != nullptr && Listed(aPlace.Device)) {
    const auto& channels = aPlace.Device->Channels();
    if (aPlace.Channel < channels.size()) {
      const auto& parameters = channels[aPlace.Channel]->Parameters();
      if (aPlace.Index < parameters.size() && parameters[aPlace.Index].get() == aPlace.Object &&
          aPlace.Object->GUID() == aGUID)
        return parameters[aPlace.Index].get();
    }
  }
  for (TDevice* device : FDevices) {
    const auto& channels = device->Channels();
    for (uint32_t c = 0; c < channels.size(); ++c) {
      const auto& parameters = channels[c]->Parameters();
      for (uint32_t p = 0; p < parameters.size(); ++p)
        if (parameters[p]->GUID() == aGUID) {
          // Assigning the whole struct also resets KindKnown, Double and Integer, so what was
          // learnt of an earlier object is not applied to this one.
          aPlace = {device, c, p, parameters[p].get()};
          return parameters[p].get();
        }
    }
  }
  // Forgets the stale place, so the next call goes straight to the search.
  aPlace = {};
  return nullptr;
}

}  // namespace mrl::opc
