/*
 * Answers the JSON requests that arrive over the web. WebJSONRequest first classifies the body:
 * LIST, DATA and ARCHIVE are served here with the user's access checked, and other bodies go to
 * the TCP server, or get an error line when there is none. The answer leaves through TLineWriter,
 * which gathers lines into blocks. A failure before an archive's first line becomes an error line,
 * while a later one is thrown on to the caller.
 */
#include "remote/web/WebJSON.h"

#include <stdexcept>

#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/Users.h"
#include "platform/Numbers.h"
#include "platform/Sync.h"
#include "platform/Text.h"
#include "remote/tcpjson/DevicesTrees.h"
#include "remote/tcpjson/JSONRequest.h"
#include "remote/tcpjson/TCPServer.h"
#include "remote/web/WebParse.h"

namespace mrl {

namespace {

using tcpjson::AppendJSONString;
using tcpjson::Envelope;
using tcpjson::ERequestError;
using tcpjson::Fail;
using tcpjson::FailKey;
using tcpjson::ReadInt64;
using tcpjson::ReadText;
using tcpjson::TJSON;

// As the TCP server reads its requests: nesting beyond this is refused.
const int kMaxJSONDepth = TTCPServerLimits{}.MaxJSONDepth;

// Parses a request; nothing when it is no JSON object within the depth.
bool ParseObject(const std::string& aBody, TJSON& aRequest) {
  try {
    aRequest = tcpjson::ParseRequest(aBody, kMaxJSONDepth);
  } catch (const ERequestError&) {
    return false;
  }
  return aRequest.is_object();
}

// A null user means that no per-user restriction applies.
bool MayOpen(const TUser* aUser, const TGUID& aWindow) { return aUser == nullptr || aUser->ObjectAccessible(aWindow); }

std::string List(const TUser* aUser) {
  return tcpjson::ListDocument(
      [aUser](const TDevicesTreeFrame& aFrame, TDevice&) { return MayOpen(aUser, aFrame.GUID); }, true);
}

// The device of a DATA or ARCHIVE request, when the user may read it: it
// stands in a device-tree window the user may open.
TDevice& ServedDevice(const TJSON& aRequest, const TUser* aUser) {
  // The checks run in order: the key, the device, then access, so an unknown device and a denied
  // one give different errors.
  std::string techNumber;
  if (!ReadText(aRequest, "device", techNumber)) FailKey("device");
  TDevice* device = FindDeviceByTechNumber(techNumber);
  if (device == nullptr) Fail(rsTCPServerDeviceNotFound);
  if (aUser != nullptr) {
    TDevicesTreeFrame frame;
    // A device that stands in no tree window is refused to a user too, as there is no window whose
    // access could be checked.
    if (!FindDevicesTreeFrame(*device, frame) || !aUser->ObjectAccessible(frame.GUID))
      Fail(rsTCPServerDeviceAccessDenied);
  }
  return *device;
}

std::string Data(const TJSON& aRequest, const TUser* aUser) {
  TDevice& device = ServedDevice(aRequest, aUser);
  std::string type = "full";
  ReadText(aRequest, "type", type);
  // Held until the text is built, and released on each way out, including the exception for an
  // unknown type.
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
  // Only a reference to aWrite is kept, so the function must outlive the writer.
  explicit TLineWriter(const std::function<void(const std::string&)>& aWrite) : FWrite(aWrite) {}
  void Line(const std::string& aLine) {
    FBlock += aLine;
    FBlock += "\r\n";
    // Tested after the whole line is added, so a line is never split and a block may exceed the
    // limit: 65000 waiting bytes and a line of 1000 go out as one block of 66002.
    if (FBlock.size() >= 64 * 1024) Flush();
  }
  // The owner must call this after the last line, because nothing else sends a remainder below the
  // limit. An empty block causes no write.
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

// Returns the spelling from the table and not the request's own, so the caller can compare with
// ==. Empty means a body that is no acceptable JSON object, one without an operation, or another
// operation.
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
    // The result needs no test: WebJSONOperation has already parsed the same body successfully.
    ParseObject(aBody, request);
    if (operation == "LIST") {
      writer.Line(Envelope(List(aUser)));
    } else if (operation == "DATA") {
      writer.Line(Envelope(Data(request, aUser)));
    } else {
      TDevice& device = ServedDevice(request, aUser);
      // Only an archive needs this permission, on top of the access to the device checked just
      // before.
      if (aUser != nullptr && !aUser->PermissionPresent(TUserPermission::upViewGridStatistic))
        throw ERequestError(WebFormat(LoadResString(rsUserPermissionAbsent),
                                      {LoadResString(UserPermissionCaption(TUserPermission::upViewGridStatistic))}));
      int64_t start = 0, end = 0;
      if (!ReadInt64(request, "start", start) || !ReadInt64(request, "end", end)) Fail(rsTCPServerInvalidPeriod);
      StreamArchive(device, start, end, [&](const std::string& aLine) {
        // Set before the line is handed over, because Line may flush and throw. The handler below
        // must then already know that the answer has begun.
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
  // Reached only after a caught failure, since the successful paths have returned by now.
  writer.Line(TCPServerErrorLine(failure));
  writer.Flush();
}

}  // namespace mrl
