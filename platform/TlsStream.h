#pragma once
// TLS (OpenSSL) over a connected, non-blocking TCP socket that the caller
// owns: the server name sent, the peer's certificate checked against the
// system's trust store (SSL_CERT_FILE / SSL_CERT_DIR when set) and against the
// host name or address. The check cannot be turned off.
//
// Nothing here waits: each step says what the socket must become ready for,
// and the caller polls it with its own deadline (and whatever else it waits
// on). One object belongs to one thread. Failures raise std::runtime_error
// with OpenSSL's reason.
#include <cstddef>
#include <cstdint>
#include <string>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace mrl {

class TTlsStream {
 public:
  enum class TStep : uint8_t {
    Done,       // the step completed (or moved aDone bytes)
    WantRead,   // poll the socket for POLLIN, then repeat the step
    WantWrite,  // poll the socket for POLLOUT, then repeat the step
    Closed,     // the peer ended the session (close_notify)
  };

  // Sets the session up on aFd for the peer aHost (a name or an address).
  TTlsStream(int aFd, const std::string& aHost);
  ~TTlsStream();
  TTlsStream(const TTlsStream&) = delete;
  TTlsStream& operator=(const TTlsStream&) = delete;

  TStep Handshake();
  // Moves at most aSize bytes; aDone says how many.
  TStep Read(uint8_t* aData, std::size_t aSize, std::size_t& aDone);
  TStep Write(const uint8_t* aData, std::size_t aSize, std::size_t& aDone);
  // Decrypted bytes held in the session, which a poll of the socket misses.
  bool HasPending() const;
  // Sends one close_notify; does not wait for the answer.
  void Shutdown();

 private:
  [[noreturn]] void Failure(const std::string& aWhat);
  TStep Step(int aResult, const char* aWhat);

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace mrl
