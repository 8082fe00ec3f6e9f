/*
 * Carries a TLS client session over a connected TcpStream with OpenSSL. TlsStream::handshake fills
 * an Impl, drives SSL_connect to its end and makes the TlsStream only once that has succeeded.
 * Handshake, reads and writes share one pattern: try the OpenSSL call, and on WANT_READ or
 * WANT_WRITE wait on the socket through Impl::wait and try again. After close, the Impl's closed
 * flag makes reads and writes fail with "io.closed".
 */
#include "net/tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <mutex>

#include "net/held_sigpipe.hpp"

namespace zt::net {
namespace {

struct SslCtxDeleter {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslDeleter {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;

// Takes the oldest queued OpenSSL error and empties the rest of this thread's queue, since
// SSL_get_error also looks at that queue and a leftover entry could distort the result of a later
// call.
std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "TLS error";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

// Members are destroyed in reverse order: ssl first, then ctx, then tcp. SSL_set_fd leaves the
// descriptor with the TcpStream, which must therefore outlive the SSL that uses it.
struct TlsStream::Impl {
  std::unique_ptr<TcpStream> tcp;
  SslCtxPtr ctx;
  SslPtr ssl;
  bool closed = false;

  // Waits for what OpenSSL asked for; false on time-out, "io.stopped" on the stream's stop.
  Result<bool> wait(int ssl_error, Millis timeout) {
    // The direction comes from OpenSSL's answer and not from the caller's operation, as a TLS read
    // may need to write and a write may need to read.
    return tcp->wait(ssl_error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, timeout);
  }
};

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TlsStream::~TlsStream() {
  close();
}

Result<std::unique_ptr<TlsStream>> TlsStream::handshake(std::unique_ptr<TcpStream> tcp,
                                                        const std::string& host, const TlsOptions& options,
                                                        Millis timeout) {
  auto impl = std::make_unique<Impl>();
  impl->tcp = std::move(tcp);
  impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
  if (!impl->ctx) return std::unexpected(io_fail("io.tls_failed", ssl_error_text()));
  SSL_CTX_set_min_proto_version(impl->ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(impl->ctx.get(), SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(impl->ctx.get()) != 1) {
    return std::unexpected(io_fail("io.tls_failed", ssl_error_text()));
  }
  if (!options.extra_ca_file.empty() &&
      SSL_CTX_load_verify_locations(impl->ctx.get(), options.extra_ca_file.c_str(), nullptr) != 1) {
    return std::unexpected(io_fail("io.tls_failed", ssl_error_text()));
  }
  impl->ssl.reset(SSL_new(impl->ctx.get()));
  if (!impl->ssl) return std::unexpected(io_fail("io.tls_failed", ssl_error_text()));
  SSL* ssl = impl->ssl.get();
  SSL_set_fd(ssl, impl->tcp->fd());
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
  SSL_set_tlsext_host_name(ssl, host.c_str());  // OpenSSL's macro casts
#pragma GCC diagnostic pop
  // A wildcard must stand for a whole label: "*.example.com" can match a host, "f*.example.com"
  // cannot.
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (SSL_set1_host(ssl, host.c_str()) != 1)
    return std::unexpected(io_fail("io.tls_failed", ssl_error_text()));

  // Set once before the loop, so all round trips share the one timeout. With 5000 ms given and
  // 1200 ms spent, the next wait gets at most 3800 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // OpenSSL writes through write(2), which raises SIGPIPE once the peer has gone; here that is a
  // failed call, never the program's end.
  const HeldSigpipe held;
  for (;;) {
    const int r = SSL_connect(ssl);
    if (r == 1) break;
    const int err = SSL_get_error(ssl, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) {
      std::string text = ssl_error_text();
      const long verify = SSL_get_verify_result(ssl);
      // A rejected certificate has a reason of its own, more exact than the queue's general text.
      // X509_V_OK means that verification reported no fault, and the queue's text stays.
      if (verify != X509_V_OK) text = X509_verify_cert_error_string(verify);
      return std::unexpected(io_fail("io.tls_failed", text));
    }
    auto left = std::chrono::duration_cast<Millis>(deadline - std::chrono::steady_clock::now());
    auto ready = ZT_TRY(impl->wait(err, left.count() > 0 ? left : Millis(0)));
    if (!ready) return std::unexpected(io_fail("io.timeout", "TLS handshake timed out"));
  }
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

Result<ReadResult> TlsStream::read_some(std::span<char> buffer, Millis timeout) {
  if (impl_->closed) return std::unexpected(io_fail("io.closed", "the connection is closed"));
  SSL* ssl = impl_->ssl.get();
  const HeldSigpipe held;  // a read may answer the peer (a key update, an alert)
  for (;;) {
    std::size_t got = 0;
    const int r = SSL_read_ex(ssl, buffer.data(), buffer.size(), &got);
    if (r == 1) return ReadResult{ReadResult::Kind::data, got};
    const int err = SSL_get_error(ssl, r);
    if (err == SSL_ERROR_ZERO_RETURN) return ReadResult{ReadResult::Kind::closed, 0};
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      // The timeout holds for each wait, not for the whole call: records that bring the caller no
      // data can start it afresh.
      auto ready = ZT_TRY(impl_->wait(err, timeout));
      if (!ready) return ReadResult{ReadResult::Kind::timed_out, 0};
      continue;
    }
    if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      // The peer went away without a close notify: treat it as the end of the stream.
      return ReadResult{ReadResult::Kind::closed, 0};
    }
    return std::unexpected(io_fail("io.read_failed", ssl_error_text()));
  }
}

Status TlsStream::write_all(std::string_view bytes, Millis timeout) {
  if (impl_->closed) return std::unexpected(io_fail("io.closed", "the connection is closed"));
  SSL* ssl = impl_->ssl.get();
  const HeldSigpipe held;
  while (!bytes.empty()) {
    std::size_t written = 0;
    const int r = SSL_write_ex(ssl, bytes.data(), bytes.size(), &written);
    if (r == 1) {
      bytes.remove_prefix(written);
      continue;
    }
    const int err = SSL_get_error(ssl, r);
    // Here bytes is unchanged, so the retry passes the same pointer and length, as OpenSSL
    // requires by default after an unfinished write.
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
      auto ready = ZT_TRY(impl_->wait(err, timeout));
      if (!ready) return std::unexpected(io_fail("io.timeout", "write timed out"));
      continue;
    }
    return std::unexpected(io_fail("io.write_failed", ssl_error_text()));
  }
  return ok();
}

void TlsStream::close() {
  if (!impl_ || impl_->closed) return;
  // Set first, so that a second call, or the destructor's after an explicit close, returns at
  // once.
  impl_->closed = true;
  const HeldSigpipe held;
  SSL_shutdown(impl_->ssl.get());  // best effort close notify; no waiting for the peer's
  impl_->tcp->close();
}

}  // namespace zt::net
