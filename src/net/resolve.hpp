// Name lookups that a stop or a deadline can cut short (c-ares on the caller's thread).
//
// The system's getaddrinfo() blocks for as long as the name servers take and cannot be cancelled;
// a program that must end within seconds cannot wait for it. c-ares runs the lookup inside our own
// poll(), beside the end's stop, and leaves no thread or request behind when it is cut. It reads
// /etc/hosts and /etc/resolv.conf as the system's resolver does.
//
// Failures: "io.resolve_failed" {error}, "io.timeout" {error}, "io.stopped".
// Thread rules: any thread; each lookup has its own channel.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/stop_wake.hpp"

namespace zt::net {

struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  [[nodiscard]] int family() const { return storage.ss_family; }
  [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  // The numeric form ("127.0.0.1", "::1").
  [[nodiscard]] std::string text() const;
};

// The addresses of `host` (a name or a numeric address) for TCP port `port`, IPv4 and IPv6 in the
// order the lookup gave them. At most `timeout`; ends at once on the wake's stop.
// `give_up`, when given, is asked about every 50 ms: true ends the lookup as the stop does.
[[nodiscard]] Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port,
                                                   Millis timeout, const StopWake* wake,
                                                   const std::function<bool()>* give_up = nullptr);

// Tests only: every later lookup asks this one name server ("127.0.0.1:5353") instead of the
// system's. Empty goes back to the system's. Set before the threads that look names up start.
void use_name_server(std::string server);

}  // namespace zt::net
