/*
 * Rewords a failed handshake as an "irc.tls" failure: a fixed text for a time-out, io_error_text
 * for other causes.
 */
#include "net/tls_error.hpp"

#include "net/stream.hpp"

namespace zt::net {

Fail tls_error_text(const Fail& handshake_failure) {
  const std::string cause = handshake_failure.key == "io.timeout" ? std::string(kInterruptedHandshake)
                                                                  : io_error_text(handshake_failure);
  return Fail("irc.tls", {{"error", cause}});
}

}  // namespace zt::net
