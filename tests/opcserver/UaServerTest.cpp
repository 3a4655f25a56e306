// Do the OPC UA services let only the right users in, show each session the devices its user may see, read what the object model holds, page raw history, and keep to their bounds and switches?
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Users.h"
#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaServices.h"
#include "opcserver/uaserver/UaServer.h"
#include "opcserver/uaserver/UaSubscriptions.h"
#include "platform/MainThread.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::uaserver {
namespace {

using namespace ua;
using opc::opctest::TOPCStation;

// Activate names this algorithm in each user name token. The Decrypt stub of MakeServer copies the
// bytes whatever it is told, so no RSA runs here.
constexpr const char* kOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";

// The answer a request got: its encoding id and bytes.
struct TAnswer {
  // Stays 0 when Call got no answer at all, so a later As() reports a type mismatch.
  uint32_t TypeId = 0;
  TByteString Bytes;
  // Where the message's body starts in Bytes, behind the encoded type id. PeekMessageType fills it
  // in, and both decoders below start from it.
  std::size_t Body = 0;
  // An answer of any type but TServiceFault counts as Good. So Good here means that the service
  // gave its own response, while single nodes or items in it may still carry bad statuses.
  TStatusCode Fault() const {
    if (TypeId != TServiceFault::kTypeId) return status::Good;
    return Decode<TServiceFault>(Bytes.data() + Body, Bytes.size() - Body).ResponseHeader.ServiceResult;
  }
  // A template over the response expected. The type check is an EXPECT because ASSERT needs a
  // function returning void; after a mismatch the test is marked as failed, the fault's name is
  // printed, and decoding goes on.
  template <class T>
  T As() const {
    EXPECT_EQ(TypeId, T::kTypeId) << "a fault: " << StatusCodeName(Fault());
    return Decode<T>(Bytes.data() + Body, Bytes.size() - Body);
  }
};

// The secret of a user token as a client wraps it for the server's key; the
// fake key of these tests leaves it as it is.
TByteString Wrapped(const std::string& aPassword, const TByteString& aNonce) {
  // The length counts the password and the nonce together and goes in front as four bytes, lowest
  // first. With the password "pw" and a nonce of 32 bytes it is 34, so the secret starts with 34,
  // 0, 0, 0.
  const uint32_t length = static_cast<uint32_t>(aPassword.size() + aNonce.size());
  TByteString out{static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length >> 16),
                  static_cast<uint8_t>(length >> 24)};
  out.insert(out.end(), aPassword.begin(), aPassword.end());
  out.insert(out.end(), aNonce.begin(), aNonce.end());
  return out;
}

// Runs requests against a TUaServer without a network: the helpers build a request, Call hands it
// over encoded, and the answer is decoded again. Sessions live in server_, so a token is good only
// for the server that gave it out.
class UaServices : public TOPCStation {
 protected:
  void SetUp() override {
    TOPCStation::SetUp();
    // Set before MakeServer, which hands settings_ to the server's constructor. A test that needs
    // other settings changes them and makes a new server.
    settings_.AllowAnonymous = true;
    MakeServer();
  }
  // The server goes first, as it serves the devices and users that the base fixture then takes
  // down.
  void TearDown() override {
    if (server_) server_->Stop();
    server_.reset();
    TOPCStation::TearDown();
  }
  // Replaces the running server, so sessions opened before the call are gone and tests open theirs
  // afterwards. The subscriptions are passed as a bare pointer and stay the caller's.
  void MakeServer(TUaServerOptions aOptions = {}, TUaSubscriptions* aSubscriptions = nullptr) {
    if (server_) server_->Stop();
    TUaSessionCrypto crypto;
    // The counterpart of Wrapped: the "cipher" is already the plain secret, with its length in
    // front and its nonce at the end, and true reports that the decryption worked.
    crypto.Decrypt = [](const TUaCallContext&, const std::string&, const TByteString& aCipher, TByteString& aPlain) {
      aPlain = aCipher;
      return true;
    };
    TUaStationInfo info;
    info.ApplicationUri = "urn:test:station";
    server_ = std::make_unique<TUaServer>(settings_, info, crypto, aOptions, aSubscriptions);
  }

  // Sends one request and waits for its answer. The message is encoded as a client would send it,
  // so these tests cover the coding as well as the service. The defaults stand for one client on
  // one channel; tests of peers and channels pass their own.
  template <class T>
  TAnswer Call(const T& aRequest, const TNodeId& aToken, const std::string& aPeer = "127.0.0.1:40000",
               uint32_t aChannel = 1) {
    TUaCallContext context;
    context.ChannelId = aChannel;
    context.PeerAddress = aPeer;
    context.AuthenticationToken = aToken;
    TUaRequest request;
    request.TypeId = T::kTypeId;
    request.Header = aRequest.RequestHeader;
    request.Message = EncodeMessage(aRequest);
    // Finds where the body starts behind the type id; the server gets the whole message together
    // with this offset.
    PeekMessageType(request.Message.data(), request.Message.size(), request.BodyOffset);
    // Shared with the callback instead of captured by reference, so an answer that came after Call
    // had returned would still have a place to go.
    auto answer = std::make_shared<std::optional<TAnswer>>();
    auto responder = std::make_shared<TUaResponder>(7, [answer](TByteString aMessage) {
      TAnswer a;
      a.TypeId = PeekMessageType(aMessage.data(), aMessage.size(), a.Body);
      a.Bytes = std::move(aMessage);
      *answer = std::move(a);
      return true;
    });
    server_->Call(context, request, responder);
    // Gives up the test's own hold on the responder. From here on it lives only as long as
    // something on the server's side keeps it.
    responder.reset();
    // The work that went to the main thread: this is it.
    for (int i = 0; i < 100 && !answer->has_value(); ++i) CheckSynchronize();
    // The loop above does not sleep, so it serves work that is already queued or is queued by that
    // work. Without an answer the check fails and the caller gets an empty TAnswer, not a crash.
    EXPECT_TRUE(answer->has_value());
    return answer->value_or(TAnswer{});
  }

  // What a client must remember between calls: the token that names the session and the server's
  // latest nonce, which the next password has to be wrapped with. Status tells how the creation
  // went.
  struct TSession {
    TNodeId Token;
    TByteString Nonce;
    TStatusCode Status = status::Good;
  };
  // Creates a session without activating it. No token is sent, since there is none yet; when the
  // server refuses, Token and Nonce stay empty and Status tells why.
  TSession Create(const std::string& aPeer = "127.0.0.1:40000") {
    TCreateSessionRequest create;
    create.SessionName = "test";
    // In milliseconds. The time-out test moves the clock by 60001 and so depends on this value.
    create.RequestedSessionTimeout = 60000;
    const TAnswer a = Call(create, {}, aPeer);
    TSession s;
    s.Status = a.Fault();
    if (s.Status != status::Good) return s;
    const auto response = a.As<TCreateSessionResponse>();
    s.Token = response.AuthenticationToken;
    s.Nonce = response.ServerNonce;
    return s;
  }
  // Activates with a user name (none: anonymous); the status it got.
  TStatusCode Activate(TSession& aSession, const char* aUser = nullptr, const std::string& aPassword = {},
                       const std::string& aPeer = "127.0.0.1:40000") {
    // The session comes in by reference because a success changes its nonce. A refusal returns
    // before that, so the old nonce stays and a test can try again with the same session.
    TActivateSessionRequest activate;
    if (aUser == nullptr) {
      activate.UserIdentityToken = MakeExtensionObject(TAnonymousIdentityToken{"anonymous"});
    } else {
      TUserNameIdentityToken token;
      token.PolicyId = "username";
      token.UserName = aUser;
      // The nonce is the one from Create or from the last successful Activate. It ties the secret
      // to this session's current step.
      token.Password = Wrapped(aPassword, aSession.Nonce);
      token.EncryptionAlgorithm = kOaep;
      activate.UserIdentityToken = MakeExtensionObject(token);
    }
    const TAnswer a = Call(activate, aSession.Token, aPeer);
    if (a.Fault() != status::Good) return a.Fault();
    aSession.Nonce = a.As<TActivateSessionResponse>().ServerNonce;
    return status::Good;
  }
  // For tests in which the logon is not the subject: creates and activates in one go from the
  // default peer and channel.
  TSession Open(const char* aUser = nullptr, const std::string& aPassword = {}) {
    TSession s = Create();
    EXPECT_EQ(s.Status, status::Good);
    EXPECT_EQ(Activate(s, aUser, aPassword), status::Good);
    return s;
  }
  // The windows are GUIDs of device tree frames, which decide what the user sees when browsing.
  // Without aAccess the user exists and has a valid password but lacks the right to use the OPC
  // server.
  void AddUser(const char* aName, const char* aPassword, bool aAccess, std::vector<TGUID> aWindows = {}) {
    auto user = std::make_shared<TUser>(NewGUID());
    user->SetName(aName);
    user->SetPasswordHash(TUser::HashPassword(aPassword));
    if (aAccess) user->SetPermissions({TUserPermission::upOPCServerAccess});
    user->SetObjects(std::move(aWindows));
    Users->Add(user);
  }

  // Browses one node and returns its references. An aMax of 0 sets no limit; with a limit, aPoint
  // receives the continuation point, which is empty once nothing is left.
  std::vector<TReferenceDescription> Browse(const TSession& aSession, const TNodeId& aNode,
                                            uint32_t aMax = 0, TByteString* aPoint = nullptr) {
    TBrowseRequest browse;
    browse.RequestedMaxReferencesPerNode = aMax;
    TBrowseDescription d;
    d.NodeId = aNode;
    d.ReferenceTypeId = TNodeId(0, id::HierarchicalReferences);
    // Needed because the parameters hang on HasComponent, a subtype of HierarchicalReferences.
    // Without it they would not match.
    d.IncludeSubtypes = true;
    // Asks for every field of the references, as the tests read the display name, the node class
    // and the reference type.
    d.ResultMask = browsemask::All;
    browse.NodesToBrowse.push_back(d);
    const auto result = Call(browse, aSession.Token).As<TBrowseResponse>().Results.at(0);
    EXPECT_EQ(result.StatusCode, status::Good) << StatusCodeName(result.StatusCode);
    if (aPoint != nullptr) *aPoint = result.ContinuationPoint;
    return result.References;
  }
  static std::vector<std::string> Names(const std::vector<TReferenceDescription>& aRefs) {
    std::vector<std::string> names;
    for (const auto& r : aRefs) names.push_back(r.DisplayName.Text);
    return names;
  }
  // Makes one entry per attribute, in the order given, so Results[i] belongs to aAttributes[i].
  TReadResponse Read(const TSession& aSession, const TNodeId& aNode, std::vector<uint32_t> aAttributes) {
    TReadRequest read;
    read.TimestampsToReturn = TTimestampsToReturn::Both;
    for (uint32_t a : aAttributes) read.NodesToRead.push_back({aNode, a, {}, {}});
    return Call(read, aSession.Token).As<TReadResponse>();
  }
  static TNodeId Node(const IGUIDAble& aObject) { return StationNodeId(aObject.GUID()); }

  // Read when MakeServer builds a server.
  TUaSettings settings_;
  std::unique_ptr<TUaServer> server_;
};

// Runs each row against a new user list and a new server. Creating the session succeeds in every
// row; the decision falls when it is activated, and a read afterwards shows whether the session
// really serves.
TEST_F(UaServices, ASessionGetsInOnlyAsPrivateSecurityAndTheSettingsAllow) {
  struct Case {
    const char* Name;
    // SPActive goes to the object model's settings, Users tells whether "operator" and "viewer"
    // are defined at all, and AllowAnonymous goes to the server's own settings.
    bool SPActive, Users, AllowAnonymous;
    const char* User;
    const char* Password;
    const char* Peer;
    TStatusCode Expected;
  };
  // A null user means an anonymous logon. The rows change one condition at a time: first what lets
  // an anonymous client in, then what a user name needs, namely a known user, the right password
  // and the OPC access right.
  const Case cases[] = {
      {"anonymous, no users, loopback", true, false, true, nullptr, "", "127.0.0.1:1", status::Good},
      // Nobody is defined who could be checked: the network is kept out.
      {"anonymous, no users, another host", true, false, true, nullptr, "", "10.0.0.5:1",
       status::BadIdentityTokenRejected},
      {"anonymous not allowed", false, true, false, nullptr, "", "127.0.0.1:1", status::BadIdentityTokenRejected},
      {"anonymous while private security checks", true, true, true, nullptr, "", "127.0.0.1:1",
       status::BadIdentityTokenRejected},
      {"anonymous, private security off", false, true, true, nullptr, "", "10.0.0.5:1", status::Good},
      {"operator", true, true, false, "operator", "pw", "10.0.0.5:1", status::Good},
      {"wrong password", true, true, false, "operator", "wrong", "10.0.0.6:1", status::BadUserAccessDenied},
      {"no OPC access", true, true, false, "viewer", "pw", "10.0.0.7:1", status::BadUserAccessDenied},
      {"unknown user", true, true, false, "nobody", "pw", "10.0.0.8:1", status::BadUserAccessDenied},
      // With private security off the logon lets everyone through; the
      // endpoint still wants a real password.
      {"wrong password, private security off", false, true, false, "operator", "wrong", "10.0.0.9:1",
       status::BadUserAccessDenied},
      {"a user name without users", true, false, false, "operator", "pw", "127.0.0.2:1",
       status::BadIdentityTokenRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Starts each row from an empty list, or the users of an earlier row would still be there in
    // the rows that want none.
    Users = std::make_unique<TUserList>();
    if (c.Users) {
      AddUser("operator", "pw", true);
      AddUser("viewer", "pw", false);
    }
    opc::OPCServerSettings().SPActive = c.SPActive;
    settings_.AllowAnonymous = c.AllowAnonymous;
    // The settings were just changed, so the server has to be built again to get them.
    MakeServer();
    TSession s = Create(c.Peer);
    ASSERT_EQ(s.Status, status::Good);
    // The text after << is evaluated only when the check fails, so the second Activate does not
    // run in a passing test.
    EXPECT_EQ(Activate(s, c.User, c.Password, c.Peer), c.Expected) << StatusCodeName(Activate(s, c.User, c.Password, c.Peer));
    // Refused, the session serves nothing.
    TReadRequest read;
    read.NodesToRead.push_back({TNodeId(0, id::Server_NamespaceArray), attr::Value, {}, {}});
    // The read uses the same channel and a token the server knows, so a refused logon must show as
    // "not activated" and not as an unknown session.
    EXPECT_EQ(Call(read, s.Token, c.Peer).Fault(),
              c.Expected == status::Good ? status::Good : status::BadSessionNotActivated);
  }
}

// The wait is kept per host, and the port does not count. The clock is the fixture's, so the waits
// pass without sleeping.
TEST_F(UaServices, ARefusedLogonSlowsThatPeersNextOnesAcrossSessionsButNoOtherPeers) {
  AddUser("operator", "pw", true);
  TSession first = Create("10.0.0.5:1");
  EXPECT_EQ(Activate(first, "operator", "guess", "10.0.0.5:1"), status::BadUserAccessDenied);
  // A new session from the same host does not start the count again.
  TSession second = Create("10.0.0.5:2");
  // The password is right this time. It is refused because the host is still waiting after the
  // guess made in the first session.
  EXPECT_EQ(Activate(second, "operator", "pw", "10.0.0.5:2"), status::BadUserAccessDenied);
  TSession other = Create("10.0.0.6:1");
  EXPECT_EQ(Activate(other, "operator", "pw", "10.0.0.6:1"), status::Good);
  // Just past the first wait of one second, so the next guess is checked again and refused for its
  // password.
  FClock.Advance(1001);
  EXPECT_EQ(Activate(second, "operator", "guess", "10.0.0.5:2"), status::BadUserAccessDenied);
  // The second refusal doubles the wait.
  FClock.Advance(1001);
  // 1001 ms after the second refusal the wait is not over, and the right password is turned away.
  // This early try must not lengthen the wait, or the one a second later would fail too.
  EXPECT_EQ(Activate(second, "operator", "pw", "10.0.0.5:2"), status::BadUserAccessDenied);
  // Together with the step before, 2001 ms have passed since the second refusal, just over the
  // doubled wait of two seconds.
  FClock.Advance(1000);
  EXPECT_EQ(Activate(second, "operator", "pw", "10.0.0.5:2"), status::Good);
}

// Neither cap needs an activated session: the sessions counted here were created and then left
// alone.
TEST_F(UaServices, SessionsAreCappedPerPeerAndInAllAndTimeOut) {
  TUaServerOptions options;
  // Small enough for both caps to be reached: three hosts with ten sessions each fill the thirty.
  options.Sessions.MaxSessions = 30;
  options.Sessions.MaxSessionsPerPeer = 10;
  MakeServer(options);
  int made = 0;
  // A thousand tries from one host, each from another port. Ten succeed and 990 are refused, so
  // new ports do not buy a host more sessions.
  for (int i = 0; i < 1000; ++i) made += Create("127.0.0.1:" + std::to_string(1000 + i)).Status == status::Good;
  EXPECT_EQ(made, 10);
  EXPECT_EQ(Create("127.0.0.1:5").Status, status::BadTooManySessions);
  // Other hosts are still served, up to the cap in all.
  for (int h = 0; h < 2; ++h)
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Create("127.0.0." + std::to_string(2 + h) + ":1").Status, status::Good);
  // This host has no session yet, so its own cap cannot be what refuses it; the thirty in all are
  // used up.
  EXPECT_EQ(Create("127.0.0.9:1").Status, status::BadTooManySessions);
  EXPECT_EQ(server_->SessionCount(), 30u);
  // Never activated, they go at their time-out and make room.
  FClock.Advance(60001);
  // One millisecond past the 60000 asked for in Create. The thirty old sessions must be gone by
  // the time this one is counted, which leaves exactly one.
  TSession s = Create("127.0.0.1:7");
  EXPECT_EQ(s.Status, status::Good);
  EXPECT_EQ(server_->SessionCount(), 1u);
  // A closed session's token serves nothing any more.
  ASSERT_EQ(Activate(s), status::Good);
  // The first close ends the session, so the second finds nothing under the same token.
  EXPECT_EQ(Call(TCloseSessionRequest{}, s.Token).Fault(), status::Good);
  EXPECT_EQ(Call(TCloseSessionRequest{}, s.Token).Fault(), status::BadSessionIdInvalid);
}

// Walks down window, device, channel and parameter, each step using the node id the step before
// returned. Then it tries the other device directly and finds the same parameter by path.
TEST_F(UaServices, BrowsingLeadsFromObjectsThroughTheTreesToAParameterTheUserMaySee) {
  const TGUID boilers = NewGUID();
  SetDevicesTreeFrames({{boilers, "Котельная", {devices_[0]->GUID()}}, {NewGUID(), "Прочее", {devices_[1]->GUID()}}});
  // Gives the operator the first window only, so the second window and its device must stay
  // hidden.
  AddUser("operator", "pw", true, {boilers});
  const TSession s = Open("operator", "pw");
  // The window the user may not see is not listed at all.
  EXPECT_EQ(Names(Browse(s, TNodeId(0, id::ObjectsFolder))), (std::vector<std::string>{"Server", "Котельная"}));
  // A window's node id is its GUID as text in namespace 1, just as for devices, channels and
  // parameters.
  const auto devices = Browse(s, TNodeId::Text(1, GUIDToString(boilers)));
  ASSERT_EQ(Names(devices), (std::vector<std::string>{opc::OPCBrowseName(*devices_[0])}));
  const auto channels = Browse(s, devices[0].NodeId.NodeId);
  ASSERT_EQ(channels.size(), 2u);
  EXPECT_EQ(channels[0].NodeId.NodeId, Node(*devices_[0]->Channels()[0]));
  const auto parameters = Browse(s, channels[0].NodeId.NodeId);
  ASSERT_EQ(parameters.size(), 3u);
  const TReferenceDescription& t = parameters[0];
  EXPECT_EQ(t.NodeId.NodeId.ToString(), "ns=1;s=" + GUIDToString(Param(0, 0, 0)->GUID()));
  EXPECT_EQ(t.DisplayName.Text, Param(0, 0, 0)->OPCName());
  EXPECT_EQ(t.NodeClass, TNodeClass::Variable);
  EXPECT_EQ(t.ReferenceTypeId, TNodeId(0, id::HasComponent));
  // The other device is out of reach even by its id.
  const TReadResponse hidden = Read(s, Node(*Param(1, 0, 0)), {attr::DisplayName});
  // The refusal is the status of this one node, while the service itself succeeds. Its text
  // travels in the header's string table.
  EXPECT_EQ(hidden.Results[0].Status, status::BadUserAccessDenied);
  ASSERT_EQ(hidden.DiagnosticInfos.size(), 1u);
  EXPECT_EQ(hidden.ResponseHeader.StringTable, (TStrings{"Object is inaccessible for logged user."}));

  // The same parameter by its path.
  TTranslateBrowsePathsToNodeIdsRequest translate;
  TBrowsePath path;
  path.StartingNode = TNodeId(0, id::ObjectsFolder);
  // Each element carries an empty reference type, the forward direction, subtypes included, and a
  // name in namespace 1. The four names lead from the Objects folder down to the parameter.
  for (const std::string& name : {std::string("Котельная"), opc::OPCBrowseName(*devices_[0]),
                                  opc::OPCBrowseName(*devices_[0]->Channels()[0]),
                                  opc::OPCBrowseName(*Param(0, 0, 0))})
    path.RelativePath.Elements.push_back({{}, false, true, {1, name}});
  translate.BrowsePaths.push_back(path);
  // Reuses the path with only its last name changed. The first three steps still match, so the
  // failure comes from the last one.
  path.RelativePath.Elements.back().TargetName.Name = "(9) nothing";
  translate.BrowsePaths.push_back(path);
  const auto paths = Call(translate, s.Token).As<TTranslateBrowsePathsToNodeIdsResponse>();
  ASSERT_EQ(paths.Results.size(), 2u);
  ASSERT_EQ(paths.Results[0].Targets.size(), 1u);
  EXPECT_EQ(paths.Results[0].Targets[0].TargetId.NodeId, Node(*Param(0, 0, 0)));
  EXPECT_EQ(paths.Results[1].StatusCode, status::BadNoMatch);
}

// The channel has three parameters and the limit is two: the first answer brings two and a point,
// and BrowseNext brings the third and an empty point.
TEST_F(UaServices, ABrowseLongerThanAskedContinuesWithBrowseNext) {
  const TSession s = Open();
  TByteString point;
  std::vector<std::string> names = Names(Browse(s, Node(*devices_[0]->Channels()[0]), 2, &point));
  ASSERT_FALSE(point.empty());
  // Ends when the point comes back empty. The count of ten keeps a point that never does from
  // looping forever.
  for (int i = 0; i < 10 && !point.empty(); ++i) {
    TBrowseNextRequest next;
    next.ContinuationPoints.push_back(point);
    const auto result = Call(next, s.Token).As<TBrowseNextResponse>().Results.at(0);
    ASSERT_EQ(result.StatusCode, status::Good);
    for (const auto& n : Names(result.References)) names.push_back(n);
    point = result.ContinuationPoint;
  }
  // The names must come in the channel's own order, with none lost or repeated where the pages
  // meet.
  std::vector<std::string> expected;
  for (int p = 0; p < 3; ++p) expected.push_back(opc::OPCBrowseName(*Param(0, 0, p)));
  EXPECT_EQ(names, expected);
  // A used point is gone.
  TBrowseNextRequest again;
  again.ContinuationPoints.push_back(TByteString(16, 0));
  EXPECT_EQ(Call(again, s.Token).As<TBrowseNextResponse>().Results.at(0).StatusCode,
            status::BadContinuationPointInvalid);
}

TEST_F(UaServices, AParametersAttributesFollowItsKindAndTheSwitches) {
  const TSession s = Open();
  TParameter* pressure = Param(0, 0, 2);
  // The checks below pick the results by their position in this list, so a new attribute belongs
  // at the end.
  const std::vector<uint32_t> attributes{attr::NodeClass, attr::BrowseName, attr::DisplayName, attr::Description,
                                         attr::DataType,  attr::AccessLevel, attr::Historizing, attr::Value};
  TReadResponse read = Read(s, Node(*pressure), attributes);
  ASSERT_EQ(read.Results.size(), attributes.size());
  EXPECT_EQ(std::get<int32_t>(read.Results[0].Value->Scalar()), static_cast<int32_t>(TNodeClass::Variable));
  EXPECT_EQ(std::get<TQualifiedName>(read.Results[1].Value->Scalar()), (TQualifiedName{1, pressure->OPCName()}));
  EXPECT_EQ(std::get<TLocalizedText>(read.Results[3].Value->Scalar()).Text, pressure->GetFullName());
  EXPECT_EQ(std::get<TNodeId>(read.Results[4].Value->Scalar()), TNodeId(0, id::Double));
  // Bit 1 allows reading the current value and bit 4 reading the history, which makes 5. With HDA
  // switched off below, only the 1 remains.
  EXPECT_EQ(std::get<uint8_t>(read.Results[5].Value->Scalar()), 1 | 4);  // the history too, HDA being on
  EXPECT_TRUE(std::get<bool>(read.Results[6].Value->Scalar()));
  // Never polled: no value, and why.
  EXPECT_FALSE(read.Results[7].Value.has_value());
  // The status explains why the value is missing, so a client does not take the absence for a
  // zero.
  EXPECT_EQ(read.Results[7].Status, status::BadOutOfService);
  EXPECT_EQ(std::get<TNodeId>(Read(s, Node(*Param(0, 0, 1)), {attr::DataType}).Results[0].Value->Scalar()),
            TNodeId(0, id::Int64));

  // Its units as a property.
  TNodeId units = Node(*pressure);
  // A property has no GUID of its own: its id is the parameter's text id with the property's name
  // behind a dot.
  units.String += ".EngineeringUnits";
  const auto value = Read(s, units, {attr::Value}).Results.at(0).Value;
  ASSERT_TRUE(value.has_value());
  const auto information = ExtensionObjectOf<TEUInformation>(std::get<TExtensionObject>(value->Scalar()));
  EXPECT_EQ(information.DisplayName.Text, "МПа");

  // The same server and session go on being used, so the switches must take effect on the next
  // request without a restart.
  opc::OPCServerSettings().HDAActive = false;
  EXPECT_EQ(std::get<uint8_t>(Read(s, Node(*pressure), {attr::AccessLevel}).Results[0].Value->Scalar()), 1);
  opc::OPCServerSettings().DA2Active = false;
  read = Read(s, Node(*pressure), {attr::Value});
  // With DA2 off the Read service still answers, and only the parameter's node gets a bad status.
  // The history switch in the next test refuses the whole service instead.
  EXPECT_EQ(read.Results[0].Status, status::BadNotReadable);
  EXPECT_EQ(read.ResponseHeader.StringTable, (TStrings{"DA2 server is down due to user settings."}));
  // The standard nodes stay: a client can still connect and look around.
  EXPECT_EQ(Read(s, TNodeId(0, id::Server_NamespaceArray), {attr::Value}).Results[0].Status, std::nullopt);
  EXPECT_EQ(Names(Browse(s, TNodeId(0, id::ObjectsFolder))), (std::vector<std::string>{"Server"}));
}

// Reads 25 rows ten at a time and joins the pages, then tries an empty range, an unknown point and
// the switched-off history.
TEST_F(UaServices, RawHistoryComesInPagesWithContinuationPointsUntilTheLastRow) {
  const int kRows = 25;
  for (int k = 0; k < kRows; ++k) {
    TMeasuredData row{{Param(0, 0, 0)->MeasureFieldName(), k + 0.25}};
    // The rows lie one second apart, from kT - 25 s for k = 0 to kT - 1 s for k = 24.
    devices_[0]->WriteToDatabaseDownload(kT + (k - kRows) * 1000LL, row, TDevice::TDataSource(0));
  }
  const TSession s = Open();
  THistoryReadRequest read;
  TReadRawModifiedDetails details;
  // Starts exactly at the first row and ends one second after the last, so all 25 rows are inside.
  details.StartTime = ua::TDateTime::FromUnixMs(kT - kRows * 1000LL);
  details.EndTime = ua::TDateTime::FromUnixMs(kT);
  details.NumValuesPerNode = 10;
  read.HistoryReadDetails = MakeExtensionObject(details);
  read.NodesToRead.push_back({Node(*Param(0, 0, 0)), {}, {}, {}});
  std::vector<double> values;
  int pages = 0;
  // The last page leaves the loop by the break, which skips the ++. Pages of 10, 10 and 5 rows
  // therefore end with pages at 2.
  for (; pages < 10; ++pages) {
    const auto result = Call(read, s.Token).As<THistoryReadResponse>().Results.at(0);
    ASSERT_EQ(result.StatusCode, status::Good) << StatusCodeName(result.StatusCode);
    for (const TDataValue& v : ExtensionObjectOf<THistoryData>(result.HistoryData).DataValues) {
      ASSERT_TRUE(v.Value.has_value());
      values.push_back(std::get<double>(v.Value->Scalar()));
    }
    if (result.ContinuationPoint.empty()) break;
    // Only the point changes between the calls; the range and the page size are sent again as they
    // were.
    read.NodesToRead[0].ContinuationPoint = result.ContinuationPoint;
  }
  EXPECT_EQ(pages, 2);
  ASSERT_EQ(values.size(), static_cast<std::size_t>(kRows));
  // The quarters are exact in binary, so comparing the doubles with == is sound.
  for (int k = 0; k < kRows; ++k) EXPECT_EQ(values[k], k + 0.25);

  // Nothing in the range, a point used up, and the switch.
  details.StartTime = ua::TDateTime::FromUnixMs(kT + 60000);
  details.EndTime = ua::TDateTime::FromUnixMs(kT + 120000);
  read.HistoryReadDetails = MakeExtensionObject(details);
  // The request still holds the point that fetched the last page. Left in, it would ask to
  // continue the old read instead of starting on the new range.
  read.NodesToRead[0].ContinuationPoint.clear();
  EXPECT_EQ(Call(read, s.Token).As<THistoryReadResponse>().Results.at(0).StatusCode, status::GoodNoData);
  read.NodesToRead[0].ContinuationPoint = TByteString(16, 1);
  EXPECT_EQ(Call(read, s.Token).As<THistoryReadResponse>().Results.at(0).StatusCode,
            status::BadContinuationPointInvalid);
  // Switched off, the whole service answers with a fault, so the text is looked up in the fault's
  // header and not in a node's result.
  opc::OPCServerSettings().HDAActive = false;
  const TAnswer down = Call(read, s.Token);
  EXPECT_EQ(down.Fault(), status::BadServiceUnsupported);
  EXPECT_EQ(Decode<TServiceFault>(down.Bytes.data() + down.Body, down.Bytes.size() - down.Body).ResponseHeader.StringTable,
            (TStrings{"HDA server is down due to user settings."}));
}

// The first two refusals concern the size of a request, the last two its session and its channel.
// Each comes back as a fault for the whole request.
TEST_F(UaServices, RequestsBeyondTheBoundsAreRefusedWithoutWork) {
  TUaServerOptions options;
  options.MaxNodesPerRead = 5;
  MakeServer(options);
  const TSession s = Open();
  TReadRequest read;
  // Six nodes against a bound of five. No part of the request is served, not even the first five
  // nodes.
  for (int i = 0; i < 6; ++i) read.NodesToRead.push_back({TNodeId(0, id::Server), attr::NodeId, {}, {}});
  EXPECT_EQ(Call(read, s.Token).Fault(), status::BadTooManyOperations);
  EXPECT_EQ(Call(TReadRequest{}, s.Token).Fault(), status::BadNothingToDo);
  // A request for another session's token, or none, is no session's.
  EXPECT_EQ(Call(TBrowseRequest{}, TNodeId(0, 5)).Fault(), status::BadSessionIdInvalid);
  // Another channel must activate the session first.
  read.NodesToRead.resize(1);
  // Cut to one node, the request is within the bound. Its token is right too, so only channel 2 is
  // wrong: the session was activated on channel 1.
  EXPECT_EQ(Call(read, s.Token, "127.0.0.1:40000", 2).Fault(), status::BadSecureChannelIdInvalid);
}

// Takes the way a client takes, from creating a subscription through its items to a publish
// answer, with the engine behind the server's services.
TEST_F(UaServices, SubscriptionServicesReachTheEngineAndItsNotificationsComeBackEncoded) {
  // With false the engine runs no timer of its own; publishing cycles happen only in the RunCycles
  // calls below.
  TUaSubscriptions subs({}, false);
  MakeServer({}, &subs);
  const TSession s = Open();
  TCreateSubscriptionRequest create;
  create.RequestedPublishingInterval = 1000;
  create.RequestedLifetimeCount = 30;
  create.RequestedMaxKeepAliveCount = 10;
  create.PublishingEnabled = true;
  const auto subscription = Call(create, s.Token).As<TCreateSubscriptionResponse>();
  ASSERT_NE(subscription.SubscriptionId, 0u);

  TCreateMonitoredItemsRequest items;
  items.SubscriptionId = subscription.SubscriptionId;
  items.TimestampsToReturn = TTimestampsToReturn::Both;
  TMonitoredItemCreateRequest value;
  value.ItemToMonitor.NodeId = Node(*Param(0, 0, 0));
  value.RequestedParameters.ClientHandle = 42;
  value.RequestedParameters.QueueSize = 1;
  items.ItemsToCreate.push_back(value);
  TMonitoredItemCreateRequest events;
  events.ItemToMonitor.NodeId = TNodeId(0, id::Server);
  // Events are monitored on the Server object through its EventNotifier attribute, and such an
  // item needs an event filter.
  events.ItemToMonitor.AttributeId = attr::EventNotifier;
  TEventFilter filter;
  TSimpleAttributeOperand severity;
  severity.TypeDefinitionId = TNodeId(0, id::BaseEventType);
  severity.BrowsePath.push_back({0, "Severity"});
  filter.SelectClauses.push_back(severity);
  events.RequestedParameters.Filter = MakeExtensionObject(filter);
  items.ItemsToCreate.push_back(events);
  // Switched off before the items are created, so the event item must be refused while the value
  // item in the same request is accepted.
  opc::OPCServerSettings().AEActive = false;
  const auto created = Call(items, s.Token).As<TCreateMonitoredItemsResponse>();
  ASSERT_EQ(created.Results.size(), 2u);
  EXPECT_EQ(created.Results[0].StatusCode, status::Good);
  // The alarms' side is switched off: its events are not served.
  EXPECT_EQ(created.Results[1].StatusCode, status::BadServiceUnsupported);

  // The first sample is the cache as it stands: never polled.
  auto answer = std::make_shared<std::optional<TAnswer>>();
  // Written out instead of using Call, because a publish request may wait for a publishing cycle,
  // and Call drives only the main thread's queue.
  TUaCallContext context;
  context.ChannelId = 1;
  context.AuthenticationToken = s.Token;
  TPublishRequest publish;
  TUaRequest request;
  request.TypeId = TPublishRequest::kTypeId;
  request.Message = EncodeMessage(publish);
  PeekMessageType(request.Message.data(), request.Message.size(), request.BodyOffset);
  server_->Call(context, request, std::make_shared<TUaResponder>(9, [answer](TByteString aMessage) {
                  TAnswer a;
                  a.TypeId = PeekMessageType(aMessage.data(), aMessage.size(), a.Body);
                  a.Bytes = std::move(aMessage);
                  *answer = std::move(a);
                  return true;
                }));
  // The fixture's clock stands still here, so the loop passes later and later times itself: one
  // second ahead, then two, and so on.
  for (int i = 0; i < 5 && !answer->has_value(); ++i) subs.RunCycles(Clock().MonotonicMs() + 1000 * (i + 1));
  ASSERT_TRUE(answer->has_value());
  const auto published = (*answer)->As<TPublishResponse>();
  EXPECT_EQ(published.SubscriptionId, subscription.SubscriptionId);
  // One notification only, the data change, since the event item was refused.
  ASSERT_EQ(published.NotificationMessage.NotificationData.size(), 1u);
  const auto data = ExtensionObjectOf<TDataChangeNotification>(published.NotificationMessage.NotificationData[0]);
  ASSERT_EQ(data.MonitoredItems.size(), 1u);
  EXPECT_EQ(data.MonitoredItems[0].ClientHandle, 42u);
  EXPECT_EQ(data.MonitoredItems[0].Value.Status, std::optional<TStatusCode>(status::BadOutOfService));

  // A closed session's subscriptions end with it.
  EXPECT_EQ(subs.SubscriptionCount(), 1u);
  // Nothing deletes the subscription by itself: closing the session has to reach the engine, or
  // the count would stay at 1.
  EXPECT_EQ(Call(TCloseSessionRequest{}, s.Token).Fault(), status::Good);
  EXPECT_EQ(subs.SubscriptionCount(), 0u);
  subs.Stop();
}

}  // namespace
}  // namespace mrl::uaserver
