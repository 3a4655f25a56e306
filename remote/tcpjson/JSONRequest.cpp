#include "remote/tcpjson/JSONRequest.h"

#include <optional>

#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "platform/Numbers.h"
#include "platform/Sync.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/TCPServer.h"

namespace mrl::tcpjson {

void Fail(const TResourceString& aText) { throw ERequestError(LoadResString(aText)); }

void FailKey(const char* aKey) {
  throw ERequestError(LoadResString(rsTCPServerInvalidKey, {aKey}));
}

namespace {

// Whether some value of the text sits deeper than aMaxDepth containers, at
// the depths the parser's callback would see (a container at the count of
// those around it, a member or element at the count including its own). A
// callback parser looks through a container's members for discarded ones at
// the end of each member, so a document of thousands of objects in one array
// took seconds to parse; one pass over the text costs nothing beside the
// parse. The text is read as JSON only as far as strings go: what is not
// JSON fails the parse after this anyway, with the same answer.
bool DeeperThan(const std::string& aText, int aMaxDepth) {
  int depth = 0;
  const std::size_t n = aText.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = aText[i];
    switch (c) {
      case '{':
      case '[':
        if (depth > aMaxDepth) return true;
        ++depth;
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
      case ',':
      case ':':
        break;
      case '"':
        if (depth > aMaxDepth) return true;
        for (++i; i < n && aText[i] != '"'; ++i)
          if (aText[i] == '\\') ++i;
        break;
      default:
        if (depth > aMaxDepth) return true;
        break;
    }
  }
  return false;
}

}  // namespace

TJSON ParseRequest(const std::string& aText, int aMaxDepth) {
  if (DeeperThan(aText, aMaxDepth)) Fail(rsTCPServerInvalidJSON);
  try {
    return TJSON::parse(aText, nullptr, true, false);
  } catch (const TJSON::exception&) {
    Fail(rsTCPServerInvalidJSON);
  }
}

bool ReadText(const TJSON& aObject, const char* aKey, std::string& aValue) {
  auto it = aObject.find(aKey);
  if (it == aObject.end()) return false;
  if (it->is_string()) {
    aValue = it->get<std::string>();
    return true;
  }
  if (it->is_number_integer()) {
    aValue = it->is_number_unsigned() ? UIntToStr(it->get<uint64_t>()) : IntToStr(it->get<int64_t>());
    return true;
  }
  if (it->is_number_float()) {
    aValue = FloatToStrInvariant(it->get<double>());
    return true;
  }
  return false;
}

bool ReadInt64(const TJSON& aObject, const char* aKey, int64_t& aValue) {
  auto it = aObject.find(aKey);
  if (it == aObject.end()) return false;
  if (it->is_number_unsigned()) {
    const uint64_t v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return false;
    aValue = static_cast<int64_t>(v);
    return true;
  }
  if (it->is_number_integer()) {
    aValue = it->get<int64_t>();
    return true;
  }
  if (!it->is_string()) return false;
  const std::string& text = it->get_ref<const std::string&>();
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (std::size_t k = i; k < text.size(); ++k)
    if (text[k] < '0' || text[k] > '9') return false;
  const std::optional<int64_t> v = TryParseInt64(text);
  if (!v) return false;
  aValue = *v;
  return true;
}

void AppendJSONString(std::string& aOut, std::string_view aText) {
  aOut += TJSON(std::string(aText)).dump(-1, ' ', false, TJSON::error_handler_t::replace);
}

std::string Envelope(std::string_view aData) {
  std::string line;
  line.reserve(aData.size() + 24);
  line += "{\"success\":true,\"data\":";
  line += aData;
  line += '}';
  return line;
}

std::string ErrorLine(std::string_view aMessage) {
  std::string line = "{\"success\":false,\"error\":";
  AppendJSONString(line, aMessage);
  line += '}';
  return line;
}

namespace {

void AppendDevice(std::string& aDevices, TDevice& aDevice) {
  if (!aDevices.empty()) aDevices += ',';
  aDevices += "{\"name\":";
  AppendJSONString(aDevices, aDevice.Name());
  aDevices += ",\"techNumber\":";
  AppendJSONString(aDevices, aDevice.TechNumber());
  if (!aDevice.Active()) aDevices += ",\"inactive\":true";
  if (const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aDevice.CommunicationTerminal().get())) {
    aDevices += ",\"communicationTerminal\":";
    AppendJSONString(aDevices, terminal->Description());
  }
  aDevices += '}';
}

}  // namespace

std::string ListDocument(const TListedDevice& aListed, bool aLockDevices) {
  std::string data = "[";
  bool firstFrame = true;
  for (const TDevicesTreeFrame& frame : DevicesTreeFrames()) {
    std::string devices;
    for (TDevice* device : AttachedDevices(frame)) {
      if (!aListed(frame, *device)) continue;
      if (aLockDevices) {
        TMonitorLock lock(device->Monitor());
        AppendDevice(devices, *device);
      } else {
        AppendDevice(devices, *device);
      }
    }
    if (devices.empty()) continue;
    if (!firstFrame) data += ',';
    firstFrame = false;
    data += "{\"devices\":[" + devices + "],\"caption\":";
    AppendJSONString(data, frame.Caption);
    data += ",\"guid\":";
    AppendJSONString(data, GUIDToString(frame.GUID));
    data += '}';
  }
  return data + "]";
}

}  // namespace mrl::tcpjson
