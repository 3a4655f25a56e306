/*
 * Talks to another instance with one JSON request line per connection. The short requests go
 * through Exchange, which connects, writes and reads a single answer line. Archive keeps its
 * connection open for a header line that announces a row count, followed by that many rows, each
 * handed to a callback. The connection is a local object, so it ends with the call, also when the
 * progress callback throws.
 */
#include "remote/devices/CommunicationTerminalMRLEthernet.h"

#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/IniFiles.h"
#include "platform/Deadline.h"
#include "remote/devices/RemoteConnection.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{{&rsCommunicationTerminalMRLEthernet, "Talvo Mirelon (TCP/IP)"}};

// Waits of the ARCHIVE answer are cut into attempts of this length so that
// the progress callback (which may cancel) runs often.
constexpr int kAttemptMs = 100;

// A JSON string value.
std::string Quoted(const std::string& aText) {
  // Produces the quotes and escapes as well, so a quote in a name cannot end the string early.
  // Invalid UTF-8 is replaced instead of making the dump throw.
  return nlohmann::json(aText).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string TCommunicationTerminalMRLEthernet::CommunicationTerminalName() {
  return LoadResString(rsCommunicationTerminalMRLEthernet);
}

void TCommunicationTerminalMRLEthernet::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "Host", FHost);
  aMemIniFile.WriteInteger(aSection, "Port", FPort);
  aMemIniFile.WriteString(aSection, "TechNumber", FTechNumber);
}

void TCommunicationTerminalMRLEthernet::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Load(aMemIniFile, aSection);
  FHost = aMemIniFile.ReadString(aSection, "Host", FHost);
  const int32_t port = aMemIniFile.ReadInteger(aSection, "Port", FPort);
  // A number outside 0 to 65535 is ignored and the present port stays; a bare cast would turn
  // 65536 into 0.
  if (port >= 0 && port <= 65535) FPort = static_cast<uint16_t>(port);
  FTechNumber = aMemIniFile.ReadString(aSection, "TechNumber", FTechNumber);
}

bool TCommunicationTerminalMRLEthernet::Exchange(const std::string& aRequest, std::string& aAnswer) {
  // Cleared first so that a failed connection does not leave the answer of an earlier call.
  aAnswer.clear();
  TRemoteConnection connection;
  if (!connection.Connect(FHost, FPort, ConnectTimeoutMs)) return false;
  if (!connection.WriteLine(aRequest, ReadTimeoutMs)) return false;
  return connection.ReadLine(aAnswer, ReadTimeoutMs) == TRemoteConnection::TRead::Line;
}

bool TCommunicationTerminalMRLEthernet::Ping(std::string& aAnswer) {
  return Exchange("{\"request\":\"ping\"}", aAnswer);
}

bool TCommunicationTerminalMRLEthernet::List(std::string& aAnswer) {
  return Exchange("{\"request\":\"list\"}", aAnswer);
}

bool TCommunicationTerminalMRLEthernet::Data(std::string& aAnswer, const std::string& aType) {
  return Exchange("{\"request\":\"data\",\"device\":" + Quoted(FTechNumber) + ",\"type\":" + Quoted(aType) + "}",
                  aAnswer);
}

bool TCommunicationTerminalMRLEthernet::Archive(int64_t aStart, int64_t aEnd, std::vector<std::string>& aRows,
                                                const TProgressCallback& aProgress) {
  aRows.clear();
  // Collects through the streaming form. After a failure aRows still holds the rows that had
  // arrived, so the result must be checked.
  return Archive(aStart, aEnd, [&](const std::string& aLine) { aRows.push_back(aLine); }, aProgress);
}

bool TCommunicationTerminalMRLEthernet::Archive(int64_t aStart, int64_t aEnd, const TRowCallback& aRow,
                                                const TProgressCallback& aProgress) {
  auto report = [&](int aPercent) {
    if (aProgress) aProgress(aPercent);
  };
  // Gives the callback a chance to cancel before the connection attempt, which may block for up to
  // three seconds.
  report(0);
  TRemoteConnection connection;
  if (!connection.Connect(FHost, FPort, ConnectTimeoutMs)) return false;
  report(0);
  if (!connection.WriteLine("{\"request\":\"archive\",\"device\":" + Quoted(FTechNumber) +
                                ",\"start\":" + std::to_string(aStart) + ",\"end\":" + std::to_string(aEnd) + "}",
                            ReadTimeoutMs))
    return false;

  // One line within the read time-out, in attempts; false when it does not
  // come (a row that times out fails the whole call: a copy with holes would
  // pass for complete).
  auto awaitLine = [&](std::string& aLine, int aPercent) {
    // The deadline is renewed for each line, so a long archive may take far longer than 15 seconds
    // as long as its rows keep coming.
    const TDeadline deadline = TDeadline::InMs(ReadTimeoutMs);
    for (;;) {
      report(aPercent);
      switch (connection.ReadLine(aLine, kAttemptMs)) {
        case TRemoteConnection::TRead::Line: return true;
        case TRemoteConnection::TRead::Closed:
        case TRemoteConnection::TRead::TooLong: return false;
        // This leaves the switch, not the loop: the deadline is tested next, and then another
        // attempt follows.
        case TRemoteConnection::TRead::Timeout: break;
      }
      if (deadline.Expired()) return false;
    }
  };

  std::string line;
  if (!awaitLine(line, 0)) return false;
  int64_t rows = 0;
  if (!ParseArchiveHeader(line, rows)) return false;
  // With zero rows the loop is skipped, so the division below never sees a zero count and the call
  // succeeds.
  for (int64_t i = 0; i < rows; ++i) {
    // The share of rows already received, rounded: before the second of three rows it is 33,
    // before the third 67.
    const int percent = static_cast<int>(std::lround(static_cast<double>(i) * 100.0 / static_cast<double>(rows)));
    if (!awaitLine(line, percent)) return false;
    aRow(line);
  }
  return true;
}

void RegisterCommunicationTerminalMRLEthernet() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterCommunicationTerminalClass(TCommunicationTerminalMRLEthernet::StaticClass()); });
}

}  // namespace mrl
