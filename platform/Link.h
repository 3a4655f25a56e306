#pragma once
// One byte link under every protocol of the station: serial, TCP, UDP, hidraw
// feature reports, Bluetooth LE characteristic values, and a socket pair for
// tests. A protocol is written once over this interface; the link says whether
// it carries a byte stream (pieces of any size) or whole messages (one
// datagram, report or characteristic value per Read).
//
// A link belongs to one thread at a time; it holds no lock. Nothing raises:
// every failure is a status, with a text for the journal in ErrorText().
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Deadline.h"

namespace mrl {

enum class TLinkFraming : uint8_t { Stream, Message };

enum class TLinkStatus : uint8_t {
  Ok,
  TimedOut,  // nothing (more) came before the deadline
  Closed,    // the peer closed or the device went away
  Oversize,  // a message longer than the caller's room; nothing was taken
  Failed,    // any other error (see ErrorText)
};

class TLink {
 public:
  virtual ~TLink() = default;

  virtual TLinkFraming Framing() const = 0;
  // Opens with the link's own settings; a link left open is closed first.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Drops everything received and not yet read (and, where the device has
  // one, the output queue).
  virtual void Purge() = 0;
  // Sends all bytes (a message link: as one message).
  virtual TLinkStatus Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) = 0;
  // Stream: appends what has arrived, at most aMax bytes, waiting until the
  // deadline for the first one. Message: appends one whole message, or gives
  // Oversize when it is longer than aMax.
  virtual TLinkStatus Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) = 0;

  TLinkStatus Write(const std::vector<uint8_t>& aData, const TDeadline& aDeadline) {
    return Write(aData.data(), aData.size(), aDeadline);
  }

  const std::string& ErrorText() const { return error_; }

  // Latched when a Read timed out and cleared by Open: a protocol that keeps
  // the link for a whole poll fails the rest of that poll at once instead of
  // waiting out each of its exchanges on a dead peer.
  bool TimedOut() const { return timedOut_; }
  void ClearTimedOut() { timedOut_ = false; }

 protected:
  void SetError(std::string aText) { error_ = std::move(aText); }
  void NoteTimedOut() { timedOut_ = true; }

 private:
  std::string error_;
  bool timedOut_ = false;
};

// poll() on one descriptor until the deadline, EINTR taken care of. The
// returned revents are 0 on time-out, -1 on an error of poll itself.
int PollFd(int aFd, short aEvents, const TDeadline& aDeadline);

// A link over a descriptor that is already open and non-blocking (a socket
// pair end, in tests), stream or message by the socket type. Open() fails:
// the descriptor cannot be opened again once closed.
class TDescriptorLink : public TLink {
 public:
  TDescriptorLink(int aFd, TLinkFraming aFraming) : fd_(aFd), framing_(aFraming) {}
  ~TDescriptorLink() override { Close(); }
  TDescriptorLink(const TDescriptorLink&) = delete;
  TDescriptorLink& operator=(const TDescriptorLink&) = delete;

  TLinkFraming Framing() const override { return framing_; }
  bool Open() override { return fd_ >= 0; }
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  void Purge() override;
  TLinkStatus Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) override;
  TLinkStatus Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) override;
  using TLink::Write;

  int Handle() const { return fd_; }

 protected:
  // Helpers for descriptor links of every kind.
  TLinkStatus WriteFd(int aFd, const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline);
  // aReadFirst: try the read before the wait, for a reply that is often
  // there by the time its request has gone; the wait, with what is left of
  // the deadline, only when nothing was.
  TLinkStatus ReadStreamFd(int aFd, std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline,
                           bool aReadFirst = false);
  TLinkStatus ReadMessageFd(int aFd, std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline);
  void DrainFd(int aFd);

  int fd_ = -1;
  TLinkFraming framing_;
  bool terminal_ = false;  // a tty: a read of 0 bytes means nothing there yet
};

// Two connected ends for tests: a stream (SOCK_STREAM) or message
// (SOCK_SEQPACKET) socket pair, both non-blocking. False when the system has
// none.
bool MakeSocketPair(TLinkFraming aFraming, int& aOurs, int& aTheirs);

}  // namespace mrl
