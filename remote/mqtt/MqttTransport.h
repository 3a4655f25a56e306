#pragma once
// The byte link of an MQTT client: the platform's TCP client, with the
// platform's TLS stream on it when asked. Every wait has a deadline and ends
// at once on Abort; Wake ends only the idle wait of the client thread (a new
// request has come). Reads never take more than the caller has room for, so
// a broker that streams cannot make the client hold more than one packet.
//
// One object belongs to the client thread; Wake and Abort may come from any
// thread. Failures raise std::runtime_error with the reason.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Deadline.h"
#include "platform/TcpClient.h"
#include "platform/TlsStream.h"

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
  bool IsOpen() const { return tcp_.Connected(); }
  void Write(const uint8_t* aData, std::size_t aSize, int aTimeoutMs);
  // Appends at most aMax bytes of what has arrived, without waiting; the
  // number of bytes. Raises when the broker closed the link or it failed.
  std::size_t ReadAvailable(std::vector<uint8_t>& aOut, std::size_t aMax);
  // Waits until bytes arrive, Wake or Abort is called, or the time is up.
  void Wait(int aTimeoutMs);
  void Wake();
  void Abort();
  // Asked at every wake during a connect or write: true ends it as Abort does.
  void SetGiveUp(std::function<bool()> aGiveUp) { giveUp_ = std::move(aGiveUp); }
  bool Aborted() const { return aborted_.load(); }

  // The platform's connect cannot be woken, so a connect runs in slices of
  // this length within its time-out; an abort waits for one slice at most.
  static constexpr int kConnectSliceMs = 1000;

 private:
  // Polls the socket for aEvents and the wake descriptor; false on time-out.
  bool PollSocket(short aEvents, const TDeadline& aDeadline, bool aEndOnWake);
  void DrainWake();
  void CheckGiveUp();
  int Fd() const { return tcp_.Handle(); }

  TTcpClient tcp_;
  std::unique_ptr<TTlsStream> tls_;
  int wake_ = -1;
  std::atomic<bool> aborted_{false};
  bool closedByPeer_ = false;  // seen behind bytes that were handed out first
  std::function<bool()> giveUp_;
};

}  // namespace mrl
