/*
 * Turns a host name into socket addresses without blocking beyond a deadline or a stop. resolve()
 * answers numeric addresses itself; for names it starts a c-ares lookup on a channel of its own
 * and drives it with poll() until on_result() marks the Lookup on its stack as done. Leaving early
 * destroys the channel, which still calls on_result(), so the Lookup must outlive the channel. The
 * only state shared between threads is the name server override, under its mutex, and the one-time
 * library set-up.
 */
#include "net/resolve.hpp"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace zt::net {
namespace {

std::mutex& server_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& server_override() {
  static std::string server;
  return server;
}

// The static runs ares_library_init once, even when several threads arrive together, and keeps its
// status: a failed start is not tried again.
bool library_ready() {
  static const int status = ares_library_init(ARES_LIB_INIT_ALL);
  return status == ARES_SUCCESS;
}

struct ChannelDeleter {
  void operator()(ares_channel channel) const { ares_destroy(channel); }
};
using Channel = std::unique_ptr<std::remove_pointer_t<ares_channel>, ChannelDeleter>;

// `done` is kept apart from `status`, which already reads as success before any answer has come.
struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<Address> found;
};

// Called by c-ares on the thread inside resolve(): from ares_getaddrinfo, from ares_process_fd, or
// from ares_destroy when a lookup is cut short.
void on_result(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  if (status == ARES_SUCCESS && result) {
    for (ares_addrinfo_node* node = result->nodes; node; node = node->ai_next) {
      if (node->ai_socktype != 0 && node->ai_socktype != SOCK_STREAM) continue;
      // Guards the copy below against an address larger than the storage.
      if (node->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Address address;
      std::memcpy(&address.storage, node->ai_addr, node->ai_addrlen);
      address.length = static_cast<socklen_t>(node->ai_addrlen);
      lookup->found.push_back(address);
    }
  }
  // The result belongs to this callback and is freed whatever the status; `found` holds copies.
  if (result) ares_freeaddrinfo(result);
}

// A failed lookup by its kind, in words the feed's translation of system details knows
// ("system.not_resolved", "system.timed_out", ...): c-ares' own texts are English, and differ
// between its versions.
Fail lookup_failed(int status, const std::string& host) {
  const std::string of = "Name lookup of " + host;
  switch (status) {
    case ARES_ENOTFOUND:
    case ARES_EBADNAME:
    case ARES_ENONAME: return io_fail("io.resolve_failed", of + " failed: name not found");
    case ARES_ENODATA: return io_fail("io.resolve_failed", of + " failed: the name has no address");
    case ARES_ETIMEOUT: return io_fail("io.resolve_failed", of + " timed out");
    case ARES_EREFUSED: return io_fail("io.resolve_failed", of + " was refused by the name server");
    case ARES_ECANCELLED:
    case ARES_EDESTRUCTION: return io_fail("io.resolve_failed", of + " failed: the lookup was cancelled");
    case ARES_ESERVFAIL:
    case ARES_EFORMERR:
    case ARES_ENOTIMP:
    case ARES_EBADRESP:
    case ARES_ECONNREFUSED:
    case ARES_EOF:
    case ARES_EFILE: return io_fail("io.resolve_failed", of + " failed: the name server failed");
    // Also takes ARES_ENOTINITIALIZED and ARES_ENOMEM, which resolve() passes in for a library
    // that did not start and for a failed poll().
    default: return io_fail("io.resolve_failed", of + " failed: the lookup could not run");
  }
}

}  // namespace

std::string Address::text() const {
  // Long enough for IPv6, so for IPv4 too. With any other family, such as 0 in an empty Address,
  // inet_ntop fails and the text is empty.
  char buffer[INET6_ADDRSTRLEN] = {};
  const void* raw =
      family() == AF_INET6
          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr)
          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr);
  return ::inet_ntop(family(), raw, buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

void use_name_server(std::string server) {
  std::lock_guard lock(server_mutex());
  server_override() = std::move(server);
}

Result<std::vector<Address>> resolve(const std::string& host, std::uint16_t port, Millis timeout,
                                     const StopWake* wake, const std::function<bool()>* give_up) {
  // Asked first, so after a stop even a numeric address is not returned.
  if (wake && wake->stopped()) return std::unexpected(stopped_fail());
  // A NUL inside the name would make c_str() end early and a different, shorter name be looked up.
  if (host.empty() || host.find('\0') != std::string::npos)
    return std::unexpected(io_fail("io.resolve_failed", "no host name"));
  // A numeric address needs no lookup (and c-ares would still ask a name server given to it).
  {
    Address numeric;
    // Both pointers look at the same storage; the family, port and length are set only once the
    // text has parsed as that kind.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&numeric.storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&numeric.storage);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      numeric.length = sizeof(sockaddr_in);
      return std::vector<Address>{numeric};
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      numeric.length = sizeof(sockaddr_in6);
      return std::vector<Address>{numeric};
    }
  }
  if (!library_ready()) return std::unexpected(lookup_failed(ARES_ENOTINITIALIZED, host));

  // Before the channel: destroying a channel with a lookup under way calls its callback.
  Lookup lookup;
  ares_options options{};
  // c-ares retries on its own within these; our deadline bounds the whole.
  options.timeout = static_cast<int>(std::clamp<Millis::rep>(timeout.count() / 2, 200, 5000));
  // The time for a try, set above, is half of the whole, held between 200 and 5000 ms: 3000 ms
  // gives 1500, 20 s gives 5000. A timeout of 100 ms gives 200, and there the deadline below cuts
  // in first.
  options.tries = 2;
  ares_channel raw = nullptr;
  if (int rc = ares_init_options(&raw, &options, ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES); rc != ARES_SUCCESS)
    return std::unexpected(lookup_failed(rc, host));
  // Owned only after a successful init; from here every return destroys the channel.
  Channel channel(raw);
  {
    std::lock_guard lock(server_mutex());
    if (!server_override().empty()) {
      if (int rc = ares_set_servers_ports_csv(raw, server_override().c_str()); rc != ARES_SUCCESS)
        return std::unexpected(lookup_failed(rc, host));
    }
  }

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is a port number in digits, so no service name has to be looked up.
  hints.ai_flags = ARES_AI_NUMERICSERV;
  const std::string service = std::to_string(port);
  // May finish at once, for example from the hosts file; on_result() has then already run and the
  // loop below is skipped.
  ares_getaddrinfo(raw, host.c_str(), service.c_str(), &hints, &on_result, &lookup);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Both the pointer and the function in it may be empty, and calling an empty std::function would
  // throw.
  const bool has_give_up = give_up && *give_up;
  while (!lookup.done) {
    // The stop is asked before the deadline, so when both have come the caller hears of the stop.
    if ((wake && wake->stopped()) || (has_give_up && (*give_up)())) return std::unexpected(stopped_fail());
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline)
      return std::unexpected(io_fail("io.timeout", "Name lookup of " + host + " timed out"));
    ares_socket_t sockets[ARES_GETSOCK_MAXNUM];
    // Asked anew each round, because c-ares opens and closes sockets as it goes on.
    const int mask = ares_getsock(raw, sockets, ARES_GETSOCK_MAXNUM);
    std::vector<pollfd> polled;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(mask, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(mask, i)) events |= POLLOUT;
      if (events) polled.push_back({sockets[i], events, 0});
    }
    // The c-ares sockets come first and the wake's descriptor after them; this count keeps the
    // latter from being handed to c-ares.
    const std::size_t ares_count = polled.size();
    if (wake && wake->fd() >= 0) polled.push_back({wake->fd(), POLLIN, 0});
    auto left = std::chrono::duration_cast<Millis>(deadline - now);
    timeval max{static_cast<time_t>(left.count() / 1000),
                static_cast<suseconds_t>((left.count() % 1000) * 1000)};
    timeval tv{};
    ares_timeout(raw, &max, &tv);
    // The extra millisecond makes up for the microseconds cut off, so poll() does not wake just
    // before c-ares' time-out: 1.2345 s becomes 1235 ms.
    Millis wait{tv.tv_sec * 1000 + tv.tv_usec / 1000 + 1};
    // With no descriptor to wake poll(), or with a function that must be asked, the wait is held
    // to 50 ms so that a stop is noticed soon.
    if ((wake && wake->fd() < 0) || has_give_up) wait = std::min(wait, Millis(50));
    const int r = ::poll(polled.data(), polled.size(), static_cast<int>(std::min(wait, left).count()));
    // An interrupted poll() is no failure: all revents are still 0, so the round goes on as if
    // nothing was ready.
    if (r < 0 && errno != EINTR) return std::unexpected(lookup_failed(ARES_ENOMEM, host));
    bool any = false;
    for (std::size_t i = 0; i < ares_count; ++i) {
      if (polled[i].revents == 0) continue;
      any = true;
      // Errors and hang-ups count as readable, so that c-ares reads the socket and finds the
      // failure itself.
      const bool readable = polled[i].revents & (POLLIN | POLLERR | POLLHUP);
      const bool writable = polled[i].revents & POLLOUT;
      ares_process_fd(raw, readable ? polled[i].fd : ARES_SOCKET_BAD,
                      writable ? polled[i].fd : ARES_SOCKET_BAD);
    }
    // Nothing readable: let c-ares see its own time-outs and retries.
    if (!any) ares_process_fd(raw, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
  }
  if (lookup.status != ARES_SUCCESS) return std::unexpected(lookup_failed(lookup.status, host));
  // Success can still leave nothing, when on_result() skipped every node; that is reported as a
  // name with no address.
  if (lookup.found.empty()) return std::unexpected(lookup_failed(ARES_ENODATA, host));
  return lookup.found;
}

}  // namespace zt::net
