// For the local servers' tests: what an accept loop costs while the process has no descriptor left,
// and how many descriptors the process holds.
//
// Run it in a process of its own (a death test): it lowers the descriptor limit and uses up every
// descriptor, so nothing else in that process can open a file afterwards.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace zt::net::testing {

// The descriptors this process has open now.
inline std::size_t open_descriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Waits (up to `limit`) until the process holds at most `count` descriptors; the count then.
inline std::size_t wait_descriptors_at_most(std::size_t count,
                                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t now = open_descriptors();
  while (now > count && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors();
  }
  return now;
}

// Connects once to 127.0.0.1:`port` with the process's last free descriptor, so the server's accept
// fails for lack of one, and gives the CPU time (user and system, in ms) the whole process spends
// over the next second. A loop that retries at once spends most of that second; one that waits
// between tries spends next to nothing. -1 when the set-up failed.
inline long cpu_ms_while_out_of_descriptors(std::uint16_t port) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  limit.rlim_cur = 256;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) return -1;
  while (::fcntl(0, F_DUPFD_CLOEXEC, 0) >= 0) {
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  auto cpu_ms = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
  };
  // Let the loop meet the connection first.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long before = cpu_ms();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return cpu_ms() - before;
}

}  // namespace zt::net::testing
