#include "ai/gsi/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "codec/json/parse.hpp"
#include "core/utf8.hpp"
#include "net/tcp.hpp"
#include "platform/files.hpp"
#include "zav/i18n/i18n.hpp"
#include "zav/i18n/system_detail.hpp"

namespace zt::ai::gsi {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirstBuffer = 16384;
constexpr std::size_t kReadChunk = 8192;
constexpr std::size_t kHeadLimit = 524288;
constexpr std::size_t kBodyLimit = 524288;

// Decodes one scalar of valid UTF-8 at `at` and moves past it.
char32_t next_scalar(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
  char32_t scalar = extra == 0   ? lead
                    : extra == 1 ? (lead & 0x1F)
                    : extra == 2 ? (lead & 0x0F)
                                 : (lead & 0x07);
  ++at;
  for (; extra > 0 && at < text.size(); --extra, ++at) {
    scalar = (scalar << 6) | (static_cast<unsigned char>(text[at]) & 0x3F);
  }
  return scalar;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The second run of characters that are not white space: the request line's target.
std::string request_target(std::string_view head) {
  std::size_t at = 0;
  int run = 0;
  while (at < head.size()) {
    std::size_t start = at;
    char32_t c = next_scalar(head, at);
    if (is_white_space(c)) continue;
    ++run;
    std::size_t end = at;
    while (end < head.size()) {
      std::size_t probe = end;
      if (is_white_space(next_scalar(head, probe))) break;
      end = probe;
    }
    if (run == 2) return std::string(head.substr(start, end - start));
    at = end;
  }
  return "/";
}

std::uint64_t declared_length_of(std::string_view value) {
  std::string_view digits = trim_unicode_white_space(value);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), length);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return length;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// "slot0".."slot5" read as an unsigned 8-bit number (an optional '+', digits only).
std::optional<std::string> slot_key(std::string_view key) {
  if (key == "neutral0") return std::string("neutral_item");
  if (!key.starts_with("slot")) return std::nullopt;
  std::string_view digits = key.substr(4);
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint8_t slot = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), slot);
  if (error != std::errc() || end != digits.data() + digits.size() || slot > 5) return std::nullopt;
  return "item_" + std::to_string(slot + 1);
}

const json::Value* member(const json::Value* value, std::string_view key) {
  return value != nullptr ? value->find(key) : nullptr;
}

std::optional<std::int64_t> whole_number(const json::Value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->kind() == json::Kind::negative_int) return value->as_negative();
  if (value->kind() == json::Kind::unsigned_int &&
      value->as_unsigned() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(value->as_unsigned());
  }
  return std::nullopt;
}

enum class Wait : std::uint8_t { ready, timed_out, failed };

// Waits for `fd` to be ready (POLLIN or POLLOUT) until the earlier of the read time-out and the
// request's deadline; `failed` on the stop signal or a poll failure.
Wait wait_ready(int fd, short events, int stop_fd, Clock::time_point deadline,
                std::chrono::milliseconds limit) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const auto wait = std::min(left, limit);
    if (wait.count() <= 0) return Wait::timed_out;
    pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const int ready = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return Wait::timed_out;
    if (ready < 0) return Wait::failed;
    if (stop_fd >= 0 && (fds[1].revents & POLLIN) != 0) return Wait::failed;
    return Wait::ready;
  }
}

enum class ReadStep : std::uint8_t { data, end_of_stream, timed_out, failed };

ReadStep read_more(int fd, std::string& buffer, int stop_fd, Clock::time_point deadline,
                   const GsiLimits& limits, GsiProgress* progress) {
  switch (wait_ready(fd, POLLIN, stop_fd, deadline, limits.read_timeout)) {
    case Wait::ready: break;
    case Wait::timed_out: return ReadStep::timed_out;
    case Wait::failed: return ReadStep::failed;
  }
  const std::size_t before = buffer.size();
  buffer.resize(before + kReadChunk);
  ssize_t got = 0;
  do {
    got = ::recv(fd, buffer.data() + before, kReadChunk, 0);
  } while (got < 0 && errno == EINTR);
  buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got > 0 && progress) progress->got(static_cast<std::uint64_t>(got));
  if (got == 0) return ReadStep::end_of_stream;
  if (got < 0) return errno == ESHUTDOWN ? ReadStep::end_of_stream : ReadStep::failed;
  return ReadStep::data;
}

bool write_reply(int fd, int stop_fd, Clock::time_point deadline) {
  std::string_view rest = kGsiReply;
  while (!rest.empty()) {
    const ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      rest.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
        wait_ready(fd, POLLOUT, stop_fd, deadline, std::chrono::milliseconds::max()) == Wait::ready) {
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

GsiHead read_gsi_head(std::string_view raw) {
  const std::string head = utf8_lossy(raw);
  GsiHead parsed;
  parsed.path = request_target(head);
  bool length_seen = false;
  std::size_t at = 0;
  bool first_line = true;
  while (at <= head.size()) {
    std::size_t end = head.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = head.size();
    std::string_view line(head.data() + at, end - at);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string lower = ascii_lower(line);
    if (!length_seen && lower.starts_with("content-length:")) {
      length_seen = true;
      parsed.declared_length = declared_length_of(std::string_view(lower).substr(15));
    }
    if (!first_line && lower.starts_with("origin:")) parsed.has_origin = true;
    first_line = false;
    if (last) break;
    at = end + 1;
  }
  return parsed;
}

std::optional<std::string> active_weapon_name(const json::Object& weapons) {
  for (const auto& [key, weapon] : weapons) {
    const json::Value* state = weapon.find("state");
    if (state == nullptr || !state->is_string() || state->as_string() != "active") continue;
    const json::Value* name = weapon.find("name");
    if (name != nullptr && name->is_string()) return name->as_string();
    return std::nullopt;
  }
  return std::nullopt;
}

ItemList collect_item_names(const json::Value& items) {
  ItemList list;
  if (!items.is_object()) return list;
  for (const auto& [key, item] : items.as_object()) {
    auto slot = slot_key(key);
    if (!slot) continue;
    const json::Value* name = item.find("name");
    if (name == nullptr || !name->is_string() || !name->as_string().starts_with("item_")) continue;
    list.emplace_back(std::move(*slot), name->as_string());
  }
  return list;
}

void apply_gsi_document(const GsiTarget& target, std::string_view path, const json::Value& document) {
  const json::Value* token = member(member(&document, "auth"), "token");
  if (target.token.empty() || token == nullptr || !token->is_string() || token->as_string() != target.token)
    return;
  while (path.starts_with('/')) path.remove_prefix(1);
  AiState& ai = *target.ai;
  if (path == "cs2") {
    const json::Value* weapons = member(member(&document, "player"), "weapons");
    if (weapons == nullptr || !weapons->is_object()) return;
    if (auto name = active_weapon_name(weapons->as_object()))
      ai.set_gsi_context("cs2", std::move(*name), target.now());
    return;
  }
  if (path != "dota2") return;
  const json::Value* hero = document.find("hero");
  const json::Value* name = member(hero, "name");
  if (name != nullptr && name->is_string() && !name->as_string().empty()) {
    ai.set_gsi_context("dota2", name->as_string(), target.now());
    const json::Value* items = document.find("items");
    ai.set_gsi_items("dota2", items != nullptr ? collect_item_names(*items) : ItemList{});
  }
  const json::Value* alive = member(hero, "alive");
  ai.hero_health().track(whole_number(member(hero, "health")),
                         alive != nullptr && alive->is_bool() && alive->as_bool(), target.now());
}

GsiOutcome handle_gsi_request(int fd, const GsiTarget& target, const GsiLimits& limits, int stop_fd,
                              GsiProgress* progress) {
  // From the accept: a client that waits before its first byte gains no time by it.
  Clock::time_point deadline = (progress ? progress->accepted : Clock::now()) + limits.request_deadline;
  std::string buffer;
  buffer.reserve(kFirstBuffer);
  std::size_t head_end = std::string::npos;
  for (;;) {
    const std::size_t searched = buffer.size();
    if (read_more(fd, buffer, stop_fd, deadline, limits, progress) != ReadStep::data)
      return GsiOutcome::closed;
    // The size test comes first: a blank line in the read that crosses the limit saves nothing.
    if (buffer.size() > kHeadLimit) return GsiOutcome::closed;
    if (buffer.size() >= 4) {
      head_end = buffer.find("\r\n\r\n", searched >= 3 ? searched - 3 : 0);
      if (head_end != std::string::npos) break;
    }
  }
  const GsiHead head = read_gsi_head(std::string_view(buffer).substr(0, head_end));
  if (head.has_origin) return GsiOutcome::closed;
  // What is owed is the body up to the limit; the rest of a longer one is only read away.
  if (progress)
    progress->head_whole(buffer.size() - (head_end + 4),
                         std::min<std::uint64_t>(head.declared_length, kBodyLimit));
  // The body's time grows with the bytes kept, never with the length the head declares: a head
  // that declares 4 GiB buys no more time than an empty body.
  const Clock::time_point head_done = Clock::now();
  const auto deadline_for = [&](std::size_t kept) {
    return head_done + limits.body_deadline + std::chrono::seconds(kept / 65536);
  };
  const std::size_t body_start = head_end + 4;
  const std::size_t target_size =
      body_start + static_cast<std::size_t>(std::min<std::uint64_t>(head.declared_length, kBodyLimit));
  const bool too_long = head.declared_length > kBodyLimit;
  bool ended = false;
  bool timed_out = false;
  while (buffer.size() < target_size) {
    const ReadStep step =
        read_more(fd, buffer, stop_fd, deadline_for(std::min(buffer.size(), target_size) - body_start),
                  limits, progress);
    if (step == ReadStep::end_of_stream) {
      ended = true;
      break;
    }
    if (step == ReadStep::timed_out && too_long) {
      timed_out = true;
      break;
    }
    if (step != ReadStep::data) return GsiOutcome::closed;
  }
  // The part of a longer post past the limit is read and dropped until the limit's time is up: a
  // socket closed with unread bytes resets the connection, and the game would lose the reply.
  if (!ended && !timed_out && too_long) {
    deadline = deadline_for(kBodyLimit);
    std::uint64_t unread =
        head.declared_length - std::min<std::uint64_t>(head.declared_length, buffer.size() - body_start);
    std::string scratch;
    while (unread > 0) {
      scratch.clear();
      const ReadStep step = read_more(fd, scratch, stop_fd, deadline, limits, progress);
      if (step == ReadStep::end_of_stream) break;
      if (step == ReadStep::timed_out) {
        timed_out = true;
        break;
      }
      if (step == ReadStep::failed) return GsiOutcome::closed;
      unread -= std::min<std::uint64_t>(unread, scratch.size());
    }
  }
  // A post cut short by its time still gets its reply, and the half-close after it tells the
  // client that nothing more will be read.
  if (!write_reply(fd, stop_fd, std::max(deadline, Clock::now() + limits.read_timeout)))
    return GsiOutcome::closed;
  if (timed_out) {
    ::shutdown(fd, SHUT_WR);
    return GsiOutcome::answered;
  }
  const std::string_view body =
      std::string_view(buffer).substr(body_start, std::min(buffer.size(), target_size) - body_start);
  if (!is_valid_utf8(body)) return GsiOutcome::answered;
  auto document = json::parse_json(body);
  if (!document) return GsiOutcome::answered;
  apply_gsi_document(target, head.path, *document);
  return GsiOutcome::answered;
}

struct GsiListener::Shared {
  GsiTarget target;
  GsiLimits limits;
  int stop_fd = -1;  // an eventfd: readable once the listener goes
  struct Open {
    std::shared_ptr<GsiProgress> progress;
    bool shut = false;  // shut down to make room: its thread is ending
  };
  mutable std::mutex mutex;
  // Connections being served, until their descriptors are closed (under `mutex`, so a descriptor
  // here is still its connection's own).
  std::map<int, Open> open;

  // Under `mutex`, at the cap: shuts down the connection that has held its slot longest without
  // sending its whole post, head or body (one that waits whole in its socket has sent it), so that
  // holders past their heads make room as drippers in theirs do. False when every one has sent its
  // post.
  bool make_room() {
    auto oldest = net::room_from(
        open.begin(), open.end(), [](const auto& entry) { return entry.second.shut; },
        [](const auto& entry) { return entry.first; },
        [](const auto& entry) -> const net::SlotProgress& { return *entry.second.progress; });
    if (oldest == open.end()) return false;
    ::shutdown(oldest->first, SHUT_RDWR);
    oldest->second.shut = true;
    return true;
  }
  ~Shared() {
    if (stop_fd >= 0) ::close(stop_fd);
  }
};

Result<std::unique_ptr<GsiListener>> GsiListener::start(std::uint16_t port, GsiTarget target,
                                                        GsiLimits limits) {
  net::Fd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  auto listen_failed = [](int error) {
    return std::unexpected(Fail("io.listen_failed", {{"error", platform::error_text(error)}}));
  };
  if (!socket_fd.valid()) return listen_failed(errno);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket_fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket_fd.get(), SOMAXCONN) != 0) {
    return listen_failed(errno);
  }
  socklen_t length = sizeof address;
  ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);

  std::unique_ptr<GsiListener> listener(new GsiListener());
  listener->shared_ = std::make_shared<Shared>();
  listener->shared_->target = std::move(target);
  listener->shared_->limits = limits;
  listener->shared_->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listener->shared_->stop_fd < 0) return listen_failed(errno);
  listener->port_ = ntohs(address.sin_port);
  listener->listen_fd_ = socket_fd.release();
  try {
    listener->thread_ = std::thread([raw = listener.get()] { raw->accept_loop(); });
  } catch (const std::system_error& error) {
    return std::unexpected(Fail("gsi.thread_failed", {{"error", std::string(error.what())}}));
  }
  return listener;
}

GsiListener::~GsiListener() {
  if (shared_) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(shared_->stop_fd, &one, sizeof one);
    std::lock_guard lock(shared_->mutex);
    for (const auto& [fd, entry] : shared_->open) ::shutdown(fd, SHUT_RDWR);
  }
  if (thread_.joinable()) thread_.join();
  // The connections were shut down above, so their threads are on their way out.
  requests_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::size_t GsiListener::active_connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open.size();
}

std::size_t GsiListener::connections_in_head() const {
  std::lock_guard lock(shared_->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      shared_->open, [](const auto& entry) { return !entry.second.progress->head_done(); }));
}

void GsiListener::accept_loop() {
  pthread_setname_np(pthread_self(), "gsi-listener");
  const int stop_fd = shared_->stop_fd;
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    const int connection = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      // Out of descriptors the listener stays readable: wait (or stop) before the next try.
      if (net::accept_lacks_resources(errno)) {
        pollfd stop{stop_fd, POLLIN, 0};
        if (::poll(&stop, 1, static_cast<int>(net::kAcceptPause.count())) > 0) return;
      }
      continue;  // any other failed accept changes nothing
    }
    auto progress = std::make_shared<GsiProgress>();
    {
      std::lock_guard lock(shared_->mutex);
      // The one shut down to make room leaves within moments; until then one more is open.
      const std::size_t busy = static_cast<std::size_t>(
          std::ranges::count_if(shared_->open, [](const auto& entry) { return !entry.second.shut; }));
      if (busy >= shared_->limits.max_connections && !shared_->make_room()) {
        ::close(connection);  // every one past its head: closed at once, unanswered
        continue;
      }
      shared_->open.emplace(connection, Shared::Open{progress});
    }
    const bool started = static_cast<bool>(requests_.start("gsi-request", [shared = shared_, connection,
                                                                           progress](std::stop_token) {
      (void)handle_gsi_request(connection, shared->target, shared->limits, shared->stop_fd, progress.get());
      std::lock_guard lock(shared->mutex);
      shared->open.erase(connection);
      ::close(connection);
    }));
    if (!started) {
      // No thread for it: this one connection goes unanswered.
      std::lock_guard lock(shared_->mutex);
      shared_->open.erase(connection);
      ::close(connection);
    }
  }
}

Result<std::unique_ptr<GsiListener>> spawn_gsi_listener(std::uint16_t port, GsiTarget target,
                                                        const LogLine& log) {
  auto listener = GsiListener::start(port, std::move(target));
  if (listener) return listener;
  if (listener.error().key != "io.listen_failed") return std::unexpected(std::move(listener).error());
  std::string error;
  for (const MessageArg& arg : listener.error().args) {
    if (arg.name == "error") error = arg.value;
  }
  log("info", i18n::tr("gsi.port_busy",
                       {{"port", static_cast<std::uint64_t>(port)}, {"error", i18n::system_detail(error)}}));
  return std::unique_ptr<GsiListener>();
}

}  // namespace zt::ai::gsi
