#pragma once
// A session with another program's OPC UA server over opc.tcp, as the OPC
// client device needs it: connect (secure channel, CreateSession,
// ActivateSession with an anonymous or a user-name token), browse, read
// attributes, read raw history to its end, close. Every call has a deadline;
// a call that fails on the link leaves the session closed, so the next use
// connects again.
//
// One thread uses a session at a time; Abort() may come from any other
// thread and makes a running call end at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/Deadline.h"

namespace mrl::ua {

class TUaClientChannel;

enum class TUaClientSecurityMode : uint8_t { None = 1, Sign = 2, SignAndEncrypt = 3 };

// "None", "Sign", "SignAndEncrypt"; anything else is SignAndEncrypt.
TUaClientSecurityMode UaClientSecurityModeFromText(const std::string& aText);
std::string UaClientSecurityModeText(TUaClientSecurityMode aMode);

struct TUaClientSettings {
  std::string EndpointURL;  // opc.tcp://host:port[/path]
  TUaClientSecurityMode Mode = TUaClientSecurityMode::SignAndEncrypt;
  bool UserNameToken = false;  // else anonymous
  std::string Username;
  std::string Password;
  // The folder whose own/ holds this program's certificate and key (made
  // there at first use); empty for None.
  std::string PkiFolder;
  int CallTimeoutMs = 3000;
  // The life the channel's token is asked for; it is renewed with a quarter left.
  uint32_t ChannelLifetimeMs = 600000;
};

// A failed call or connection: the OPC UA status code and a text for the
// journal that never carries a secret.
class EUaClientError : public std::runtime_error {
 public:
  EUaClientError(uint32_t aStatus, const std::string& aText) : std::runtime_error(aText), FStatus(aStatus) {}
  uint32_t Status() const { return FStatus; }

 private:
  uint32_t FStatus;
};

// A value as the device takes it: numbers, Booleans and texts; anything else
// is Other (its type id kept for the properties list).
struct TUaValue {
  using TData = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string>;
  uint8_t BuiltInType = 0;  // 0 empty; 1 Boolean … 11 Double, 12 String, 13 DateTime
  bool IsArray = false;
  TData Data;
};

struct TUaDataValue {
  uint32_t Status = 0;
  int64_t SourceTimeMs = 0;  // Unix ms, 0 when absent
  int64_t ServerTimeMs = 0;
  TUaValue Value;
};

struct TUaReference {
  std::string NodeId;  // text form: "i=85", "ns=1;s=Temperature"
  std::string BrowseName;
  std::string DisplayName;
  uint32_t NodeClass = 0;  // 1 Object, 2 Variable, …
};

struct TUaReadItem {
  std::string NodeId;
  uint32_t AttributeId = 13;  // Value
};

// The raw history of one node: its status and values, oldest first.
struct TUaHistory {
  uint32_t Status = 0;
  std::vector<TUaDataValue> Values;
};

// The standard nodes and attributes the client asks for.
inline constexpr const char* kUaObjectsFolder = "i=85";
inline constexpr uint32_t kUaAttributeNodeClass = 2, kUaAttributeBrowseName = 3, kUaAttributeDisplayName = 4,
                          kUaAttributeDescription = 5, kUaAttributeValue = 13, kUaAttributeDataType = 14,
                          kUaAttributeAccessLevel = 17, kUaAttributeHistorizing = 20;

// Status codes the client decides by.
inline constexpr uint32_t kUaGood = 0, kUaBadTimeout = 0x800A0000, kUaBadCommunicationError = 0x80050000,
                          kUaBadConnectionClosed = 0x80AE0000, kUaBadSecurityChecksFailed = 0x80130000,
                          kUaBadUserAccessDenied = 0x801F0000, kUaBadIdentityTokenInvalid = 0x80200000,
                          kUaBadIdentityTokenRejected = 0x80210000, kUaBadNodeIdUnknown = 0x80340000,
                          kUaBadTcpEndpointUrlInvalid = 0x80830000, kUaBadSecurityModeRejected = 0x80540000,
                          kUaBadDecodingError = 0x80070000, kUaBadResponseTooLarge = 0x80B90000,
                          kUaBadNoData = 0x809B0000, kUaGoodNoData = 0x00A50000,
                          kUaBadRequestCancelledByClient = 0x802C0000, kUaBadSecurityPolicyRejected = 0x80550000;
inline bool UaIsBad(uint32_t aStatus) { return (aStatus & 0x80000000u) != 0; }
inline bool UaIsUncertain(uint32_t aStatus) { return (aStatus & 0xC0000000u) == 0x40000000u; }
// The symbolic name of a status code ("BadNodeIdUnknown"), or empty.
std::string UaStatusName(uint32_t aStatus);

// Host and port of an opc.tcp URL; false when it is not one.
bool ParseUaEndpointURL(const std::string& aURL, std::string& aHost, uint16_t& aPort);

class TUaClientSession {
 public:
  explicit TUaClientSession(TUaClientSettings aSettings);
  ~TUaClientSession();
  TUaClientSession(const TUaClientSession&) = delete;
  TUaClientSession& operator=(const TUaClientSession&) = delete;

  const TUaClientSettings& Settings() const { return FSettings; }
  bool Connected() const;
  // Tokens the current channel had: 1 after connecting, one more a renewal.
  uint32_t TokenCount() const;
  // Opens the channel and the session when they are not; throws EUaClientError.
  void Connect(const TDeadline& aDeadline);
  // CloseSession and CloseSecureChannel, each waiting at most until
  // aDeadline; then the link is gone.
  void Close(const TDeadline& aDeadline);
  // Ends the link now, from any thread: a running call fails with
  // BadConnectionClosed, later ones connect again.
  void Abort();

  // Calls that connect first when needed. A status of a whole call throws;
  // per-item statuses come back in the results.
  std::vector<TUaReference> Browse(const std::string& aNodeId, const TDeadline& aDeadline);
  std::vector<TUaDataValue> Read(const std::vector<TUaReadItem>& aItems, const TDeadline& aDeadline);
  // Raw values from aStartMs to aEndMs of each node, following continuation
  // points until each node's history ends (at most aMaxValues values per
  // node). aCancelled, when set, is asked between requests.
  std::vector<TUaHistory> HistoryReadRaw(const std::vector<std::string>& aNodeIds, int64_t aStartMs, int64_t aEndMs,
                                         std::size_t aMaxValues, const TDeadline& aDeadline,
                                         const std::function<bool()>& aCancelled = {});
  // The servers a discovery URL names: (application name, application URI, first discovery URL).
  struct TServer {
    std::string Name, Uri, URL;
  };
  std::vector<TServer> FindServers(const TDeadline& aDeadline);

  // The channel and the session's state (public for the decoding helpers).
  struct TImpl;

 private:
  TUaClientSettings FSettings;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace mrl::ua
