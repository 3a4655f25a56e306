#pragma once
// The maker's exchange, written once over a byte link: a range cut into
// blocks, each block one request with its attempts, pauses and reply checks,
// as a table per transport says. The serial, USB, UDP, Wi-Fi and Bluetooth LE
// transports are each a table and a link; none has an exchange of its own.
//
// Runs on the calling thread, on a link that the caller has opened inside the
// port lock of its transport. Nothing raises; every failure is false.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "communication/TalvoFrames.h"
#include "platform/Link.h"

namespace mrl {

enum class TTalvoOperation : uint8_t { Read, Write, Command };

// One block (or one command) as the framing sees it.
struct TTalvoBlock {
  TTalvoOperation Operation = TTalvoOperation::Read;
  char Mem = 'R';       // the area as the caller gave it (serial sends it)
  uint8_t Area = 0;     // its number (binary transports)
  uint32_t Addr = 0;
  uint32_t Count = 0;   // bytes of the block, or command data length
  const uint8_t* Out = nullptr;  // write or command data
  uint8_t* In = nullptr;         // read data, or command reply
  uint8_t Command = 0;
  std::size_t Room = 0;    // command reply room
  std::size_t Length = 0;  // command reply length, once accepted
};

// What one operation knows about its instrument and link.
struct TTalvoSession {
  TLink* Link = nullptr;
  std::string Resource;        // the port-lock identifier of the link
  uint16_t DeviceAddress = 1;  // serial
  uint32_t Block = 64;         // serial: the terminal's block size
  std::size_t ReportLength = 0;  // USB: L
  bool CheckSum = false;         // USB: checksum mode
  // Wi-Fi: connects the link again after a failed block; empty: no second try.
  std::function<bool()> Reopen;
};

struct TTalvoTransport {
  const char* Name;
  bool AllAreas;   // R F I P D (else R F I only)
  bool AreaAsText; // the serial protocol sends the area character itself
  TTalvoFrame (*Request)(const TTalvoSession&, const TTalvoBlock&);
  // Examines what has arrived for the block (a stream: all bytes so far, which
  // the framing may trim; a message link: one message).
  TTalvoDecode (*Decode)(const TTalvoSession&, TTalvoBlock&, const TTalvoFrame& aRequest,
                         std::vector<uint8_t>& aReceived);
  std::size_t (*ReplyRoom)(const TTalvoSession&, const TTalvoBlock&);  // a message link's largest reply
  uint32_t (*BlockLength)(const TTalvoSession&);                       // 0: unusable
  bool CountIs16Bit;  // the count is taken as a 16-bit number
  int Attempts;
  int ReplyBudgetMs;  // from the send (after any pause after it)
  int (*PauseAfterSendMs)(int aAttempt, uint32_t aCount);
  int (*PauseAfterLinkFailMs)(int aAttempt);
  int (*PauseAfterBlockMs)();      // after each successful full block
  int (*PauseAfterOperationMs)();  // after a whole successful operation
  int EchoLimit;      // a reply equal to the request is asked again, at most
  int EchoBudgetMs;   // this many times or this long
  bool PurgeBeforeAttempt;
  // After an attempt timed out, the next request first drains the line until
  // it has been quiet for DrainQuietMs, so a late reply is never taken for the
  // answer to another request.
  bool DrainAfterTimeout;
  int DrainQuietMs;
};

// The area number of aMem on the transport; false when it does not take it.
bool TalvoTransportArea(const TTalvoTransport& aTransport, char aMem, uint8_t& aArea);

// Blocks of a whole range over the session's open link. A count of 0 fails,
// as does an area the transport does not take (nothing is sent).
bool TalvoExchangeRead(const TTalvoTransport& aTransport, TTalvoSession& aSession, char aMem, uint32_t aAddr,
                       uint8_t* aData, uint32_t aCount);
bool TalvoExchangeWrite(const TTalvoTransport& aTransport, TTalvoSession& aSession, char aMem, uint32_t aAddr,
                        const uint8_t* aData, uint32_t aCount);
// One command; aLength is the reply length (USB: the length byte, the reply
// in aReply starting with it).
bool TalvoExchangeCommand(const TTalvoTransport& aTransport, TTalvoSession& aSession, uint8_t aCommand,
                          const uint8_t* aData, uint32_t aDataLength, uint8_t* aReply, std::size_t aRoom,
                          std::size_t& aLength);

// The transports' tables.
const TTalvoTransport& TalvoSerialTransport();
const TTalvoTransport& TalvoUSBTransport();
const TTalvoTransport& TalvoUDPTransport();
const TTalvoTransport& TalvoWiFiTransport();
const TTalvoTransport& TalvoBLETransport();

// The Wi-Fi pacing pauses (n + 100 ms per request, 500 ms per block); tests
// and benchmarks turn them off. Process-wide.
void SetTalvoWiFiPacing(bool aOn);

// Forgets which lines had a timed-out attempt (tests).
void ResetTalvoLineState();

}  // namespace mrl
