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
  std::string text = LoadResString(rsTCPServerInvalidKey);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aKey);
  throw ERequestError(text);
}

TJSON ParseRequest(const std::string& aText, int aMaxDepth) {
  const TJSON::parser_callback_t depthGuard = [aMaxDepth](int aDepth, TJSON::parse_event_t, TJSON&) {
    if (aDepth > aMaxDepth) throw ERequestError(LoadResString(rsTCPServerInvalidJSON));
    return true;
  };
  try {
    return TJSON::parse(aText, depthGuard, true, false);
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
