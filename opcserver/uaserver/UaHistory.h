#pragma once
// Raw history of a parameter for an OPC UA client, read through the session's
// server object exactly as an HDA client reads it (its handles, bounds,
// limits and order), one page at a time: a page holds at most the client's
// count and never more than the server's own bound, and says where the next
// one starts.
#include <cstdint>
#include <vector>

#include "opcserver/ua/UaTypes.h"

namespace mrl {

class TParameter;

namespace opc {
class TMRLOPCCOMServer;
}

namespace ua {

// The placeholder a bound gets when no row lies there.
inline constexpr TStatusCode kBadBoundNotFound = 0x80D70000;

struct TUaRawRequest {
  TDateTime Start;  // 0: open
  TDateTime End;    // 0: open
  uint32_t NumValues = 0;  // 0: all (still paged by the server's bound)
  bool ReturnBounds = false;
  // A page after the first: its start is where the last page stopped, and
  // the start placeholder has been given already.
  bool Continuation = false;
};

struct TUaRawPage {
  TStatusCode Status = status::Good;
  std::vector<TDataValue> Values;
  // More rows lie beyond this page; Next is the request that reads them.
  bool More = false;
  TUaRawRequest Next;
};

// The most values one page holds, whatever the client asks.
inline constexpr uint32_t kMaxHistoryValuesPerPage = 10000;

// True when the request names enough of start, end and count to be read.
bool RawRequestValid(const TUaRawRequest& aRequest);

// Main thread. aServer is the session's server object; its switches, user
// and access rights apply as to any HDA call.
TUaRawPage ReadRawPage(opc::TMRLOPCCOMServer& aServer, const TParameter& aParameter, const TUaRawRequest& aRequest,
                       uint32_t aPageLimit = kMaxHistoryValuesPerPage);

}  // namespace ua
}  // namespace mrl
