#pragma once
// What every road of the TCP JSON protocol (the TCP server and the web
// server's JSON road) reads and writes alike: a request parsed with its
// nesting bound, keys read as the protocol reads them, the answer's envelope
// and the LIST document. Only the files that speak the protocol include it
// (it brings in the JSON library).
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/LanguageManager.h"

namespace mrl {

class TDevice;
struct TDevicesTreeFrame;

namespace tcpjson {

using TJSON = nlohmann::json;

// A failure of a request: its message becomes the answer's error line.
class ERequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const TResourceString& aText);
// The invalid-key text naming aKey.
[[noreturn]] void FailKey(const char* aKey);

// Parses a request line; nesting deeper than aMaxDepth is refused before
// parsing, so it costs no memory. Throws ERequestError with the
// invalid-JSON text for what does not parse.
TJSON ParseRequest(const std::string& aText, int aMaxDepth);

// A key read as text: a string as it is, a number as its text.
bool ReadText(const TJSON& aObject, const char* aKey, std::string& aValue);
// A 64-bit integer given as a JSON integer or as a string of decimal digits.
bool ReadInt64(const TJSON& aObject, const char* aKey, int64_t& aValue);

// A JSON string value of the text (UTF-8 kept; invalid bytes replaced).
void AppendJSONString(std::string& aOut, std::string_view aText);
std::string Envelope(std::string_view aData);
std::string ErrorLine(std::string_view aMessage);

// LIST's data: every device-tree window with the devices aListed lets
// through (a window none of whose devices is listed is left out). With
// aLockDevices each device is read under its monitor (a connection's
// thread); without it the caller runs on the main thread, which never waits
// for a device monitor.
using TListedDevice = std::function<bool(const TDevicesTreeFrame& aFrame, TDevice& aDevice)>;
std::string ListDocument(const TListedDevice& aListed, bool aLockDevices);

}  // namespace tcpjson
}  // namespace mrl
