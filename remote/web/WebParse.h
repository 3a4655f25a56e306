#pragma once
// Parsing of what a browser sends the web server (Basic credentials, the
// session cookie, query values) and the small text helpers of its replies.
// Everything here is pure, so the fuzz targets drive it directly.
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/LanguageManager.h"

namespace mrl {

// A refused request: its HTTP status and the message for the body.
class EWebError : public std::runtime_error {
 public:
  EWebError(int aStatus, const std::string& aMessage) : std::runtime_error(aMessage), FStatus(aStatus) {}
  int Status() const { return FStatus; }

 private:
  int FStatus;
};

// "Basic <base64 of user:password>", the scheme in any letter case. The user
// name ends at the first ':'; the password may hold more of them. False for
// another scheme or a value that is not Base64 of a text with a ':'.
bool ParseBasicAuthorization(std::string_view aHeader, std::string& aUser, std::string& aPassword);
// Strict Base64 (padding optional); false on any other character.
bool DecodeBase64(std::string_view aText, std::string& aOut);
// The value of the cookie aName in a Cookie header; empty when absent.
std::string FindCookie(std::string_view aCookieHeader, std::string_view aName);

// A local date and time "yyyy-mm-dd", then anything up to the next digit,
// then "hh:mm" (optional) as Unix ms; an empty text is 0. Throws EWebError 400.
int64_t ParseWebDateTime(std::string_view aText);
// The same value as the forms write it: "yyyy-mm-ddThh:mm".
std::string WebDateTimeInput(int64_t aUnixMs);
// The period as an image address carries it: "yyyy-mm-dd hh:mm", the time
// left out at midnight.
std::string WebDateTimeAddress(int64_t aUnixMs);
// A decimal integer inside [aMin, aMax]; anything else throws EWebError 400.
int64_t ParseWebInteger(std::string_view aText, int64_t aMin, int64_t aMax);

inline constexpr int WebTimeChunkUnits = 5;
// Seconds of each time-chunk unit (seconds ... weeks).
int64_t WebTimeChunkUnitSeconds(int aUnit);
// chunk-value x unit seconds x 1000; absent texts count as 0. Out-of-range
// unit, negative or overflowing counts throw EWebError 400.
int64_t WebTimeChunkMs(std::string_view aChunkType, std::string_view aChunkValue);
// The unit and value a picker shows for a chunk: the largest unit dividing
// the whole seconds; 0 shows as 0 weeks.
void WebTimeChunkPicker(int64_t aChunkMs, int& aUnit, int64_t& aValue);

// "attachment; filename="<name>"; filename*=UTF-8''<percent-encoded>": CR,
// LF, '"' and other control characters dropped from the plain form.
std::string WebContentDisposition(std::string_view aCaption, std::string_view aExtension);
// Replaces each %s / %d in order by the next argument.
std::string WebFormat(std::string_view aPattern, std::initializer_list<std::string_view> aArgs);

}  // namespace mrl
