#pragma once
// A listening TCP socket for the servers of the station: bound without
// SO_REUSEPORT (a second process on the same port is refused, not given half
// the connections), non-blocking, with a wake-up that any thread may set so
// the accepting thread leaves its wait at once.
//
// One thread accepts; Wake may be called from any thread. Accepted sockets
// are non-blocking, close-on-exec and have Nagle off (request/response
// links).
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

 private:
  int fd_ = -1;
  int wake_ = -1;
  uint16_t port_ = 0;
};

}  // namespace mrl
