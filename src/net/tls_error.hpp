// The message of a failed TLS WebSocket handshake with Twitch: "irc.tls" {error} carrying the
// innermost cause the stream layer reported, or "Interrupted handshake (WouldBlock)" when the
// handshake ran out of time. The text is made at the edge (i18n::tr of the result).
#pragma once

#include "core/result.hpp"

namespace zt::net {

inline constexpr const char* kInterruptedHandshake = "Interrupted handshake (WouldBlock)";

[[nodiscard]] Fail tls_error_text(const Fail& handshake_failure);

}  // namespace zt::net
