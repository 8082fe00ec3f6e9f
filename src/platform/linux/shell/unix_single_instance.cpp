#include "platform/linux/shell/unix_single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/utf8.hpp"
#include "platform/linux/private_folder.hpp"

namespace zt::platform::linux_shell {
namespace {

using namespace std::chrono_literals;

// A second start gives up on an instance that does not take its arguments within this time.
constexpr auto handover_timeout = 2000ms;
// The whole hand-over of one start, arguments included, fits in this.
constexpr std::size_t max_handover_bytes = 1 << 20;
constexpr char ack = 'k';

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

std::string errno_text() {
  return std::strerror(errno);
}

// $XDG_RUNTIME_DIR; without it, the user's own folder under the fallback parent, by the rule every
// runtime file of the program follows (the input watchdog's records meet in the same folder). When
// none of its names can be used, the start says so and names the folder: no running copy is involved.
Result<std::string> runtime_dir_of(const InstanceConfig& config) {
  if (config.runtime_dir && !config.runtime_dir->empty()) return *config.runtime_dir;
  if (!config.runtime_dir) {
    const char* env = std::getenv("XDG_RUNTIME_DIR");
    if (env && *env) return std::string(env);
  }
  auto folder = linux_files::private_runtime_folder(config.fallback_parent, config.name);
  if (!folder) return fail("instance.no_folder", {{"folder", folder.error()}});
  return *folder;
}

Result<Address> address_of(const InstanceConfig& config, const std::string& dir) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  const std::string path = dir + "/" + config.name + ".sock";
  if (path.size() + 1 > sizeof(a.addr.sun_path)) {
    return fail("instance.failed", {{"error", "socket path too long: " + path}});
  }
  std::memcpy(a.addr.sun_path, path.data(), path.size());
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return a;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

int new_socket() {
  return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// The hand-over on the wire: the working folder, then each argument, each ended by a NUL.
std::string encode(const shell::Handover& h) {
  std::string out = h.working_folder;
  out += '\0';
  for (const auto& a : h.args) {
    out += a;
    out += '\0';
  }
  return out;
}

shell::Handover decode(const std::string& bytes) {
  shell::Handover h;
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    auto end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    auto field = utf8_lossy(std::string_view(bytes).substr(start, end - start));
    if (first) {
      h.working_folder = std::move(field);
      first = false;
    } else {
      h.args.push_back(std::move(field));
    }
    start = end + 1;
  }
  return h;
}

bool wait_fd(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

// The second start's side: connect (the instance may be between taking its lock and listening),
// check who answers, send, and wait for the instance to confirm.
Result<shell::Claim> hand_over(const Address& address, const shell::Handover& ours) {
  auto deadline = std::chrono::steady_clock::now() + handover_timeout;
  int fd = -1;
  while (true) {
    fd = new_socket();
    if (fd < 0) return fail("instance.failed", {{"error", errno_text()}});
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.addr), address.length) == 0) break;
    std::string error = errno_text();
    ::close(fd);
    if (std::chrono::steady_clock::now() >= deadline) return fail("instance.failed", {{"error", error}});
    std::this_thread::sleep_for(20ms);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!peer_is_us(fd)) return fail("instance.foreign");
  auto bytes = encode(ours);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!wait_fd(fd, POLLOUT, deadline)) return fail("instance.failed", {{"error", "timed out"}});
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) return fail("instance.failed", {{"error", errno_text()}});
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char reply = 0;
  if (!wait_fd(fd, POLLIN, deadline) || ::recv(fd, &reply, 1, 0) != 1 || reply != ack) {
    return fail("instance.failed", {{"error", "the running instance did not answer"}});
  }
  return shell::Claim::handed_over;
}

}  // namespace

UnixSingleInstance::UnixSingleInstance(InstanceConfig config) : config_(std::move(config)) {}

UnixSingleInstance::~UnixSingleInstance() {
  if (listener_.joinable()) {
    std::uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
    listener_.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
  if (lock_fd_ >= 0) ::close(lock_fd_);  // the socket file stays: the next instance replaces it
}

Result<shell::Claim> UnixSingleInstance::claim(const shell::Handover& ours,
                                               std::function<void(shell::Handover)> on_handover) {
  const std::string dir = ZT_TRY(runtime_dir_of(config_));
  auto address = ZT_TRY(address_of(config_, dir));

  const std::string lock_path = dir + "/" + config_.name + ".lock";
  lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return fail("instance.failed", {{"error", errno_text()}});
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail("instance.failed", {{"error", errno_text()}});
    ::close(lock_fd_);
    lock_fd_ = -1;
    return hand_over(address, ours);
  }
  ::unlink(address.addr.sun_path);  // left by an instance that ended without cleaning up

  listen_fd_ = new_socket();
  if (listen_fd_ < 0) return fail("instance.failed", {{"error", errno_text()}});
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0) {
    auto error = errno;
    ::close(listen_fd_);
    listen_fd_ = -1;
    return fail("instance.failed", {{"error", std::strerror(error)}});
  }
  if (::listen(listen_fd_, 8) != 0) return fail("instance.failed", {{"error", errno_text()}});
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (wake_fd_ < 0) return fail("instance.failed", {{"error", errno_text()}});
  listener_ = std::thread([this, cb = std::move(on_handover)]() mutable { listen_loop(std::move(cb)); });
  return shell::Claim::primary;
}

void UnixSingleInstance::listen_loop(std::function<void(shell::Handover)> on_handover) {
  pthread_setname_np(pthread_self(), "instance");
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    if (!peer_is_us(fd)) continue;
    // One start at a time, each bounded in time and size: a stuck client cannot keep the instance
    // from hearing the next one for long.
    auto deadline = std::chrono::steady_clock::now() + handover_timeout;
    std::string bytes;
    bool complete = false;
    char buffer[4096];
    while (bytes.size() <= max_handover_bytes && wait_fd(fd, POLLIN, deadline)) {
      auto n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        complete = n == 0;
        break;
      }
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (!complete) continue;
    (void)::send(fd, &ack, 1, MSG_NOSIGNAL);
    on_handover(decode(bytes));
  }
}

}  // namespace zt::platform::linux_shell
