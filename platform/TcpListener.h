#pragma once
// A listening TCP socket for the servers of the station: bound without
// SO_REUSEPORT (a second process on the same port is refused, not given half
// the connections), non-blocking, with a wake-up that any thread may set so
// the accepting thread leaves its wait at once.
//
// One thread accepts; Wake may be called from any thread. Accepted sockets
// are non-blocking, close-on-exec and have Nagle off (request/response
// links). A server that serves its connections from one thread waits on the
// listener, its wake-up and the connections together through TSocketEvents.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Deadline.h"

namespace mrl {

// One accepted connection: its descriptor (the caller owns it) and the
// peer's address as text ("127.0.0.2", "::1").
struct TAcceptedConnection {
  int Fd = -1;
  std::string PeerAddress;
  uint16_t PeerPort = 0;
};

// A connected socket's peer or local address as text ("127.0.0.2", "::1";
// an IPv4 peer of a dual-stack socket as IPv4) and its port; empty (port 0)
// when the socket has none.
std::string SocketPeerAddress(int aFd, uint16_t* aPort = nullptr);
std::string SocketLocalAddress(int aFd, uint16_t* aPort = nullptr);

class TTcpListener {
 public:
  TTcpListener() = default;
  ~TTcpListener();
  TTcpListener(const TTcpListener&) = delete;
  TTcpListener& operator=(const TTcpListener&) = delete;

  // Binds aBindAddress (a numeric IPv4 or IPv6 address) and listens; port 0
  // lets the system choose. Throws std::runtime_error naming the failing
  // step ("port 15445: Address already in use").
  void Listen(const std::string& aBindAddress, uint16_t aPort);
  void Close();
  bool Listening() const { return fd_ >= 0; }
  // The port bound (the chosen one for 0); 0 when not listening.
  uint16_t Port() const { return port_; }

  enum class TWait { Ready, Woken, TimedOut, Failed };
  // Waits until a connection waits to be taken, Wake was called or the
  // deadline passed. A wake-up stays set until Close or ClearWake.
  TWait WaitForConnection(const TDeadline& aDeadline);
  // The next waiting connection; empty when none waits.
  std::optional<TAcceptedConnection> Accept();
  // Any thread.
  void Wake();
  void ClearWake();
  // For a TSocketEvents set: the listening socket (readable when a
  // connection waits) and the wake-up (readable once woken); -1 when not
  // listening.
  int Fd() const { return fd_; }
  int WakeFd() const { return wake_; }

 private:
  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
};

// Sockets one thread waits on together (epoll), each with a tag of the
// caller's. A socket added one-shot reports one event and is then left out
// until Arm: the thread that took its event has it to itself until then, so
// any thread may arm it again when done with it. Arm, Remove and Wait may be
// called from any thread.
class TSocketEvents {
 public:
  enum TInterest : uint32_t { Readable = 1, Writable = 2 };
  struct TEvent {
    void* Tag = nullptr;
    bool Readable = false;
    bool Writable = false;
    // The peer closed its side or reset, or the socket failed.
    bool Hangup = false;
  };

  // Throws std::runtime_error when the system gives no epoll set.
  TSocketEvents();
  ~TSocketEvents();
  TSocketEvents(const TSocketEvents&) = delete;
  TSocketEvents& operator=(const TSocketEvents&) = delete;

  // False when the system refuses (the socket is then not in the set).
  bool Add(int aFd, void* aTag, uint32_t aInterest, bool aOneShot);
  bool Arm(int aFd, void* aTag, uint32_t aInterest);
  // A closed socket leaves the set by itself.
  void Remove(int aFd);
  // Waits up to aTimeoutMs (-1: no bound) for events; their count, 0 when
  // none came or a signal broke the wait.
  int Wait(TEvent* aEvents, int aMax, int aTimeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace mrl
