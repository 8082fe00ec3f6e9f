/*
 * Serves an app's tools and events to local clients over HTTP on a loopback port. bridge_start
 * binds the port, records it with a fresh key in the keyring and starts the accept thread, which
 * gives each connection a thread of its own. That thread reads one request, answers a hello or
 * checks the request against the key, and then sends the manifest, runs a tool or streams events
 * until the session ends. The runtime's mutex covers the connection list, the stop flag and the
 * closing of descriptors. A stop ends the accept thread first, then the event queues and sockets,
 * and joins the connection threads last.
 */
#include "zav/bridge/bridge.hpp"

#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/utf8.hpp"
#include "net/slots.hpp"
#include "net/tcp.hpp"
#include "net/websocket.hpp"
#include "zav/bridge/request.hpp"

namespace zt::bridge {

namespace {

// The shape the refusals share: `ok` is false and `error` says why. A call that succeeds has `ok`
// true and `result` instead.
json::Value error_body(std::string_view message) {
  json::Value body = json::Value::object();
  body.set("error", message);
  body.set("ok", false);
  return body;
}

std::string_view reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    default: return "Error";
  }
}

// An unsigned decimal with an optional leading '+'; nothing when it does not read.
std::optional<std::uint64_t> content_length(const BridgeRequest& request) {
  auto text = bridge_header_value(request, "content-length");
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  // For an unsigned value from_chars takes no sign and reports overflow, and the end check refuses
  // leftovers. So "+5" reads as 5, while "++5", "-5" and "12a" read as nothing.
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Reads the body, finds the tool and runs it on this connection's thread. It writes one reply on
// each path, except when a stop has begun, which ends it silently.
void serve_call(Bridge& bridge, BufferedReader& reader, const BridgeRequest& request, net::Stream& connection,
                net::SlotProgress* progress) {
  // A missing or unreadable length counts as 0. The body is then empty, which is not JSON, so the
  // client gets the 400 for that.
  const std::uint64_t length = content_length(request).value_or(0);
  // Refused on the declared length alone, before any of the body is kept.
  if (length > kMaxBody) return bridge_write_reply(connection, 413, error_body("body too large"));
  // The caller reported the head with no body owed; this replaces the 0 with the declared length,
  // so a call still sending its body is not taken for a whole one.
  if (progress) progress->head_whole(reader.buffered(), length);
  // In pieces of 64 KiB, each allowed the time the bytes already kept have earned: a head that
  // declares a megabyte and sends nothing buys neither time nor memory by it.
  constexpr std::size_t kBodyPiece = 64 * 1024;
  const auto head_done = std::chrono::steady_clock::now();
  std::optional<std::string> body_text = std::string();
  while (body_text && body_text->size() < length) {
    // Counted from the end of the head, not from the last piece, so pauses add up. With 128 KiB
    // kept, the next piece must be in by the body time-out plus 2 s.
    reader.set_deadline(head_done + bridge_body_time(bridge.options.body_timeout, body_text->size()));
    // The last piece is only what remains: a body of 100000 bytes is read as 65536 and then 34464.
    auto piece = reader.read_exact(std::min<std::size_t>(kBodyPiece, length - body_text->size()));
    if (piece) {
      body_text->append(*piece);
    } else {
      // Ends the loop and also marks the body as short for the check below.
      body_text.reset();
    }
  }
  reader.set_deadline(std::nullopt);
  if (!body_text) return bridge_write_reply(connection, 400, error_body("short body"));
  std::optional<json::Value> body;
  // Bytes that are not UTF-8 never reach the parser and get the same reply as broken JSON.
  if (is_valid_utf8(*body_text)) {
    if (auto parsed = json::parse_json(*body_text)) body = std::move(*parsed);
  }
  if (!body) return bridge_write_reply(connection, 400, error_body("not json"));
  const json::Value* tool_member = body->find("tool");
  // A missing tool, or one that is not a string, becomes an empty name and goes through the same
  // lookup as any other.
  const std::string tool = tool_member && tool_member->is_string() ? tool_member->as_string() : std::string();
  auto registered = std::ranges::find(bridge.tools, tool, &BridgeTool::name);
  if (registered == bridge.tools.end()) {
    return bridge_write_reply(connection, 404, error_body("unknown tool " + tool));
  }
  const json::Value* args_member = body->find("args");
  // Missing or null arguments become an empty object. Any other JSON type goes to the handler as
  // it came, so the handler has to check the shape.
  const json::Value args = args_member && !args_member->is_null() ? *args_member : json::Value::object();
  // A stop that began while this request was read lets no tool run any more.
  if (bridge.stopping()) return;
  // Calls on different connections run at the same time, so the handler must bear being entered
  // from several threads. A stop joins this thread and so waits for the handler to return.
  ToolResult result = bridge.handler(registered->name, args);
  if (!result) return bridge_write_reply(connection, 400, error_body(result.error()));
  json::Value reply = json::Value::object();
  reply.set("ok", true);
  reply.set("result", std::move(*result));
  bridge_write_reply(connection, 200, reply);
}

// Completes the WebSocket handshake, then keeps this thread in the session until it ends. The
// subscription exists only between the add and the remove, so events emitted earlier are not
// replayed.
void serve_events(Bridge& bridge, const BridgeRequest& request, net::TcpStream& connection) {
  auto upgrade = bridge_header_value(request, "upgrade");
  // Lowers ASCII letters only, whatever the locale, so "WebSocket" matches too.
  auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    return out;
  };
  if (!upgrade || lower(*upgrade) != "websocket") {
    return bridge_write_reply(connection, 404, error_body("not found"));
  }
  auto key = bridge_header_value(request, "sec-websocket-key");
  if (!key) return bridge_write_reply(connection, 400, error_body("no websocket key"));
  const std::string head =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      net::websocket_accept(*key) + "\r\n\r\n";
  if (!connection.write_all(head, bridge.options.stream.write_timeout)) return;
  // Bounded both in messages and in bytes. Ownership is shared because the subscriber list holds
  // the queue as well.
  auto queue = std::make_shared<SubscriberQueue>(bridge.options.stream.queue_capacity,
                                                 bridge.options.stream.queue_bytes);
  bridge.subscribers.add(queue);
  bridge_ws_session(connection, *queue, bridge.options.stream);
  bridge.subscribers.remove(*queue);
}

}  // namespace

// What a running bridge has beyond its settings. bridge_start creates it, and a bridge without one
// has nothing to stop.
struct Bridge::Runtime {
  explicit Runtime(net::TcpListener l) : listener(std::move(l)) {}

  struct Connection {
    std::shared_ptr<net::TcpStream> stream;
    std::thread thread;
    net::SlotProgress progress;
    // Atomic because the connection's thread sets it without the mutex while make_room reads it
    // from the accept thread.
    std::atomic<bool> streaming{false};
    bool shut = false;  // under mutex: shut down to make room, its thread is ending
    bool done = false;  // under mutex: the thread has closed its stream and is ending
  };

  net::TcpListener listener;
  std::thread accept_thread;
  std::mutex stop_mutex;  // held through a whole stop
  std::mutex mutex;
  std::condition_variable stop_requested;
  bool stopping = false;              // under mutex
  // A list, because each thread keeps a reference to its slot: nodes stay where they are when
  // others are added or removed, and when they are spliced or swapped into another list.
  std::list<Connection> connections;  // under mutex

  // At the cap: shuts down an event stream whose client has gone (its session is about to see it),
  // else the connection that has held its slot longest without sending its whole request (one
  // that waits whole in its socket has sent it), and says whether it found one. Only a
  // stream's end of input means its client left: a call's client may end its sending half and wait
  // for the reply. Descriptors are closed only under `mutex`, so the one shut down here is still
  // the connection's own.
  bool make_room() {
    std::lock_guard lock(mutex);
    const auto skip = [](const Connection& connection) { return connection.done || connection.shut; };
    auto gone = std::ranges::find_if(connections, [&](const Connection& connection) {
      // A time-out of 0 only looks, since the mutex is held. The skip test comes before the poll,
      // so a finished connection's descriptor is not polled.
      pollfd p{connection.stream->fd(), POLLRDHUP, 0};
      return !skip(connection) && connection.streaming.load() && ::poll(&p, 1, 0) > 0 &&
             (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    });
    if (gone == connections.end()) {
      gone = net::room_from(
          connections.begin(), connections.end(), skip,
          [](const Connection& connection) { return connection.stream->fd(); },
          [](const Connection& connection) -> const net::SlotProgress& { return connection.progress; });
    }
    if (gone == connections.end()) return false;
    Connection* oldest = &*gone;
    ::shutdown(oldest->stream->fd(), SHUT_RDWR);
    // Shutting down wakes the thread from its socket, and that thread does the closing itself. The
    // mark keeps the next newcomer from counting on the same slot again.
    oldest->shut = true;
    return true;
  }

  // Joins the threads of connections that have ended (they are past their last use of the bridge).
  void reap() {
    // Ended slots are moved here under the lock and joined after it is released, so the joins hold
    // up nobody who needs the mutex.
    std::list<Connection> finished;
    {
      std::lock_guard lock(mutex);
      for (auto it = connections.begin(); it != connections.end();) {
        // Taken before the splice, after which `it` belongs to the other list.
        auto next = std::next(it);
        if (it->done) finished.splice(finished.end(), connections, it);
        it = next;
      }
    }
    for (auto& connection : finished) connection.thread.join();
  }
};

namespace {

void serve_connection(Bridge& bridge, Bridge::Runtime::Connection& slot) {
  pthread_setname_np(pthread_self(), "bridge-conn");
  bridge_handle_connection(bridge, *slot.stream,
                           ConnectionStart{slot.progress.accepted, &slot.progress, &slot.streaming});
  // The close and the mark happen under one lock. Otherwise a stop or make_room could shut down a
  // descriptor number that the system has already given to something else.
  std::lock_guard lock(bridge.runtime->mutex);
  slot.stream->close();
  slot.done = true;
  bridge.connections.fetch_sub(1);
}

void accept_loop(Bridge& bridge) {
  pthread_setname_np(pthread_self(), "bridge-accept");
  Bridge::Runtime& runtime = *bridge.runtime;
  for (;;) {
    // An hour per wait: the loop costs nothing while no client comes; the stop shuts the listener.
    auto accepted = runtime.listener.accept(std::chrono::hours(1));
    // Checked before the result is looked at, because the stop wakes the accept by shutting the
    // listener down.
    if (bridge.stopping()) return;
    // Runs on each return from accept, so an ended thread may stay unjoined until the next client
    // comes or the hour is over.
    runtime.reap();
    if (!accepted) {
      if (accepted.error().key == "io.no_descriptors") {
        std::unique_lock lock(runtime.mutex);
        // The client would still be waiting, so accept would fail again at once and the loop would
        // spin. The pause prevents that, and a stop cuts it short.
        runtime.stop_requested.wait_for(lock, net::kAcceptPause, [&] { return runtime.stopping; });
      }
      continue;
    }
    if (!*accepted) continue;
    // Taken before the lock and the thread start, so the time allowed for the head also covers any
    // delay in those.
    const auto accepted_at = std::chrono::steady_clock::now();
    std::shared_ptr<net::TcpStream> connection(std::move(*accepted));
    // The one shut down to make room leaves within moments; until then the count is one above the cap.
    if (bridge.connections.fetch_add(1) >= kMaxConnections && !runtime.make_room()) {
      bridge.connections.fetch_sub(1);
      connection->close();
      continue;
    }
    std::lock_guard lock(runtime.mutex);
    // A stop may have begun since the check above. Under the mutex the answer is final, so no
    // thread starts after the flag is set.
    if (runtime.stopping) {
      bridge.connections.fetch_sub(1);
      connection->close();
      return;
    }
    // The slot is filled before its thread starts, because the thread reads the stream and the
    // accept time without the lock.
    auto& slot = runtime.connections.emplace_back();
    slot.stream = std::move(connection);
    slot.progress.accepted = accepted_at;
    try {
      slot.thread = std::thread(serve_connection, std::ref(bridge), std::ref(slot));
    } catch (const std::system_error&) {
      // No thread for it: the client sees its connection closed without a reply.
      slot.stream->close();
      runtime.connections.pop_back();
      bridge.connections.fetch_sub(1);
    }
  }
}

}  // namespace

// Only stores the settings; no thread runs and nothing listens until bridge_start adds the
// runtime.
Bridge::Bridge(std::string id, std::string version_text, std::vector<BridgeTool> tool_list,
               std::vector<std::string> event_names, std::string key_text, ToolHandler tool_handler,
               std::uint16_t listening_port, platform::Clock& wall_clock, BridgeOptions bridge_options)
    : app_id(std::move(id)),
      version(std::move(version_text)),
      tools(std::move(tool_list)),
      events(std::move(event_names)),
      key(std::move(key_text)),
      handler(std::move(tool_handler)),
      port(listening_port),
      clock(wall_clock),
      options(bridge_options) {}

Bridge::~Bridge() {
  stop();
}

// Must not be called from a tool handler, as it joins the connection threads and would wait for
// its own.
void Bridge::stop() {
  if (!runtime) return;
  // A second caller waits here until the first has finished and then finds the flag set, so a
  // return means the bridge has stopped whoever did the work.
  std::lock_guard whole(runtime->stop_mutex);
  {
    std::lock_guard lock(runtime->mutex);
    if (runtime->stopping) return;
    runtime->stopping = true;
    // The same fact twice: the plain flag serves the accept loop's timed wait under the mutex,
    // this one the checks made without it.
    stopping_.store(true);
  }
  runtime->stop_requested.notify_all();
  runtime->listener.shutdown();
  // With the accept thread gone no connection can be added, so the list gathered below is
  // complete.
  if (runtime->accept_thread.joinable()) runtime->accept_thread.join();
  // The event streams wait on their queues; the others on their sockets.
  subscribers.close_all();
  std::list<Runtime::Connection> all;
  {
    std::lock_guard lock(runtime->mutex);
    // A connection's descriptor is closed under this same lock: one not done is still its own.
    for (auto& connection : runtime->connections) {
      if (!connection.done) ::shutdown(connection.stream->fd(), SHUT_RDWR);
    }
    // The threads need the mutex to close and mark their slots, so joining them while it is held
    // would never end. The swap leaves their slots where they are.
    all.swap(runtime->connections);
  }
  for (auto& connection : all) connection.thread.join();
}

std::string bridge_hmac_sha256(std::string_view key, std::string_view message) {
  crypto_auth_hmacsha256_state state;
  // The init call takes a key of any length. The bridge passes the 64 characters of its hex key as
  // they stand, not the 32 bytes they spell.
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(message.data()),
                                message.size());
  unsigned char out[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&state, out);
  std::string text;
  keyring::bytes_to_hex(std::string_view(reinterpret_cast<const char*>(out), sizeof out), text);
  return text;
}

// Proves that the server holds the key without sending it: the reply is a keyed hash over a label
// and the client's nonce. A target without a nonce gets the hash of the label alone.
std::string bridge_hello_proof(std::string_view key, std::string_view target) {
  constexpr std::string_view kNonce = "nonce=";
  std::string_view nonce;
  if (auto first = target.find(kNonce); first != std::string_view::npos) {
    // The nonce runs to the end of the target or to the next "nonce=", not to an '&':
    // "?nonce=ab&x=1" gives "ab&x=1". A client must hash the same text to get the same proof.
    nonce = target.substr(first + kNonce.size());
    if (auto next = nonce.find(kNonce); next != std::string_view::npos) nonce = nonce.substr(0, next);
  }
  // The target is valid UTF-8 (the head reader refuses anything else): count lead bytes.
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < nonce.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so a two-byte letter
    // counts once.
    if ((static_cast<unsigned char>(nonce[i]) & 0xC0) == 0x80) continue;
    // The cut falls on the first byte of the character after the limit, so exactly `kMaxNonce`
    // characters stay and none is split.
    if (scalars++ == kMaxNonce) {
      nonce = nonce.substr(0, i);
      break;
    }
  }
  // The label in front keeps this hash apart from one made with the same key over the bare nonce.
  std::string message(kHelloLabel);
  message += nonce;
  return bridge_hmac_sha256(key, message);
}

json::Value bridge_tool_to_json(const BridgeTool& tool) {
  json::Value out = json::Value::object();
  out.set("danger", tool.danger);
  out.set("description", tool.description);
  out.set("name", tool.name);
  out.set("params", tool.params);
  return out;
}

json::Value bridge_manifest(const Bridge& bridge) {
  json::Value events = json::Value::array();
  for (const auto& name : bridge.events) events.push(name);
  json::Value tools = json::Value::array();
  for (const auto& tool : bridge.tools) tools.push(bridge_tool_to_json(tool));
  json::Value out = json::Value::object();
  out.set("app", bridge.app_id);
  out.set("events", std::move(events));
  out.set("tools", std::move(tools));
  out.set("version", bridge.version);
  return out;
}

std::string bridge_reply_text(int status, const json::Value& body) {
  const std::string text = json::json_value_to_string(body);
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason(status)) + "\r\n";
  reply += "Content-Type: application/json; charset=utf-8\r\n";
  // The length of the serialised text in bytes, not in characters, as HTTP requires.
  reply += "Content-Length: " + std::to_string(text.size()) + "\r\n";
  // Matches the handler, which serves one request per connection.
  reply += "Connection: close\r\nCache-Control: no-store\r\n\r\n";
  reply += text;
  return reply;
}

// The outcome is dropped because the connection ends after the reply either way. A client that
// does not read holds the thread for 10 s at most.
void bridge_write_reply(net::Stream& connection, int status, const json::Value& body) {
  (void)connection.write_all(bridge_reply_text(status, body), net::Millis(10000));
}

net::Millis bridge_body_time(net::Millis body_timeout, std::uint64_t kept) {
  // Whole 64 KiB units only: 65535 bytes earn nothing, 65536 earn 1 s and a full MiB earns 16 s.
  return body_timeout + std::chrono::seconds(kept / (64 * 1024));
}

// Serves one request and returns; closing the stream is left to the caller. The pointers in
// `start` may be null, when nobody tracks the slot.
void bridge_handle_connection(Bridge& bridge, net::TcpStream& connection, ConnectionStart start) {
  BufferedReader reader(connection, bridge.options.receive_timeout);
  reader.count_into(start.progress);
  auto request = bridge_read_request(reader, start.accepted + bridge.options.head_timeout);
  // A head that is late or cannot be read gets no reply.
  if (!request) return;
  // A body is owed only by a call (serve_call says how long).
  if (start.progress) start.progress->head_whole(reader.buffered(), 0);
  // Answered before the key check, since its purpose is to let a client test the server first. It
  // therefore has its own conditions: no Origin header, which browsers send with cross-origin
  // requests, and a Host that is this bridge's.
  if (request->method == "GET" && request->target.starts_with("/v1/hello")) {
    if (bridge_has_header(*request, "origin") || !bridge_host_is_ours(*request, bridge.port)) {
      return bridge_write_reply(connection, 403, error_body("not allowed"));
    }
    json::Value body = json::Value::object();
    body.set("proof", bridge_hello_proof(bridge.key, request->target));
    return bridge_write_reply(connection, 200, body);
  }
  // Everything below this point has passed the key check.
  if (auto refused = bridge_check_request(*request, bridge.port, bridge.key)) {
    return bridge_write_reply(connection, refused->status, error_body(refused->message));
  }
  // Without a '?' find gives npos, and substr then keeps the whole target.
  const std::string_view path = std::string_view(request->target).substr(0, request->target.find('?'));
  if (request->method == "GET" && path == "/v1/manifest")
    return bridge_write_reply(connection, 200, bridge_manifest(bridge));
  if (request->method == "GET" && path == "/v1/events") {
    // Set before the stream begins: from here the end of the client's input means that it has
    // left, and make_room may take the slot for that.
    if (start.streaming) start.streaming->store(true);
    return serve_events(bridge, *request, connection);
  }
  if (request->method == "POST" && path == "/v1/call")
    return serve_call(bridge, reader, *request, connection, start.progress);
  // Also the answer to a known path asked for with the wrong method.
  bridge_write_reply(connection, 404, error_body("not found"));
}

void bridge_emit(Bridge& bridge, std::string_view name, const json::Value& data) {
  // Built once and shared as a constant, so the subscribers' queues need no copies of the text.
  auto message = std::make_shared<const std::string>(bridge_event_text(name, data, bridge.clock.unix_ms()));
  bridge.subscribers.push(message);
}

// Returns a bridge that is already accepting, or the reason it could not start. The caller's
// pointer keeps it alive, and dropping the last one stops it.
Result<std::shared_ptr<Bridge>> bridge_start(std::string app_id, std::string version,
                                             std::vector<BridgeTool> tools, std::vector<std::string> events,
                                             ToolHandler handler, const keyring::Keyring& keyring,
                                             platform::Random& random, BridgeOptions options) {
  // Port 0 lets the system choose a free one, which is why the port is read back before the entry
  // is written.
  auto listener = net::TcpListener::bind_loopback(0);
  if (!listener) return std::unexpected(listener.error());
  const std::uint16_t port = listener->port();
  std::string key;
  // 32 random bytes become 64 hex characters, new for each start, so a key read from an earlier
  // entry no longer fits.
  keyring::bytes_to_hex(random.bytes(32), key);
  json::Value entry = json::Value::object();
  entry.set("key", key);
  entry.set("pid", static_cast<std::int64_t>(::getpid()));
  entry.set("port", port);
  entry.set("version", version);
  // Comes after the bind, when the port is known, and before `app_id` is moved into the bridge.
  ZT_TRY(keyring::keyring_update(keyring, "bridge:" + app_id, entry));
  auto bridge =
      std::make_shared<Bridge>(std::move(app_id), std::move(version), std::move(tools), std::move(events),
                               std::move(key), std::move(handler), port, keyring.clock(), options);
  bridge->runtime = std::make_unique<Bridge::Runtime>(std::move(*listener));
  try {
    // The thread gets a plain pointer: a shared one would keep the bridge alive from its own
    // thread, and the destructor that stops it would not run. The stop joins this thread before
    // the bridge goes.
    bridge->runtime->accept_thread = std::thread([raw = bridge.get()] { accept_loop(*raw); });
  } catch (const std::system_error& e) {
    // Returning drops the bridge; its stop finds no accept thread to join and only shuts the
    // listener.
    return fail("io.thread_failed", {{"error", e.what()}});
  }
  return bridge;
}

}  // namespace zt::bridge
