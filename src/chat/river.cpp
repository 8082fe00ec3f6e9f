/*
 * Turns the river's event stream into answers for waiting readers, and asks it about single texts
 * over HTTP. The link thread finds the bridge in the keyring, connects and hands text frames to
 * river_frame, which updates the maps under the state's mutex, raises `changes` and wakes
 * river_allows. river_ask takes a separate path that uses neither the maps nor the link, but it
 * needs the keyring kept by spawn_river_thread and returns nothing before that call. Stopping has
 * its own mutex and condition; on leaving its event loop the link thread clears `linked`, which
 * lets waiting readers go.
 */
#include "chat/river.hpp"

#include <algorithm>
#include <cstdio>

#include "codec/json/parse.hpp"
#include "codec/json/writer.hpp"
#include "core/start_thread.hpp"
#include "core/utf8.hpp"
#include "net/tcp.hpp"
#include "shared/http/clients.hpp"
#include "zav/i18n/i18n.hpp"

namespace zt::chat {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstBackoff = 5s;
// The cap applies before the doubling, so failed attempts wait 5, 10, 20, 40 and then 60 seconds,
// not 30.
constexpr auto kBackoffDoublesUpTo = 30s;
// Reads are cut into slices so that the end of the program is noticed.
constexpr http::Millis kReadSlice{250};

// Null for anything but an object, so callers can look into values of unknown shape without
// checking them first.
const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}
// A missing member and one that is not a text both read as empty. The result is a view, so use it
// only while the object lives.
std::string_view text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = member(object, key);
  return found && found->is_string() ? std::string_view(found->as_string()) : std::string_view();
}
bool bool_member(const json::Value& object, std::string_view key) {
  const json::Value* found = member(object, key);
  return found && found->is_bool() && found->as_bool();
}

std::optional<json::Value> parse(std::string_view text) {
  if (!is_valid_utf8(text)) return std::nullopt;
  auto parsed = json::parse_json(text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace

std::shared_ptr<RiverState> new_river_state(platform::Clock& clock) {
  return std::make_shared<RiverState>(clock);
}

std::optional<RiverEndpoint> river_endpoint(const json::Value& entry) {
  const json::Value* port = member(entry, "port");
  const json::Value* key = member(entry, "key");
  if (!port || port->kind() != json::Kind::unsigned_int || !key || !key->is_string()) return std::nullopt;
  // The range is checked before the cast to 16 bits, which would otherwise turn 65537 into port 1.
  if (port->as_unsigned() < 1 || port->as_unsigned() > 65535) return std::nullopt;
  return RiverEndpoint{static_cast<std::uint16_t>(port->as_unsigned()), key->as_string()};
}

void river_apply(std::unordered_map<std::string, RiverVerdict>& verdicts,
                 std::unordered_map<std::string, platform::MonotonicTime>& marked, std::string_view kind,
                 std::string_view message_id, std::string_view user_id, platform::MonotonicTime at) {
  if (kind == "delete") {
    // Overwrites an earlier passing verdict, since a message can be removed after it was judged.
    if (!message_id.empty()) verdicts.insert_or_assign(std::string(message_id), RiverVerdict{true, at});
  } else if (kind == "timeout" || kind == "ban") {
    // Without a user the whole action is dropped, its message verdict included.
    if (user_id.empty()) return;
    marked.insert_or_assign(std::string(user_id), at);
    if (!message_id.empty()) verdicts.insert_or_assign(std::string(message_id), RiverVerdict{true, at});
  }
}

void river_frame(RiverState& state, std::string_view text) {
  const std::optional<json::Value> frame = parse(text);
  if (!frame || !frame->is_object()) return;
  const json::Value* found = member(*frame, "data");
  // Without `data` the lookups below run on a default value and find nothing.
  const json::Value data = found ? *found : json::Value();
  const std::string_view event = text_member(*frame, "event");
  const platform::MonotonicTime now = state.clock.now();
  {
    std::lock_guard lock(state.mutex);
    if (event == "mod_action") {
      // An action that failed or was only a dry run removed nothing, so it leaves no mark.
      if (bool_member(data, "ok") && !bool_member(data, "dry_run")) {
        river_apply(state.verdicts, state.marked, text_member(data, "kind"), text_member(data, "msg_id"),
                    text_member(data, "user_id"), now);
      }
    } else if (event == "chat") {
      const json::Value* verdict = member(data, "verdict");
      // A non-empty `blocked` text keeps the listed actions from being applied; the message is
      // still recorded as judged below.
      const bool blocked = verdict && !text_member(*verdict, "blocked").empty();
      const json::Value* actions = member(data, "actions");
      if (!blocked && actions && actions->is_array()) {
        for (const json::Value& action : actions->as_array()) {
          river_apply(state.verdicts, state.marked, text_member(action, "kind"),
                      text_member(action, "message_id"), text_member(action, "user_id"), now);
        }
      }
      const json::Value* message = member(data, "message");
      if (message) {
        const std::string_view id = text_member(*message, "id");
        // try_emplace leaves an existing entry alone, so a removal just recorded from the actions
        // is not turned into a pass.
        if (!id.empty()) state.verdicts.try_emplace(std::string(id), RiverVerdict{false, now});
      }
    } else {
      return;
    }
    // The number of verdicts triggers both sweeps. Entries younger than 180 seconds stay, so the
    // map can remain above 4000.
    if (state.verdicts.size() > kRiverPruneAbove) {
      std::erase_if(state.verdicts,
                    [&](const auto& entry) { return now - entry.second.at >= kRiverPruneAge; });
      std::erase_if(state.marked, [&](const auto& entry) { return now - entry.second >= kRiverPruneAge; });
    }
    ++state.changes;
  }
  state.wake.notify_all();
}

bool river_connected(RiverState& state) {
  std::lock_guard lock(state.mutex);
  return state.linked;
}

void river_close_waits(RiverState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.closed = true;
    ++state.changes;
  }
  state.wake.notify_all();
}

// Each pass of the loop checks everything again under the lock, so a removal that arrives during
// the wait is seen before the time limit lets the message through.
bool river_allows(RiverState& state, std::string_view message_id, std::string_view user_id,
                  platform::MonotonicTime received, platform::MonotonicTime hold_until) {
  std::unique_lock lock(state.mutex);
  while (true) {
    if (!user_id.empty()) {
      // A mark covers only messages received up to its time: with a mark at 10 s, a message from 9
      // s is dropped and one from 11 s goes on to the next check. A user may thus be heard again
      // after a timeout.
      if (auto mark = state.marked.find(std::string(user_id));
          mark != state.marked.end() && received <= mark->second)
        return false;
    }
    if (auto verdict = state.verdicts.find(std::string(message_id)); verdict != state.verdicts.end())
      return !verdict->second.removed;
    const platform::MonotonicTime now = state.clock.now();
    if (message_id.empty() || !state.linked || state.closed || now >= hold_until) return true;
    // Whole milliseconds, a fraction counting as a full one.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(hold_until - now);
    // Taken under the lock that the wait releases, so no change slips by unnoticed. The rounding
    // up above matters too: 0.4 ms left becomes 1 ms, where cutting it to 0 would make the loop
    // spin until the limit.
    const std::uint64_t seen = state.changes;
    state.wake.wait_until(lock, now + left, [&] { return state.changes != seen; });
  }
}

std::string river_filtered_text(const json::Value& result) {
  if (const json::Value* reason = member(result, "reason"); reason && reason->is_string())
    return reason->as_string();
  return i18n::tr("river.filtered");
}

Result<std::unique_ptr<net::WebSocket>> river_socket_connect(std::uint16_t port, const std::string& key,
                                                             const RiverOptions& options) {
  auto tcp = net::TcpStream::connect("127.0.0.1", port, options.connect_timeout, options.stop);
  if (!tcp) return std::unexpected(tcp.error());
  net::WsOptions ws;
  ws.stop = options.stop;
  ws.handshake_timeout = options.answer_timeout;
  ws.headers_after_host = {"Authorization: Bearer " + key};
  ws.host_names_port = true;
  return net::WebSocket::handshake(
      std::move(*tcp), net::WsUrl{.secure = false, .host = "127.0.0.1", .port = port, .target = "/v1/events"},
      ws);
}

River::River(std::shared_ptr<RiverState> state, RiverOptions options)
    : state_(std::move(state)), options_(options), stop_wake_(state_->clock) {
  if (options_.stop.stop_possible()) {
    // If the stop was already requested, this callback runs at once inside the constructor, so
    // stop_mutex_ must not be held here. The flag is set under that mutex so that the link thread
    // cannot miss the wake-up between its check and its sleep.
    on_end_.emplace(options_.stop, std::function<void()>([this] {
                      {
                        std::lock_guard lock(stop_mutex_);
                        stopping_ = true;
                      }
                      stop_wake_.notify_all();
                    }));
  }
}

River::~River() {
  // Removing the callback first waits for one that is running on another thread, so none touches
  // the members while they are torn down.
  on_end_.reset();
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  if (link_.joinable()) link_.join();
}

void River::spawn_river_thread(const keyring::Keyring& keyring) {
  {
    std::lock_guard lock(cell_mutex_);
    // A second call must not replace the keyring: the link thread and river_ask use it by
    // reference without holding the lock.
    if (keyring_) return;
    keyring_.emplace(keyring);
  }
  auto started = start_thread("chat-river", [this] { river_link(*keyring_); });
  if (!started) {
    // No link in this run: asks still go out, and nothing the river says is heard.
    std::fprintf(stderr, "chat: no thread for the river link: %s\n", started.error().c_str());
    return;
  }
  link_ = std::move(*started);
}

void River::river_link(const keyring::Keyring& keyring) {
  RiverState& state = *state_;
  std::optional<std::int64_t> seen_time;
  std::optional<RiverEndpoint> endpoint;
  std::optional<platform::MonotonicTime> last_attempt;
  platform::Duration backoff = kFirstBackoff;
  while (!stopping()) {
    const std::optional<std::int64_t> file_time = keyring::keyring_modified_time(keyring);
    bool attempt = false;
    // A file time that cannot be read never counts as unchanged, so the entry is then loaded again
    // on each turn.
    if (file_time && seen_time && *file_time == *seen_time) {
      attempt = endpoint && (!last_attempt || state.clock.now() - *last_attempt >= backoff);
    } else {
      // A changed file may carry a new port or key, so the old back-off no longer applies and the
      // attempt is made in this same turn.
      backoff = kFirstBackoff;
      endpoint.reset();
      const keyring::Entries entries = keyring::keyring_load(keyring);
      if (auto stored = entries.find(kRiverEntry); stored != entries.end()) {
        if (auto value = keyring::keyring_unseal(keyring, stored->second)) endpoint = river_endpoint(*value);
      }
      attempt = endpoint.has_value();
    }
    // This time was read before the load, so a write during the load shows as a change on the next
    // turn.
    seen_time = file_time;
    if (attempt) {
      // The back-off counts from the start of an attempt. After a link that lasted longer than 5
      // seconds, the next turn may connect again.
      last_attempt = state.clock.now();
      auto socket = river_socket_connect(endpoint->port, endpoint->key, options_);
      if (!socket) {
        backoff = std::min<platform::Duration>(backoff, kBackoffDoublesUpTo) * 2;
      } else {
        {
          std::lock_guard lock(state.mutex);
          state.linked = true;
          ++state.changes;
        }
        state.wake.notify_all();
        river_event_loop(**socket);
        {
          std::lock_guard lock(state.mutex);
          // Waiting readers must be woken here, or they would hold their messages to the limit for
          // a verdict that cannot come.
          state.linked = false;
          ++state.changes;
        }
        state.wake.notify_all();
        (*socket)->close();
        backoff = kFirstBackoff;
      }
    }
    std::unique_lock lock(stop_mutex_);
    stop_wake_.wait_for(lock, options_.turn, [this] { return stopping(); });
  }
}

void River::river_event_loop(net::WebSocket& socket) {
  // Silence is measured in real time, not with the state's clock. Any message restarts the count,
  // not just a text one.
  auto quiet_since = std::chrono::steady_clock::now();
  while (!stopping()) {
    auto message = socket.read_message(kReadSlice);
    if (!message) return;
    // An empty result is a slice that ended without a message, unlike the error above, and ends
    // the link only once the silence reaches read_limit.
    if (!*message) {
      if (std::chrono::steady_clock::now() - quiet_since >= options_.read_limit) return;
      continue;
    }
    quiet_since = std::chrono::steady_clock::now();
    const net::Message& m = **message;
    if (m.opcode == net::Opcode::close) return;
    if (m.opcode == net::Opcode::text) river_frame(*state_, m.data);
  }
}

std::optional<std::string> River::river_ask(std::string_view text) {
  const keyring::Keyring* keyring = nullptr;
  {
    std::lock_guard lock(cell_mutex_);
    if (keyring_) keyring = &*keyring_;
  }
  if (keyring == nullptr) return std::nullopt;
  // The entry is read afresh for each question, so a changed port is picked up and no working link
  // is needed.
  auto entry = keyring::keyring_get(*keyring, kRiverEntry);
  if (!entry || !*entry) return std::nullopt;
  const std::optional<RiverEndpoint> endpoint = river_endpoint(**entry);
  if (!endpoint) return std::nullopt;
  const http::Client* client = nullptr;
  {
    std::lock_guard lock(cell_mutex_);
    if (!ask_client_) {
      ask_client_ =
          std::make_unique<http::Client>(http::ClientSettings{.user_agent = std::string(http::user_agent()),
                                                              .total_timeout = options_.ask_timeout,
                                                              .connect_timeout = options_.ask_timeout,
                                                              .ca_file = {},
                                                              .stop = options_.stop});
    }
    // The client is made once and kept until the destructor, so the pointer stays valid after the
    // lock is released. Sending under the lock would make other callers wait for the network.
    client = ask_client_.get();
  }
  json::Value args = json::Value::object();
  args.set("text", std::string(text));
  json::Value body = json::Value::object();
  body.set("tool", "check_text");
  body.set("args", std::move(args));
  http::Request request;
  request.method = "POST";
  request.url = "http://127.0.0.1:" + std::to_string(endpoint->port) + "/v1/call";
  request.headers = {{"Content-Type", "application/json"}};
  request.bearer = http::Bearer{endpoint->key, "127.0.0.1"};
  request.body = json::json_value_to_string(body);
  // A verdict is a few hundred bytes; a larger answer is not the river's and counts as no answer.
  request.max_body = kMostAskAnswer;
  auto answer = client->send(request);
  if (!answer) return std::nullopt;
  const std::optional<json::Value> parsed = parse(answer->body);
  // The outer `ok` says that the call worked, the inner one that the text passed. Only true
  // outside and false inside, as in {"ok":true,"result":{"ok":false}}, is a refusal; a missing or
  // non-boolean inner `ok` lets the text pass.
  if (!parsed || !bool_member(*parsed, "ok")) return std::nullopt;
  const json::Value* result = member(*parsed, "result");
  if (!result) return std::nullopt;
  const json::Value* passed = member(*result, "ok");
  if (!passed || !passed->is_bool() || passed->as_bool()) return std::nullopt;
  return river_filtered_text(*result);
}

}  // namespace zt::chat
