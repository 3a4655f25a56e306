#pragma once
// The web server's JSON road: a program that POSTs a request of the TCP JSON
// protocol gets its answer lines, each ended with CR LF as over TCP. What it
// may read is the logged-in web user's, by the rule of the pages: LIST lists
// the device-tree windows the user may open with all their devices, DATA
// serves a device whose window the user may open, and ARCHIVE (a device's
// stored rows, as its grid download gives them) needs also the permission to
// view grids. With no users defined everything is served (to the clients the
// web server admits at all). The TCP server's own lists play no part here.
// PING and requests that name no known operation, or do not parse, are
// answered by the TCP server's handler, so their lines are its lines.
//
// Threads: runs on the connection's thread; device documents are built under
// the device's monitor, stored rows read from a connection of the request.
#include <cstdint>
#include <functional>
#include <string>

namespace mrl {

class TTCPServer;
class TUser;

// The operation a request body names when it is one the web road answers
// itself ("LIST", "DATA", "ARCHIVE", upper case); empty otherwise.
std::string WebJSONOperation(const std::string& aBody);

// Answers the body for aUser (null: no users are defined), handing each line
// (with its CR LF) to aWrite as it is made; an ARCHIVE is never all in
// memory. aTCP answers what the road leaves to the TCP server; null gives
// the error line of an unknown request. A failure of aWrite stops the
// answer and is thrown on.
void WebJSONRequest(const std::string& aBody, const TUser* aUser, TTCPServer* aTCP,
                    const std::function<void(const std::string&)>& aWrite);

}  // namespace mrl
