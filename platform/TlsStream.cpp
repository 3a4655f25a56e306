/*
 * Runs the client side of a TLS connection through OpenSSL over a descriptor the caller supplies.
 * The constructor prepares certificate and host checks; Handshake is then repeated until Done,
 * after which Read and Write move data and Shutdown says goodbye. Step translates unfinished
 * results into what the caller should wait for, and real errors leave as exceptions through
 * Failure. OpenSSL's error queue belongs to the thread, so leftovers from one operation can
 * distort the verdict on the next.
 */
#include "platform/TlsStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <stdexcept>

namespace mrl {

namespace {

// ERR_get_error removes what it returns, so this also empties the queue.
std::string OpenSSLErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

bool IsAddressLiteral(const std::string& aHost) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, aHost.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, aHost.c_str(), &a6) == 1;
}

}  // namespace

TTlsStream::TTlsStream(int aFd, const std::string& aHost) {
  ERR_clear_error();
  try {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) Failure("set-up");
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    // A write may accept only part of the data, and a retry may pass the same bytes from another
    // address.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    ssl_ = SSL_new(ctx_);
    if (ssl_ == nullptr) Failure("set-up");
    SSL_set_fd(ssl_, aFd);
    // An address is matched against the certificate's IP entries and sent without a server name,
    // since that extension carries host names only.
    if (IsAddressLiteral(aHost)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), aHost.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, aHost.c_str());
      SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      if (SSL_set1_host(ssl_, aHost.c_str()) != 1) Failure("set-up");
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws, so both objects are released
    // here.
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    throw;
  }
}

TTlsStream::~TTlsStream() {
  // The descriptor stays open: SSL_set_fd does not hand over its ownership.
  if (ssl_ != nullptr) SSL_free(ssl_);
  if (ctx_ != nullptr) SSL_CTX_free(ctx_);
  ERR_clear_error();
}

void TTlsStream::Failure(const std::string& aWhat) {
  std::string text = "TLS " + aWhat + " failed";
  if (ssl_ != nullptr) {
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) text += ": certificate verification: " + std::string(X509_verify_cert_error_string(verify));
  }
  const std::string errors = OpenSSLErrors();
  if (!errors.empty()) text += ": " + errors;
  throw std::runtime_error(text);
}

TTlsStream::TStep TTlsStream::Step(int aResult, const char* aWhat) {
  const int e = SSL_get_error(ssl_, aResult);
  if (e == SSL_ERROR_WANT_READ) return TStep::WantRead;
  if (e == SSL_ERROR_WANT_WRITE) return TStep::WantWrite;
  if (e == SSL_ERROR_ZERO_RETURN) return TStep::Closed;
  // A peer that drops the TCP connection without close_notify.
  if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return TStep::Closed;
  Failure(aWhat);
}

TTlsStream::TStep TTlsStream::Handshake() {
  const int r = SSL_connect(ssl_);
  if (r == 1) return TStep::Done;
  const TStep step = Step(r, "handshake");
  // A peer that hangs up before the session exists is an error here, while Read and Write report
  // it as Closed.
  if (step == TStep::Closed) Failure("handshake");
  return step;
}

TTlsStream::TStep TTlsStream::Read(uint8_t* aData, std::size_t aSize, std::size_t& aDone) {
  aDone = 0;
  // SSL_read takes an int, so larger sizes are capped at 1 << 30; aDone tells how much arrived.
  const int r = SSL_read(ssl_, aData, static_cast<int>(std::min<std::size_t>(aSize, 1 << 30)));
  if (r > 0) {
    aDone = static_cast<std::size_t>(r);
    return TStep::Done;
  }
  return Step(r, "read");
}

TTlsStream::TStep TTlsStream::Write(const uint8_t* aData, std::size_t aSize, std::size_t& aDone) {
  aDone = 0;
  // After WantRead or WantWrite, OpenSSL expects the same data to be offered again.
  const int r = SSL_write(ssl_, aData, static_cast<int>(std::min<std::size_t>(aSize, 1 << 30)));
  if (r > 0) {
    aDone = static_cast<std::size_t>(r);
    return TStep::Done;
  }
  return Step(r, "write");
}

// Bytes already decrypted inside OpenSSL do not make the socket readable, so check this before
// waiting on the descriptor.
bool TTlsStream::HasPending() const { return SSL_pending(ssl_) > 0; }

void TTlsStream::Shutdown() {
  // Called once, this sends close_notify without waiting for the peer's; its result is ignored and
  // its errors are cleared.
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

}  // namespace mrl
