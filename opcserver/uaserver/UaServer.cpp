/*
 * Answers the services of an OPC UA endpoint: session handling and logon, browsing, path
 * translation, reads and raw history; a request of another type is offered to the subscriptions
 * object. Call decodes and checks a request on the calling thread, and work that needs a session's
 * server object goes through OnMainThread, which queues it and answers later. A session has to be
 * created, then activated, and from then on serves just the channel it was activated on. The
 * shared state is held by the queued tasks too, so they can still run, and refuse, after the
 * server object is gone. Sessions that end elsewhere are parked in that state until the main
 * thread releases their server objects.
 */
#include "opcserver/uaserver/UaServer.h"

#include <algorithm>
#include <set>

#include "core/Parameter.h"
#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/com/ComObject.h"
#include "opcserver/uaserver/UaSubscriptions.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Text.h"

namespace mrl::ua {

namespace {

constexpr const char* kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr TStatusCode kBadViewIdUnknown = 0x806B0000;
// Nodes one browse path may fan out to at a step.
constexpr std::size_t kMaxPathTargets = 100;
// A longer path gets its own BadTooManyOperations result; the other paths of the request are still
// followed.
constexpr std::size_t kMaxPathElements = 32;
// The longest password a token may carry, and the longest user name.
constexpr std::size_t kMaxSecret = 1024;

// The per-operation texts as diagnostics: an entry per result, each naming
// its text in the header's string table; nothing when no operation has one.
TDiagnosticInfos Diagnostics(const std::vector<std::string>& aTexts, TResponseHeader& aHeader) {
  TDiagnosticInfos infos;
  // When at least one text is set, the list is as long as the results, because a client matches
  // entries to results by position.
  if (std::all_of(aTexts.begin(), aTexts.end(), [](const std::string& t) { return t.empty(); })) return infos;
  infos.resize(aTexts.size());
  for (std::size_t i = 0; i < aTexts.size(); ++i) {
    if (aTexts[i].empty()) continue;
    // The index is the table's size before the push: with two texts already there, this one
    // becomes entry 2.
    infos[i].LocalizedText = static_cast<int32_t>(aHeader.StringTable.size());
    aHeader.StringTable.push_back(aTexts[i]);
  }
  return infos;
}

// A refused service with the station's text for why.
void FaultWithText(TUaResponder& aResponder, TStatusCode aCode, const std::string& aText) {
  TServiceFault fault;
  fault.ResponseHeader.ServiceResult = aCode;
  fault.ResponseHeader.StringTable.push_back(aText);
  // Index 0 is right because the table of this new fault holds just the text pushed above.
  fault.ResponseHeader.ServiceDiagnostics.LocalizedText = 0;
  aResponder.Send(std::move(fault));
}

// A user list that is null counts the same as an empty one, here and in ProgramHasUsers: with
// nobody to check against, private security is not in force even if it is switched on.
bool NoPrivateSecurity() { return !opc::OPCServerSettings().SPActive || !Users || Users->Empty(); }
bool ProgramHasUsers() { return Users && !Users->Empty(); }

TByteString Concat(const TByteString& a, const TByteString& b) {
  TByteString out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The password of a decrypted user token secret: a 4-byte length, the
// password, then the nonce the server gave the session last.
bool UnwrapSecret(const TByteString& aPlain, const TByteString& aNonce, std::string& aPassword) {
  // The length is little-endian and counts password and nonce together. With a 32-byte nonce and a
  // length of 40, the password is bytes 4 to 11 and the nonce bytes 12 to 43.
  if (aPlain.size() < 4) return false;
  const uint32_t length = static_cast<uint32_t>(aPlain[0]) | static_cast<uint32_t>(aPlain[1]) << 8 |
                          static_cast<uint32_t>(aPlain[2]) << 16 | static_cast<uint32_t>(aPlain[3]) << 24;
  // The size test above keeps size() - 4 from wrapping round, and a length of at least the nonce's
  // size does the same for the subtraction below. Bytes after the stated length are ignored.
  if (length > aPlain.size() - 4 || length < aNonce.size()) return false;
  const std::size_t passwordSize = length - aNonce.size();
  if (passwordSize > kMaxSecret) return false;
  // The nonce at the end ties the secret to the session's present nonce: a token made for an
  // earlier one fails here.
  if (!std::equal(aNonce.begin(), aNonce.end(), aPlain.begin() + 4 + static_cast<std::ptrdiff_t>(passwordSize)))
    return false;
  aPassword.assign(aPlain.begin() + 4, aPlain.begin() + 4 + static_cast<std::ptrdiff_t>(passwordSize));
  return true;
}

// The target is filled in whatever the mask says; the other fields stay at their defaults unless
// the client asked for them. Browse and BrowseNext both use this, so the pages of one browse look
// alike.
TReferenceDescription Describe(const TUaReferenceOut& aRef, uint32_t aMask) {
  TReferenceDescription d;
  d.NodeId.NodeId = aRef.Target;
  if ((aMask & browsemask::ReferenceType) != 0) d.ReferenceTypeId = aRef.ReferenceType;
  if ((aMask & browsemask::IsForward) != 0) d.IsForward = aRef.IsForward;
  if ((aMask & browsemask::NodeClass) != 0) d.NodeClass = aRef.NodeClass;
  if ((aMask & browsemask::BrowseName) != 0) d.BrowseName = aRef.BrowseName;
  if ((aMask & browsemask::DisplayName) != 0) d.DisplayName = aRef.DisplayName;
  if ((aMask & browsemask::TypeDefinition) != 0) d.TypeDefinition.NodeId = aRef.TypeDefinition;
  return d;
}

// A source time is kept just for the Value attribute, since other attributes have no source. A
// server time is stamped now if one is wanted and the read gave none. Neither removes both.
void Timestamps(TDataValue& aValue, TTimestampsToReturn aWhich, bool aValueAttribute) {
  const bool source = aValueAttribute && (aWhich == TTimestampsToReturn::Source || aWhich == TTimestampsToReturn::Both);
  const bool server = aWhich == TTimestampsToReturn::Server || aWhich == TTimestampsToReturn::Both;
  if (!source) aValue.SourceTimestamp.reset();
  if (!server)
    aValue.ServerTimestamp.reset();
  else if (!aValue.ServerTimestamp)
    aValue.ServerTimestamp = TDateTime::Now();
}

}  // namespace

// Held through a shared pointer by the server and by the tasks it queues. Stopped and Queued are
// atomic because the calling threads and the main thread both use them; Dying is guarded by Lock.
struct TUaServer::TState {
  TUaStationInfo Info;
  std::atomic<bool> Stopped{false};
  std::atomic<std::size_t> Queued{0};
  std::mutex Lock;
  // Sessions that ended off the main thread: their server objects are let
  // go there.
  std::vector<TUaSessionPtr> Dying;

  // Main thread.
  void DrainDying() {
    std::vector<TUaSessionPtr> dying;
    {
      // The list is swapped out under the lock and the server objects are released after it, so a
      // thread in Retire doesn't wait for those releases.
      std::lock_guard lock(Lock);
      dying.swap(Dying);
    }
    for (const auto& s : dying) s->Server.Reset();
  }
};

// Strips the port from a peer address: "[::1]:80" gives "::1" and "localhost:80" gives
// "localhost". A bare "::1" has more than one colon, so it is taken as IPv6 without a port and
// returned whole.
std::string UaPeerHost(const std::string& aPeer) {
  if (!aPeer.empty() && aPeer.front() == '[') {
    const auto close = aPeer.find(']');
    // With no closing bracket the text is returned unchanged.
    return close == std::string::npos ? aPeer : aPeer.substr(1, close - 1);
  }
  const auto colon = aPeer.find(':');
  if (colon != std::string::npos && aPeer.find(':', colon + 1) == std::string::npos) return aPeer.substr(0, colon);
  return aPeer;
}

// Compares text and resolves no names, so a host name other than localhost counts as remote. The
// "::ffff:127." form is an IPv4 loopback address as an IPv6 socket reports it.
bool UaPeerIsLoopback(const std::string& aPeer) {
  const std::string host = UaPeerHost(aPeer);
  return host.rfind("127.", 0) == 0 || host == "::1" || host.rfind("::ffff:127.", 0) == 0 || host == "localhost";
}

TUaServer::TUaServer(TUaSettings aSettings, TUaStationInfo aInfo, TUaSessionCrypto aCrypto, TUaServerOptions aOptions,
                     TUaSubscriptions* aSubscriptions)
    : FSettings(aSettings),
      FCrypto(std::move(aCrypto)),
      FOptions(aOptions),
      FSubscriptions(aSubscriptions),
      FSessions(aOptions.Sessions),
      FState(std::make_shared<TState>()) {
  FState->Info = std::move(aInfo);
  // Zero means the caller gave no start time; the construction of the server then stands for it.
  if (FState->Info.StartTime.Ticks == 0) FState->Info.StartTime = TDateTime::Now();
}

TUaServer::~TUaServer() {
  // Queued tasks test this flag before they do their work, so those that run later answer
  // BadShutdown and don't use pointers into this object.
  FState->Stopped = true;
}

// For the main thread, since it releases the server objects directly and doesn't queue that. The
// flag goes up first, so that work still waiting is refused, and the subscriptions hear of a
// session's end before its server object is let go.
void TUaServer::Stop() {
  FState->Stopped = true;
  for (const auto& s : FSessions.TakeAll()) {
    if (FSubscriptions != nullptr) FSubscriptions->OnSessionClosed(s->Number);
    s->Server.Reset();
  }
  // Takes the sessions retired earlier whose queued drain hasn't run yet; that drain will then
  // find an empty list.
  FState->DrainDying();
}

// Ends sessions from whatever thread noticed it: the subscriptions are told at once, while the
// release of the server objects is left to a task on the main thread.
void TUaServer::Retire(std::vector<TUaSessionPtr> aSessions) {
  if (aSessions.empty()) return;
  if (FSubscriptions != nullptr)
    for (const auto& s : aSessions) FSubscriptions->OnSessionClosed(s->Number);
  {
    std::lock_guard lock(FState->Lock);
    // The pointers are moved out here, so the loop above, which still reads the session numbers,
    // has to come first.
    for (auto& s : aSessions) FState->Dying.push_back(std::move(s));
  }
  // The task captures the state and not this, so it can still drain the list after the server has
  // been destroyed.
  auto state = FState;
  Queue([state] { state->DrainDying(); });
}

// Expired sessions are swept here as well as at the start of Call, so they are also dropped when
// clients leave and no further request comes in.
void TUaServer::ChannelClosed(uint32_t aChannelId) {
  Retire(FSessions.ChannelClosed(aChannelId));
  Retire(FSessions.Expired());
}

// On null the fault has already been sent, so the caller just returns. With aActivated false the
// activation and channel tests are skipped, and the caller has to make those it needs.
TUaSessionPtr TUaServer::SessionFor(const TUaCallContext& aContext, const std::shared_ptr<TUaResponder>& aResponder,
                                    bool aActivated) {
  TStatusCode code = status::Good;
  TUaSessionPtr session = FSessions.Find(aContext.AuthenticationToken, code);
  if (!session) {
    aResponder->Fault(code);
    return nullptr;
  }
  if (aActivated && !session->Activated) {
    aResponder->Fault(status::BadSessionNotActivated);
    return nullptr;
  }
  // A session serves the channel it was activated on; another channel must
  // activate it again first.
  if (aActivated && session->ChannelId != aContext.ChannelId) {
    aResponder->Fault(status::BadSecureChannelIdInvalid);
    return nullptr;
  }
  return session;
}

// Queues aWork for the main thread. Refusals and exceptions are answered here, but a normal answer
// must be sent by aWork itself. The task holds the session, the responder and the state, so all
// three outlive the wait.
void TUaServer::OnMainThread(const TUaSessionPtr& aSession, const std::shared_ptr<TUaResponder>& aResponder,
                             std::function<void(TUaSession&)> aWork) {
  auto state = FState;
  if (state->Stopped) {
    aResponder->Fault(status::BadShutdown);
    return;
  }
  // There is one limit for the whole server and one per session, so that a single busy client
  // can't use up the queue for the others.
  if (state->Queued.load() >= FOptions.MaxQueued || aSession->Queued.load() >= FOptions.MaxQueuedPerSession) {
    aResponder->Fault(status::BadTooManyOperations);
    return;
  }
  ++state->Queued;
  ++aSession->Queued;
  // The deadline is looked at when the task gets its turn, not by a timer: an overdue task is
  // answered BadTimeout at that point and its work is skipped.
  const int64_t deadline = Clock().MonotonicMs() + FOptions.MainThreadWaitMs;
  Queue([state, session = aSession, responder = aResponder, work = std::move(aWork), deadline] {
    // The counters cover waiting work, not running work. Lowering them before the first test keeps
    // them balanced on each early return below.
    --state->Queued;
    --session->Queued;
    if (state->Stopped) {
      responder->Fault(status::BadShutdown);
      return;
    }
    // The client has been told nothing yet, but it waited too long already.
    if (Clock().MonotonicMs() > deadline) {
      responder->Fault(status::BadTimeout);
      return;
    }
    // The session may have ended while the task was waiting, and its server object may be gone,
    // which the work would dereference.
    if (session->Closed) {
      responder->Fault(status::BadSessionClosed);
      return;
    }
    // The handlers in Call can't catch what is thrown here, since Call has returned by the time
    // the task runs.
    try {
      work(*session);
    } catch (const EUaError& e) {
      responder->Fault(e.Code());
    } catch (const std::exception&) {
      responder->Fault(status::BadInternalError);
    }
  });
}

// Checks that need no station data are made here on the calling thread, so a malformed or
// oversized request never takes a place in the main thread's queue.
void TUaServer::Call(const TUaCallContext& aContext, const TUaRequest& aRequest,
                     std::shared_ptr<TUaResponder> aResponder) {
  try {
    Retire(FSessions.Expired());
    // These three come before SessionFor, which asks for an activated session: the first has no
    // session yet, the second is what activates one, and the third may close one that was never
    // activated.
    switch (aRequest.TypeId) {
      case TCreateSessionRequest::kTypeId:
        return CreateSession(aContext, aRequest, aResponder);
      case TActivateSessionRequest::kTypeId:
        return ActivateSession(aContext, aRequest, aResponder);
      case TCloseSessionRequest::kTypeId:
        return CloseSession(aContext, aRequest, aResponder);
      default:
        break;
    }
    const TUaSessionPtr session = SessionFor(aContext, aResponder);
    if (!session) return;
    // The plain pointer stays good in queued work because the task holds the shared state that
    // owns Info.
    const TUaStationInfo* info = &FState->Info;
    // The options are copied, so that queued work reads its own copy and not a member of this
    // object.
    const TUaServerOptions options = FOptions;
    switch (aRequest.TypeId) {
      case TBrowseRequest::kTypeId: {
        auto request = std::make_shared<TBrowseRequest>(aRequest.Decode<TBrowseRequest>());
        // No views are offered: a request must leave the view null, which means the whole address
        // space.
        if (!request->View.ViewId.IsNull()) return void(aResponder->Fault(kBadViewIdUnknown));
        if (request->NodesToBrowse.empty()) return void(aResponder->Fault(status::BadNothingToDo));
        if (request->NodesToBrowse.size() > options.MaxNodesPerBrowse)
          return void(aResponder->Fault(status::BadTooManyOperations));
        // A pointer into this object: it is used just inside the work, which OnMainThread skips
        // once Stopped is set.
        TUaSessions* sessions = &FSessions;
        return OnMainThread(session, aResponder, [request, info, options, sessions, aResponder](TUaSession& s) {
          const TUaAddressSpace space(*s.Server.Get(), *info);
          // Zero means the client sets no limit, so the server's applies; otherwise the smaller
          // one counts. A client asking for 500 where the server allows 100 gets 100.
          const uint32_t max = request->RequestedMaxReferencesPerNode == 0
                                   ? options.MaxReferencesPerNode
                                   : std::min(request->RequestedMaxReferencesPerNode, options.MaxReferencesPerNode);
          TBrowseResponse response;
          std::vector<std::string> texts;
          for (const TBrowseDescription& d : request->NodesToBrowse) {
            TBrowseResult result;
            // One text is added per node, empty unless a refusal fills it, so that texts and
            // results stay the same length, as Diagnostics needs.
            texts.emplace_back();
            // The direction is a number from the wire and may lie outside the enumeration, whose
            // values are 0 to 2.
            if (static_cast<uint32_t>(d.BrowseDirection) > 2) {
              result.StatusCode = status::BadBrowseDirectionInvalid;
            } else if (!d.ReferenceTypeId.IsNull() && !IsReferenceSubtype(d.ReferenceTypeId,
                                                                          TNodeId(0, id::References))) {
              result.StatusCode = status::BadReferenceTypeIdInvalid;
            } else if (d.NodeId.Namespace == kStationNamespace && !opc::OPCServerSettings().DA2Active) {
              // With DA switched off just the station's own namespace is refused; nodes of other
              // namespaces can still be browsed.
              result.StatusCode = status::BadNotReadable;
              texts.back() = opc::OPCErrorString(com::MRL_E_DA2DOWN);
            } else {
              TUaBrowseFilter filter{d.BrowseDirection, d.ReferenceTypeId, d.IncludeSubtypes, d.NodeClassMask};
              std::vector<TUaReferenceOut> refs;
              result.StatusCode = space.Browse(d.NodeId, filter, refs);
              const std::size_t now = std::min<std::size_t>(refs.size(), max);
              for (std::size_t i = 0; i < now; ++i) result.References.push_back(Describe(refs[i], d.ResultMask));
              // With 250 references and a maximum of 100, 100 go out now and 150 wait in the
              // session. The maximum and the mask are stored with them because a BrowseNext
              // request carries neither.
              if (refs.size() > now) {
                TUaBrowsePoint point;
                point.Rest.assign(std::make_move_iterator(refs.begin() + static_cast<std::ptrdiff_t>(now)),
                                  std::make_move_iterator(refs.end()));
                point.MaxReferences = max;
                point.ResultMask = d.ResultMask;
                result.ContinuationPoint = sessions->AddBrowsePoint(s, std::move(point));
              }
            }
            response.Results.push_back(std::move(result));
          }
          response.DiagnosticInfos = Diagnostics(texts, response.ResponseHeader);
          aResponder->Send(std::move(response));
        });
      }
      case TBrowseNextRequest::kTypeId:
        return BrowseNext(session, aRequest, aResponder);
      case TTranslateBrowsePathsToNodeIdsRequest::kTypeId: {
        auto request = std::make_shared<TTranslateBrowsePathsToNodeIdsRequest>(
            aRequest.Decode<TTranslateBrowsePathsToNodeIdsRequest>());
        if (request->BrowsePaths.empty()) return void(aResponder->Fault(status::BadNothingToDo));
        if (request->BrowsePaths.size() > options.MaxNodesPerBrowse)
          return void(aResponder->Fault(status::BadTooManyOperations));
        return OnMainThread(session, aResponder, [request, info, aResponder](TUaSession& s) {
          const TUaAddressSpace space(*s.Server.Get(), *info);
          TTranslateBrowsePathsToNodeIdsResponse response;
          for (const TBrowsePath& path : request->BrowsePaths) {
            TBrowsePathResult result;
            if (!space.Exists(path.StartingNode)) {
              result.StatusCode = status::BadNodeIdUnknown;
            } else if (path.RelativePath.Elements.empty()) {
              result.StatusCode = status::BadNothingToDo;
            } else if (path.RelativePath.Elements.size() > kMaxPathElements) {
              result.StatusCode = status::BadTooManyOperations;
            } else {
              // The path is followed step by step: current holds the nodes reached so far, and
              // each element replaces them with the targets found from them.
              std::vector<TNodeId> current{path.StartingNode};
              for (const TRelativePathElement& e : path.RelativePath.Elements) {
                // The break leaves current filled with the nodes of the step before, which is why
                // targets are added below only while the status is still Good.
                if (e.TargetName.Name.empty()) {
                  result.StatusCode = status::BadBrowseNameInvalid;
                  break;
                }
                // Several nodes may lead to the same target, which is kept once. The limit applies
                // to each step, so that a path through widely linked nodes can't grow without
                // bound.
                std::vector<TNodeId> next;
                for (const TNodeId& node : current)
                  for (TNodeId& t : space.Follow(node, e.ReferenceTypeId, e.IncludeSubtypes, e.IsInverse, e.TargetName))
                    if (next.size() < kMaxPathTargets && std::find(next.begin(), next.end(), t) == next.end())
                      next.push_back(std::move(t));
                current.swap(next);
                if (current.empty()) break;
              }
              // A status set by an empty name is kept; BadNoMatch is for a path whose names were
              // fine but led nowhere.
              if (result.StatusCode == status::Good && current.empty()) result.StatusCode = status::BadNoMatch;
              if (result.StatusCode == status::Good)
                for (TNodeId& t : current) {
                  TBrowsePathTarget target;
                  target.TargetId.NodeId = std::move(t);
                  result.Targets.push_back(std::move(target));
                }
            }
            response.Results.push_back(std::move(result));
          }
          aResponder->Send(std::move(response));
        });
      }
      case TReadRequest::kTypeId: {
        auto request = std::make_shared<TReadRequest>(aRequest.Decode<TReadRequest>());
        if (request->NodesToRead.empty()) return void(aResponder->Fault(status::BadNothingToDo));
        if (request->NodesToRead.size() > options.MaxNodesPerRead)
          return void(aResponder->Fault(status::BadTooManyOperations));
        if (request->MaxAge < 0) return void(aResponder->Fault(status::BadMaxAgeInvalid));
        // Values up to 3 are accepted, Neither included; history reading below refuses that one.
        if (static_cast<uint32_t>(request->TimestampsToReturn) > 3)
          return void(aResponder->Fault(status::BadTimestampsToReturnInvalid));
        return OnMainThread(session, aResponder, [request, info, aResponder](TUaSession& s) {
          const TUaAddressSpace space(*s.Server.Get(), *info);
          TReadResponse response;
          std::vector<std::string> texts;
          for (const TReadValueId& r : request->NodesToRead) {
            TUaReadOut out;
            // A node that names a data encoding or an index range gets its own bad status, and the
            // other nodes are still read.
            if (!r.DataEncoding.Name.empty())
              out.Value.Status = status::BadDataEncodingInvalid;
            else if (!r.IndexRange.Value.empty())
              out.Value.Status = status::BadIndexRangeNoData;
            else
              out = space.Read(r.NodeId, r.AttributeId);
            Timestamps(out.Value, request->TimestampsToReturn, r.AttributeId == attr::Value);
            response.Results.push_back(std::move(out.Value));
            // Pushed for each node, with or without a text, to stay in step with the results.
            texts.push_back(std::move(out.Diagnostic));
          }
          response.DiagnosticInfos = Diagnostics(texts, response.ResponseHeader);
          aResponder->Send(std::move(response));
        });
      }
      case THistoryReadRequest::kTypeId: {
        auto request = std::make_shared<THistoryReadRequest>(aRequest.Decode<THistoryReadRequest>());
        // Tested first, so that a client learns from the station's text that history is switched
        // off, whatever else its request holds.
        if (!opc::OPCServerSettings().HDAActive)
          return FaultWithText(*aResponder, status::BadServiceUnsupported, opc::OPCErrorString(com::MRL_E_HDADOWN));
        // The type has to be known before the details are unpacked; other kinds of history reading
        // are refused as a whole.
        if (!IsExtensionObjectOf<TReadRawModifiedDetails>(request->HistoryReadDetails))
          return void(aResponder->Fault(status::BadHistoryOperationUnsupported));
        const auto details = ExtensionObjectOf<TReadRawModifiedDetails>(request->HistoryReadDetails);
        if (details.IsReadModified) return void(aResponder->Fault(status::BadHistoryOperationUnsupported));
        // Neither is refused here although Read accepts it: a row of history without a time would
        // say nothing.
        if (request->TimestampsToReturn == TTimestampsToReturn::Neither ||
            static_cast<uint32_t>(request->TimestampsToReturn) > 3)
          return void(aResponder->Fault(status::BadTimestampsToReturnInvalid));
        if (request->NodesToRead.empty()) return void(aResponder->Fault(status::BadNothingToDo));
        if (request->NodesToRead.size() > options.MaxNodesPerHistoryRead)
          return void(aResponder->Fault(status::BadTooManyOperations));
        TUaSessions* sessions = &FSessions;
        return OnMainThread(session, aResponder, [request, details, info, options, sessions, aResponder](TUaSession& s) {
          const TUaAddressSpace space(*s.Server.Get(), *info);
          // The values allowed per call are shared among the nodes: 10000 for 4 nodes gives 2500
          // each. The lower bound of 1 keeps a page from being limited to nothing when there are
          // more nodes than values, and the empty list refused above rules out a division by zero.
          const uint32_t perNode =
              std::max<uint32_t>(1, options.MaxHistoryValuesPerCall / static_cast<uint32_t>(request->NodesToRead.size()));
          THistoryReadResponse response;
          for (const THistoryReadValueId& node : request->NodesToRead) {
            THistoryReadResult result;
            TUaRawRequest raw{details.StartTime, details.EndTime, details.NumValuesPerNode, details.ReturnBounds,
                              false};
            if (!node.ContinuationPoint.empty()) {
              TUaHistoryPoint point;
              // A point is good just for the node it was made for. Its stored request then
              // replaces the times and count of this one, so a client can't shift the range
              // halfway.
              if (!sessions->TakeHistoryPoint(s, node.ContinuationPoint, point) || !(point.Node == node.NodeId)) {
                result.StatusCode = status::BadContinuationPointInvalid;
                response.Results.push_back(std::move(result));
                continue;
              }
              raw = point.Next;
            }
            // Taking the point above is all that a release needs, so nothing is read and the
            // result goes out empty.
            if (request->ReleaseContinuationPoints) {
              response.Results.push_back(std::move(result));
              continue;
            }
            TParameter* parameter = space.ParameterOf(node.NodeId);
            if (parameter == nullptr) {
              // A node that exists but is no parameter has no history to read, which is a
              // different answer from a node that isn't there.
              result.StatusCode = space.Exists(node.NodeId) ? status::BadHistoryOperationUnsupported
                                                             : status::BadNodeIdUnknown;
              response.Results.push_back(std::move(result));
              continue;
            }
            TUaRawPage page = ReadRawPage(*s.Server.Get(), *parameter, raw, perNode);
            result.StatusCode = page.Status;
            for (TDataValue& v : page.Values) {
              // Rows arrive with a source time only. It has to be copied to the server time before
              // the next line may drop it, so these two lines can't change places.
              if (request->TimestampsToReturn != TTimestampsToReturn::Source) v.ServerTimestamp = v.SourceTimestamp;
              if (request->TimestampsToReturn == TTimestampsToReturn::Server) v.SourceTimestamp.reset();
            }
            // The node is stored with the next request, so that the test above can match it when
            // the client comes back.
            if (page.More) result.ContinuationPoint = sessions->AddHistoryPoint(s, {node.NodeId, page.Next});
            THistoryData data;
            data.DataValues = std::move(page.Values);
            result.HistoryData = MakeExtensionObject(data);
            response.Results.push_back(std::move(result));
          }
          aResponder->Send(std::move(response));
        });
      }
      default:
        // True means that the subscriptions have taken the request and see to its answer; a fault
        // sent here as well would answer it twice.
        if (FSubscriptions != nullptr && FSubscriptions->Call(SubsSession(session), aRequest, aResponder)) return;
        aResponder->Fault(status::BadServiceUnsupported);
        return;
    }
  } catch (const EUaError& e) {
    aResponder->Fault(e.Code());
  } catch (const std::exception&) {
    aResponder->Fault(status::BadInternalError);
  }
}

TUaSubsSession TUaServer::SubsSession(const TUaSessionPtr& aSession) {
  TUaSubsSession who;
  who.Session = aSession->Number;
  // The weak pointer lets the subscriptions ask about access without keeping the session alive.
  // Once the session is gone, or its server object released, nothing is accessible.
  who.Accessible = [weak = std::weak_ptr<TUaSession>(aSession)](const IGUIDAble& aObject) {
    const auto s = weak.lock();
    return s && s->Server && s->Server->Accessible(&aObject);
  };
  return who;
}

void TUaServer::BrowseNext(const TUaSessionPtr& aSession, const TUaRequest& aRequest,
                           const std::shared_ptr<TUaResponder>& aResponder) {
  const auto request = aRequest.Decode<TBrowseNextRequest>();
  if (request.ContinuationPoints.empty()) return void(aResponder->Fault(status::BadNothingToDo));
  if (request.ContinuationPoints.size() > FOptions.MaxNodesPerBrowse)
    return void(aResponder->Fault(status::BadTooManyOperations));
  // What is left of a browse was taken when it was made: no model needed.
  TBrowseNextResponse response;
  for (const TByteString& id : request.ContinuationPoints) {
    TBrowseResult result;
    TUaBrowsePoint point;
    // Each point is judged by itself: an unknown one spoils its own result and not the request.
    if (!FSessions.TakeBrowsePoint(*aSession, id, point)) {
      result.StatusCode = status::BadContinuationPointInvalid;
    } else if (!request.ReleaseContinuationPoints) {
      const std::size_t now = std::min<std::size_t>(point.Rest.size(), point.MaxReferences);
      for (std::size_t i = 0; i < now; ++i) result.References.push_back(Describe(point.Rest[i], point.ResultMask));
      if (point.Rest.size() > now) {
        // What was just sent is cut off before the rest is stored under a new point: of 150 left
        // with a page of 100, 50 remain.
        point.Rest.erase(point.Rest.begin(), point.Rest.begin() + static_cast<std::ptrdiff_t>(now));
        result.ContinuationPoint = FSessions.AddBrowsePoint(*aSession, std::move(point));
      }
    }
    response.Results.push_back(std::move(result));
  }
  aResponder->Send(std::move(response));
}

void TUaServer::CreateSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                              const std::shared_ptr<TUaResponder>& aResponder) {
  const auto request = aRequest.Decode<TCreateSessionRequest>();
  if (FState->Stopped) return void(aResponder->Fault(status::BadShutdown));
  const bool secured = aContext.SecurityMode != TMessageSecurityMode::None;
  // OPC UA asks for a client nonce of at least 32 bytes on a secured channel; without security
  // there is no signature for it to go into.
  if (secured && request.ClientNonce.size() < 32) return void(aResponder->Fault(status::BadNonceInvalid));
  // The certificate the session proves it holds is the channel's.
  if (secured && !request.ClientCertificate.empty() && request.ClientCertificate != aContext.ClientCertificate)
    return void(aResponder->Fault(status::BadCertificateInvalid));
  TStatusCode code = status::Good;
  // The host is passed without its port, because a client's port changes from one connection to
  // the next. The session name is cut to 256 bytes, so a client can't make the server keep a long
  // one.
  const TUaSessionPtr session =
      FSessions.Create(UaPeerHost(aContext.PeerAddress), aContext.ChannelId, request.RequestedSessionTimeout,
                       request.SessionName.substr(0, 256), aContext.SecurityMode, aContext.ClientCertificate, code);
  if (!session) return void(aResponder->Fault(code));
  TCreateSessionResponse response;
  response.SessionId = session->SessionId;
  response.AuthenticationToken = session->AuthenticationToken;
  response.RevisedSessionTimeout = session->TimeoutMs;
  response.ServerNonce = session->Nonce();
  // Without server data in the context, the certificate and endpoints stay empty in the answer.
  if (aContext.Server) {
    response.ServerCertificate = aContext.Server->Certificate;
    response.ServerEndpoints = aContext.Server->Endpoints;
  }
  // Signing the client's certificate and nonce shows the client that the server holds the private
  // key, and the nonce makes the proof good for this request alone.
  if (secured && FCrypto.Sign)
    response.ServerSignature =
        FCrypto.Sign(aContext, Concat(aContext.ClientCertificate, request.ClientNonce));
  aResponder->Send(std::move(response));
}

// Goes in three stages: proof that the client holds its key, unpacking of the user token, then the
// logon on the main thread. The session takes its new server object, channel and nonce when all of
// them have passed, so a failed attempt leaves an earlier activation as it was.
void TUaServer::ActivateSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                                const std::shared_ptr<TUaResponder>& aResponder) {
  auto request = std::make_shared<TActivateSessionRequest>(aRequest.Decode<TActivateSessionRequest>());
  TStatusCode code = status::Good;
  const TUaSessionPtr session = FSessions.Find(aContext.AuthenticationToken, code);
  if (!session) return void(aResponder->Fault(code));
  const bool secured = aContext.SecurityMode != TMessageSecurityMode::None;
  // A session moves to another channel only with the client's own certificate.
  if (secured || session->SecurityMode != TMessageSecurityMode::None) {
    if (aContext.ClientCertificate != session->ClientCertificate)
      return void(aResponder->Fault(status::BadApplicationSignatureInvalid));
    const TByteString certificate = aContext.Server ? aContext.Server->Certificate : TByteString{};
    // The client signs the server's certificate followed by the nonce it was given last. If no
    // Verify function was supplied, activation is refused.
    const TByteString nonce = session->Nonce();
    if (!FCrypto.Verify ||
        !FCrypto.Verify(aContext, session->ClientCertificate, Concat(certificate, nonce),
                        request->ClientSignature))
      return void(aResponder->Fault(status::BadApplicationSignatureInvalid));
  }
  // The token: anonymous, or a user name whose password is decrypted here,
  // off the main thread.
  bool anonymous = false;
  std::string userName;
  std::string password;
  const TExtensionObject& token = request->UserIdentityToken;
  // A request without a token is treated as an anonymous one; whether that is allowed is decided
  // on the main thread.
  if (token.Encoding == TExtensionObject::TEncoding::None || IsExtensionObjectOf<TAnonymousIdentityToken>(token)) {
    anonymous = true;
  } else if (IsExtensionObjectOf<TUserNameIdentityToken>(token)) {
    const auto user = ExtensionObjectOf<TUserNameIdentityToken>(token);
    // The name's length is limited before it is kept or converted for the logon.
    if (user.UserName.size() > kMaxSecret)
      return void(aResponder->Fault(status::BadIdentityTokenInvalid));
    if (user.EncryptionAlgorithm.empty()) {
      // A password in the clear only inside an encrypted channel.
      if (aContext.SecurityMode != TMessageSecurityMode::SignAndEncrypt || user.Password.size() > kMaxSecret)
        return void(aResponder->Fault(status::BadIdentityTokenInvalid));
      password.assign(user.Password.begin(), user.Password.end());
    } else {
      TByteString plain;
      // The order of these tests matters: Decrypt fills plain, which UnwrapSecret then reads, and
      // neither runs for another algorithm.
      if (user.EncryptionAlgorithm != kRsaOaep || !FCrypto.Decrypt ||
          !FCrypto.Decrypt(aContext, user.EncryptionAlgorithm, user.Password, plain) ||
          !UnwrapSecret(plain, session->Nonce(), password))
        return void(aResponder->Fault(status::BadIdentityTokenInvalid));
    }
    userName = user.UserName;
  } else {
    return void(aResponder->Fault(status::BadIdentityTokenInvalid));
  }
  const std::string peer = session->Peer;
  // Refused unheard while the peer's last refusal is recent: guessing costs
  // the guesser time, and nobody's thread waits for it.
  if (!anonymous && FSessions.LogonRefusedNow(peer)) return void(aResponder->Fault(status::BadUserAccessDenied));
  // Taken into locals, so that the queued work captures these values and not this.
  const bool allowAnonymous = FSettings.AllowAnonymous;
  const uint32_t channel = aContext.ChannelId;
  TUaSessions* sessions = &FSessions;
  OnMainThread(session, aResponder,
               [=, userName = std::move(userName), password = std::move(password)](TUaSession& s) mutable {
                 // Read when the logon runs and not when the request came in, so the setting and
                 // the user list are those of that moment.
                 const bool open = NoPrivateSecurity();
                 TStatusCode refused = status::Good;
                 if (anonymous) {
                   // Anonymous only where nothing would be checked anyway, and
                   // without any program users, only from this computer.
                   if (!allowAnonymous || !open || (!ProgramHasUsers() && !UaPeerIsLoopback(peer)))
                     refused = status::BadIdentityTokenRejected;
                 } else if (!ProgramHasUsers()) {
                   refused = status::BadIdentityTokenRejected;  // nobody to check the name against
                 }
                 // Leaves before a server object is created for a logon that can't succeed.
                 if (refused != status::Good) return void(aResponder->Fault(refused));
                 // Each activation gets a new server object. It replaces the session's old one
                 // further down, so a refused change of user leaves the old one in use.
                 auto server = com::MakeCom<opc::TMRLOPCCOMServer>();
                 if (!anonymous) {
                   const std::u16string name = UTF8ToUTF16(userName);
                   const std::u16string secret = UTF8ToUTF16(password);
                   bool ok = com::Succeeded(server->Logon(name.c_str(), secret.c_str()));
                   // With private security off the logon lets anybody in; a
                   // network client still gives a real user's password.
                   if (ok && open) ok = AuthenticateUser(userName, password) != nullptr;
                   // The outcome is noted under the peer's host, which is what LogonRefusedNow is
                   // asked about before the next attempt is queued.
                   if (ok) {
                     sessions->LogonSucceeded(peer);
                   } else {
                     sessions->LogonFailed(peer);
                     refused = status::BadUserAccessDenied;
                   }
                 }
                 std::fill(password.begin(), password.end(), '\0');
                 if (refused != status::Good) return void(aResponder->Fault(refused));
                 s.Server = std::move(server);
                 TActivateSessionResponse response;
                 // From here on SessionFor accepts this channel and refuses the one used before,
                 // if the session has moved.
                 s.ChannelId = channel;
                 s.Activated = true;
                 // The same new nonce is sent and stored: the client's next signature or encrypted
                 // password must be made with it, and one made with the old nonce no longer fits.
                 response.ServerNonce = TUaSessions::NewNonce();
                 s.SetNonce(response.ServerNonce);
                 aResponder->Send(std::move(response));
               });
}

void TUaServer::CloseSession(const TUaCallContext& aContext, const TUaRequest& aRequest,
                             const std::shared_ptr<TUaResponder>& aResponder) {
  (void)aRequest.Decode<TCloseSessionRequest>();
  // Passing false lets a client close a session it never activated. For an activated one the
  // channel is tested below instead.
  const TUaSessionPtr session = SessionFor(aContext, aResponder, false);
  if (!session) return;
  if (session->Activated && session->ChannelId != aContext.ChannelId)
    return void(aResponder->Fault(status::BadSecureChannelIdInvalid));
  // The session leaves the table first, so that no new request finds it, and is then retired,
  // which has its server object released on the main thread.
  FSessions.Remove(session);
  Retire({session});
  aResponder->Send(TCloseSessionResponse{});
}

}  // namespace mrl::ua
