#pragma once
// The byte link of an MQTT client: a TCP connection, with TLS when asked
// (server name sent, the broker's certificate checked against the system's
// trust store and against the host name; the check cannot be turned off).
// Every wait has a deadline and ends at once on Abort; Wake ends only the
// idle wait of the client thread (a new request has come).
//
// One object belongs to the client thread; Wake and Abort may come from any
// thread. Failures raise std::runtime_error with the reason.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mrl {

class TMQTTTransport {
 public:
  // 0 resolving, 1 connecting, 2 connected, 3 disconnecting, 4 disconnected.
  using TStatusProcedure = std::function<void(uint8_t)>;

  TMQTTTransport();
  ~TMQTTTransport();
  TMQTTTransport(const TMQTTTransport&) = delete;
  TMQTTTransport& operator=(const TMQTTTransport&) = delete;

  void Open(const std::string& aHost, uint16_t aPort, bool aUseTLS, int aTimeoutMs,
            const TStatusProcedure& aStatus);
  void Close(const TStatusProcedure& aStatus);
  bool IsOpen() const { return fd_ >= 0; }
  void Write(const uint8_t* aData, std::size_t aSize, int aTimeoutMs);
  // Appends what has arrived without waiting; the number of bytes. Raises
  // when the broker closed the link or it failed.
  std::size_t ReadAvailable(std::vector<uint8_t>& aOut);
  // Waits until bytes arrive, Wake or Abort is called, or the time is up.
  void Wait(int aTimeoutMs);
  void Wake();
  void Abort();
  // Asked at every wake during a connect or write: true ends it as Abort does.
  void SetGiveUp(std::function<bool()> aGiveUp) { giveUp_ = std::move(aGiveUp); }
  bool Aborted() const { return aborted_.load(); }

 private:
  // Polls the socket for aEvents and the wake descriptor; false on time-out.
  bool PollSocket(short aEvents, int aTimeoutMs, bool aEndOnWake);
  void DrainWake();
  [[noreturn]] void TLSFailure(const std::string& aWhat);

  int fd_ = -1;
  int wake_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::atomic<bool> aborted_{false};
  bool closedByPeer_ = false;  // seen behind bytes that were handed out first
  std::function<bool()> giveUp_;
};

}  // namespace mrl
