/*
 * Carries reads, writes and commands to an instrument as requests and checked replies over the
 * session's link. A range goes through RunBlocks, which cuts it up, RunBlock, which may reconnect
 * once, and ExchangeBlock, which makes the attempts; a command enters at RunBlock. What differs
 * between transports sits in the constant tables, whose function pointers build requests, judge
 * replies and give room, block length and pauses. Two things are shared by the whole process: the
 * set of lines with a timed-out attempt, guarded by a mutex, and the Wi-Fi pacing flag.
 */
#include "communication/TalvoExchange.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "communication/TalvoProtocol.h"

namespace mrl {

namespace {

// --- lines with a timed-out attempt

std::mutex& LineMutex() {
  static std::mutex m;
  return m;
}

// Keyed by the session's Resource and kept for the life of the process, so a late reply left by
// one operation is still drained when the next one opens the same line with a new session. Touch
// the set only while holding LineMutex.
std::set<std::string>& TimedOutLines() {
  static std::set<std::string> lines;
  return lines;
}

bool LineTimedOut(const std::string& aResource) {
  std::lock_guard<std::mutex> lock(LineMutex());
  return TimedOutLines().count(aResource) != 0;
}

void SetLineTimedOut(const std::string& aResource, bool aTimedOut) {
  std::lock_guard<std::mutex> lock(LineMutex());
  if (aTimedOut)
    TimedOutLines().insert(aResource);
  else
    TimedOutLines().erase(aResource);
}

// Reads and drops until the line has been quiet for aQuietMs; bounded, so a
// line that floods cannot keep the exchange.
void Drain(TLink& aLink, int aQuietMs) {
  // With the serial table's 25 ms of quiet the whole drain is limited to 1000 ms. Each read waits
  // 25 ms from its own start, cut short where the overall limit comes first.
  const TDeadline limit = TDeadline::InMs(40 * aQuietMs);
  std::vector<uint8_t> junk;
  for (;;) {
    junk.clear();
    const TDeadline quiet = TDeadline::InMs(aQuietMs).Min(limit);
    // A status other than Ok ends the drain; a time-out is the wanted outcome here, since it means
    // that nothing arrived for the quiet period.
    if (aLink.Read(junk, 4096, quiet) != TLinkStatus::Ok || limit.Expired()) break;
  }
  aLink.ClearTimedOut();
}

// Failed means that no usable answer came, so RunBlock may reconnect and try again. Refused means
// that the request could not be built or the reply ruled out success; repeating it is pointless
// and RunBlock gives up at once.
enum class TBlockResult { Accepted, Failed, Refused };

// One request and its reply, with the transport's attempts.
TBlockResult ExchangeBlock(const TTalvoTransport& aTransport, TTalvoSession& aSession, TTalvoBlock& aBlock) {
  TLink& link = *aSession.Link;
  // Built once, so each attempt sends the same bytes; the USB decoders compare the reply with this
  // frame to recognise an echo.
  const TTalvoFrame request = aTransport.Request(aSession, aBlock);
  // A builder returns an empty frame when the block cannot be framed, for example when it does not
  // fit the USB report. Nothing has been sent at this point.
  if (request.empty()) return TBlockResult::Refused;
  const bool stream = link.Framing() == TLinkFraming::Stream;
  // Started once for the block and not per attempt, so echoes cannot stretch the exchange by more
  // than this budget in total.
  const TDeadline echoLimit = TDeadline::InMs(aTransport.EchoBudgetMs);
  int echoes = 0;
  // Stays true for the rest of this call once an attempt has timed out, so each later attempt on a
  // draining transport drains first.
  bool timedOut = false;
  std::vector<uint8_t> received;
  for (int attempt = 1; attempt <= aTransport.Attempts; ++attempt) {
    // The local flag covers earlier attempts of this block, the shared set covers earlier
    // exchanges on the same line. Draining has to come before the write, or it would swallow the
    // answer to the new request.
    if (aTransport.DrainAfterTimeout && (timedOut || LineTimedOut(aSession.Resource))) {
      Drain(link, aTransport.DrainQuietMs);
      SetLineTimedOut(aSession.Resource, false);
    }
    if (aTransport.PurgeBeforeAttempt) link.Purge();
    const TLinkStatus sent = link.Write(request, TDeadline::InMs(1000));
    if (sent != TLinkStatus::Ok) {
      // A closed link cannot recover by repetition, so the remaining attempts are skipped; other
      // write failures cost one attempt and a pause.
      if (sent == TLinkStatus::Closed) return TBlockResult::Failed;
      PauseMs(aTransport.PauseAfterLinkFailMs(attempt));
      continue;
    }
    // The reply budget starts only after this pause. A 128-byte Wi-Fi block, for example, waits
    // 228 ms and then has its full 3000 ms for the reply.
    if (const int pause = aTransport.PauseAfterSendMs(attempt, aBlock.Count); pause > 0) PauseMs(pause);
    const TDeadline budget = TDeadline::InMs(aTransport.ReplyBudgetMs);
    received.clear();
    TTalvoDecode verdict = TTalvoDecode::Incomplete;
    TLinkStatus got = TLinkStatus::Ok;
    // All reads of one attempt share the same budget, so a reply trickling in piece by piece
    // cannot extend it. On a stream the pieces pile up in received until the decoder reaches a
    // verdict.
    while (verdict == TTalvoDecode::Incomplete) {
      // For a message link the room is the largest valid reply, which lets the link report a
      // longer one as Oversize. For a stream it only limits one read.
      const std::size_t room = stream ? 1024 : aTransport.ReplyRoom(aSession, aBlock);
      if (!stream) received.clear();
      got = link.Read(received, room, budget);
      if (got == TLinkStatus::Oversize) {
        // A reply longer than its buffer fails, never cut or overrun.
        verdict = TTalvoDecode::Refused;
        break;
      }
      // Leaves the verdict at Incomplete, which takes the switch below to the handling of the link
      // status.
      if (got != TLinkStatus::Ok) break;
      verdict = aTransport.Decode(aSession, aBlock, request, received);
      // A message arrives whole, so a short one will not be completed by reading on; it uses up
      // the attempt instead.
      if (!stream && verdict == TTalvoDecode::Incomplete) verdict = TTalvoDecode::Retry;
    }
    switch (verdict) {
      case TTalvoDecode::Accepted:
        // A reply accepted after a timed-out attempt may be the late one; the
        // reply to this attempt may still be on its way.
        if (aTransport.DrainAfterTimeout) SetLineTimedOut(aSession.Resource, timedOut);
        return TBlockResult::Accepted;
      case TTalvoDecode::Refused:
        return TBlockResult::Refused;
      // Lowering attempt cancels the loop's increment, so the same attempt number and its pause
      // are used again. Once the limit or the time is used up, each further echo costs an attempt,
      // which keeps the loop finite.
      case TTalvoDecode::Echo:
        // Not answered yet: asked again at once without using up the attempt,
        // a bounded number of times.
        if (++echoes <= aTransport.EchoLimit && !echoLimit.Expired()) --attempt;
        continue;
      case TTalvoDecode::Retry:
        // The continue belongs to the for loop: the next attempt starts without the link failure
        // pause, because the link itself worked.
        continue;
      case TTalvoDecode::Incomplete:
        break;
    }
    if (got == TLinkStatus::TimedOut) timedOut = true;
    if (got == TLinkStatus::Closed) {
      if (aTransport.DrainAfterTimeout) SetLineTimedOut(aSession.Resource, timedOut);
      return TBlockResult::Failed;
    }
    // A time-out has already waited for the whole reply budget, so only other link errors get an
    // extra pause.
    if (got != TLinkStatus::Ok && got != TLinkStatus::TimedOut) PauseMs(aTransport.PauseAfterLinkFailMs(attempt));
  }
  // All attempts are used up. The mark is set if one of them timed out and cleared otherwise, so
  // the next exchange on this line drains only when a late reply is possible.
  if (aTransport.DrainAfterTimeout) SetLineTimedOut(aSession.Resource, timedOut);
  return TBlockResult::Failed;
}

// One block, and for a transport that can reconnect, once more after that.
bool RunBlock(const TTalvoTransport& aTransport, TTalvoSession& aSession, TTalvoBlock& aBlock) {
  const TBlockResult result = ExchangeBlock(aTransport, aSession, aBlock);
  if (result == TBlockResult::Accepted) return true;
  // Only a Failed block gets a second round, and only where the session has a Reopen function. A
  // refusal is final even on a transport that can reconnect.
  if (result == TBlockResult::Refused || !aSession.Reopen) return false;
  if (!aSession.Reopen()) return false;
  return ExchangeBlock(aTransport, aSession, aBlock) == TBlockResult::Accepted;
}

// Cuts aCount bytes into full blocks and a shorter last one and stops at the first failure. With
// 128-byte blocks, 300 bytes become blocks at offsets 0 and 128 and a rest of 44 at offset 256.
// aMakeBlock gets the offset and size of each block.
template <class F>
bool RunBlocks(const TTalvoTransport& aTransport, TTalvoSession& aSession, uint32_t aCount, F&& aMakeBlock) {
  // The limit applies to the whole range, not to a block: 65535 passes unchanged, while 65536
  // becomes 0 and fails on the next line.
  if (aTransport.CountIs16Bit) aCount &= 0xFFFFu;
  if (aCount == 0) return false;
  const uint32_t length = aTransport.BlockLength(aSession);
  // Zero means that the link cannot carry a block, such as a USB report of 9 bytes or less. The
  // check also protects the division below.
  if (length == 0) return false;
  const uint32_t full = aCount / length;
  const uint32_t rest = aCount % length;
  for (uint32_t k = 0; k < full; ++k) {
    TTalvoBlock block = aMakeBlock(k * length, length);
    if (!RunBlock(aTransport, aSession, block)) return false;
    // Follows full blocks only; the rest has no pause of its own. Reading 300 bytes over Wi-Fi
    // therefore pauses 500 ms after each of two blocks and 500 ms once more at the end.
    if (const int pause = aTransport.PauseAfterBlockMs(); pause > 0) PauseMs(pause);
  }
  if (rest > 0) {
    // aCount - rest equals full * length, the first byte that the loop has not covered.
    TTalvoBlock block = aMakeBlock(aCount - rest, rest);
    if (!RunBlock(aTransport, aSession, block)) return false;
  }
  if (const int pause = aTransport.PauseAfterOperationMs(); pause > 0) PauseMs(pause);
  return true;
}

// --- pauses

int NoPause(int, uint32_t) { return 0; }
int NoPause1(int) { return 0; }
int NoPause0() { return 0; }
// Grows with the attempt: none after the first send, then 25, 50 and 75 ms for the second to
// fourth.
int USBPauseAfterSend(int aAttempt, uint32_t) { return (aAttempt - 1) * 25; }
int USBPauseAfterFail(int aAttempt) { return aAttempt * 25; }

// Atomic because exchanges on other threads read it while SetTalvoWiFiPacing may change it.
std::atomic<bool> gWiFiPacing{true};
// For a command aCount is the length of its data, so one without data waits 100 ms.
int WiFiPauseAfterSend(int, uint32_t aCount) { return gWiFiPacing ? static_cast<int>(aCount) + 100 : 0; }
int WiFiPauseAfterBlock() { return gWiFiPacing ? 500 : 0; }

// --- serial ASCII

TTalvoFrame SerialRequest(const TTalvoSession& aSession, const TTalvoBlock& aBlock) {
  // The count is narrowed to one byte below, so the block length given by SerialBlock must fit
  // into one.
  std::string text;
  switch (aBlock.Operation) {
    case TTalvoOperation::Read:
      text = TalvoReadRequest(aSession.DeviceAddress, aBlock.Mem, aBlock.Addr, static_cast<uint8_t>(aBlock.Count));
      break;
    case TTalvoOperation::Write:
      text = TalvoWriteRequest(aSession.DeviceAddress, aBlock.Mem, aBlock.Addr, aBlock.Out,
                               static_cast<uint8_t>(aBlock.Count));
      break;
    case TTalvoOperation::Command:
      // On the serial line a command is always the identify request; the block's command code and
      // data are not sent.
      text = TalvoIdentifyRequest(aSession.DeviceAddress);
      break;
  }
  const std::string frame = TalvoFrame(text);
  return TTalvoFrame(frame.begin(), frame.end());
}

TTalvoDecode SerialDecode(const TTalvoSession&, TTalvoBlock& aBlock, const TTalvoFrame&,
                          std::vector<uint8_t>& aReceived) {
  std::string buffer(aReceived.begin(), aReceived.end());
  std::string reply;
  const TTalvoReplyState state = TalvoAssembleReply(buffer, reply);
  // Puts back what the assembler left in the buffer, so the next read appends to it. Dropping this
  // would make ExchangeBlock continue with bytes that were already dealt with.
  aReceived.assign(buffer.begin(), buffer.end());
  // The collected bytes are given up; the next attempt clears them before it reads.
  if (state == TTalvoReplyState::Overflow) return TTalvoDecode::Retry;
  if (state != TTalvoReplyState::Accepted) return TTalvoDecode::Incomplete;
  // A complete frame with another first character is an answer, but not a success, so the block is
  // refused and not repeated.
  if (reply[0] != '!') return TTalvoDecode::Refused;
  switch (aBlock.Operation) {
    case TTalvoOperation::Read:
      return TalvoDecodeReadReply(reply, static_cast<uint8_t>(aBlock.Count), aBlock.In) ? TTalvoDecode::Accepted
                                                                                        : TTalvoDecode::Refused;
    case TTalvoOperation::Write:
      return TTalvoDecode::Accepted;
    case TTalvoOperation::Command: {
      if (reply.size() < 7) return TTalvoDecode::Refused;
      // The first 7 characters are the head and the rest is the text: a reply of 20 characters
      // yields 13, one of exactly 7 yields an empty text. No terminating zero is added; the length
      // alone marks the end.
      const std::size_t m = reply.size() - 7;
      if (m > aBlock.Room) return TTalvoDecode::Refused;
      std::memcpy(aBlock.In, reply.data() + 7, m);
      aBlock.Length = m;
      return TTalvoDecode::Accepted;
    }
  }
  return TTalvoDecode::Refused;
}

// Asked for only on a message link, because ExchangeBlock reads a stream in pieces of fixed size.
std::size_t SerialRoom(const TTalvoSession&, const TTalvoBlock&) { return kTalvoMaxReplyFrame + 1; }
uint32_t SerialBlock(const TTalvoSession& aSession) { return ClampTalvoBlock(aSession.Block); }

// --- UDP and Wi-Fi

TTalvoFrame IPRequest(const TTalvoSession&, const TTalvoBlock& aBlock) {
  const auto count = static_cast<uint16_t>(aBlock.Count);
  switch (aBlock.Operation) {
    case TTalvoOperation::Read: return TalvoIPReadRequest(aBlock.Area, aBlock.Addr, count);
    case TTalvoOperation::Write: return TalvoIPWriteRequest(aBlock.Area, aBlock.Addr, aBlock.Out, count);
    case TTalvoOperation::Command: return TalvoIPCommandRequest(aBlock.Command, aBlock.Out, count);
  }
  // An empty frame makes ExchangeBlock refuse the block before anything is sent.
  return {};
}

TTalvoDecode IPDecode(const TTalvoSession& aSession, TTalvoBlock& aBlock, const TTalvoFrame&,
                      std::vector<uint8_t>& aReceived) {
  // The same decoder serves UDP and Wi-Fi. The framing decides whether a short reply means reading
  // on (stream) or trying again (message).
  const bool stream = aSession.Link->Framing() == TLinkFraming::Stream;
  switch (aBlock.Operation) {
    case TTalvoOperation::Read:
      return TalvoIPDecodeRead(aReceived.data(), aReceived.size(), static_cast<uint16_t>(aBlock.Count), stream,
                               aBlock.In);
    case TTalvoOperation::Write:
      return TalvoIPDecodeWrite(aReceived.data(), aReceived.size(), stream);
    case TTalvoOperation::Command:
      return TalvoIPDecodeCommand(aReceived.data(), aReceived.size(), stream, aBlock.In, aBlock.Room, aBlock.Length);
  }
  return TTalvoDecode::Refused;
}

// The receive buffer of the UDP transport: an 8-byte head and 1024 data bytes.
std::size_t IPRoom(const TTalvoSession&, const TTalvoBlock&) { return 1032; }
// A read reply for a full block has 4 + 1024 = 1028 bytes and so fits the 1032 of IPRoom. Raise
// the two together.
uint32_t UDPBlock(const TTalvoSession&) { return 1024; }
uint32_t WiFiBlock(const TTalvoSession&) { return 128; }

// --- USB

TTalvoFrame USBRequest(const TTalvoSession& aSession, const TTalvoBlock& aBlock) {
  // One byte is enough for blocks of a range, since TalvoUSBBlockLength never gives more than 255.
  const auto count = static_cast<uint8_t>(aBlock.Count);
  switch (aBlock.Operation) {
    case TTalvoOperation::Read: return TalvoUSBReadRequest(aSession.ReportLength, aBlock.Area, aBlock.Addr, count);
    case TTalvoOperation::Write:
      return TalvoUSBWriteRequest(aSession.ReportLength, aBlock.Area, aBlock.Addr, aBlock.Out, count);
    case TTalvoOperation::Command:
      return TalvoUSBCommandRequest(aSession.ReportLength, aBlock.Command, aBlock.Out, count);
  }
  return {};
}

TTalvoDecode USBDecode(const TTalvoSession& aSession, TTalvoBlock& aBlock, const TTalvoFrame& aRequest,
                       std::vector<uint8_t>& aReceived) {
  switch (aBlock.Operation) {
    case TTalvoOperation::Read:
      return TalvoUSBDecodeRead(aRequest, aReceived.data(), aReceived.size(), aSession.CheckSum,
                                static_cast<uint8_t>(aBlock.Count), aBlock.In);
    case TTalvoOperation::Write:
      return TalvoUSBDecodeWrite(aRequest, aReceived.data(), aReceived.size(), aSession.CheckSum);
    case TTalvoOperation::Command:
      return TalvoUSBDecodeCommand(aRequest, aReceived.data(), aReceived.size(), aSession.CheckSum, aBlock.In,
                                   aBlock.Room, aBlock.Length);
  }
  return TTalvoDecode::Refused;
}

std::size_t USBRoom(const TTalvoSession& aSession, const TTalvoBlock&) { return aSession.ReportLength; }
uint32_t USBBlock(const TTalvoSession& aSession) { return TalvoUSBBlockLength(aSession.ReportLength); }

// --- Bluetooth LE

TTalvoFrame BLERequest(const TTalvoSession&, const TTalvoBlock& aBlock) {
  const auto count = static_cast<uint8_t>(aBlock.Count);
  switch (aBlock.Operation) {
    case TTalvoOperation::Read: return TalvoBLEReadRequest(aBlock.Area, aBlock.Addr, count);
    case TTalvoOperation::Write: return TalvoBLEWriteRequest(aBlock.Area, aBlock.Addr, aBlock.Out, count);
    case TTalvoOperation::Command: return TalvoBLECommandRequest(aBlock.Command, aBlock.Out, count);
  }
  return {};
}

TTalvoDecode BLEDecode(const TTalvoSession&, TTalvoBlock& aBlock, const TTalvoFrame&,
                       std::vector<uint8_t>& aReceived) {
  switch (aBlock.Operation) {
    case TTalvoOperation::Read:
      return TalvoBLEDecodeRead(aReceived.data(), aReceived.size(), static_cast<uint8_t>(aBlock.Count), aBlock.In);
    case TTalvoOperation::Write:
      return TalvoBLEDecodeWrite(aReceived.data(), aReceived.size());
    case TTalvoOperation::Command:
      return TalvoBLEDecodeCommand(aReceived.data(), aReceived.size(), aBlock.In, aBlock.Room, aBlock.Length);
  }
  return TTalvoDecode::Refused;
}

std::size_t BLERoom(const TTalvoSession&, const TTalvoBlock& aBlock) {
  // Replies to commands may have another size than those to reads and writes. The BLE decoders
  // check against the same constants, so change room and check together.
  return aBlock.Operation == TTalvoOperation::Command ? kTalvoBLECommandRoom : kTalvoBLEReplyRoom;
}
uint32_t BLEBlock(const TTalvoSession&) { return kTalvoBLEBlock; }

// Serial: 12 receive cycles of 25 ms from the send, checked as each piece
// arrives; after a time-out the line is drained until quiet for one cycle.
const TTalvoTransport kSerial{"serial", true, true, SerialRequest, SerialDecode, SerialRoom, SerialBlock, false,
                              3, 12 * 25, NoPause, NoPause1, NoPause0, NoPause0, 0, 0, true, true, 25};
// Up to four attempts of 1000 ms each, and up to 20 echoes within 1000 ms that cost no attempt.
// This is the only table with an echo allowance, as only the USB decoders report echoes.
const TTalvoTransport kUSB{"USB", true, false, USBRequest, USBDecode, USBRoom, USBBlock, false,
                           4, 1000, USBPauseAfterSend, USBPauseAfterFail, NoPause0, NoPause0, 20, 1000, false, false, 0};
// Three attempts of 2000 ms without pauses. Purging before each one drops datagrams left from
// earlier, since an IP reply carries nothing that the decoder could match to its request.
const TTalvoTransport kUDP{"UDP", false, false, IPRequest, IPDecode, IPRoom, UDPBlock, true,
                           3, 2000, NoPause, NoPause1, NoPause0, NoPause0, 0, 0, true, false, 0};
// Wi-Fi: one attempt per block (the block is repeated once after a
// reconnection instead); every exchange starts with an empty buffer, so
// surplus bytes are never read as the next reply.
const TTalvoTransport kWiFi{"Wi-Fi", false, false, IPRequest, IPDecode, IPRoom, WiFiBlock, true,
                            1, 3000, WiFiPauseAfterSend, NoPause1, WiFiPauseAfterBlock, WiFiPauseAfterBlock, 0, 0,
                            true, false, 0};
// Bluetooth LE: no repetition; a characteristic value per request and reply.
const TTalvoTransport kBLE{"BLE", true, false, BLERequest, BLEDecode, BLERoom, BLEBlock, false,
                           1, 2000, NoPause, NoPause1, NoPause0, NoPause0, 0, 0, false, false, 0};

}  // namespace

// Serial takes the character as it is, without checking it; the other transports translate it to a
// number and fail for an area outside their set.
bool TalvoTransportArea(const TTalvoTransport& aTransport, char aMem, uint8_t& aArea) {
  if (aTransport.AreaAsText) {
    aArea = static_cast<uint8_t>(aMem);
    return true;
  }
  return TalvoAreaNumber(aMem, aTransport.AllAreas, aArea);
}

bool TalvoExchangeRead(const TTalvoTransport& aTransport, TTalvoSession& aSession, char aMem, uint32_t aAddr,
                       uint8_t* aData, uint32_t aCount) {
  uint8_t area = 0;
  // Checked once for the whole range before the first request, so a wrong area or a missing link
  // sends nothing.
  if (aData == nullptr || !aSession.Link || !TalvoTransportArea(aTransport, aMem, area)) return false;
  // The lambda runs only within this RunBlocks call, so capturing the arguments by reference is
  // sound. Each block points straight into aData; after a failure the buffer may already hold the
  // blocks read before it.
  return RunBlocks(aTransport, aSession, aCount, [&](uint32_t aOffset, uint32_t aSize) {
    TTalvoBlock block;
    block.Operation = TTalvoOperation::Read;
    block.Mem = aMem;
    block.Area = area;
    block.Addr = aAddr + aOffset;
    block.Count = aSize;
    block.In = aData + aOffset;
    return block;
  });
}

bool TalvoExchangeWrite(const TTalvoTransport& aTransport, TTalvoSession& aSession, char aMem, uint32_t aAddr,
                        const uint8_t* aData, uint32_t aCount) {
  uint8_t area = 0;
  if (aData == nullptr || !aSession.Link || !TalvoTransportArea(aTransport, aMem, area)) return false;
  // Blocks written before a failure stay written in the instrument; false does not mean that
  // nothing has changed.
  return RunBlocks(aTransport, aSession, aCount, [&](uint32_t aOffset, uint32_t aSize) {
    TTalvoBlock block;
    block.Operation = TTalvoOperation::Write;
    block.Mem = aMem;
    block.Area = area;
    block.Addr = aAddr + aOffset;
    block.Count = aSize;
    block.Out = aData + aOffset;
    return block;
  });
}

bool TalvoExchangeCommand(const TTalvoTransport& aTransport, TTalvoSession& aSession, uint8_t aCommand,
                          const uint8_t* aData, uint32_t aDataLength, uint8_t* aReply, std::size_t aRoom,
                          std::size_t& aLength) {
  // Cleared first, so the length is 0 on each path that returns false.
  aLength = 0;
  if (!aSession.Link || aReply == nullptr) return false;
  TTalvoBlock block;
  block.Operation = TTalvoOperation::Command;
  block.Command = aCommand;
  block.Count = aDataLength;
  block.Out = aData;
  block.In = aReply;
  block.Room = aRoom;
  // A command is never split and bypasses RunBlocks, so the pauses after a block and after an
  // operation do not apply to it.
  if (!RunBlock(aTransport, aSession, block)) return false;
  aLength = block.Length;
  return true;
}

// The tables live as long as the program, so callers may keep these references.
const TTalvoTransport& TalvoSerialTransport() { return kSerial; }
const TTalvoTransport& TalvoUSBTransport() { return kUSB; }
const TTalvoTransport& TalvoUDPTransport() { return kUDP; }
const TTalvoTransport& TalvoWiFiTransport() { return kWiFi; }
const TTalvoTransport& TalvoBLETransport() { return kBLE; }

// Also affects exchanges already running, from the next pause they ask for.
void SetTalvoWiFiPacing(bool aOn) { gWiFiPacing = aOn; }

void ResetTalvoLineState() {
  std::lock_guard<std::mutex> lock(LineMutex());
  TimedOutLines().clear();
}

}  // namespace mrl
