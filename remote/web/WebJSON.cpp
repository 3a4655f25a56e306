#include "remote/web/WebJSON.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/Users.h"
#include "platform/Numbers.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebParse.h"

namespace mrl {

namespace {

using TJSON = nlohmann::json;

// As the TCP server reads its requests: nesting beyond this is refused.
constexpr int kMaxJSONDepth = 64;

class ERequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const TResourceString& aText) { throw ERequestError(LoadResString(aText)); }

[[noreturn]] void FailKey(const char* aKey) {
  std::string text = LoadResString(rsTCPServerInvalidKey);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aKey);
  throw ERequestError(text);
}

void AppendJSONString(std::string& aOut, const std::string& aText) {
  aOut += TJSON(aText).dump(-1, ' ', false, TJSON::error_handler_t::replace);
}

std::string Envelope(const std::string& aData) { return "{\"success\":true,\"data\":" + aData + "}"; }

// Parses a request; nothing when it is no JSON object within the depth.
bool ParseObject(const std::string& aBody, TJSON& aRequest) {
  bool tooDeep = false;
  const TJSON::parser_callback_t guard = [&tooDeep](int aDepth, TJSON::parse_event_t, TJSON&) {
    if (aDepth > kMaxJSONDepth) tooDeep = true;
    return !tooDeep;
  };
  try {
    aRequest = TJSON::parse(aBody, guard, true, false);
  } catch (const TJSON::exception&) {
    return false;
  }
  return !tooDeep && aRequest.is_object();
}

// A key read as text, as the TCP server reads it: a string as it is, a
// number as its text.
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

// A 64-bit integer given as a JSON integer or as a string of decimal digits.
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

bool MayOpen(const TUser* aUser, const TGUID& aWindow) { return aUser == nullptr || aUser->ObjectAccessible(aWindow); }

std::string List(const TUser* aUser) {
  std::string data = "[";
  bool firstFrame = true;
  for (const TDevicesTreeFrame& frame : DevicesTreeFrames()) {
    if (!MayOpen(aUser, frame.GUID)) continue;
    std::string devices;
    for (TDevice* device : AttachedDevices(frame)) {
      TMonitorLock lock(device->Monitor());
      if (!devices.empty()) devices += ',';
      devices += "{\"name\":";
      AppendJSONString(devices, device->Name());
      devices += ",\"techNumber\":";
      AppendJSONString(devices, device->TechNumber());
      if (!device->Active()) devices += ",\"inactive\":true";
      if (const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(device->CommunicationTerminal().get())) {
        devices += ",\"communicationTerminal\":";
        AppendJSONString(devices, terminal->Description());
      }
      devices += '}';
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

// The device of a DATA or ARCHIVE request, when the user may read it: it
// stands in a device-tree window the user may open.
TDevice& ServedDevice(const TJSON& aRequest, const TUser* aUser) {
  std::string techNumber;
  if (!ReadText(aRequest, "device", techNumber)) FailKey("device");
  TDevice* device = FindDeviceByTechNumber(techNumber);
  if (device == nullptr) Fail(rsTCPServerDeviceNotFound);
  if (aUser != nullptr) {
    TDevicesTreeFrame frame;
    if (!FindDevicesTreeFrame(*device, frame) || !aUser->ObjectAccessible(frame.GUID))
      Fail(rsTCPServerDeviceAccessDenied);
  }
  return *device;
}

std::string Data(const TJSON& aRequest, const TUser* aUser) {
  TDevice& device = ServedDevice(aRequest, aUser);
  std::string type = "full";
  ReadText(aRequest, "type", type);
  TMonitorLock lock(device.Monitor());
  if (SameText(type, "FULL")) return device.FullJSON();
  if (SameText(type, "STRUCTURE")) return device.StructureJSON();
  if (SameText(type, "VALUES")) return device.ValuesJSON();
  Fail(rsTCPServerInvalidDataType);
}

// Each line with the CR LF it has over TCP, gathered into blocks so a long
// answer goes out in few writes.
class TLineWriter {
 public:
  explicit TLineWriter(const std::function<void(const std::string&)>& aWrite) : FWrite(aWrite) {}
  void Line(const std::string& aLine) {
    FBlock += aLine;
    FBlock += "\r\n";
    if (FBlock.size() >= 64 * 1024) Flush();
  }
  void Flush() {
    if (FBlock.empty()) return;
    FWrite(FBlock);
    FBlock.clear();
  }
 private:
  const std::function<void(const std::string&)>& FWrite;
  std::string FBlock;
};

}  // namespace

std::string WebJSONOperation(const std::string& aBody) {
  TJSON request;
  std::string operation;
  if (!ParseObject(aBody, request) || !ReadText(request, "request", operation)) return {};
  for (const char* known : {"LIST", "DATA", "ARCHIVE"})
    if (SameText(operation, known)) return known;
  return {};
}

void WebJSONRequest(const std::string& aBody, const TUser* aUser, TTCPServer* aTCP,
                    const std::function<void(const std::string&)>& aWrite) {
  TLineWriter writer(aWrite);
  const std::string operation = WebJSONOperation(aBody);
  if (operation.empty()) {
    const std::vector<std::string> lines =
        aTCP != nullptr ? aTCP->ProceedJSONRequest(aBody)
                        : std::vector<std::string>{TCPServerErrorLine(LoadResString(rsTCPServerUnknownRequest))};
    for (const std::string& line : lines) writer.Line(line);
    writer.Flush();
    return;
  }
  std::string failure;
  bool started = false;
  try {
    TJSON request;
    ParseObject(aBody, request);
    if (operation == "LIST") {
      writer.Line(Envelope(List(aUser)));
    } else if (operation == "DATA") {
      writer.Line(Envelope(Data(request, aUser)));
    } else {
      TDevice& device = ServedDevice(request, aUser);
      if (aUser != nullptr && !aUser->PermissionPresent(TUserPermission::upViewGridStatistic))
        throw ERequestError(WebFormat(LoadResString(rsUserPermissionAbsent),
                                      {LoadResString(UserPermissionCaption(TUserPermission::upViewGridStatistic))}));
      int64_t start = 0, end = 0;
      if (!ReadInt64(request, "start", start) || !ReadInt64(request, "end", end)) Fail(rsTCPServerInvalidPeriod);
      StreamArchive(device, start, end, [&](const std::string& aLine) {
        started = true;
        writer.Line(aLine);
      });
    }
    writer.Flush();
    return;
  } catch (const std::exception& e) {
    // After the first line the answer cannot become an error line.
    if (started) throw;
    failure = e.what();
  }
  writer.Line(TCPServerErrorLine(failure));
  writer.Flush();
}

}  // namespace mrl
