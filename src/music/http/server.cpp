#include "music/http/server.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "music/http/media.hpp"
#include "music/http/streams.hpp"
#include "net/slots.hpp"
#include "net/tcp.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::music {
namespace {

constexpr std::size_t kLineLimit = 8192;
constexpr std::size_t kHeaderNameLimit = 64;
constexpr std::uint64_t kBodyLimit = 16384;
// At the cap, how long a newcomer waits for a connection that is past its head and answering to let
// go of its slot: a client that has read its answer may reconnect before the worker that wrote it
// has closed its side.
constexpr std::chrono::milliseconds kSlotWait{1000};
constexpr std::string_view kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\nConnection: "
    "keep-alive\r\n\r\n";

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    default: return "Error";
  }
}

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Reads a connection through one buffer of 8192 bytes.
class Reader {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  Reader(net::Stream& stream, std::chrono::milliseconds timeout, net::SlotProgress* progress = nullptr)
      : stream_(stream), timeout_(timeout), progress_(progress) {}

  // Waits for the first bytes (the receive time-out, and the deadline when one is set); false when none came.
  bool first_bytes() { return pos_ < len_ || fill(); }
  // From now on no read waits past `deadline` (nothing: none).
  void set_deadline(std::optional<Deadline> deadline) { deadline_ = deadline; }
  // The bytes taken from the socket and not read yet.
  [[nodiscard]] std::size_t buffered() const { return len_ - pos_; }

  // One line up to and including its line feed, at most 8192 bytes, valid UTF-8; none when the
  // client stops, times out, sends a longer line or bad bytes.
  std::optional<std::string> line() {
    std::string out;
    while (true) {
      if (pos_ == len_ && !fill()) return std::nullopt;
      const std::string_view have(buffer_.data() + pos_, len_ - pos_);
      const auto lf = have.find('\n');
      const std::size_t take = lf == std::string_view::npos ? have.size() : lf + 1;
      if (out.size() + take > kLineLimit) return std::nullopt;
      out.append(have.substr(0, take));
      pos_ += take;
      if (lf != std::string_view::npos) break;
    }
    if (!is_valid_utf8(out)) return std::nullopt;
    return out;
  }

  // Exactly `count` bytes; none when the connection ends first.
  std::optional<std::string> exactly(std::size_t count) {
    std::string out;
    while (out.size() < count) {
      if (pos_ == len_ && !fill()) return std::nullopt;
      const std::size_t take = std::min(count - out.size(), len_ - pos_);
      out.append(buffer_.data() + pos_, take);
      pos_ += take;
    }
    return out;
  }

 private:
  bool fill() {
    std::chrono::milliseconds wait = timeout_;
    if (deadline_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      wait = std::min(wait, left);
    }
    auto got = stream_.read_some(std::span<char>(buffer_.data(), buffer_.size()), wait);
    if (!got || got->kind != net::ReadResult::Kind::data) return false;
    pos_ = 0;
    len_ = got->size;
    if (progress_) progress_->got(got->size);
    return true;
  }

  net::Stream& stream_;
  std::chrono::milliseconds timeout_;
  std::optional<Deadline> deadline_;
  net::SlotProgress* progress_;
  std::array<char, kLineLimit> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

struct Request {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // names lower-cased

  [[nodiscard]] const std::string* header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
  }
};

std::optional<Request> read_head_lines(Reader& reader) {
  auto first = reader.line();
  if (!first) return std::nullopt;
  Request request;
  while (true) {
    auto line = reader.line();
    if (!line) return std::nullopt;
    const std::string_view text = trim_blanks(*line);
    if (text.empty()) break;
    const auto colon = line->find(':');
    if (colon == std::string::npos) continue;
    request.headers[ascii_lower(trim_blanks(std::string_view(*line).substr(0, colon)))] =
        std::string(trim_blanks(std::string_view(*line).substr(colon + 1)));
    if (request.headers.size() > kHeaderNameLimit) return std::nullopt;
  }
  std::vector<std::string_view> words;
  std::string_view rest = *first;
  while (true) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) break;
    auto end = std::find_if(rest.begin(), rest.end(), is_blank);
    const auto n = static_cast<std::size_t>(end - rest.begin());
    words.push_back(rest.substr(0, n));
    rest.remove_prefix(n);
  }
  if (!words.empty()) request.method = words[0];
  if (words.size() > 1) request.target = words[1];
  return request;
}

// The head by `deadline` (its accept plus the head time-out), whatever the pace of the bytes: a
// client that waits before its first byte uses up its own time.
std::optional<Request> read_head(Reader& reader, Reader::Deadline deadline) {
  reader.set_deadline(deadline);
  if (!reader.first_bytes()) return std::nullopt;
  auto head = read_head_lines(reader);
  reader.set_deadline(std::nullopt);
  return head;
}

// The body within `body_timeout` of its head, plus a second for every 64 KiB it declares.
std::optional<std::string> read_body(Reader& reader, const Request& request,
                                     std::chrono::milliseconds body_timeout, net::SlotProgress* progress) {
  std::uint64_t length = 0;
  if (const std::string* declared = request.header("content-length"))
    length = read_u64_decimal(*declared).value_or(0);
  const std::uint64_t taken = std::min(length, kBodyLimit);
  if (progress) progress->head_whole(reader.buffered(), taken);
  reader.set_deadline(std::chrono::steady_clock::now() + body_timeout + std::chrono::seconds(taken / 65536));
  auto bytes = reader.exactly(static_cast<std::size_t>(taken));
  reader.set_deadline(std::nullopt);
  if (!bytes) return std::nullopt;
  return utf8_lossy(*bytes);
}

// False once the peer has closed its side (or the socket failed); data waiting counts as open.
bool peer_open(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) <= 0) return true;
  if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0) return false;
  char c = 0;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

}  // namespace

std::string plain_answer(int status, std::string_view content_type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

struct MusicServer::Core : std::enable_shared_from_this<Core> {
  Core(net::TcpListener l, PageKeys k, ServerHooks h, platform::Clock& c, ServerOptions o)
      : listener(std::move(l)), keys(std::move(k)), hooks(std::move(h)), clock(c), options(std::move(o)) {}

  net::TcpListener listener;
  mutable std::mutex keys_mutex;
  PageKeys keys;  // under keys_mutex
  const ServerHooks hooks;
  platform::Clock& clock;
  const ServerOptions options;

  std::mutex subscribers_mutex;
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  std::mutex roulette_mutex;
  std::vector<std::shared_ptr<Subscriber>> roulette_subscribers;

  std::atomic<std::size_t> open{0};
  std::atomic<bool> stopping{false};
  std::mutex connections_mutex;
  std::condition_variable all_closed;
  // Every accepted connection until its descriptor is closed, by descriptor (closed only after it
  // leaves this map, under connections_mutex, so a descriptor here is still its connection's own).
  struct Open {
    std::shared_ptr<net::SlotProgress> progress;
    bool streaming = false;  // an event stream: it stays until its client goes
    bool shut = false;       // shut down to make room: its worker is about to let it go
  };
  std::map<int, Open> connection_fds;  // under connections_mutex: shut down by stop()
  std::thread accept_thread;

  // Newcomers at the cap waiting for a connection that is answering to let go of its slot, on a
  // thread of their own so that the accept loop goes on taking the others.
  struct Waiting {
    std::unique_ptr<net::TcpStream> stream;
    std::shared_ptr<net::SlotProgress> progress;
    std::chrono::steady_clock::time_point until;
  };
  std::deque<Waiting> waiting;  // under connections_mutex, oldest first
  std::thread slot_thread;

  // The connection workers: a pool that grows to the number of connections open at once (at most
  // the connection cap) and is reused, so a request costs no thread start and no fresh stack.
  std::mutex work_mutex;
  std::condition_variable work_ready;
  std::deque<std::unique_ptr<net::TcpStream>> pending;  // under work_mutex: accepted, not yet taken
  std::vector<std::thread> workers;                     // under work_mutex
  std::size_t idle_workers = 0;                         // under work_mutex

  // The open event streams, watched for their client's close: a closed page frees its connection
  // at once instead of at the next write. Keyed by a number of their own, never by descriptor,
  // since a descriptor may be reused while a poll is under way.
  struct Watched {
    int fd = -1;
    std::shared_ptr<Subscriber> subscriber;
  };
  std::mutex watch_mutex;
  std::map<std::uint64_t, Watched> watched;  // under watch_mutex
  std::uint64_t next_watch = 0;              // under watch_mutex
  net::Fd watch_wake;                        // an eventfd: the set changed or the server stops
  std::thread watch_thread;

  PageKeys copy_keys() const {
    std::lock_guard lock(keys_mutex);
    return clone_string_pair(keys);
  }

  std::string base() const { return "http://127.0.0.1:" + std::to_string(listener.port()); }

  void accept_loop() {
    pthread_setname_np(pthread_self(), "page-accept");
    while (!stopping.load()) {
      auto accepted = listener.accept(std::chrono::hours(1));
      if (stopping.load()) break;
      if (!accepted) {
        if (accepted.error().key == "io.no_descriptors") {
          std::unique_lock lock(work_mutex);
          work_ready.wait_for(lock, net::kAcceptPause, [this] { return stopping.load(); });
        }
        continue;
      }
      if (!*accepted) continue;
      auto progress = std::make_shared<net::SlotProgress>();
      std::unique_ptr<net::TcpStream> stream = std::move(*accepted);
      {
        std::unique_lock lock(connections_mutex);
        if (stopping.load()) break;
        if (waiting.empty() && open.load() < options.max_connections) {
          take_locked(*stream, std::move(progress));
        } else if (waiting.size() < options.max_connections && (!waiting.empty() || leaving_locked())) {
          waiting.push_back(
              Waiting{std::move(stream), std::move(progress), std::chrono::steady_clock::now() + kSlotWait});
          lock.unlock();
          all_closed.notify_all();
          continue;
        } else if (make_room_locked()) {
          // The one shut down to make room leaves within moments; until then one more is open.
          take_locked(*stream, std::move(progress));
        } else {
          lock.unlock();
          stream->close();
          continue;
        }
      }
      hand_over(std::move(stream));
    }
  }

  // Under connections_mutex: counts the connection in; its worker takes it from hand_over.
  void take_locked(net::TcpStream& stream, std::shared_ptr<net::SlotProgress> progress) {
    connection_fds.emplace(stream.fd(), Open{.progress = std::move(progress)});
    open.fetch_add(1);
  }

  // Under connections_mutex: whether some connection has its whole request and is being answered,
  // and so is about to leave. Event streams never leave soon.
  bool leaving_locked() const {
    return std::ranges::any_of(connection_fds, [](const auto& entry) {
      return entry.second.progress->complete() && !entry.second.streaming && !entry.second.shut;
    });
  }

  // The newcomers that wait for a slot, oldest first: each is taken once a slot is free; when its
  // wait is over (or nothing is answering any more) room is made for it, or it is closed.
  void admit_waiting() {
    pthread_setname_np(pthread_self(), "page-slots");
    std::unique_lock lock(connections_mutex);
    while (!stopping.load()) {
      if (waiting.empty()) {
        all_closed.wait(lock, [this] { return stopping.load() || !waiting.empty(); });
        continue;
      }
      Waiting& front = waiting.front();
      const bool free = open.load() < options.max_connections;
      if (!free && std::chrono::steady_clock::now() < front.until && leaving_locked()) {
        all_closed.wait_until(lock, front.until);
        continue;
      }
      Waiting next = std::move(front);
      waiting.pop_front();
      if (free || make_room_locked()) {
        take_locked(*next.stream, std::move(next.progress));
        lock.unlock();
        hand_over(std::move(next.stream));
      } else {
        lock.unlock();
        next.stream->close();
      }
      lock.lock();
    }
  }

  // Under connections_mutex, at the cap: shuts down the connection that has held its slot longest
  // without sending its whole request, so that a client that reconnects the moment it is closed
  // cannot keep the others out. A request that waits whole in its socket is not taken for one that
  // is late. False when every connection has its request.
  bool make_room_locked() {
    auto oldest = net::room_from(
        connection_fds.begin(), connection_fds.end(), [](const auto& entry) { return entry.second.shut; },
        [](const auto& entry) { return entry.first; },
        [](const auto& entry) -> const net::SlotProgress& { return *entry.second.progress; });
    if (oldest == connection_fds.end()) return false;
    ::shutdown(oldest->first, SHUT_RDWR);
    oldest->second.shut = true;
    return true;
  }

  // Closes a connection that is not served.
  void forget(std::unique_ptr<net::TcpStream> stream) {
    {
      std::lock_guard lock(connections_mutex);
      connection_fds.erase(stream->fd());
    }
    stream.reset();
    closed();
  }

  // Gives the connection to an idle worker, starting one when none is idle.
  void hand_over(std::unique_ptr<net::TcpStream> stream) {
    {
      std::lock_guard lock(work_mutex);
      pending.push_back(std::move(stream));
      if (idle_workers < pending.size() && workers.size() < options.max_connections) {
        try {
          workers.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
          // No thread for it: a busy worker takes it later; with none at all it is closed unanswered.
          if (workers.empty()) {
            auto unserved = std::move(pending.back());
            pending.pop_back();
            forget(std::move(unserved));
          }
        }
      }
    }
    work_ready.notify_one();
  }

  void work() {
    pthread_setname_np(pthread_self(), "page-conn");
    for (;;) {
      std::unique_ptr<net::TcpStream> stream;
      {
        std::unique_lock lock(work_mutex);
        ++idle_workers;
        work_ready.wait(lock, [this] { return stopping.load() || !pending.empty(); });
        --idle_workers;
        if (stopping.load()) return;
        stream = std::move(pending.front());
        pending.pop_front();
      }
      serve(*stream);
      stream.reset();
      closed();
    }
  }

  void closed() {
    std::lock_guard lock(connections_mutex);
    open.fetch_sub(1);
    all_closed.notify_all();
  }

  void serve(net::TcpStream& stream) {
    std::shared_ptr<net::SlotProgress> progress;
    {
      std::lock_guard lock(connections_mutex);
      auto it = connection_fds.find(stream.fd());
      if (!stopping.load() && it != connection_fds.end()) progress = it->second.progress;
    }
    if (progress) handle(stream, *progress);
    {
      std::lock_guard lock(connections_mutex);
      connection_fds.erase(stream.fd());
    }
    stream.close();
  }

  void streaming_on(int fd) {
    std::lock_guard lock(connections_mutex);
    if (auto it = connection_fds.find(fd); it != connection_fds.end()) it->second.streaming = true;
  }

  // A stream's end takes its subscriber off the list now, not at the next message.
  static void forget_subscriber(std::mutex& mutex, std::vector<std::shared_ptr<Subscriber>>& list,
                                const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex);
    std::erase(list, subscriber);
  }

  void wake_watcher() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(watch_wake.get(), &one, sizeof one);
  }

  // Watches `fd` until `unwatch`; its client's close drops the subscriber, which ends its pump.
  std::optional<std::uint64_t> watch(int fd, std::shared_ptr<Subscriber> subscriber) {
    if (!watch_thread.joinable()) return std::nullopt;
    std::uint64_t id = 0;
    {
      std::lock_guard lock(watch_mutex);
      id = next_watch++;
      watched.emplace(id, Watched{fd, std::move(subscriber)});
    }
    wake_watcher();
    return id;
  }

  // Before the stream's descriptor is closed.
  void unwatch(std::optional<std::uint64_t> id) {
    if (!id) return;
    {
      std::lock_guard lock(watch_mutex);
      watched.erase(*id);
    }
    wake_watcher();
  }

  void watch_streams() {
    pthread_setname_np(pthread_self(), "page-streams");
    std::vector<pollfd> fds;
    std::vector<std::uint64_t> ids;
    while (!stopping.load()) {
      fds.assign(1, pollfd{watch_wake.get(), POLLIN, 0});
      ids.assign(1, 0);
      {
        std::lock_guard lock(watch_mutex);
        for (const auto& [id, entry] : watched) {
          // Only the close: a page that sends something must not keep the poll awake.
          fds.push_back(pollfd{entry.fd, POLLRDHUP, 0});
          ids.push_back(id);
        }
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(watch_wake.get(), &count, sizeof count);
      }
      std::vector<std::shared_ptr<Subscriber>> gone;
      {
        std::lock_guard lock(watch_mutex);
        for (std::size_t i = 1; i < fds.size(); ++i) {
          if ((fds[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0) continue;
          auto it = watched.find(ids[i]);
          if (it == watched.end()) continue;
          gone.push_back(std::move(it->second.subscriber));
          watched.erase(it);
        }
      }
      for (auto& subscriber : gone) subscriber->drop();
    }
  }

  void reply(net::Stream& stream, int status, std::string_view type, std::string_view body) const {
    (void)stream.write_all(plain_answer(status, type, body), options.send_timeout);
  }

  void handle(net::TcpStream& stream, net::SlotProgress& progress) {
    Reader reader(stream, options.receive_timeout, &progress);
    auto head = read_head(reader, progress.accepted + options.head_timeout);
    if (!head) return;
    // What the head declares is owed only where a body is read (read_body says so).
    progress.head_whole(reader.buffered(), 0);
    const Request& request = *head;
    const std::string_view target = request.target;

    if (target.starts_with("/font/") && target.ends_with(".woff2") && target.size() >= 12) {
      const std::string_view name = target.substr(6, target.size() - 12);
      auto font = options.fonts.find(name);
      if (font == options.fonts.end()) return reply(stream, 404, "text/plain", "no");
      return reply(stream, 200, "font/woff2", font->second);
    }

    const std::string port = std::to_string(listener.port());
    const std::string* host = request.header("host");
    if (!host || (*host != "127.0.0.1:" + port && *host != "localhost:" + port)) {
      return reply(stream, 403, "text/plain; charset=utf-8", "bad host");
    }

    const std::string_view path = target.substr(0, target.find('?'));
    if (request.method == "GET" && target.starts_with("/assets/") &&
        target.find("..") == std::string_view::npos) {
      auto asset = hooks.asset(path.substr(1));
      if (!asset) return reply(stream, 404, "text/plain", "not found");
      return reply(stream, 200, asset->content_type, asset->bytes);
    }

    const PageKeys current = copy_keys();
    const auto k = query_parameter(target, 'k');
    const auto d = query_parameter(target, 'd');
    const bool page = !current.key.empty() && k && *k == current.key;
    const bool dock = !current.dock_key.empty() && d && *d == current.dock_key;
    if (!page && !dock) return reply(stream, 403, "text/plain; charset=utf-8", i18n::tr("music.need_link"));

    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    if (post && path == "/player" && page) {
      if (auto body = read_body(reader, request, options.body_timeout, &progress))
        hooks.report_from_page(std::move(*body));
      return reply(stream, 200, "application/json", "{}");
    }
    if (post && path == "/control" && dock) {
      auto body = read_body(reader, request, options.body_timeout, &progress);
      if (!body) return reply(stream, 400, "application/json", "{}");
      auto done = hooks.control(std::move(*body));
      if (done) return reply(stream, 200, "application/json", R"({"ok":true})");
      json::Value answer = json::Value::object();
      answer.set("ok", false);
      answer.set("error", done.error());
      return reply(stream, 200, "application/json; charset=utf-8", json::json_value_to_string(answer));
    }
    if (get && (path == "/dock" ? dock : path == "/music" && page)) {
      auto html = hooks.asset(path == "/dock" ? kDockTemplate : kPlayerTemplate);
      if (!html) return reply(stream, 404, "text/plain", "not found");
      return reply(stream, 200, "text/html; charset=utf-8", fill_page_template(html->bytes));
    }
    if (get && path == "/state") {
      std::string text = hooks.state_text();
      return reply(stream, 200, "application/json; charset=utf-8", dock ? text : page_view_of_message(text));
    }
    if (get && path == "/events") return music_stream(stream, page && !dock);
    if (get && path == "/roulette" && page) {
      auto html = hooks.asset(kRoulettePage);
      if (!html) return reply(stream, 404, "text/plain; charset=utf-8", "roulette page is not built");
      return reply(stream, 200, "text/html; charset=utf-8", html->bytes);
    }
    if (get && path == "/roulette/events" && page) return roulette_stream(stream);
    if (get && path.starts_with("/media/") && page) {
      const auto n = read_u64_decimal(path.substr(7));
      auto file = n ? hooks.media_file(*n) : std::nullopt;
      if (!file) return reply(stream, 404, "text/plain", "gone");
      const std::string* range = request.header("range");
      return serve_media_range(stream, *file, range ? std::optional<std::string_view>(*range) : std::nullopt,
                               options.send_timeout);
    }
    reply(stream, 404, "text/plain", "not found");
  }

  bool write_frame(net::Stream& stream, std::string_view text) const {
    std::string frame = "data: ";
    frame += text;
    frame += "\n\n";
    return static_cast<bool>(stream.write_all(frame, options.send_timeout));
  }

  // Writes the subscriber's messages until its client goes, the queue overflows or the server stops.
  void pump(net::Stream& stream, Subscriber& subscriber) const {
    std::string text;
    while (!stopping.load()) {
      const auto next = subscriber.next(options.keep_alive, text);
      if (next == Subscriber::Next::ended) break;
      const bool written = next == Subscriber::Next::idle
                               ? static_cast<bool>(stream.write_all(":\n\n", options.send_timeout))
                               : write_frame(stream, text);
      if (!written) break;
    }
    subscriber.receiver_gone();
  }

  void music_stream(net::TcpStream& stream, bool page_client) {
    streaming_on(stream.fd());
    (void)stream.write_all(kStreamHead, options.send_timeout);
    auto subscriber = std::make_shared<Subscriber>(
        clock, page_client, options.client_queue, [fd = stream.fd()] { return peer_open(fd); },
        options.client_queue_bytes);
    {
      std::lock_guard lock(subscribers_mutex);
      subscribers.push_back(subscriber);
    }
    const auto watching = watch(stream.fd(), subscriber);
    const std::string text = hooks.state_text();
    if (write_frame(stream, page_client ? page_view_of_message(text) : text)) {
      if (page_client) hooks.player_page_opened();
      pump(stream, *subscriber);
    } else {
      subscriber->receiver_gone();
    }
    unwatch(watching);
    forget_subscriber(subscribers_mutex, subscribers, subscriber);
  }

  void roulette_stream(net::TcpStream& stream) {
    streaming_on(stream.fd());
    (void)stream.write_all(kStreamHead, options.send_timeout);
    auto subscriber = std::make_shared<Subscriber>(
        clock, true, options.client_queue, [fd = stream.fd()] { return peer_open(fd); },
        options.client_queue_bytes);
    {
      std::lock_guard lock(roulette_mutex);
      roulette_subscribers.push_back(subscriber);
    }
    const auto watching = watch(stream.fd(), subscriber);
    if (write_frame(stream, hooks.roulette_opening())) {
      pump(stream, *subscriber);
    } else {
      subscriber->receiver_gone();
    }
    unwatch(watching);
    forget_subscriber(roulette_mutex, roulette_subscribers, subscriber);
  }

  void stop() {
    std::lock_guard whole(stop_mutex);
    if (stopped) return;
    stopped = true;
    {
      std::lock_guard lock(work_mutex);
      stopping.store(true);
    }
    work_ready.notify_all();
    {
      std::lock_guard lock(connections_mutex);  // a newcomer waiting for a slot wakes to the stop
    }
    all_closed.notify_all();
    listener.shutdown();
    if (accept_thread.joinable()) accept_thread.join();
    if (slot_thread.joinable()) slot_thread.join();
    {
      std::lock_guard lock(connections_mutex);  // never counted in: closed unanswered
      waiting.clear();
    }
    for (auto* list : {&subscribers, &roulette_subscribers}) {
      std::lock_guard lock(list == &subscribers ? subscribers_mutex : roulette_mutex);
      for (auto& s : *list) s->drop();
      list->clear();
    }
    {
      std::lock_guard lock(connections_mutex);
      for (const auto& [fd, entry] : connection_fds) ::shutdown(fd, SHUT_RDWR);
    }
    std::vector<std::thread> all;
    {
      std::lock_guard lock(work_mutex);
      all.swap(workers);
    }
    for (auto& worker : all) worker.join();
    // Connections no worker took are closed unanswered.
    std::deque<std::unique_ptr<net::TcpStream>> untaken;
    {
      std::lock_guard lock(work_mutex);
      untaken.swap(pending);
    }
    for (auto& stream : untaken) forget(std::move(stream));
    untaken.clear();
    // Last: the workers ask it to watch their streams until they end.
    if (watch_thread.joinable()) {
      wake_watcher();
      watch_thread.join();
    }
    std::unique_lock lock(connections_mutex);
    all_closed.wait(lock, [this] { return open.load() == 0; });
  }

  std::mutex stop_mutex;
  bool stopped = false;  // under stop_mutex
};

MusicServer::~MusicServer() {
  stop();
}

std::uint16_t MusicServer::port() const {
  return core_->listener.port();
}

std::string MusicServer::music_page_url() const {
  return core_->base() + "/music?k=" + core_->copy_keys().key;
}

std::string MusicServer::dock_page_url() const {
  return core_->base() + "/dock?d=" + core_->copy_keys().dock_key;
}

std::string MusicServer::roulette_page_url() const {
  return core_->base() + "/roulette?k=" + core_->copy_keys().key;
}

std::string MusicServer::media_url(std::uint64_t n) const {
  return "/media/" + std::to_string(n) + "?k=" + core_->copy_keys().key;
}

void MusicServer::set_page_keys(PageKeys keys) {
  std::lock_guard lock(core_->keys_mutex);
  core_->keys = std::move(keys);
}

PageKeys MusicServer::page_keys() const {
  return core_->copy_keys();
}

void MusicServer::music_events_send(std::string_view text) {
  music_events_send(text, page_view_of_message(text));
}

void MusicServer::music_events_send(std::string_view text, std::string_view view) {
  std::lock_guard lock(core_->subscribers_mutex);
  std::erase_if(core_->subscribers, [&](const std::shared_ptr<Subscriber>& s) {
    return !s->send(s->page_client ? std::string_view(view) : text);
  });
}

void MusicServer::roulette_events_send(std::string_view text) {
  std::lock_guard lock(core_->roulette_mutex);
  std::erase_if(core_->roulette_subscribers,
                [&](const std::shared_ptr<Subscriber>& s) { return !s->send(text); });
}

std::size_t MusicServer::player_page_count() {
  std::lock_guard lock(core_->subscribers_mutex);
  std::erase_if(core_->subscribers, [](const std::shared_ptr<Subscriber>& s) { return !s->send(""); });
  return static_cast<std::size_t>(
      std::ranges::count_if(core_->subscribers, [](auto& s) { return s->page_client; }));
}

std::size_t MusicServer::open_connections() const {
  return core_->open.load();
}

void MusicServer::stop() {
  core_->stop();
}

std::expected<std::shared_ptr<MusicServer>, std::string> bind_music_server(PageKeys keys, ServerHooks hooks,
                                                                           platform::Clock& clock,
                                                                           ServerOptions options) {
  std::optional<net::TcpListener> listener;
  // A range of port 0 alone lets the system choose (tests).
  for (std::uint32_t port = options.first_port; !listener; ++port) {
    auto bound = net::TcpListener::bind_loopback(static_cast<std::uint16_t>(port));
    if (bound) listener.emplace(std::move(*bound));
    if (port >= options.last_port) break;
  }
  if (!listener) return std::unexpected(i18n::tr("music.ports_busy"));
  auto core = std::make_shared<MusicServer::Core>(std::move(*listener), std::move(keys), std::move(hooks),
                                                  clock, std::move(options));
  core->watch_wake = net::Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  try {
    // Without it a closed page is still noticed, at its next write or keep-alive.
    if (core->watch_wake.valid())
      core->watch_thread = std::thread([raw = core.get()] { raw->watch_streams(); });
  } catch (const std::system_error&) {
  }
  try {
    core->slot_thread = std::thread([raw = core.get()] { raw->admit_waiting(); });
    core->accept_thread = std::thread([raw = core.get()] { raw->accept_loop(); });
  } catch (const std::system_error& error) {
    core->stop();
    return std::unexpected(std::string(error.what()));
  }
  return std::shared_ptr<MusicServer>(new MusicServer(std::move(core)));
}

}  // namespace zt::music
