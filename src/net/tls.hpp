// TLS client streams over TCP (OpenSSL). Certificate and host-name verification are always on;
// the only knob is an extra trusted CA file, which tests use for their own certificate authority.
#pragma once

#include <memory>
#include <string>

#include "net/tcp.hpp"

namespace zt::net {

struct TlsOptions {
  // A PEM file of extra trusted roots, on top of the system's. Empty in the program; tests point
  // it at the CA they made.
  std::string extra_ca_file;
};

class TlsStream final : public Stream {
 public:
  // Runs the TLS handshake over `tcp` with `host` as the server name (SNI) and as the name the
  // certificate must carry. Fails with "io.tls_failed" {error}.
  [[nodiscard]] static Result<std::unique_ptr<TlsStream>> handshake(std::unique_ptr<TcpStream> tcp,
                                                                    const std::string& host,
                                                                    const TlsOptions& options,
                                                                    Millis timeout);
  ~TlsStream() override;

  [[nodiscard]] Result<ReadResult> read_some(std::span<char> buffer, Millis timeout) override;
  [[nodiscard]] Status write_all(std::string_view bytes, Millis timeout) override;
  void close() override;

 private:
  struct Impl;
  explicit TlsStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zt::net
